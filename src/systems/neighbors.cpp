#include "systems/neighbors.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string>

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

int32_t saturating_i32(int64_t value) noexcept {
    return static_cast<int32_t>(std::clamp<int64_t>(
        value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()
    ));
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
    // per atom: its bin
    std::vector<size_t> bin_of_atom;

    size_t flat(int64_t a, int64_t b, int64_t c) const noexcept {
        return static_cast<size_t>((a * n[1] + b) * n[2] + c);
    }
    std::array<int64_t, 3> coordinates(size_t bin) const noexcept {
        auto flat_bin = static_cast<int64_t>(bin);
        return {flat_bin / (n[1] * n[2]), (flat_bin / n[2]) % n[1], flat_bin % n[2]};
    }
};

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
                int64_t i = saturating_i32(std::floor(fractional[k] * n_float[k]));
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
    grid.uniform.assign(total_bins, 1);
    std::vector<size_t> cursor(grid.offsets.begin(), grid.offsets.end() - 1);
    for (size_t atom = 0; atom < n_atoms; atom++) {
        auto bin = grid.bin_of_atom[atom];
        auto slot = cursor[bin]++;
        grid.x[slot] = positions[atom][0];
        grid.y[slot] = positions[atom][1];
        grid.z[slot] = positions[atom][2];
        grid.index[slot] = atom;
        grid.shift[slot] = atom_shift[atom];
        if (atom_shift[atom] != grid.shift[grid.offsets[bin]]) {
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

/// The cell shift of a candidate: shift_i + wrap - shift_j, saturated
std::array<int32_t, 3> cell_shift(const std::array<int64_t, 3>& base, const std::array<int32_t, 3>& shift_j) noexcept {
    return {
        saturating_i32(base[0] - shift_j[0]),
        saturating_i32(base[1] - shift_j[1]),
        saturating_i32(base[2] - shift_j[2]),
    };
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

/// Work shared by the two passes over the candidates
struct Search {
    const Grid& grid;
    const Matrix3& matrix;
    double cutoff2;

    Vector3D shift_vector(const std::array<int32_t, 3>& shift) const noexcept {
        return Vector3D(shift[0], shift[1], shift[2]) * matrix;
    }

    /// The vector from the atom at `slot_i` to the image of the atom at
    /// `slot_j` that `sv` (a shift times the cell matrix) leads to
    Vector3D vector(size_t slot_i, size_t slot_j, const Vector3D& sv) const noexcept {
        return Vector3D(
            (grid.x[slot_j] - grid.x[slot_i]) + sv[0],
            (grid.y[slot_j] - grid.y[slot_i]) + sv[1],
            (grid.z[slot_j] - grid.z[slot_i]) + sv[2]
        );
    }

    /// Does every candidate of this run share one cell shift? Then the
    /// self-image rule is not needed either.
    bool uniform(const NeighborRun& run) const noexcept {
        return grid.uniform[run.bin] != 0 && !run.own_images;
    }

    /// First slot of the run's bin holding an atom j >= i, after the atom
    /// itself (zero shift) when the run is its own bin without a wrap
    size_t first_candidate(const NeighborRun& run, size_t i) const noexcept {
        const auto* index = grid.index.data();
        auto begin = index + grid.offsets[run.bin];
        auto end = index + grid.offsets[run.bin + 1];
        auto first = std::lower_bound(begin, end, i);
        if (first != end && *first == i && !run.own_images) {
            ++first;
        }
        return static_cast<size_t>(first - index);
    }
};

/// First pass, in the order of the candidates (bin by bin, a outermost, then
/// b, then c; offset by offset; atom i of the bin; atom j >= i of the
/// neighbour bin): count the pairs of each first atom, and log the "very
/// close" warnings in this order.
void count_pairs(const Search& search, size_t* first_counts) {
    const auto& grid = search.grid;
    const double* x = grid.x.data();
    const double* y = grid.y.data();
    const double* z = grid.z.data();
    const size_t* index = grid.index.data();
    const auto cutoff2 = search.cutoff2;
    // pairs this close trigger a warning
    const auto close2 = std::min(cutoff2, 1e-3);

    auto warn_run = [&](size_t slot_i, size_t start, size_t end, const Vector3D& sv) {
        for (auto s = start; s < end; s++) {
            auto vector = search.vector(slot_i, s, sv);
            auto distance2 = vector.dot(vector);
            if (distance2 < close2) {
                warn_very_close(index[slot_i], index[s], std::sqrt(distance2));
            }
        }
    };

    const auto total_bins = grid.offsets.size() - 1;
    for (size_t bin = 0; bin < total_bins; bin++) {
        const auto begin_i = grid.offsets[bin];
        const auto end_i = grid.offsets[bin + 1];
        if (begin_i == end_i) {
            continue;
        }
        const bool uniform_i = grid.uniform[bin] != 0;

        for_each_neighbor_bin(grid, bin, grid.coordinates(bin), [&](const NeighborRun& run) {
            const auto end_j = grid.offsets[run.bin + 1];
            const bool uniform_j = search.uniform(run);

            // both bins uniform: one cell shift for the whole bin pair
            Vector3D bin_sv;
            if (uniform_i && uniform_j) {
                const auto& shift_i = grid.shift[begin_i];
                const std::array<int64_t, 3> base = {
                    shift_i[0] + run.wrap[0], shift_i[1] + run.wrap[1], shift_i[2] + run.wrap[2]
                };
                bin_sv = search.shift_vector(cell_shift(base, grid.shift[grid.offsets[run.bin]]));
            }

            // both bins are in index order: the first j >= i only moves on
            auto begin_j = grid.offsets[run.bin];
            for (auto slot_i = begin_i; slot_i < end_i; slot_i++) {
                const auto i = index[slot_i];
                while (begin_j < end_j && index[begin_j] < i) {
                    begin_j++;
                }
                if (begin_j == end_j) {
                    break;
                }
                const auto& shift_i = grid.shift[slot_i];
                const std::array<int64_t, 3> base = {
                    shift_i[0] + run.wrap[0], shift_i[1] + run.wrap[1], shift_i[2] + run.wrap[2]
                };

                if (uniform_j) {
                    const auto start = index[begin_j] == i ? begin_j + 1 : begin_j;
                    const auto sv = uniform_i ? bin_sv : search.shift_vector(cell_shift(base, grid.shift[begin_j]));
                    const auto xi = x[slot_i];
                    const auto yi = y[slot_i];
                    const auto zi = z[slot_i];
                    // branch-free, so that the compiler can vectorize it
                    size_t inside = 0;
                    size_t close = 0;
                    for (auto s = start; s < end_j; s++) {
                        const auto vx = (x[s] - xi) + sv[0];
                        const auto vy = (y[s] - yi) + sv[1];
                        const auto vz = (z[s] - zi) + sv[2];
                        const auto distance2 = vx * vx + vy * vy + vz * vz;
                        inside += distance2 < cutoff2 ? 1 : 0;
                        close += distance2 < close2 ? 1 : 0;
                    }
                    first_counts[i] += inside;
                    if (close != 0) {
                        warn_run(slot_i, start, end_j, sv);
                    }
                    continue;
                }

                // general case, atom by atom
                for (auto s = begin_j; s < end_j; s++) {
                    const auto shift = cell_shift(base, grid.shift[s]);
                    if (index[s] == i && !keep_self_image(shift)) {
                        continue;
                    }
                    const auto vector = search.vector(slot_i, s, search.shift_vector(shift));
                    const auto distance2 = vector.dot(vector);
                    if (distance2 < cutoff2) {
                        first_counts[i] += 1;
                        if (distance2 < close2) {
                            warn_very_close(i, index[s], std::sqrt(distance2));
                        }
                    }
                }
            }
        });
    }
}

/// One pair of an atom found by the second pass, before its group is sorted
struct FoundPair {
    size_t slot_j;
    std::array<int32_t, 3> shift;
};

/// Second pass, atom by atom: find the pairs of each first atom i again,
/// sort them by `second` and write them, in order, into the group of i
/// (`pairs + group_start[i]`). Counts the pairs containing each
/// atom in `atom_counts`.
void write_pairs(const Search& search, const std::vector<size_t>& group_start, Pair* pairs, size_t* atom_counts) {
    const auto& grid = search.grid;
    const double* x = grid.x.data();
    const double* y = grid.y.data();
    const double* z = grid.z.data();
    const size_t* index = grid.index.data();
    const auto cutoff2 = search.cutoff2;
    const auto n_atoms = grid.index.size();

    // the largest group, plus room for the branch-free writes of one run
    size_t largest_group = 0;
    size_t largest_bin = 0;
    for (size_t atom = 0; atom < n_atoms; atom++) {
        largest_group = std::max(largest_group, group_start[atom + 1] - group_start[atom]);
    }
    for (size_t bin = 0; bin + 1 < grid.offsets.size(); bin++) {
        largest_bin = std::max(largest_bin, grid.offsets[bin + 1] - grid.offsets[bin]);
    }
    std::vector<FoundPair> found(largest_group + largest_bin + 1);
    // (second, position in `found`) packed in one key, or as a pair for
    // very large groups or atom counts
    constexpr unsigned kPositionBits = 16;
    const bool packed = largest_group < (size_t{1} << kPositionBits) && n_atoms < (uint64_t{1} << (64 - kPositionBits));
    std::vector<uint64_t> keys(packed ? largest_group : 0);
    std::vector<std::pair<size_t, size_t>> wide_keys(packed ? 0 : largest_group);

    // atoms in grid order, so that neighbouring atoms (and their bins) are
    // visited one after the other
    for (size_t slot_i = 0; slot_i < n_atoms; slot_i++) {
        const auto i = index[slot_i];
        const auto expected = group_start[i + 1] - group_start[i];
        if (expected == 0) {
            continue;
        }
        const auto bin = grid.bin_of_atom[i];
        const auto& shift_i = grid.shift[slot_i];
        const auto xi = x[slot_i];
        const auto yi = y[slot_i];
        const auto zi = z[slot_i];

        size_t count = 0;
        for_each_neighbor_bin(grid, bin, grid.coordinates(bin), [&](const NeighborRun& run) {
            const auto end_j = grid.offsets[run.bin + 1];
            const std::array<int64_t, 3> base = {
                shift_i[0] + run.wrap[0], shift_i[1] + run.wrap[1], shift_i[2] + run.wrap[2]
            };
            if (search.uniform(run)) {
                const auto start = search.first_candidate(run, i);
                if (start == end_j) {
                    return;
                }
                const auto shift = cell_shift(base, grid.shift[start]);
                const auto sv = search.shift_vector(shift);
                // branch-free gathering of the kept candidates
                for (auto s = start; s < end_j; s++) {
                    const auto vx = (x[s] - xi) + sv[0];
                    const auto vy = (y[s] - yi) + sv[1];
                    const auto vz = (z[s] - zi) + sv[2];
                    found[count] = FoundPair{s, shift};
                    count += vx * vx + vy * vy + vz * vz < cutoff2 ? 1 : 0;
                }
            } else {
                for (auto s = search.first_candidate(run, i); s < end_j; s++) {
                    const auto shift = cell_shift(base, grid.shift[s]);
                    if (index[s] == i && !keep_self_image(shift)) {
                        continue;
                    }
                    const auto sv = search.shift_vector(shift);
                    const auto vector = search.vector(slot_i, s, sv);
                    if (vector.dot(vector) < cutoff2) {
                        found[count++] = FoundPair{s, shift};
                    }
                }
            }
            // both passes run the same arithmetic: they find the same pairs
            SPHX_ASSERT(count <= expected);
        });
        SPHX_ASSERT(count == expected);

        auto* group = pairs + group_start[i];
        auto write = [&](size_t k, const FoundPair& pair) {
            const auto vector = search.vector(slot_i, pair.slot_j, search.shift_vector(pair.shift));
            const auto j = index[pair.slot_j];
            group[k] = Pair{
                static_cast<uintptr_t>(i), static_cast<uintptr_t>(j), std::sqrt(vector.dot(vector)), vector, pair.shift
            };
            atom_counts[j] += 1;
        };
        atom_counts[i] += count;

        if (packed) {
            for (size_t k = 0; k < count; k++) {
                keys[k] = (uint64_t{index[found[k].slot_j]} << kPositionBits) | k;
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
                std::sort(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(count));
            }
            const uint64_t mask = (uint64_t{1} << kPositionBits) - 1;
            for (size_t k = 0; k < count; k++) {
                write(k, found[keys[k] & mask]);
            }
        } else {
            for (size_t k = 0; k < count; k++) {
                wide_keys[k] = {index[found[k].slot_j], k};
            }
            std::sort(wide_keys.begin(), wide_keys.begin() + static_cast<std::ptrdiff_t>(count));
            for (size_t k = 0; k < count; k++) {
                write(k, found[wide_keys[k].second]);
            }
        }
    }
}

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
    auto begin = atom_offsets_[atom];
    auto end = atom_offsets_[atom + 1];
    return {pairs_by_atom_.data() + begin, end - begin};
}

NeighborsList NeighborsList::build(std::span<const Vector3D> positions, const UnitCell& cell, double cutoff) {
    SPHX_PROFILE("NeighborsList", "spheraxis::systems::neighbors");

    const bool infinite = cell.is_infinite();
    const auto n_atoms = positions.size();

    NeighborsList list;
    list.cutoff_ = cutoff;
    list.atom_offsets_.assign(n_atoms + 1, 0);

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
    const Search search{grid, cell.matrix(), cutoff * cutoff};

    // Two passes over the candidates: the first counts the pairs of each
    // first atom (and logs the warnings in the order of the candidates), the
    // second writes each group of pairs, sorted, straight to its place.
    // Computing the distances twice is cheaper than storing every pair once
    // more and moving it.
    std::vector<size_t> group_start(n_atoms + 1, 0);
    count_pairs(search, group_start.data() + 1);
    for (size_t atom = 0; atom < n_atoms; atom++) {
        group_start[atom + 1] += group_start[atom];
    }
    const auto n_pairs = group_start[n_atoms];

    list.pairs_ = detail::PairBuffer(n_pairs);
    auto& atom_counts = list.atom_offsets_;
    write_pairs(search, group_start, list.pairs_.data(), atom_counts.data());

    // per-atom lists: walking the sorted pairs keeps each list sorted
    size_t total = 0;
    for (size_t atom = 0; atom < n_atoms; atom++) {
        auto count = atom_counts[atom];
        atom_counts[atom] = total;
        total += count;
    }
    atom_counts[n_atoms] = total;
    list.pairs_by_atom_ = detail::PairBuffer(total);
    {
        std::vector<size_t> cursor(list.atom_offsets_.begin(), list.atom_offsets_.end() - 1);
        auto* by_atom = list.pairs_by_atom_.data();
        const auto* pairs = list.pairs_.data();
        for (size_t k = 0; k < n_pairs; k++) {
            const auto& pair = pairs[k];
            by_atom[cursor[pair.first]++] = pair;
            by_atom[cursor[pair.second]++] = pair;
        }
    }

    return list;
}

} // namespace spheraxis
