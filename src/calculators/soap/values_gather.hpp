#ifndef SPHERAXIS_CALCULATORS_SOAP_VALUES_GATHER_HPP
#define SPHERAXIS_CALCULATORS_SOAP_VALUES_GATHER_HPP

#include <algorithm>
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "calculators/soap/accumulation.hpp"
#include "calculators/soap/spherical_expansion_by_pair.hpp"
#include "systems/pair.hpp"

namespace spheraxis::soap {

/// Pairs whose contributions are gathered per centre at once: the factors
/// of their values, (Y f)[LM] and R[L+1, N] per pair, stay in cache. Also
/// the most pair directions (a pair seen from one of its centres) of a
/// group of centres when a system is split over threads.
constexpr size_t kPairsPerChunk = 2048;

/// The fewest pair directions of a group when a system is split over
/// threads: the pairs joining two groups are evaluated by both
constexpr size_t kSmallestGroup = 256;

/// Centres up to which the per-centre arrays of the gather are kept for the
/// next group
constexpr size_t kKeptCenters = 65536;

/// The requested centres of one system in groups of consecutive centre
/// indexes, the unit of work of the pair loop: a group evaluates every pair
/// that touches one of its centres and writes only the rows of its centres,
/// so groups run in parallel, and a pair joining two groups is evaluated by
/// both. The pairs of every centre are added to its rows one after the
/// other in list order, whatever the group: the results do not depend on
/// the grouping, which follows the number of threads (one group for a
/// system alone on its thread).
class CenterGroups {
public:
    /// Group the centres of `result` for the `pairs` of its system,
    /// `threads` workers being available to the system
    CenterGroups(std::span<const Pair> pairs, const PairAccumulationResult& result, size_t threads);

    size_t count() const noexcept { return first_centers_.size() - 1; }

    /// the centre indexes [first, end) of group `group`
    std::pair<size_t, size_t> centers(size_t group) const noexcept {
        return {first_centers_[group], first_centers_[group + 1]};
    }

    /// the number of pairs of group `group`
    size_t pairs_count(size_t group) const noexcept {
        return single() ? all_pairs_ : offsets_[group + 1] - offsets_[group];
    }

    /// the position in the system's list of the `k`-th pair of group
    /// `group` (in list order)
    size_t pair_index(size_t group, size_t k) const noexcept { return single() ? k : indexes_[offsets_[group] + k]; }

    /// the largest number of pairs of a group
    size_t largest() const noexcept { return largest_; }

private:
    /// one group holding every pair: no list of pairs is made
    bool single() const noexcept { return offsets_.empty(); }

    std::vector<size_t> first_centers_;
    /// pairs of group g: `indexes_[offsets_[g] .. offsets_[g + 1]]`
    std::vector<size_t> offsets_;
    std::vector<size_t> indexes_;
    size_t all_pairs_ = 0;
    size_t largest_ = 0;
};

/// One direction of a pair of the current group, seen from a centre
struct ChunkEntry {
    /// the centre's index within the group
    size_t center;
    size_t center_type;
    size_t neighbor_type;
    /// the pair's position in the chunk
    size_t slot;
    /// seen from the second atom of the pair
    bool reversed;
};

/// The values of the pairs of one group of centres, a chunk of pairs at a
/// time: for each centre, its pairs' (s_l (Y[lm] f)) R[l][n] (s_l = (-1)^l
/// from the second atom) added one after the other, in list order, to its
/// row of every block of the pair's types. The sums of a chunk start from
/// the row, so a centre's values are the same bits however its pairs fall
/// in chunks and groups.
///
/// One per thread, reused from group to group (and call to call): its
/// arrays only grow.
class ValuesGather {
public:
    /// Prepare for a group of `centers` requested centres with `chunk`
    /// pairs
    void reset(size_t centers, size_t chunk, size_t angular, size_t max_angular, size_t max_radial) {
        angular_ = angular;
        max_radial_ = max_radial;
        part_size_ = angular + (max_angular + 1) * max_radial;
        grow(parts_, chunk * part_size_);
        counts_.assign(centers, 0);
        starts_.assign(centers, 0);
        grow(sums_, (2 * max_angular + 1) * max_radial);
        grow(sorted_, 2 * chunk);
        entries_.clear();
        entries_.reserve(2 * chunk);
        selected_.reserve(2 * chunk);
        touched_.reserve(centers);
    }

    /// Give back the per-centre arrays of a large group: the arrays kept
    /// from group to group are then bounded
    void release_large() {
        if (counts_.capacity() > kKeptCenters) {
            counts_ = {};
            starts_ = {};
            touched_ = {};
        }
        if (parts_.size() > 4 * kPairsPerChunk * part_size_) {
            parts_ = {};
            sorted_ = {};
            entries_ = {};
            selected_ = {};
        }
    }

    /// the gradients of one pair, [3, LM, N]
    std::vector<double> gradients;

    /// Store the factors of the pair at `slot`
    void store(size_t slot, const SphericalExpansionByPair::PairParts& parts) noexcept {
        double* part = parts_.data() + slot * part_size_;
        for (size_t lm = 0; lm < angular_; lm++) {
            part[lm] = parts.harmonics[lm] * parts.f;
        }
        std::copy(parts.radial, parts.radial + (part_size_ - angular_), part + angular_);
    }

    void add(const ChunkEntry& entry) { entries_.push_back(entry); }

    /// Add the sums of the group whose first centre index is
    /// `first_center` (entries hold centre indexes from it) into the output
    void flush(const PairAccumulationResult& result, const std::vector<double>& signs, size_t first_center);

private:
    /// Add the sums over the pairs in `selected_` into the centre's row of
    /// `block`
    void add_block(const ViewBlock& block, size_t center, const std::vector<double>& signs);

    /// `start` plus, one pair after the other, the selected pairs' (s (Y
    /// f)[lm]) R at `radial_index` of the pair factors
    double sum_over_pairs(double start, size_t lm, size_t radial_index, double sign) const noexcept {
        double sum = start;
        for (const auto& pair: selected_) {
            const double y = (pair.reversed ? sign : 1.0) * pair.part[lm];
            sum += y * pair.part[radial_index];
        }
        return sum;
    }

    /// a pair of the centre being gathered, with the neighbour type at hand
    struct Selected {
        const double* part;
        bool reversed;
    };

    template <typename T>
    static void grow(std::vector<T>& array, size_t size) {
        if (array.size() < size) {
            array.resize(size);
        }
    }

    size_t angular_ = 0;
    size_t max_radial_ = 0;
    size_t part_size_ = 0;
    std::vector<double> parts_;
    std::vector<ChunkEntry> entries_;
    std::vector<ChunkEntry> sorted_;
    /// per centre: entries in the chunk, then the end of its sorted entries
    std::vector<size_t> counts_;
    std::vector<size_t> starts_;
    std::vector<size_t> touched_;
    std::vector<Selected> selected_;
    std::vector<double> sums_;
};


} // namespace spheraxis::soap

#endif
