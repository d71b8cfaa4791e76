/*
 * Implements the arrays this library hands to the tensor library through a table of C callbacks,
 * and the C++ handles around blocks and tensor maps. An array is allocated here, wrapped in a
 * record whose destroy callback deletes it, and given to a block, which a map later takes over by
 * release. Reading goes the other way: a block reference fetches the record, and array_view checks
 * its origin before asking for the data. Callbacks answer with status codes, while the C++ side
 * turns a bad status into an exception or a fatal error.
 */
#include "tensor/tensor.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <utility>

#include "errors/error.hpp"

namespace spheraxis {

namespace {

/// Owning buffer of doubles from the C allocator, released with `std::free`.
///
/// `zeros` takes its memory from `std::calloc`, which clears it on the
/// calling thread unless it comes fresh from the system (the allocator may
/// serve even large blocks from memory it keeps for reuse);
/// `uninitialized` from `std::malloc`, for callers that write every value
/// before reading any. A failed allocation throws `std::bad_alloc`. An
/// empty buffer holds a null pointer.
class ValuesBuffer {
public:
    ValuesBuffer() = default;

    /// `count` zeros
    static ValuesBuffer zeros(size_t count) {
        ValuesBuffer buffer;
        if (count != 0) {
            buffer.reset(std::calloc(count, sizeof(double)), count);
        }
        return buffer;
    }

    /// `count` values left uninitialised, for callers that overwrite them all
    static ValuesBuffer uninitialized(size_t count) {
        ValuesBuffer buffer;
        if (count != 0) {
            // malloc receives one byte count, so a product that wrapped around would yield a block
            // that is too small; calloc is given both factors instead.
            if (count > std::numeric_limits<size_t>::max() / sizeof(double)) {
                throw std::bad_alloc();
            }
            buffer.reset(std::malloc(count * sizeof(double)), count);
        }
        return buffer;
    }

    // This is what gives owned_copy a deep copy, as it copies an OwnedArray member by member. An
    // empty source stays a null pointer with size zero.
    ValuesBuffer(const ValuesBuffer& other): ValuesBuffer(uninitialized(other.size_)) {
        std::copy(other.data(), other.data() + other.size_, data());
    }
    ValuesBuffer& operator=(const ValuesBuffer&) = delete;
    // The size is cleared together with the pointer, so a moved-from buffer reads as empty rather
    // than as a length over null.
    ValuesBuffer(ValuesBuffer&& other) noexcept:
        values_(std::move(other.values_)), size_(std::exchange(other.size_, 0)) {}
    ValuesBuffer& operator=(ValuesBuffer&& other) noexcept {
        values_ = std::move(other.values_);
        size_ = std::exchange(other.size_, 0);
        return *this;
    }
    ~ValuesBuffer() = default;

    double* data() noexcept { return values_.get(); }
    const double* data() const noexcept { return values_.get(); }
    size_t size() const noexcept { return size_; }

private:
    void reset(void* memory, size_t count) {
        // Checked before size_ is set, so a non-zero size always has memory behind it.
        if (memory == nullptr) {
            throw std::bad_alloc();
        }
        values_.reset(static_cast<double*>(memory));
        size_ = count;
    }

    // The memory comes from malloc or calloc, so the default deleter of unique_ptr, which uses
    // delete, would be undefined behaviour.
    struct Free {
        void operator()(double* values) const noexcept { std::free(values); }
    };
    std::unique_ptr<double, Free> values_;
    size_t size_ = 0;
};

/// The arrays of this library: a contiguous row-major array of doubles
/// (last axis fastest), or only a shape when `shape_only` is set (then
/// `values` is empty)
struct OwnedArray {
    std::vector<uintptr_t> shape;
    ValuesBuffer values;
    bool shape_only = false;
};

// The product over no axes is 1, and the pointer is then not read, so null is fine with a zero
// count. The axis swap and the sample copy rely on this when there are no axes between or after
// the ones they handle. A zero extent makes the result 0.
size_t element_count(const uintptr_t* shape, size_t count) {
    size_t result = 1;
    for (size_t i = 0; i < count; i++) {
        result *= static_cast<size_t>(shape[i]);
    }
    return result;
}

/// Run a callback body: exceptions never cross the C boundary
template <typename Function>
omx_status_t callback(Function&& function) noexcept {
    try {
        return function();
    } catch (...) {
        // The exception and its message are dropped here; the caller sees nothing but the status.
        return OMX_INTERNAL_ERROR;
    }
}

// Declared ahead of its definition because owned_create and owned_copy return wrapped arrays,
// while the record it fills points back to those same callbacks.
omx_array_t wrap(OwnedArray* array);

omx_status_t owned_origin(const void*, omx_data_origin_t* origin) {
    return callback([&]() {
        if (origin == nullptr) {
            return OMX_INVALID_PARAMETER_ERROR;
        }
        *origin = data_origin();
        return OMX_SUCCESS;
    });
}

omx_status_t owned_data(void* array, double** data) {
    const auto* owned = static_cast<const OwnedArray*>(array);
    // A shape-only array has no buffer, and refusing keeps its null pointer from being taken for
    // data. An ordinary array with zero elements does succeed, with a null pointer.
    if (data == nullptr || owned->shape_only) {
        return OMX_INVALID_PARAMETER_ERROR;
    }
    *data = static_cast<OwnedArray*>(array)->values.data();
    return OMX_SUCCESS;
}

omx_status_t owned_shape(const void* array, const uintptr_t** shape, uintptr_t* shape_count) {
    if (shape == nullptr || shape_count == nullptr) {
        return OMX_INVALID_PARAMETER_ERROR;
    }
    // The pointer lent out leads into the array's own vector. A reshape may reallocate that vector
    // and an axis swap edits it in place, so the pointer should not be kept across either call.
    const auto* owned = static_cast<const OwnedArray*>(array);
    *shape = owned->shape.data();
    *shape_count = owned->shape.size();
    return OMX_SUCCESS;
}

omx_status_t owned_reshape(void* array, const uintptr_t* shape, uintptr_t shape_count) {
    return callback([&]() {
        auto* owned = static_cast<OwnedArray*>(array);
        if (shape == nullptr && shape_count != 0) {
            return OMX_INVALID_PARAMETER_ERROR;
        }
        // Only the shape is replaced and the values keep their row-major order, so the totals must
        // agree: [2, 6] can become [3, 4] but not [3, 5]. Shape-only arrays are held to the same
        // rule.
        if (element_count(shape, shape_count) != element_count(owned->shape.data(), owned->shape.size())) {
            return OMX_INVALID_PARAMETER_ERROR;
        }
        owned->shape.assign(shape, shape + shape_count);
        return OMX_SUCCESS;
    });
}

omx_status_t owned_swap_axes(void* array, uintptr_t axis_1, uintptr_t axis_2) {
    return callback([&]() {
        auto* owned = static_cast<OwnedArray*>(array);
        auto& shape = owned->shape;
        if (axis_1 >= shape.size() || axis_2 >= shape.size()) {
            return OMX_INVALID_PARAMETER_ERROR;
        }
        if (axis_1 == axis_2) {
            return OMX_SUCCESS;
        }
        // Swapping is symmetric, so the axes are put in order; the extents between them, second -
        // first - 1, then cannot wrap below zero.
        auto first = static_cast<size_t>(std::min(axis_1, axis_2));
        auto second = static_cast<size_t>(std::max(axis_1, axis_2));
        if (!owned->shape_only) {
            // view the data as [before, n_first, between, n_second, after]
            // and write it as [before, n_second, between, n_first, after]
            size_t before = element_count(shape.data(), first);
            size_t n_first = shape[first];
            // For shape [2, 3, 4, 5] and axes 1 and 3, before is 2, n_first 3, between 4, n_second
            // 5 and after 1.
            size_t between = element_count(shape.data() + first + 1, second - first - 1);
            size_t n_second = shape[second];
            size_t after = element_count(shape.data() + second + 1, shape.size() - second - 1);

            // Writing in place would overwrite values not yet read, hence a second buffer. It can
            // start uninitialised because the loops write each position exactly once.
            auto swapped = ValuesBuffer::uninitialized(owned->values.size());
            const double* input = owned->values.data();
            for (size_t a = 0; a < before; a++) {
                for (size_t i = 0; i < n_first; i++) {
                    for (size_t b = 0; b < between; b++) {
                        for (size_t j = 0; j < n_second; j++) {
                            // Both offsets step in runs of after values, which stay contiguous.
                            // Swapping the axes of a [2, 3] array with i = 0 and j = 2 reads
                            // offset 2 and writes offset 4, which is row 2, column 0 of the [3, 2]
                            // result.
                            size_t from = (((a * n_first + i) * between + b) * n_second + j) * after;
                            size_t to = (((a * n_second + j) * between + b) * n_first + i) * after;
                            std::copy(input + from, input + from + after, swapped.data() + to);
                        }
                    }
                }
            }
            owned->values = std::move(swapped);
        }
        // Left until after the allocation, which may throw, so that a failure keeps shape and
        // values in agreement. For a shape-only array this is the whole operation.
        std::swap(shape[first], shape[second]);
        return OMX_SUCCESS;
    });
}

/// What a new array holds
enum class Content { Zeros, Uninitialized, ShapeOnly };

// The unique_ptr frees the half-built array if an allocation throws. On success the caller owns
// the raw pointer and passes it to wrap, whose destroy callback deletes it. Shape-only content
// leaves the value buffer empty.
OwnedArray* new_array(const uintptr_t* shape, size_t shape_count, Content content) {
    auto array = std::make_unique<OwnedArray>();
    array->shape.assign(shape, shape + shape_count);
    array->shape_only = content == Content::ShapeOnly;
    auto count = element_count(shape, shape_count);
    if (content == Content::Zeros) {
        array->values = ValuesBuffer::zeros(count);
    } else if (content == Content::Uninitialized) {
        array->values = ValuesBuffer::uninitialized(count);
    }
    return array.release();
}

omx_status_t owned_create(const void* array, const uintptr_t* shape, uintptr_t shape_count, omx_array_t* created) {
    return callback([&]() {
        if (created == nullptr || (shape == nullptr && shape_count != 0)) {
            return OMX_INVALID_PARAMETER_ERROR;
        }
        // The source array decides the kind of the new one but not its contents: a shape-only
        // array creates another shape-only array, and an ordinary one creates zeros.
        const auto* owned = static_cast<const OwnedArray*>(array);
        *created = wrap(new_array(shape, shape_count, owned->shape_only ? Content::ShapeOnly : Content::Zeros));
        return OMX_SUCCESS;
    });
}

omx_status_t owned_copy(const void* array, omx_array_t* copy) {
    return callback([&]() {
        if (copy == nullptr) {
            return OMX_INVALID_PARAMETER_ERROR;
        }
        *copy = wrap(new OwnedArray(*static_cast<const OwnedArray*>(array)));
        return OMX_SUCCESS;
    });
}

void owned_destroy(void* array) {
    // Matches both the release in new_array and the new in owned_copy.
    delete static_cast<OwnedArray*>(array);
}

// Copies whole samples of the input into a band of properties of the output, leaving the other
// properties of those samples as they were. Two mappings to the same output sample are not
// rejected; the later one overwrites the earlier.
omx_status_t owned_move_samples_from(
    void* output_array,
    const void* input_array,
    const omx_sample_mapping_t* samples,
    uintptr_t samples_count,
    uintptr_t property_start,
    uintptr_t property_end
) {
    auto* output = static_cast<OwnedArray*>(output_array);
    const auto* input = static_cast<const OwnedArray*>(input_array);
    if (output->shape_only || input->shape_only || (samples == nullptr && samples_count != 0)) {
        return OMX_INVALID_PARAMETER_ERROR;
    }
    const auto& out_shape = output->shape;
    const auto& in_shape = input->shape;
    const size_t ndim = out_shape.size();
    // The order of the tests matters. The rank comes first because the later ones index the last
    // axis and compare the axes strictly between first and last. property_start > property_end is
    // ruled out before the subtraction, which would wrap around on unsigned values.
    if (ndim < 2 || in_shape.size() != ndim || property_start > property_end ||
        property_end > out_shape[ndim - 1] || in_shape[ndim - 1] != property_end - property_start ||
        !std::equal(out_shape.begin() + 1, out_shape.end() - 1, in_shape.begin() + 1)) {
        return OMX_INVALID_PARAMETER_ERROR;
    }
    // Every mapping is checked before the first value is written, so a refused call leaves the
    // output untouched.
    for (uintptr_t s = 0; s < samples_count; s++) {
        if (samples[s].input >= in_shape[0] || samples[s].output >= out_shape[0]) {
            return OMX_INVALID_PARAMETER_ERROR;
        }
    }

    // every row is [middle, properties]; the input holds the properties
    // property_start..property_end of the output
    const size_t middle = element_count(out_shape.data() + 1, ndim - 2);
    const size_t out_properties = out_shape[ndim - 1];
    const size_t in_properties = in_shape[ndim - 1];
    for (uintptr_t s = 0; s < samples_count; s++) {
        // With output [4, 3, 10], input [2, 3, 2], properties 5 to 7 and a mapping from sample 1
        // to sample 3, reading starts at 1 * 3 * 2 = 6 and writing at 3 * 3 * 10 + 5 = 95. The
        // next middle row reads from 8 and writes to 105.
        const double* from = input->values.data() + samples[s].input * middle * in_properties;
        double* to = output->values.data() + samples[s].output * middle * out_properties + property_start;
        for (size_t m = 0; m < middle; m++) {
            std::copy(from + m * in_properties, from + (m + 1) * in_properties, to + m * out_properties);
        }
    }
    return OMX_SUCCESS;
}

// The record is a plain struct, so copying it duplicates the pointer and not the array: destroy
// must be called through just one of the copies.
omx_array_t wrap(OwnedArray* array) {
    omx_array_t result{};
    result.ptr = array;
    result.origin = owned_origin;
    result.data = owned_data;
    result.shape = owned_shape;
    result.reshape = owned_reshape;
    result.swap_axes = owned_swap_axes;
    result.create = owned_create;
    result.copy = owned_copy;
    result.destroy = owned_destroy;
    result.move_samples_from = owned_move_samples_from;
    return result;
}

std::vector<uintptr_t> to_uintptr(const std::vector<size_t>& shape) {
    return std::vector<uintptr_t>(shape.begin(), shape.end());
}

/// The registered name of an array origin, for error messages
std::string origin_name(omx_data_origin_t origin) {
    std::vector<char> buffer(32);
    while (true) {
        auto status = omx_get_data_origin(origin, buffer.data(), buffer.size());
        if (status == OMX_SUCCESS) {
            return std::string(buffer.data());
        }
        // Any other failure yields a placeholder instead of an error, since this text is itself
        // needed for an error message. A buffer that is too small doubles from 32 to 64, 128 and
        // so on.
        if (status != OMX_BUFFER_SIZE_ERROR) {
            return "<unregistered data origin " + std::to_string(origin) + ">";
        }
        buffer.resize(2 * buffer.size());
    }
}

// Goes through the callback of the record and not through OwnedArray, so it also serves arrays of
// another origin and shape-only ones. The extents are copied out, so a later reshape does not
// affect the result.
std::vector<size_t> array_shape(const omx_array_t& array) {
    SPHX_ASSERT(array.shape != nullptr);
    const uintptr_t* shape = nullptr;
    uintptr_t count = 0;
    auto status = array.shape(array.ptr, &shape, &count);
    if (status != OMX_SUCCESS) {
        fatal("failed to get the shape of an array (status " + std::to_string(status) + ")");
    }
    return std::vector<size_t>(shape, shape + count);
}

} // namespace

// The text is taken from the library's last error, so no other library call should come between
// the failing one and this check.
void check_ombrix(omx_status_t status) {
    if (status != OMX_SUCCESS) {
        throw Error::ombrix(omx_last_error(), status);
    }
}

// Serves the library functions that signal failure by returning null, where there is no status to
// pass on.
void throw_ombrix_null() {
    throw Error::ombrix(omx_last_error(), std::nullopt);
}

omx_data_origin_t data_origin() {
    // A function-local static is initialised once, even with several threads arriving together, so
    // the name is registered a single time and all arrays share one origin.
    static const omx_data_origin_t origin = []() {
        omx_data_origin_t result = 0;
        if (omx_register_data_origin("spheraxis::Array", &result) != OMX_SUCCESS) {
            fatal(std::string("failed to register the data origin of arrays: ") + omx_last_error());
        }
        return result;
    }();
    return origin;
}

omx_array_t make_array(std::vector<size_t> shape) {
    auto dims = to_uintptr(shape);
    return wrap(new_array(dims.data(), dims.size(), Content::Zeros));
}

// The values are indeterminate until written, so the caller has to fill the whole array before
// anything reads it.
omx_array_t make_uninitialized_array(std::vector<size_t> shape) {
    auto dims = to_uintptr(shape);
    return wrap(new_array(dims.data(), dims.size(), Content::Uninitialized));
}

omx_array_t make_shape_only_array(std::vector<size_t> shape) {
    auto dims = to_uintptr(shape);
    return wrap(new_array(dims.data(), dims.size(), Content::ShapeOnly));
}

ArrayViewMut array_view(const omx_array_t& array) {
    SPHX_ASSERT(array.origin != nullptr && array.data != nullptr && array.shape != nullptr);
    omx_data_origin_t origin = 0;
    auto status = array.origin(array.ptr, &origin);
    if (status != OMX_SUCCESS) {
        fatal("failed to get the origin of an array (status " + std::to_string(status) + ")");
    }
    // Another origin may store its data in a different layout, so it is refused before the data
    // pointer is requested. A shape-only array passes this test and then stops at the data step,
    // because owned_data refuses it.
    if (origin != data_origin()) {
        fatal("invalid array origin: " + origin_name(origin));
    }
    double* data = nullptr;
    status = array.data(array.ptr, &data);
    if (status != OMX_SUCCESS) {
        fatal("failed to get the data of an array (status " + std::to_string(status) + ")");
    }
    return ArrayViewMut(data, array_shape(array));
}

/*----------------------------------------------------------------------------*/

Labels BlockRef::samples() const {
    // The library fills this blank record for axis 0, and adopt makes the returned handle
    // responsible for freeing it.
    omx_labels_t labels{nullptr, nullptr, nullptr, 0, 0};
    check_ombrix(omx_block_labels(block_, 0, &labels));
    return Labels::adopt(labels);
}

// Returns the labels of the axes strictly between samples and properties: axes 1 and 2 for a
// four-dimensional array, none for a two-dimensional one. The assertion keeps dimensions - 2 from
// wrapping around.
std::vector<Labels> BlockRef::components() const {
    auto dimensions = array_shape(array()).size();
    SPHX_ASSERT(dimensions >= 2);
    std::vector<Labels> result;
    result.reserve(dimensions - 2);
    for (size_t axis = 1; axis + 1 < dimensions; axis++) {
        omx_labels_t labels{nullptr, nullptr, nullptr, 0, 0};
        check_ombrix(omx_block_labels(block_, axis, &labels));
        result.push_back(Labels::adopt(labels));
    }
    return result;
}

Labels BlockRef::properties() const {
    // The properties are on the last axis, whose index depends on the number of components, so the
    // rank is read from the array first.
    auto dimensions = array_shape(array()).size();
    SPHX_ASSERT(dimensions >= 2);
    omx_labels_t labels{nullptr, nullptr, nullptr, 0, 0};
    check_ombrix(omx_block_labels(block_, dimensions - 1, &labels));
    return Labels::adopt(labels);
}

ArrayViewMut BlockRef::values() const {
    return array_view(array());
}

omx_array_t BlockRef::array() const {
    omx_array_t array{};
    check_ombrix(omx_block_data(block_, &array));
    return array;
}

// The list of gradients is searched first, so that an absent one gives an empty optional instead
// of an error from the library. A null parameter skips the search and also counts as absent.
std::optional<BlockRef> BlockRef::gradient(const char* parameter) const {
    const char* const* parameters = nullptr;
    uintptr_t count = 0;
    check_ombrix(omx_block_gradients_list(block_, &parameters, &count));
    bool present = false;
    for (uintptr_t i = 0; i < count && parameter != nullptr; i++) {
        present = present || std::strcmp(parameters[i], parameter) == 0;
    }
    if (!present) {
        return std::nullopt;
    }
    omx_block_t* gradient = nullptr;
    check_ombrix(omx_block_gradient(block_, parameter, &gradient));
    return BlockRef(gradient);
}

std::vector<std::string> BlockRef::gradients_list() const {
    const char* const* parameters = nullptr;
    uintptr_t count = 0;
    check_ombrix(omx_block_gradients_list(block_, &parameters, &count));
    return std::vector<std::string>(parameters, parameters + count);
}

/*----------------------------------------------------------------------------*/

Block::Block(omx_array_t data, const Labels& samples, const std::vector<Labels>& components, const Labels& properties) {
    std::vector<omx_labels_t> raw_components;
    try {
        raw_components.reserve(components.size());
    } catch (...) {
        // the tensor library owns the array from the start
        if (data.destroy != nullptr) {
            data.destroy(data.ptr);
        }
        throw;
    }
    // The space is already reserved, so these insertions cannot throw and the array needs no
    // further guard before omx_block is called.
    for (const auto& component: components) {
        raw_components.push_back(component.raw());
    }
    block_ = omx_block(data, samples.raw(), raw_components.data(), raw_components.size(), properties.raw());
    if (block_ == nullptr) {
        throw_ombrix_null();
    }
}

Block& Block::operator=(Block&& other) noexcept {
    // The previous block ends up in other and is freed by its destructor.
    std::swap(block_, other.block_);
    return *this;
}

Block::~Block() {
    // can only fail for a block that belongs to someone else, which `release`
    // rules out
    static_cast<void>(omx_block_free(block_));
}

void Block::add_gradient(const char* parameter, Block gradient) {
    // Ownership is given up before the call, so the destructor of gradient does not free a block
    // that has been handed to the library.
    check_ombrix(omx_block_add_gradient(block_, parameter, gradient.release()));
}

/*----------------------------------------------------------------------------*/

TensorMap::TensorMap(const Labels& keys, std::vector<Block> blocks) {
    std::vector<omx_block_t*> raw_blocks;
    // Reserving before the first release matters: if it throws, the blocks still own their
    // pointers and free them. Afterwards no insertion can fail with a released pointer in hand.
    raw_blocks.reserve(blocks.size());
    for (auto& block: blocks) {
        raw_blocks.push_back(block.release());
    }
    tensor_ = omx_tensormap(keys.raw(), raw_blocks.data(), raw_blocks.size());
    if (tensor_ == nullptr) {
        throw_ombrix_null();
    }
}

TensorMap TensorMap::adopt(omx_tensormap_t* tensor) {
    TensorMap result;
    result.tensor_ = tensor;
    return result;
}

TensorMap TensorMap::copy_from(const omx_tensormap_t* tensor) {
    auto* copy = omx_tensormap_copy(tensor);
    if (copy == nullptr) {
        throw_ombrix_null();
    }
    return adopt(copy);
}

TensorMap& TensorMap::operator=(TensorMap&& other) noexcept {
    std::swap(tensor_, other.tensor_);
    return *this;
}

TensorMap::~TensorMap() {
    static_cast<void>(omx_tensormap_free(tensor_));
}

Labels TensorMap::keys() const {
    omx_labels_t keys{nullptr, nullptr, nullptr, 0, 0};
    check_ombrix(omx_tensormap_keys(tensor_, &keys));
    return Labels::adopt(keys);
}

size_t TensorMap::blocks_count() const {
    uintptr_t count = 0;
    check_ombrix(omx_tensormap_blocks_count(tensor_, &count));
    return count;
}

BlockRef TensorMap::block(size_t index) const {
    // An index out of range is stopped here, before it reaches the library.
    check_index(index, blocks_count());
    omx_block_t* block = nullptr;
    check_ombrix(omx_tensormap_block_by_id(tensor_, &block, index));
    return BlockRef(block);
}

std::vector<size_t> TensorMap::blocks_matching(const Labels& selection) const {
    // count is the capacity on the way in and the number of matches on the way out. Room for all
    // the blocks is enough for any selection, so one call will do: with 5 blocks and 2 matches,
    // the first 2 indexes are returned and the rest are dropped.
    uintptr_t count = blocks_count();
    std::vector<uintptr_t> indexes(count);
    check_ombrix(omx_tensormap_blocks_matching(tensor_, indexes.data(), &count, selection.raw()));
    return std::vector<size_t>(indexes.begin(), indexes.begin() + static_cast<std::ptrdiff_t>(count));
}

} // namespace spheraxis
