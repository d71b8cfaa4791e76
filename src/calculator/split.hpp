#ifndef SPHERAXIS_CALCULATOR_SPLIT_HPP
#define SPHERAXIS_CALCULATOR_SPLIT_HPP

#include <utility>
#include <vector>

#include "tensor/tensor.hpp"
#include "types/ndarray.hpp"

namespace spheraxis {

/// A tensor map with the keys of a full output tensor map, whose blocks are
/// windows onto the rows of one system in the full map's arrays. Releasing it
/// releases its own tensor map (labels, blocks, shapes), never an element of
/// the full map's arrays. The views must be released before the full tensor
/// map is released or handed out.
class TensorMapView {
public:
    explicit TensorMapView(TensorMap tensor): tensor_(std::move(tensor)) {}

    TensorMap& tensor() noexcept { return tensor_; }
    const TensorMap& tensor() const noexcept { return tensor_; }

private:
    TensorMap tensor_;
};

/// The rows of one system in one block of a tensor map: sample rows
/// [first, second), and for each gradient (in the block's order of
/// gradients) its rows [first, second)
struct SystemRows {
    std::pair<size_t, size_t> samples;
    std::vector<std::pair<size_t, size_t>> gradients;
};

/// The rows of each system (0 ... count - 1) in each block of `tensor`,
/// indexed [block][system]: the rows that `split_tensor_map_by_system` puts
/// in the views, with the same fatal errors
std::vector<std::vector<SystemRows>> rows_by_system(TensorMap& tensor, size_t count);

/// Cut a prepared output tensor map into one view per system: view s holds,
/// in every block, the sample rows of system s (with their gradient rows),
/// sharing the memory of the full map. Rows of different systems never
/// overlap, so different threads can write through different views.
///
/// The samples of every block must be ordered by system (first sample
/// dimension), and each gradient's rows by parent sample; any violation is a
/// fatal internal error.
std::vector<TensorMapView> split_tensor_map_by_system(TensorMap& tensor, size_t count);

/// The mutable view of a values or gradient array of a block of a view
ArrayViewMut array_mut_for_system(const omx_array_t& array);

/// Is this one of the non-owning window arrays made by the split?
bool is_array_view(const omx_array_t& array) noexcept;

} // namespace spheraxis

#endif
