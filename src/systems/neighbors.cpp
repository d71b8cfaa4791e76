#include "systems/neighbors.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "errors/error.hpp"
#include "logging/log.hpp"
#include "logging/profiling.hpp"
#include "text/numbers.hpp"

namespace spheraxis {

namespace {

constexpr double kMaxBins = 100000.0;

// A periodic search visiting more neighbour bins than this around each bin
// (which then is the whole cell) would list more than ~1e9 periodic images of
// each atom: a list that can not be stored
constexpr double kMaxSearchOffsets = 4294967296.0;

constexpr const char* kLogTarget = "spheraxis::systems::neighbors";

/// Hint that `address` is about to be read; nothing where the compiler has
/// no such hint
inline void prefetch(const void* address) noexcept {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(address);
#else
    (void)address;
#endif
}

/// Ask for transparent huge pages over the whole 2 MiB pages inside a large
/// buffer that is about to be written once: its first touch then costs one
/// page fault per 2 MiB instead of one per 4 KiB. Only a hint (Linux; nothing
/// elsewhere): failures are ignored, and the memory goes back to the system
/// with the buffer.
void advise_huge_pages([[maybe_unused]] void* data, [[maybe_unused]] size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
    if (bytes < 4 * kHugePage) {
        return;
    }
    auto begin = (reinterpret_cast<uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
    auto end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kHugePage - 1);
    if (end > begin) {
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
#endif
}

/// Float to signed 32-bit integer, saturating at the limits, NaN to 0
int32_t saturating_i32(double value) noexcept {
    if (std::isnan(value)) {
        return 0;
    }
    if (value >= 2147483647.0) {
        return std::numeric_limits<int32_t>::max();
    }
    if (value <= -2147483648.0) {
        return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(value);
}

/// Float to unsigned size, saturating; negative values and NaN give 0
size_t saturating_size(double value) noexcept {
    if (!(value > 0.0)) {
        return 0;
    }
    if (value >= static_cast<double>(std::numeric_limits<size_t>::max())) {
        return std::numeric_limits<size_t>::max();
    }
    return static_cast<size_t>(value);
}

/// Is the float integer `value` within the signed 32-bit range? NaN counts
/// as fitting (it converts to 0)
bool fits_i32(double value) noexcept {
    return std::isnan(value) || (value >= -2147483648.0 && value <= 2147483647.0);
}

/// Euclidean division of `value` by a positive `divisor`: the remainder is
/// always in [0, divisor)
struct EuclideanDivision {
    int64_t quotient;
    int64_t remainder;
};

EuclideanDivision euclidean_division(int64_t value, int64_t divisor) noexcept {
    auto quotient = value / divisor;
    auto remainder = value % divisor;
    if (remainder < 0) {
        remainder += divisor;
        quotient -= 1;
    }
    return {quotient, remainder};
}

/// Of the two opposite shifts of an atom's own image, keep the one whose
/// component sum is positive; on a tie the one with a positive third, then
/// second, component. The zero shift (the atom itself) is never kept.
bool keep_self_image(const std::array<int32_t, 3>& shift) noexcept {
    auto sum = static_cast<int64_t>(shift[0]) + shift[1] + shift[2];
    if (sum != 0) {
        return sum > 0;
    }
    if (shift[2] != 0) {
        return shift[2] > 0;
    }
    return shift[1] > 0;
}

/// Ratio-keeping reduction of the bin counts failed (an axis had to be raised
/// to one bin, so the others kept too many): share the bins among the axes
/// that can take more than one, in proportion to their original counts, and
/// give a single bin to the others. Works on logarithms so that huge counts
/// do not overflow.
std::array<double, 3> share_bins(const std::array<double, 3>& counts) {
    std::array<double, 3> logs = {std::log(counts[0]), std::log(counts[1]), std::log(counts[2])};
    std::array<bool, 3> single = {false, false, false};
    double log_scale = 0.0;
    for (int round = 0; round < 3; round++) {
        double sum = 0.0;
        int free_axes = 0;
        for (size_t k = 0; k < 3; k++) {
            if (!single[k]) {
                sum += logs[k];
                free_axes += 1;
            }
        }
        if (free_axes == 0) {
            break;
        }
        log_scale = (std::log(kMaxBins) - sum) / free_axes;

        bool changed = false;
        for (size_t k = 0; k < 3; k++) {
            if (!single[k] && logs[k] + log_scale < 0.0) {
                single[k] = true;
                changed = true;
            }
        }
        if (!changed) {
            break;
        }
    }

    std::array<double, 3> result = {1.0, 1.0, 1.0};
    for (size_t k = 0; k < 3; k++) {
        if (!single[k]) {
            // the relative nudge keeps exp(log(x)) from landing just below
            // a whole x; the loop below removes any excess
            result[k] = std::max(1.0, std::floor(std::exp(logs[k] + log_scale) * (1.0 + 1e-12)));
        }
    }
    // rounding in exp/log can leave the product one bin above the cap
    while (result[0] * result[1] * result[2] > kMaxBins) {
        auto largest = std::max_element(result.begin(), result.end());
        *largest -= 1.0;
    }
    return result;
}

/// Bin counts as floats, before the conversion to integers
std::array<double, 3> bin_counts_float(const Vector3D& face_distances, double cutoff) {
    std::array<double, 3> n;
    for (size_t k = 0; k < 3; k++) {
        n[k] = std::trunc(face_distances[k] / cutoff);
        // written this way so that NaN stays NaN
        if (n[k] < 1.0) {
            n[k] = 1.0;
        }
    }
    SPHX_ASSERT_MSG(std::isfinite(n[0]) && std::isfinite(n[1]) && std::isfinite(n[2]),
        "assertion failed: n_cells[0].is_finite() && n_cells[1].is_finite() && n_cells[2].is_finite()");

    if (n[0] * n[1] * n[2] > kMaxBins) {
        auto r_ab = n[0] / n[1];
        auto r_bc = n[1] / n[2];

        std::array<double, 3> capped;
        capped[2] = std::trunc(std::cbrt(kMaxBins / (r_ab * r_bc * r_bc)));
        if (!(capped[2] >= 1.0)) {
            capped[2] = 1.0;
        }
        capped[1] = std::trunc(r_bc * capped[2]);
        if (!(capped[1] >= 1.0)) {
            capped[1] = 1.0;
        }
        capped[0] = std::trunc(r_ab * capped[1]);
        if (!(capped[0] >= 1.0)) {
            capped[0] = 1.0;
        }

        if (capped[0] * capped[1] * capped[2] <= kMaxBins) {
            return capped;
        }
        return share_bins(n);
    }
    return n;
}

/// The search grid, as CSR arrays: bin (a, b, c), flattened as
/// (a * n_b + b) * n_c + c, holds the grid slots `offsets[bin]` to
/// `offsets[bin + 1]`, whose atoms are in index order. Positions are stored
/// one coordinate per array so that the distance loops read them
/// contiguously.
struct Grid {
    std::array<int64_t, 3> n;
    // how many bins away along each axis a neighbour can be
    std::array<int64_t, 3> range;
    bool infinite;

    std::vector<size_t> offsets;
    // per slot: coordinates, atom index, and how many cell vectors separate
    // the atom from its copy in the cell
    std::vector<double> x, y, z;
    std::vector<size_t> index;
    std::vector<std::array<int32_t, 3>> shift;
    // per bin: do all its atoms have the same shift?
    std::vector<unsigned char> uniform;
    // per atom: its bin and its slot
    std::vector<size_t> bin_of_atom;
    std::vector<size_t> slot_of_atom;

    size_t flat(int64_t a, int64_t b, int64_t c) const noexcept {
        return static_cast<size_t>((a * n[1] + b) * n[2] + c);
    }
    std::array<int64_t, 3> coordinates(size_t bin) const noexcept {
        auto flat_bin = static_cast<int64_t>(bin);
        return {flat_bin / (n[1] * n[2]), (flat_bin / n[2]) % n[1], flat_bin % n[2]};
    }
};

bool same_shift(const std::array<int32_t, 3>& a, const std::array<int32_t, 3>& b) noexcept {
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

Grid make_grid(
    std::span<const Vector3D> positions,
    const UnitCell& cell,
    const std::array<double, 3>& n_float,
    const std::array<int64_t, 3>& range
) {
    const auto n_atoms = positions.size();
    Grid grid;
    grid.infinite = cell.is_infinite();
    grid.range = range;
    for (size_t k = 0; k < 3; k++) {
        grid.n[k] = static_cast<int64_t>(saturating_size(n_float[k]));
    }
    const auto total_bins = static_cast<size_t>(grid.n[0] * grid.n[1] * grid.n[2]);

    std::vector<std::array<int32_t, 3>> atom_shift(n_atoms);
    grid.bin_of_atom.resize(n_atoms);
    grid.offsets.assign(total_bins + 1, 0);
    const auto& inverse = cell.inverse();
    for (size_t atom = 0; atom < n_atoms; atom++) {
        std::array<int64_t, 3> bin;
        std::array<int32_t, 3> shift = {0, 0, 0};
        if (grid.infinite) {
            // Cartesian coordinates, as if in the unit box: clamped to the
            // first and last bins
            const auto& position = positions[atom];
            for (size_t k = 0; k < 3; k++) {
                int64_t i = saturating_i32(std::floor(position[k] * n_float[k]));
                bin[k] = std::clamp<int64_t>(i, 0, grid.n[k] - 1);
            }
        } else {
            auto fractional = positions[atom] * inverse;
            for (size_t k = 0; k < 3; k++) {
                // a saturated index would put the atom in a wrong bin, with
                // a wrong shift (NaN positions go to bin 0 and find nothing)
                auto index = std::floor(fractional[k] * n_float[k]);
                if (!fits_i32(index)) {
                    throw Error::invalid_parameter(
                        "atom " + std::to_string(atom) + " is too far outside the periodic cell: its bin index "
                        "does not fit in a 32-bit integer; wrap the positions into the cell"
                    );
                }
                int64_t i = saturating_i32(index);
                auto division = euclidean_division(i, grid.n[k]);
                bin[k] = division.remainder;
                shift[k] = static_cast<int32_t>(division.quotient);
            }
        }
        auto flat = grid.flat(bin[0], bin[1], bin[2]);
        grid.bin_of_atom[atom] = flat;
        atom_shift[atom] = shift;
        grid.offsets[flat + 1] += 1;
    }
    for (size_t bin = 0; bin < total_bins; bin++) {
        grid.offsets[bin + 1] += grid.offsets[bin];
    }

    grid.x.resize(n_atoms);
    grid.y.resize(n_atoms);
    grid.z.resize(n_atoms);
    grid.index.resize(n_atoms);
    grid.shift.resize(n_atoms);
    grid.slot_of_atom.resize(n_atoms);
    grid.uniform.assign(total_bins, 1);
    std::vector<size_t> cursor(grid.offsets.begin(), grid.offsets.end() - 1);
    for (size_t atom = 0; atom < n_atoms; atom++) {
        auto bin = grid.bin_of_atom[atom];
        auto slot = cursor[bin]++;
        grid.x[slot] = positions[atom][0];
        grid.y[slot] = positions[atom][1];
        grid.z[slot] = positions[atom][2];
        grid.index[slot] = atom;
        grid.slot_of_atom[atom] = slot;
        grid.shift[slot] = atom_shift[atom];
        if (!same_shift(atom_shift[atom], grid.shift[grid.offsets[bin]])) {
            grid.uniform[bin] = 0;
        }
    }
    return grid;
}

void warn_very_close(size_t first, size_t second, double distance) {
    SPHX_LOG_WARN(kLogTarget,
        "atoms " + std::to_string(first) + " and " + std::to_string(second) +
        " are very close to one another (" + text::format_plain(distance) + " A)"
    );
}

/// Bin index and periodic wrap of `value` along an axis of `n` bins
EuclideanDivision wrap_bin(int64_t value, int64_t n) noexcept {
    if (value >= 0 && value < n) {
        return {0, value};
    }
    return euclidean_division(value, n);
}

/// The cell shift of a candidate, shift_i + wrap - shift_j, into `shift`;
/// false (and `shift` unspecified) when a component does not fit in 32 bits
bool cell_shift(const std::array<int32_t, 3>& shift_i, const std::array<int64_t, 3>& wrap,
                const std::array<int32_t, 3>& shift_j, std::array<int32_t, 3>& shift) noexcept {
    bool fits = true;
    for (size_t k = 0; k < 3; k++) {
        auto value = int64_t{shift_i[k]} + wrap[k] - int64_t{shift_j[k]};
        fits = fits && value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max();
        shift[k] = static_cast<int32_t>(value);
    }
    return fits;
}

/// The error for a candidate pair whose cell shift does not fit: the pair
/// can not be listed, and dropping it would give a wrong list
[[noreturn]] void shift_does_not_fit(size_t first, size_t second) {
    throw Error::invalid_parameter(
        "atoms " + std::to_string(first) + " and " + std::to_string(second) + " are too far apart through the "
        "periodic cell: the cell shift between them does not fit in a 32-bit integer; wrap the positions into the cell"
    );
}

/// The candidates of one atom i against one neighbour bin
struct NeighborRun {
    // the neighbour bin and the periodic wrap that leads to it
    size_t bin;
    std::array<int64_t, 3> wrap;
    // the neighbour bin is the atom's own bin seen through a wrap: the atom
    // meets its own images there
    bool own_images;
};

/// Calls `visit(run)` for each neighbour bin of the bin at `coordinates`, in
/// offset order (o_a outermost), skipping the wrapped ones of an infinite cell
template <typename Visit>
void for_each_neighbor_bin(const Grid& grid, size_t bin, const std::array<int64_t, 3>& coordinates, Visit&& visit) {
    const auto& n = grid.n;
    const auto& range = grid.range;
    for (int64_t oa = -range[0]; oa <= range[0]; oa++) {
        const auto da = wrap_bin(coordinates[0] + oa, n[0]);
        for (int64_t ob = -range[1]; ob <= range[1]; ob++) {
            const auto db = wrap_bin(coordinates[1] + ob, n[1]);
            for (int64_t oc = -range[2]; oc <= range[2]; oc++) {
                const auto dc = wrap_bin(coordinates[2] + oc, n[2]);
                const bool wrapped = da.quotient != 0 || db.quotient != 0 || dc.quotient != 0;
                if (grid.infinite && wrapped) {
                    // atoms of an infinite cell have no images
                    continue;
                }
                const auto neighbor = grid.flat(da.remainder, db.remainder, dc.remainder);
                if (grid.offsets[neighbor] == grid.offsets[neighbor + 1]) {
                    continue;
                }
                visit(NeighborRun{neighbor, {da.quotient, db.quotient, dc.quotient}, neighbor == bin && wrapped});
            }
        }
    }
}

/// A pair found by the search, before it is written as a `Pair`: the grid
/// slot of the second atom and the cell shift
template <typename Slot>
struct FoundPair {
    Slot slot_j;
    std::array<int32_t, 3> shift;
};

/// A "very close" pair, logged once its bin is done, in the order of the
/// key (run, slot of i, slot of j)
struct CloseCandidate {
    size_t run;
    size_t slot_i;
    size_t slot_j;
    double distance;

    bool operator<(const CloseCandidate& other) const noexcept {
        if (run != other.run) {
            return run < other.run;
        }
        if (slot_i != other.slot_i) {
            return slot_i < other.slot_i;
        }
        return slot_j < other.slot_j;
    }
};

/// One neighbour bin of a bin, with what all its candidates share
struct Run {
    // slots of the neighbour bin, and the first one holding an atom j >= i
    // for the current atom i
    size_t begin;
    size_t end;
    size_t cursor;
    std::array<int64_t, 3> wrap;
    // all atoms of the neighbour bin have the same shift
    bool uniform_j;
    // ... and so do those of the atom's bin: one cell shift for all the
    // candidates of the run, `shift`, with `shift_vector`
    bool constant;
    std::array<int32_t, 3> shift;
    Vector3D shift_vector;
};

/// Room for found pairs, in chunks that are never moved: each atom's pairs
/// are contiguous
template <typename Record>
class ChunkedStore {
public:
    /// Room for `count` more records, contiguous
    Record* reserve(size_t count) {
        if (count > left_) {
            auto size = std::max(next_size_, count);
            next_size_ = std::min(next_size_ * 2, kLargestChunk);
            chunks_.emplace_back(new Record[size]);
            cursor_ = chunks_.back().get();
            advise_huge_pages(cursor_, size * sizeof(Record));
            left_ = size;
        }
        return cursor_;
    }
    void commit(size_t count) noexcept {
        cursor_ += count;
        left_ -= count;
    }

private:
    // 8 MiB of 16-byte records: large chunks take huge pages
    static constexpr size_t kLargestChunk = size_t{1} << 19;
    std::vector<std::unique_ptr<Record[]>> chunks_;
    Record* cursor_ = nullptr;
    size_t left_ = 0;
    size_t next_size_ = 1024;
};

/// Above this many neighbour bins around a bin, their description is
/// recomputed for each atom instead of being kept for the whole bin
constexpr size_t kMaxStoredRuns = 4096;

/// The search: a single pass over the atoms, in grid order (bin by bin, slot
/// by slot), then a pass in atom order writing the pairs
template <typename Slot>
class Searcher {
public:
    Searcher(const Grid& grid, const Matrix3& matrix, double cutoff2):
        grid_(grid), matrix_(matrix), cutoff2_(cutoff2), close2_(std::min(cutoff2, 1e-3)),
        group_(grid.index.size(), nullptr), group_size_(grid.index.size(), 0)
    {}

    void search() {
        const auto total_bins = grid_.offsets.size() - 1;
        std::vector<Run> runs;
        for (size_t bin = 0; bin < total_bins; bin++) {
            const auto begin_i = grid_.offsets[bin];
            const auto end_i = grid_.offsets[bin + 1];
            if (begin_i == end_i) {
                continue;
            }
            const bool uniform_i = grid_.uniform[bin] != 0;
            const auto coordinates = grid_.coordinates(bin);

            runs.clear();
            bool stored = true;
            for_each_neighbor_bin(grid_, bin, coordinates, [&](const NeighborRun& neighbor) {
                if (!stored) {
                    return;
                }
                if (runs.size() == kMaxStoredRuns) {
                    stored = false;
                    runs.clear();
                    return;
                }
                runs.push_back(make_run(neighbor, begin_i, uniform_i));
            });

            for (auto slot_i = begin_i; slot_i < end_i; slot_i++) {
                size_t count = 0;
                if (stored) {
                    for (size_t r = 0; r < runs.size(); r++) {
                        auto& run = runs[r];
                        const auto i = grid_.index[slot_i];
                        while (run.cursor < run.end && grid_.index[run.cursor] < i) {
                            run.cursor++;
                        }
                        count = visit_run(run, r, slot_i, count);
                    }
                } else {
                    size_t r = 0;
                    for_each_neighbor_bin(grid_, bin, coordinates, [&](const NeighborRun& neighbor) {
                        auto run = make_run(neighbor, begin_i, uniform_i);
                        const auto* index = grid_.index.data();
                        run.cursor = static_cast<size_t>(
                            std::lower_bound(index + run.begin, index + run.end, grid_.index[slot_i]) - index
                        );
                        count = visit_run(run, r, slot_i, count);
                        r++;
                    });
                }
                store(slot_i, count);
            }

            if (!close_.empty()) {
                std::sort(close_.begin(), close_.end());
                for (const auto& candidate: close_) {
                    warn_very_close(grid_.index[candidate.slot_i], grid_.index[candidate.slot_j], candidate.distance);
                }
                close_.clear();
            }
        }
    }

    size_t pairs_count() const noexcept { return n_pairs_; }

    /// Write every pair: the pairs of atom i go to `pairs + start[i]`, where
    /// `start` is the running sum of the pair counts of the atoms before i.
    /// The atoms are visited in grid order, which reads the grid and the
    /// found pairs in order.
    void write(Pair* pairs) const {
        const auto n_atoms = grid_.index.size();
        const double* x = grid_.x.data();
        const double* y = grid_.y.data();
        const double* z = grid_.z.data();
        const size_t* index = grid_.index.data();

        std::vector<size_t> start(n_atoms);
        size_t total = 0;
        for (size_t i = 0; i < n_atoms; i++) {
            start[i] = total;
            total += group_size_[grid_.slot_of_atom[i]];
        }

        for (size_t slot_i = 0; slot_i < n_atoms; slot_i++) {
            const auto count = group_size_[slot_i];
            if (count == 0) {
                continue;
            }
            const auto* group = group_[slot_i];
            const auto i = index[slot_i];
            auto* output = pairs + start[i];
            const auto xi = x[slot_i];
            const auto yi = y[slot_i];
            const auto zi = z[slot_i];
            std::array<int32_t, 3> last_shift = group[0].shift;
            auto sv = shift_vector(last_shift);
            for (size_t k = 0; k < count; k++) {
                const auto& found = group[k];
                if (!same_shift(found.shift, last_shift)) {
                    last_shift = found.shift;
                    sv = shift_vector(last_shift);
                }
                const auto s = static_cast<size_t>(found.slot_j);
                const auto vector = Vector3D((x[s] - xi) + sv[0], (y[s] - yi) + sv[1], (z[s] - zi) + sv[2]);
                output[k] = Pair{
                    static_cast<uintptr_t>(i), static_cast<uintptr_t>(index[s]), std::sqrt(vector.dot(vector)),
                    vector, found.shift
                };
            }
        }
    }

private:
    using Found = FoundPair<Slot>;

    Vector3D shift_vector(const std::array<int32_t, 3>& shift) const noexcept {
        return Vector3D(shift[0], shift[1], shift[2]) * matrix_;
    }

    Run make_run(const NeighborRun& neighbor, size_t begin_i, bool uniform_i) const noexcept {
        Run run;
        run.begin = grid_.offsets[neighbor.bin];
        run.end = grid_.offsets[neighbor.bin + 1];
        run.cursor = run.begin;
        run.wrap = neighbor.wrap;
        run.uniform_j = grid_.uniform[neighbor.bin] != 0;
        run.constant = run.uniform_j && uniform_i;
        run.shift = {0, 0, 0};
        if (run.constant) {
            // a shift that does not fit is reported by `visit_run`, only if
            // the run holds candidates
            run.constant = cell_shift(grid_.shift[begin_i], run.wrap, grid_.shift[run.begin], run.shift);
            run.shift_vector = shift_vector(run.shift);
        }
        return run;
    }

    /// Room in the found arrays for `more` candidates after the first `count`
    void room(size_t count, size_t more) {
        if (count + more > found_slot_.size()) {
            auto size = std::max(2 * found_slot_.size(), count + more);
            found_slot_.resize(size);
            found_shift_.resize(size);
        }
    }

    /// The candidates of the atom at `slot_i` in `run` (the `r`-th run of
    /// its bin), appended to the found arrays after the first `count`; returns the
    /// new count
    size_t visit_run(const Run& run, size_t r, size_t slot_i, size_t count) {
        const double* x = grid_.x.data();
        const double* y = grid_.y.data();
        const double* z = grid_.z.data();
        const size_t* index = grid_.index.data();
        const auto i = index[slot_i];
        const auto xi = x[slot_i];
        const auto yi = y[slot_i];
        const auto zi = z[slot_i];
        const auto cutoff2 = cutoff2_;
        const auto close2 = close2_;

        auto start = run.cursor;
        const auto end = run.end;
        if (start == end) {
            return count;
        }

        if (run.uniform_j) {
            std::array<int32_t, 3> shift;
            Vector3D sv;
            if (run.constant) {
                shift = run.shift;
                sv = run.shift_vector;
            } else {
                if (!cell_shift(grid_.shift[slot_i], run.wrap, grid_.shift[run.begin], shift)) {
                    shift_does_not_fit(i, index[start]);
                }
                sv = shift_vector(shift);
            }
            // the atom itself (zero shift), or one of its own images
            if (index[start] == i && !keep_self_image(shift)) {
                start++;
            }
            room(count, end - start);
            auto* found_slot = found_slot_.data();
            auto* found_shift = found_shift_.data();
            // branch-free gathering of the kept candidates: every candidate
            // is written, only the kept ones advance the count; `nearest`
            // tells whether any candidate is "very close"
            auto nearest = close2;
            for (auto s = start; s < end; s++) {
                const auto vx = (x[s] - xi) + sv[0];
                const auto vy = (y[s] - yi) + sv[1];
                const auto vz = (z[s] - zi) + sv[2];
                const auto distance2 = vx * vx + vy * vy + vz * vz;
                found_slot[count] = static_cast<Slot>(s);
                found_shift[count] = shift;
                count += distance2 < cutoff2 ? 1 : 0;
                nearest = distance2 < nearest ? distance2 : nearest;
            }
            if (nearest < close2) {
                for (auto s = start; s < end; s++) {
                    const auto vx = (x[s] - xi) + sv[0];
                    const auto vy = (y[s] - yi) + sv[1];
                    const auto vz = (z[s] - zi) + sv[2];
                    const auto distance2 = vx * vx + vy * vy + vz * vz;
                    if (distance2 < close2) {
                        close_.push_back(CloseCandidate{r, slot_i, s, std::sqrt(distance2)});
                    }
                }
            }
            return count;
        }

        // general case, atom by atom
        room(count, end - start);
        auto* found_slot = found_slot_.data();
        auto* found_shift = found_shift_.data();
        const auto& shift_i = grid_.shift[slot_i];
        for (auto s = start; s < end; s++) {
            std::array<int32_t, 3> shift;
            if (!cell_shift(shift_i, run.wrap, grid_.shift[s], shift)) {
                shift_does_not_fit(i, index[s]);
            }
            if (index[s] == i && !keep_self_image(shift)) {
                continue;
            }
            const auto sv = shift_vector(shift);
            const auto vx = (x[s] - xi) + sv[0];
            const auto vy = (y[s] - yi) + sv[1];
            const auto vz = (z[s] - zi) + sv[2];
            const auto distance2 = vx * vx + vy * vy + vz * vz;
            if (distance2 < cutoff2) {
                found_slot[count] = static_cast<Slot>(s);
                found_shift[count] = shift;
                count++;
                if (distance2 < close2) {
                    close_.push_back(CloseCandidate{r, slot_i, s, std::sqrt(distance2)});
                }
            }
        }
        return count;
    }

    /// Sort the `count` pairs found for the atom at `slot_i` by second atom
    /// (keeping the order of the search among the images of one atom) and
    /// keep them
    void store(size_t slot_i, size_t count) {
        group_size_[slot_i] = count;
        if (count == 0) {
            return;
        }
        n_pairs_ += count;
        const size_t* index = grid_.index.data();
        auto* group = store_.reserve(count);
        group_[slot_i] = group;
        store_.commit(count);

        constexpr unsigned kPositionBits = 16;
        const bool packed = count <= (size_t{1} << kPositionBits) &&
            grid_.index.size() < (uint64_t{1} << (64 - kPositionBits));
        if (packed) {
            if (keys_.size() < count) {
                keys_.resize(std::max(count, 2 * keys_.size()));
            }
            auto* keys = keys_.data();
            for (size_t k = 0; k < count; k++) {
                keys[k] = (uint64_t{index[found_slot_[k]]} << kPositionBits) | k;
            }
            if (count <= 48) {
                for (size_t k = 1; k < count; k++) {
                    auto key = keys[k];
                    auto l = k;
                    for (; l > 0 && keys[l - 1] > key; l--) {
                        keys[l] = keys[l - 1];
                    }
                    keys[l] = key;
                }
            } else {
                std::sort(keys, keys + count);
            }
            const uint64_t mask = (uint64_t{1} << kPositionBits) - 1;
            for (size_t k = 0; k < count; k++) {
                const auto position = keys[k] & mask;
                group[k] = Found{found_slot_[position], found_shift_[position]};
            }
        } else {
            std::vector<std::pair<size_t, size_t>> wide_keys(count);
            for (size_t k = 0; k < count; k++) {
                wide_keys[k] = {index[found_slot_[k]], k};
            }
            std::sort(wide_keys.begin(), wide_keys.end());
            for (size_t k = 0; k < count; k++) {
                const auto position = wide_keys[k].second;
                group[k] = Found{found_slot_[position], found_shift_[position]};
            }
        }
    }

    const Grid& grid_;
    const Matrix3& matrix_;
    double cutoff2_;
    double close2_;

    // candidates of the current atom: second atom's slot and cell shift
    std::vector<Slot> found_slot_;
    std::vector<std::array<int32_t, 3>> found_shift_;
    std::vector<uint64_t> keys_;
    std::vector<CloseCandidate> close_;
    ChunkedStore<Found> store_;
    // per slot: its sorted pairs
    std::vector<const Found*> group_;
    std::vector<size_t> group_size_;
    size_t n_pairs_ = 0;
};

} // namespace

namespace detail {


PairBuffer::PairBuffer(size_t size): size_(size) {
    if (size == 0) {
        return;
    }
    if (size > std::numeric_limits<size_t>::max() / sizeof(Pair)) {
        throw std::bad_alloc();
    }
    data_.reset(static_cast<Pair*>(::operator new(size * sizeof(Pair), std::align_val_t{kAlignment})));
    advise_huge_pages(data_.get(), size * sizeof(Pair));
}

PairBuffer::PairBuffer(const PairBuffer& other): PairBuffer(other.size_) {
    if (size_ != 0) {
        std::memcpy(static_cast<void*>(data_.get()), other.data_.get(), size_ * sizeof(Pair));
    }
}

PairBuffer& PairBuffer::operator=(const PairBuffer& other) {
    if (this != &other) {
        *this = PairBuffer(other);
    }
    return *this;
}

} // namespace detail

std::array<size_t, 3> NeighborsList::bin_counts(const Vector3D& face_distances, double cutoff) {
    auto n = bin_counts_float(face_distances, cutoff);
    return {saturating_size(n[0]), saturating_size(n[1]), saturating_size(n[2])};
}

std::span<const Pair> NeighborsList::pairs_containing(size_t atom) const {
    check_index(atom, size());
    if (!by_atom_ready_) {
        build_pairs_by_atom();
    }
    auto begin = atom_offsets_[atom];
    auto end = atom_offsets_[atom + 1];
    // callers mostly walk the atoms in order: start loading the first pairs
    // of a list a few atoms ahead, so that its memory is on its way when it
    // is asked for (large lists do not fit in the caches)
    constexpr size_t kAhead = 4;
    if (atom + kAhead < n_atoms_) {
        const auto* ahead = pairs_by_atom_.data() + atom_offsets_[atom + kAhead];
        const auto* ahead_end = pairs_by_atom_.data() + atom_offsets_[atom + kAhead + 1];
        for (size_t line = 0; line < 4 && ahead + line < ahead_end; line++) {
            prefetch(ahead + line);
        }
    }
    return {pairs_by_atom_.data() + begin, end - begin};
}

void NeighborsList::build_pairs_by_atom() const {
    // walking the sorted pairs keeps each list sorted
    const auto n_pairs = pairs_.size();
    const auto* pairs = pairs_.data();
    std::vector<size_t> offsets(n_atoms_ + 1, 0);
    for (size_t k = 0; k < n_pairs; k++) {
        offsets[pairs[k].first + 1] += 1;
        offsets[pairs[k].second + 1] += 1;
    }
    for (size_t atom = 0; atom < n_atoms_; atom++) {
        offsets[atom + 1] += offsets[atom];
    }
    auto by_atom = detail::PairBuffer(offsets[n_atoms_]);
    {
        std::vector<size_t> cursor(offsets.begin(), offsets.end() - 1);
        auto* output = by_atom.data();
        for (size_t k = 0; k < n_pairs; k++) {
            const auto& pair = pairs[k];
            output[cursor[pair.first]++] = pair;
            output[cursor[pair.second]++] = pair;
        }
    }
    pairs_by_atom_ = std::move(by_atom);
    atom_offsets_ = std::move(offsets);
    by_atom_ready_ = true;
}

NeighborsList NeighborsList::build(std::span<const Vector3D> positions, const UnitCell& cell, double cutoff) {
    SPHX_PROFILE("NeighborsList", "spheraxis::systems::neighbors");

    const bool infinite = cell.is_infinite();
    const auto n_atoms = positions.size();

    NeighborsList list;
    list.cutoff_ = cutoff;
    list.n_atoms_ = n_atoms;

    // atoms of an infinite cell are binned by their Cartesian coordinates, as
    // if in the unit box
    auto face_distances = infinite ? Vector3D(1.0, 1.0, 1.0) : cell.distances_between_faces();
    auto n_float = bin_counts_float(face_distances, cutoff);

    if (!(cutoff > 0.0)) {
        // negative cutoffs: no distance is below them
        return list;
    }

    std::array<int64_t, 3> range;
    double offsets_count = 1.0;
    for (size_t k = 0; k < 3; k++) {
        auto r = saturating_i32(std::ceil(n_float[k] * cutoff / face_distances[k]));
        if (r < 1) {
            r = 1;
        }
        if (infinite && n_float[k] == 1.0) {
            r = 0;
        }
        range[k] = r;
        offsets_count *= 2.0 * static_cast<double>(r) + 1.0;
    }
    if (n_atoms != 0 && offsets_count > kMaxSearchOffsets) {
        fatal(
            "cutoff " + text::format_plain(cutoff) + " is too large for this cell: the neighbor "
            "search would visit more than " + text::format_plain(kMaxSearchOffsets) +
            " periodic images around each atom"
        );
    }

    const auto grid = make_grid(positions, cell, n_float, range);

    // One pass over the candidates, in grid order, keeps each atom's pairs
    // (sorted, in a compact form) and logs the warnings in the order of the
    // candidates; then the pairs are written atom after atom.
    auto run = [&](auto searcher) {
        searcher.search();
        list.pairs_ = detail::PairBuffer(searcher.pairs_count());
        searcher.write(list.pairs_.data());
    };
    if (n_atoms <= std::numeric_limits<uint32_t>::max()) {
        run(Searcher<uint32_t>(grid, cell.matrix(), cutoff * cutoff));
    } else {
        run(Searcher<size_t>(grid, cell.matrix(), cutoff * cutoff));
    }

    return list;
}

} // namespace spheraxis
