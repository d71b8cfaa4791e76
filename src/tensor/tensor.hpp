#ifndef SPHERAXIS_TENSOR_TENSOR_HPP
#define SPHERAXIS_TENSOR_TENSOR_HPP

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <ombrix.h>

#include "tensor/labels.hpp"
#include "types/ndarray.hpp"

namespace spheraxis {

/// The data origin of the arrays made by this library, registered with the
/// tensor library on first use (process-wide)
omx_data_origin_t data_origin();

/// A new zero-filled array of this library's own kind (contiguous,
/// row-major doubles), to be handed to the tensor library which then owns it.
/// Its memory comes from `std::calloc`. Out of memory is `std::bad_alloc`.
omx_array_t make_array(std::vector<size_t> shape);

/// The same, with the values left uninitialised: the caller writes every
/// value before the array is read or handed out (`Calculator::prepare`
/// zeroes its output on the worker pool).
omx_array_t make_uninitialized_array(std::vector<size_t> shape);

/// A new array of this library's own kind that holds no values and only
/// reports its shape (for blocks whose labels alone are read). Its `data`
/// and `move_samples_from` callbacks fail, so `array_view` on it is a fatal
/// error; `copy` and `create` give shape-only arrays again.
omx_array_t make_shape_only_array(std::vector<size_t> shape);

/// Mutable view of an array handed back by the tensor library. The array
/// must be one of this library's own contiguous arrays (fatal error naming
/// its origin otherwise).
ArrayViewMut array_view(const omx_array_t& array);

/// Non-owning reference to a block (or a gradient block) of a tensor map
class BlockRef {
public:
    explicit BlockRef(omx_block_t* block): block_(block) {}

    omx_block_t* raw() const noexcept { return block_; }

    Labels samples() const;
    /// the component labels, in order
    std::vector<Labels> components() const;
    Labels properties() const;
    /// The values array of the block, as a mutable view
    ArrayViewMut values() const;
    /// The array callbacks given at creation
    omx_array_t array() const;

    /// The gradient with respect to `parameter`, if there is one
    std::optional<BlockRef> gradient(const char* parameter) const;
    /// The names of the gradients, in the tensor library's order
    std::vector<std::string> gradients_list() const;

private:
    omx_block_t* block_;
};

/// An owned block, not yet attached to a tensor map
class Block {
public:
    /// Create a block; the tensor library takes the array (even on failure).
    /// A refusal is an `Ombrix` `Error`.
    Block(omx_array_t data, const Labels& samples, const std::vector<Labels>& components, const Labels& properties);
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    Block(Block&& other) noexcept: block_(other.block_) { other.block_ = nullptr; }
    Block& operator=(Block&& other) noexcept;
    ~Block();

    BlockRef ref() const noexcept { return BlockRef(block_); }
    /// Attach a gradient; the parent owns it afterwards, even on failure.
    /// A refusal is an `Ombrix` `Error`.
    void add_gradient(const char* parameter, Block gradient);
    /// Give up ownership (to `omx_tensormap` or `omx_block_add_gradient`)
    omx_block_t* release() noexcept {
        auto* block = block_;
        block_ = nullptr;
        return block;
    }

private:
    omx_block_t* block_ = nullptr;
};

/// An owned tensor map
class TensorMap {
public:
    /// Create a tensor map from keys and one block per key entry; the tensor
    /// library takes the blocks (even on failure). A refusal is an `Ombrix`
    /// `Error`.
    TensorMap(const Labels& keys, std::vector<Block> blocks);
    /// Take ownership of a tensor map made by the tensor library
    static TensorMap adopt(omx_tensormap_t* tensor);
    /// An independent copy (through the arrays' `copy` callbacks) of a tensor
    /// map owned by someone else. A refusal is an `Ombrix` `Error`.
    static TensorMap copy_from(const omx_tensormap_t* tensor);

    TensorMap(const TensorMap&) = delete;
    TensorMap& operator=(const TensorMap&) = delete;
    TensorMap(TensorMap&& other) noexcept: tensor_(other.tensor_) { other.tensor_ = nullptr; }
    TensorMap& operator=(TensorMap&& other) noexcept;
    ~TensorMap();

    Labels keys() const;
    size_t blocks_count() const;
    BlockRef block(size_t index) const;
    /// indexes of the blocks whose keys match `selection` on its names
    std::vector<size_t> blocks_matching(const Labels& selection) const;

    omx_tensormap_t* raw() const noexcept { return tensor_; }
    /// Give up ownership (to hand the map to a caller)
    omx_tensormap_t* release() noexcept {
        auto* tensor = tensor_;
        tensor_ = nullptr;
        return tensor;
    }

private:
    TensorMap() = default;
    omx_tensormap_t* tensor_ = nullptr;
};

/// Turn a failed tensor-library call into an `Ombrix` `Error` (when `status`
/// is not 0): the `omx_last_error` text and the status
void check_ombrix(omx_status_t status);
/// The same for a NULL result of a tensor-library call
[[noreturn]] void throw_ombrix_null();

} // namespace spheraxis

#endif
