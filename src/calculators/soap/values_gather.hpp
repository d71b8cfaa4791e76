#ifndef SPHERAXIS_CALCULATORS_SOAP_VALUES_GATHER_HPP
#define SPHERAXIS_CALCULATORS_SOAP_VALUES_GATHER_HPP

#include <algorithm>
#include <cstddef>
#include <vector>

#include "calculators/soap/accumulation.hpp"
#include "calculators/soap/spherical_expansion_by_pair.hpp"

namespace spheraxis::soap {

/// Pairs whose contributions are gathered per centre at once: the factors
/// of their values, (Y f)[LM] and R[L+1, N] per pair, stay in cache
constexpr size_t kPairsPerChunk = 2048;

/// Centres up to which the per-centre arrays of the gather are kept for the
/// next system
constexpr size_t kKeptCenters = 65536;

/// One direction of a pair of the current chunk, seen from a centre
struct ChunkEntry {
    size_t center;
    size_t center_type;
    size_t neighbor_type;
    /// the pair's position in the chunk
    size_t slot;
    /// seen from the second atom of the pair
    bool reversed;
};

/// The values of the pairs of one chunk: for each centre, the sum over its
/// pairs (in list order) of (s_l (Y[lm] f)) R[l][n], s_l = (-1)^l from the
/// second atom, added into its row of every block of the pair's types
///
/// One per thread, reused from system to system (and call to call): its
/// arrays only grow.
class ValuesGather {
public:
    /// Prepare for a system with `centers` requested centres, gathering
    /// `chunk` pairs at a time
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

    /// Give back the per-centre arrays of a large system: the arrays kept
    /// from system to system are then bounded by the chunk size
    void release_large() {
        if (counts_.capacity() > kKeptCenters) {
            counts_ = {};
            starts_ = {};
            touched_ = {};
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

    /// Add the chunk's sums into the output and start a new chunk
    void flush(const PairAccumulationResult& result, const std::vector<double>& signs);

private:
    /// Add the sums over the pairs in `selected_` into the centre's row of
    /// `block`
    void add_block(const ViewBlock& block, size_t center, const std::vector<double>& signs);

    /// sum over the selected pairs of (s (Y f)[lm]) R at `radial_index` of
    /// the pair factors
    double sum_over_pairs(size_t lm, size_t radial_index, double sign) const noexcept {
        double sum = 0.0;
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
