#ifndef SPHERAXIS_SYSTEMS_NEIGHBORS_HPP
#define SPHERAXIS_SYSTEMS_NEIGHBORS_HPP

#include <array>
#include <cstddef>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "systems/pair.hpp"
#include "systems/unit_cell.hpp"
#include "types/vector3d.hpp"

namespace spheraxis {

namespace detail {
/// Owning storage for `Pair` records that are written before they are read:
/// unlike a vector, creating it does not touch (zero) the memory.
class PairBuffer {
public:
    PairBuffer() = default;
    explicit PairBuffer(size_t size);
    PairBuffer(const PairBuffer& other);
    PairBuffer& operator=(const PairBuffer& other);
    PairBuffer(PairBuffer&&) noexcept = default;
    PairBuffer& operator=(PairBuffer&&) noexcept = default;
    ~PairBuffer() = default;

    Pair* data() noexcept { return data_.get(); }
    const Pair* data() const noexcept { return data_.get(); }
    size_t size() const noexcept { return size_; }

    /// cache-line alignment of the storage: each record fills one line
    static constexpr size_t kAlignment = 64;

private:
    struct Release {
        void operator()(Pair* pointer) const noexcept {
            ::operator delete(static_cast<void*>(pointer), std::align_val_t{kAlignment});
        }
    };
    std::unique_ptr<Pair, Release> data_;
    size_t size_ = 0;
};
} // namespace detail

/// Every pair of atoms closer than a cutoff in one structure, periodic or
/// not, found with a cell list. Pairs are sorted by `first`, then `second`;
/// pairs of one atom with several images of another keep no particular order
/// among themselves.
class NeighborsList {
public:
    /// Find all pairs with a distance strictly below `cutoff`.
    ///
    /// A cutoff of 0 or NaN is a fatal error; a negative cutoff finds no
    /// pair. In a periodic cell, a cutoff so large that the search would have
    /// to visit more than about 4e9 periodic images of each bin (an infinite
    /// cutoff included) is a fatal error as well: its list could never be
    /// stored. In a periodic cell, an atom so far outside the cell that its
    /// bin index, or the cell shift of one of its pairs, does not fit in a
    /// 32-bit integer is an `InvalidParameter` error naming it.
    static NeighborsList build(std::span<const Vector3D> positions, const UnitCell& cell, double cutoff);

    /// Number of bins of the search grid along each cell vector, for the
    /// given distances between the cell faces (1, 1, 1 for an infinite cell)
    /// and cutoff. Bins are at least one cutoff wide, and there are at most
    /// 100000 of them.
    static std::array<size_t, 3> bin_counts(const Vector3D& face_distances, double cutoff);

    /// The cutoff this list was built for
    double cutoff() const noexcept { return cutoff_; }
    /// Number of atoms of the structure
    size_t size() const noexcept { return n_atoms_; }

    /// Every pair, each unordered pair (and each image of it) once
    std::span<const Pair> pairs() const noexcept { return {pairs_.data(), pairs_.size()}; }

    /// The pairs in which `atom` is `first` or `second`, sorted like
    /// `pairs()`. A pair of the atom with one of its own images is listed
    /// twice, standing for the images at `cell_shift` and at `-cell_shift`.
    ///
    /// The per-atom lists are built on the first call, for all atoms at
    /// once: a list is used by one thread at a time.
    std::span<const Pair> pairs_containing(size_t atom) const;

private:
    NeighborsList() = default;

    void build_pairs_by_atom() const;

    double cutoff_ = 0.0;
    size_t n_atoms_ = 0;
    detail::PairBuffer pairs_;
    // per-atom lists, one after the other, filled by the first
    // `pairs_containing`: atom `a` owns the entries `atom_offsets_[a]` to
    // `atom_offsets_[a + 1]`
    mutable bool by_atom_ready_ = false;
    mutable detail::PairBuffer pairs_by_atom_;
    mutable std::vector<size_t> atom_offsets_;
};

} // namespace spheraxis

#endif
