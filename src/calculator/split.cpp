/*
 * Cuts a tensor map into one tensor map per system, all sharing the memory of the full one. A
 * first pass turns the order of the samples into row ranges per block and system; a second wraps
 * each range in a small heap object holding a shape and a pointer into the full array. These
 * windows travel through the tensor library's table of callbacks, where just the origin, shape and
 * destroy entries work. Calculators reach the elements through `array_mut_for_system`, which
 * recognises a window and reads its pointer directly.
 */
#include "calculator/split.hpp"

#include <array>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include <tbb/parallel_for.h>

#include "errors/error.hpp"

namespace spheraxis {

namespace {

/// A non-owning window onto a contiguous part of another array of doubles,
/// row-major with the given shape. Releasing it releases the shape only.
struct UnsafeArrayViewMut {
    std::vector<uintptr_t> shape;
    double* data;
};

constexpr const char* INVALID_OPERATION = "not implemented: invalid operation on UnsafeArrayViewMut";

// Windows report the same origin as `data_origin()`, so the origin alone does not tell them from
// other arrays of that origin; `is_array_view` makes that distinction.
omx_status_t view_origin(const void*, omx_data_origin_t* origin) {
    if (origin == nullptr) {
        return OMX_INVALID_PARAMETER_ERROR;
    }
    *origin = data_origin();
    return 0;
}

// The pointer handed out refers to the window's own vector, so it stays valid until `view_destroy`
// runs, provided the vector is not changed.
omx_status_t view_shape(const void* array, const uintptr_t** shape, uintptr_t* shape_count) {
    if (shape == nullptr || shape_count == nullptr) {
        return OMX_INVALID_PARAMETER_ERROR;
    }
    const auto* view = static_cast<const UnsafeArrayViewMut*>(array);
    *shape = view->shape.data();
    *shape_count = view->shape.size();
    return 0;
}

void view_destroy(void* array) {
    delete static_cast<UnsafeArrayViewMut*>(array);
}

// The operations below have no meaning for borrowed rows and end in `fatal`. They have no return
// statement, so they rely on `fatal` never returning.
omx_status_t view_data(void*, double**) { fatal(INVALID_OPERATION); }
omx_status_t view_reshape(void*, const uintptr_t*, uintptr_t) { fatal(INVALID_OPERATION); }
omx_status_t view_swap_axes(void*, uintptr_t, uintptr_t) { fatal(INVALID_OPERATION); }
omx_status_t view_create(const void*, const uintptr_t*, uintptr_t, omx_array_t*) { fatal(INVALID_OPERATION); }
omx_status_t view_copy(const void*, omx_array_t*) { fatal(INVALID_OPERATION); }
omx_status_t view_move_samples_from(void*, const void*, const omx_sample_mapping_t*, uintptr_t, uintptr_t, uintptr_t) {
    fatal(INVALID_OPERATION);
}

// The caller takes over the heap object: it is freed when the `destroy` callback is called on
// `ptr`, normally by the block that receives the array.
omx_array_t make_view(std::vector<uintptr_t> shape, double* data) {
    omx_array_t array{};
    array.ptr = new UnsafeArrayViewMut{std::move(shape), data};
    array.origin = view_origin;
    array.data = view_data;
    array.shape = view_shape;
    array.reshape = view_reshape;
    array.swap_axes = view_swap_axes;
    array.create = view_create;
    array.copy = view_copy;
    array.destroy = view_destroy;
    array.move_samples_from = view_move_samples_from;
    return array;
}

size_t gradient_slot(const std::string& parameter) {
    if (parameter == "positions") {
        return 0;
    } else if (parameter == "cell") {
        return 1;
    } else if (parameter == "strain") {
        return 2;
    }
    fatal("unsupported gradient parameter " + parameter);
}

/// Number of elements in one row (first axis) of an array of this shape
size_t row_size(const std::vector<size_t>& shape) {
    // Starts at 1 so that a one-dimensional shape gives rows of one element. For shape {10, 3, 4}
    // the result is 12, so row 5 begins at element 60.
    size_t result = 1;
    for (size_t i = 1; i < shape.size(); i++) {
        result *= shape[i];
    }
    return result;
}

// Keeps all axes but the first: 2 rows of shape {10, 3, 4} give {2, 3, 4}. The shape needs at
// least one axis, which `block_rows_by_system` has asserted.
std::vector<uintptr_t> view_shape_for(size_t rows, const std::vector<size_t>& shape) {
    std::vector<uintptr_t> result(shape.begin(), shape.end());
    result[0] = rows;
    return result;
}

/// The rows of every system in one block, walking the samples with one
/// cursor from the first system to the last: a system takes the rows of
/// its index that follow the cursor; a row of an earlier system is out of
/// order (fatal error); a later system, a negative index or one beyond the
/// systems stops the walk for this system.
std::vector<SystemRows> block_rows_by_system(BlockRef block, size_t count) {
    auto samples = block.samples();
    // `size()` is the number of sample dimensions and `count()` the number of rows. The first
    // dimension is read as the system below.
    SPHX_ASSERT(samples.size() == 2);
    auto values_shape = array_view(block.array()).shape();
    SPHX_ASSERT(values_shape.size() >= 2 && values_shape[0] == samples.count());
    auto parameters = block.gradients_list();

    auto result = std::vector<SystemRows>(count);
    size_t cursor = 0;
    // With a system column of 0, 0, 2 and three systems, the ranges are [0, 2), [2, 2) and [2, 3):
    // a system without rows gets an empty range at the cursor, not an error.
    for (size_t system = 0; system < count; system++) {
        auto start = cursor;
        while (cursor < samples.count()) {
            auto row_system = samples(cursor, 0);
            if (row_system == static_cast<int32_t>(system)) {
                cursor += 1;
            } else if (row_system >= 0 && row_system < static_cast<int32_t>(system)) {
                fatal("expected samples to be ordered by system, they are not");
            } else {
                // a later system, or a negative index: never taken here
                break;
            }
        }
        // `view_block` renumbers gradient parents from the start of the range and stores them as
        // `int32_t`; this bound makes those numbers fit.
        if (cursor - start >= static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
            fatal("too many samples for one system in the per-system split");
        }
        result[system].samples = {start, cursor};
        result[system].gradients.resize(parameters.size());
    }

    for (size_t g = 0; g < parameters.size(); g++) {
        // Called for its check alone: a parameter other than the three known ones is fatal here,
        // and the slot number is dropped.
        gradient_slot(parameters[g]);
        auto gradient = *block.gradient(parameters[g].c_str());
        auto gradient_samples = gradient.samples();
        auto gradient_shape = array_view(gradient.array()).shape();
        SPHX_ASSERT(gradient_shape.size() >= 1 && gradient_shape[0] == gradient_samples.count());
        // The first column of a gradient sample is the row of its parent in the values. With
        // sample ranges [0, 2) and [2, 3), parents 0, 1, 1, 2 give the gradient ranges [0, 3) and
        // [3, 4).
        size_t gradient_cursor = 0;
        for (size_t system = 0; system < count; system++) {
            auto [start, end] = result[system].samples;
            auto gradient_start = gradient_cursor;
            while (gradient_cursor < gradient_samples.count()) {
                auto parent = gradient_samples(gradient_cursor, 0);
                if (parent < 0 || static_cast<size_t>(parent) >= samples.count()) {
                    fatal("gradient sample refers to a sample outside of the block");
                }
                auto parent_row = static_cast<size_t>(parent);
                // The parent belongs to another system, so the cursor stays on this row for the
                // next system to examine.
                if (parent_row < start || parent_row >= end) {
                    break;
                }
                gradient_cursor += 1;
            }
            result[system].gradients[g] = {gradient_start, gradient_cursor};
        }
    }
    return result;
}

// Builds the block of one system: labels are copied row by row, while values and gradients become
// windows. `rows` must come from `block_rows_by_system` for this same block, since the ranges are
// used here without another check.
Block view_block(BlockRef block, const SystemRows& rows) {
    auto samples = block.samples();
    auto values = array_view(block.array());
    const auto& shape = values.shape();
    // plain variables: the lambda below captures them
    const size_t start = rows.samples.first;
    const size_t end = rows.samples.second;

    LabelsBuilder new_samples(samples.names());
    new_samples.reserve(end - start);
    for (size_t row = start; row < end; row++) {
        // Samples are copied unchanged, so the system column keeps the index from the full map and
        // does not restart at 0.
        new_samples.add(samples.row(row));
    }
    auto components = block.components();
    auto properties = block.properties();
    auto view_samples = new_samples.finish();

    Block result = [&]() {
        try {
            // the block owns the window from here on, even if it is refused
            return Block(make_view(view_shape_for(end - start, shape), values.data() + start * row_size(shape)),
                view_samples, components, properties);
        } catch (const Error&) {
            fatal("invalid TensorBlock");
        }
    }();

    auto parameters = block.gradients_list();
    for (size_t g = 0; g < parameters.size(); g++) {
        const auto& parameter = parameters[g];
        auto gradient = *block.gradient(parameter.c_str());
        auto gradient_samples = gradient.samples();
        auto gradient_values = array_view(gradient.array());
        const auto& gradient_shape = gradient_values.shape();
        // `rows.gradients` is indexed by position, so both passes must go through
        // `gradients_list()` in the same order.
        auto [gradient_start, gradient_end] = rows.gradients[g];

        LabelsBuilder new_gradient_samples(gradient_samples.names());
        new_gradient_samples.reserve(gradient_end - gradient_start);
        std::vector<int32_t> entry(gradient_samples.size());
        for (size_t row = gradient_start; row < gradient_end; row++) {
            auto values_row = gradient_samples.row(row);
            std::copy(values_row.begin(), values_row.end(), entry.begin());
            // Parents must point into the new block, whose rows restart at 0: for sample rows [2,
            // 5), parent 3 becomes 1. The subtraction cannot wrap, because the range holds just
            // parents at or after `start`. The other columns stay as they were.
            entry[0] = static_cast<int32_t>(static_cast<size_t>(entry[0]) - start);
            new_gradient_samples.add(entry);
        }

        auto gradient_labels = new_gradient_samples.finish();
        auto gradient_components = gradient.components();
        auto gradient_properties = gradient.properties();
        try {
            result.add_gradient(parameter.c_str(), Block(
                make_view(
                    view_shape_for(gradient_end - gradient_start, gradient_shape),
                    gradient_values.data() + gradient_start * row_size(gradient_shape)
                ),
                gradient_labels, gradient_components, gradient_properties
            ));
        } catch (const Error&) {
            fatal("created invalid gradients");
        }
    }

    return result;
}

} // namespace

// The address of `view_destroy` serves as the type tag: it is local to this file and set by
// `make_view` alone, so a match means `ptr` is an `UnsafeArrayViewMut`.
bool is_array_view(const omx_array_t& array) noexcept {
    return array.destroy == view_destroy;
}

ArrayViewMut array_mut_for_system(const omx_array_t& array) {
    omx_data_origin_t origin = 0;
    if (array.origin == nullptr || array.origin(array.ptr, &origin) != 0 || origin != data_origin()) {
        // array_view reports the origin of foreign arrays
        return array_view(array);
    }
    // An array of our origin that is not a window holds another type behind `ptr`, and the cast
    // below would misread it.
    if (!is_array_view(array)) {
        fatal("invalid array type");
    }
    const auto* view = static_cast<const UnsafeArrayViewMut*>(array.ptr);
    // The shape is copied but the data pointer is shared, so writes land in the full map's array.
    return ArrayViewMut(view->data, std::vector<size_t>(view->shape.begin(), view->shape.end()));
}

std::vector<std::vector<SystemRows>> rows_by_system(TensorMap& tensor, size_t count) {
    // Keeps the casts of a system index to `int32_t` in `block_rows_by_system` from overflowing.
    if (count >= static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        fatal("too many systems for the per-system split");
    }
    auto keys = tensor.keys();
    auto blocks_count = tensor.blocks_count();
    if (blocks_count != keys.count()) {
        fatal_not_equal(std::to_string(blocks_count), std::to_string(keys.count()));
    }

    // Sized before the parallel loop: each task assigns its own element, so no lock is needed.
    std::vector<std::vector<SystemRows>> rows(blocks_count);
    tbb::parallel_for(size_t{0}, blocks_count, [&](size_t b) {
        rows[b] = block_rows_by_system(tensor.block(b), count);
    });
    return rows;
}

std::vector<TensorMapView> split_tensor_map_by_system(TensorMap& tensor, size_t count) {
    auto rows = rows_by_system(tensor, count);
    auto keys = tensor.keys();
    auto blocks_count = tensor.blocks_count();
    std::vector<BlockRef> blocks;
    blocks.reserve(blocks_count);
    for (size_t b = 0; b < blocks_count; b++) {
        blocks.push_back(tensor.block(b));
    }

    // the views of different systems are independent: built in parallel
    std::vector<std::optional<TensorMapView>> views(count);
    tbb::parallel_for(size_t{0}, count, [&](size_t system) {
        std::vector<Block> owned;
        owned.reserve(blocks_count);
        // Blocks are added in key order, as the `TensorMap` below pairs them with the full map's
        // keys. A system without rows still gets a block of zero rows, so every view has all keys.
        for (size_t b = 0; b < blocks_count; b++) {
            owned.push_back(view_block(blocks[b], rows[b][system]));
        }
        try {
            views[system].emplace(TensorMap(keys, std::move(owned)));
        } catch (const Error&) {
            fatal("invalid TensorMap");
        }
    });

    std::vector<TensorMapView> result;
    result.reserve(count);
    for (auto& view: views) {
        // Each slot is filled by now, since a failed construction ends in `fatal`; moving in index
        // order makes `result[s]` the view of system s.
        result.push_back(std::move(*view));
    }
    return result;
}

} // namespace spheraxis
