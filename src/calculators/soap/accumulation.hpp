#ifndef SPHERAXIS_CALCULATORS_SOAP_ACCUMULATION_HPP
#define SPHERAXIS_CALCULATORS_SOAP_ACCUMULATION_HPP

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "calculators/soap/pair_contribution.hpp"

namespace spheraxis::soap {

/// Storage of doubles that is not initialised when made: for arrays whose
/// every entry is written before it is read
class UninitializedArray {
public:
    UninitializedArray() = default;
    explicit UninitializedArray(size_t size): data_(new double[size]), size_(size) {}

    double* data() noexcept { return data_.get(); }
    const double* data() const noexcept { return data_.get(); }
    size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }

private:
    std::unique_ptr<double[]> data_;
    size_t size_ = 0;
};

/// One processed pair as seen from one of its atoms that is a requested
/// centre
struct PairSlot {
    /// the other atom of the pair
    size_t neighbor;
    /// the index of the pair among the processed pairs of the system
    size_t slot;
    /// is the centre the first atom of the pair (else its second)?
    bool center_is_first;
};

/// What the pair loop of one system accumulates, per neighbour type index t
/// (types in order of first appearance along the atoms) and centre index c
/// (requested centres in increasing atom order). LM = (L + 1)^2 angular rows
/// l^2 + l + m, N radial indexes; arrays are row-major.
class PairAccumulationResult {
public:
    static constexpr size_t kNotACenter = std::numeric_limits<size_t>::max();

    /// [T, C, LM, N]: the sum of the contributions of the neighbours of
    /// type t around centre c
    std::vector<double> values;
    /// [P, 3, LM, N] with "positions": the derivative g of slot k, in the
    /// first-to-second direction of its pair (every row is written)
    UninitializedArray pair_gradients;
    /// [T, C, 3, LM, N] with "positions": derivative of the coefficients of
    /// centre c with respect to its own position
    std::vector<double> self_gradients;
    /// [T, C, 3 (a), 3 (b), LM, N] with "cell": sum of S_a g[b] over the
    /// pairs, S the cell shift seen from the centre
    std::vector<double> cell_gradients;
    /// the same with "strain": sum of r_a g[b], r the pair vector seen from
    /// the centre
    std::vector<double> strain_gradients;

    /// per atom of the system: its centre index, or `kNotACenter`
    std::vector<size_t> centers_mapping;
    /// (type, t) sorted by type
    std::vector<std::pair<int32_t, size_t>> type_indexes;
    /// per atom of the system: the index t of its type
    std::vector<size_t> atom_type_indexes;

    /// per centre index c, the slots of the pairs around it, in
    /// `slots[slot_offsets[c] .. slot_offsets[c + 1]]`, sorted by neighbour
    /// then slot
    std::vector<size_t> slot_offsets;
    std::vector<PairSlot> slots;

    /// the gradients accumulated
    GradientFlags flags;
    size_t types_count = 0;
    size_t centers_count = 0;
    /// LM
    size_t angular = 0;
    size_t max_radial = 0;

    /// the index t of `type`, if an atom of the system has it
    std::optional<size_t> type_index(int32_t type) const noexcept {
        for (const auto& [known, index]: type_indexes) {
            if (known == type) {
                return index;
            }
        }
        return std::nullopt;
    }

    /// the centre index of `atom`, if it is a requested centre
    std::optional<size_t> center_index(size_t atom) const noexcept {
        if (atom >= centers_mapping.size() || centers_mapping[atom] == kNotACenter) {
            return std::nullopt;
        }
        return centers_mapping[atom];
    }

    /// the slots joining centre `center` (a centre index) and `neighbor`
    std::span<const PairSlot> slots_for(size_t center, size_t neighbor) const;

    /// offset of [t, c] in `values` (entries LM N) and `self_gradients`
    /// (entries 3 LM N), `cell_gradients` and `strain_gradients` (9 LM N)
    size_t block_index(size_t t, size_t c) const noexcept { return t * centers_count + c; }
};

} // namespace spheraxis::soap

#endif
