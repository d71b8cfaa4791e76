#include "calculator/split.hpp"

#include <array>
#include <limits>
#include <string>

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

omx_status_t view_origin(const void*, omx_data_origin_t* origin) {
    if (origin == nullptr) {
        return OMX_INVALID_PARAMETER_ERROR;
    }
    *origin = data_origin();
    return 0;
}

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

omx_status_t view_data(void*, double**) { fatal(INVALID_OPERATION); }
omx_status_t view_reshape(void*, const uintptr_t*, uintptr_t) { fatal(INVALID_OPERATION); }
omx_status_t view_swap_axes(void*, uintptr_t, uintptr_t) { fatal(INVALID_OPERATION); }
omx_status_t view_create(const void*, const uintptr_t*, uintptr_t, omx_array_t*) { fatal(INVALID_OPERATION); }
omx_status_t view_copy(const void*, omx_array_t*) { fatal(INVALID_OPERATION); }
omx_status_t view_move_samples_from(void*, const void*, const omx_sample_mapping_t*, uintptr_t, uintptr_t, uintptr_t) {
    fatal(INVALID_OPERATION);
}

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

/// Row cursors of one block of the full tensor map, kept from one system to
/// the next: values, then "positions", "cell" and "strain" gradients
struct BlockCursors {
    size_t values = 0;
    std::array<size_t, 3> gradients = {0, 0, 0};
};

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
    size_t result = 1;
    for (size_t i = 1; i < shape.size(); i++) {
        result *= shape[i];
    }
    return result;
}

std::vector<uintptr_t> view_shape_for(size_t rows, const std::vector<size_t>& shape) {
    std::vector<uintptr_t> result(shape.begin(), shape.end());
    result[0] = rows;
    return result;
}

Block view_block(BlockRef block, BlockCursors& cursors, int32_t system) {
    auto samples = block.samples();
    SPHX_ASSERT(samples.size() == 2);
    auto values = array_view(block.array());
    const auto& shape = values.shape();
    SPHX_ASSERT(shape.size() >= 2 && shape[0] == samples.count());

    // rows of this system, starting from the values cursor
    auto start = cursors.values;
    LabelsBuilder new_samples(samples.names());
    // map from the full block's row to the view's row (only rows taken)
    std::vector<int32_t> new_rows;
    while (cursors.values < samples.count()) {
        auto row = cursors.values;
        auto row_system = samples(row, 0);
        if (row_system == system) {
            new_samples.add(samples.row(row));
            cursors.values += 1;
        } else if (row_system >= 0 && row_system < system) {
            fatal("expected samples to be ordered by system, they are not");
        } else {
            // a later system, or a negative index: never taken here
            break;
        }
    }
    auto taken = cursors.values - start;
    if (taken >= static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        fatal("too many samples for one system in the per-system split");
    }

    auto components = block.components();
    auto properties = block.properties();
    auto view_samples = new_samples.finish();

    Block result = [&]() {
        try {
            // the block owns the window from here on, even if it is refused
            return Block(make_view(view_shape_for(taken, shape), values.data() + start * row_size(shape)),
                view_samples, components, properties);
        } catch (const Error&) {
            fatal("invalid TensorBlock");
        }
    }();

    for (const auto& parameter: block.gradients_list()) {
        auto slot = gradient_slot(parameter);
        auto gradient = *block.gradient(parameter.c_str());
        auto gradient_samples = gradient.samples();
        auto gradient_values = array_view(gradient.array());
        const auto& gradient_shape = gradient_values.shape();
        SPHX_ASSERT(gradient_shape.size() >= 1 && gradient_shape[0] == gradient_samples.count());

        auto& cursor = cursors.gradients[slot];
        auto gradient_start = cursor;
        LabelsBuilder new_gradient_samples(gradient_samples.names());
        std::vector<int32_t> entry(gradient_samples.size());
        while (cursor < gradient_samples.count()) {
            auto parent = gradient_samples(cursor, 0);
            if (parent < 0 || static_cast<size_t>(parent) >= samples.count()) {
                fatal("gradient sample refers to a sample outside of the block");
            }
            auto parent_row = static_cast<size_t>(parent);
            if (parent_row < start || parent_row >= start + taken) {
                break;
            }
            auto row = gradient_samples.row(cursor);
            std::copy(row.begin(), row.end(), entry.begin());
            entry[0] = static_cast<int32_t>(parent_row - start);
            new_gradient_samples.add(entry);
            cursor += 1;
        }
        auto gradient_taken = cursor - gradient_start;

        auto gradient_labels = new_gradient_samples.finish();
        auto gradient_components = gradient.components();
        auto gradient_properties = gradient.properties();
        try {
            result.add_gradient(parameter.c_str(), Block(
                make_view(
                    view_shape_for(gradient_taken, gradient_shape),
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

bool is_array_view(const omx_array_t& array) noexcept {
    return array.destroy == view_destroy;
}

ArrayViewMut array_mut_for_system(const omx_array_t& array) {
    omx_data_origin_t origin = 0;
    if (array.origin == nullptr || array.origin(array.ptr, &origin) != 0 || origin != data_origin()) {
        // array_view reports the origin of foreign arrays
        return array_view(array);
    }
    if (!is_array_view(array)) {
        fatal("invalid array type");
    }
    const auto* view = static_cast<const UnsafeArrayViewMut*>(array.ptr);
    return ArrayViewMut(view->data, std::vector<size_t>(view->shape.begin(), view->shape.end()));
}

std::vector<TensorMapView> split_tensor_map_by_system(TensorMap& tensor, size_t count) {
    auto keys = tensor.keys();
    auto blocks_count = tensor.blocks_count();
    if (blocks_count != keys.count()) {
        fatal_not_equal(std::to_string(blocks_count), std::to_string(keys.count()));
    }

    std::vector<BlockRef> blocks;
    blocks.reserve(blocks_count);
    for (size_t b = 0; b < blocks_count; b++) {
        blocks.push_back(tensor.block(b));
    }

    std::vector<BlockCursors> cursors(blocks_count);
    std::vector<TensorMapView> views;
    views.reserve(count);
    for (size_t system = 0; system < count; system++) {
        if (system >= static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
            fatal("too many systems for the per-system split");
        }
        std::vector<std::optional<Block>> view_blocks(blocks_count);
        tbb::parallel_for(size_t{0}, blocks_count, [&](size_t b) {
            view_blocks[b].emplace(view_block(blocks[b], cursors[b], static_cast<int32_t>(system)));
        });

        std::vector<Block> owned;
        owned.reserve(blocks_count);
        for (auto& block: view_blocks) {
            owned.push_back(std::move(*block));
        }
        try {
            views.emplace_back(TensorMap(keys, std::move(owned)));
        } catch (const Error&) {
            fatal("invalid TensorMap");
        }
    }
    return views;
}

} // namespace spheraxis
