// The compute step of the LODE spherical expansion: for each system, sums
// over one half of the reciprocal lattice of the kernel f(|k|), the structure
// factors and the radial integrals times spherical harmonics of each k-vector.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "calculator/split.hpp"
#include "calculator/thread_pool.hpp"
#include "calculators/lode/potential.hpp"
#include "calculators/lode/spherical_expansion.hpp"
#include "errors/error.hpp"
#include "labels/checks.hpp"
#include "logging/profiling.hpp"
#include "math/dot.hpp"
#include "math/k_vectors.hpp"
#include "systems/system_types.hpp"

namespace spheraxis {

namespace {

/// s_l = (-1)^((l + l mod 2) / 2): +1, -1, -1, +1, +1, -1, ... for l = 0, 1, ...
double block_sign(size_t l) noexcept {
    // Integer division gives the exponent: l = 2 and l = 1 both give 1, hence -1, while l = 3
    // gives 2, hence +1. `compute_system` pairs this sign with cosine sums for even l and sine
    // sums for odd l.
    return ((l + l % 2) / 2) % 2 == 0 ? 1.0 : -1.0;
}

/// Rows of a block whose values are computed together
constexpr size_t kRowGroup = 4;

/// `math::dot_rows` for 1 ... kRowGroup rows
void dot_rows(size_t n_rows, const double* const* a, const double* b, size_t count, double* out) noexcept {
    // The row count is a template argument, so it is turned into a constant here. Zero must not be
    // passed: it would reach the default case, which reads four row pointers.
    switch (n_rows) {
    case 1:
        math::dot_rows<1>(a, b, count, out);
        break;
    case 2:
        math::dot_rows<2>(a, b, count, out);
        break;
    case 3:
        math::dot_rows<3>(a, b, count, out);
        break;
    default:
        math::dot_rows<4>(a, b, count, out);
        break;
    }
}

/// Run `body(i)` for i in [0, count): spread over the worker pool when
/// `parallel` (isolated, so that a thread waiting for the loop only takes
/// tasks of this loop), else in order on the calling thread
template <typename Body>
void for_each_index(size_t count, bool parallel, const Body& body) {
    // The serial path also serves systems that already run as tasks of an outer loop, so their
    // inner loops do not spawn more work.
    if (!parallel) {
        for (size_t i = 0; i < count; i++) {
            body(i);
        }
        return;
    }
    tbb::this_task_arena::isolate([&] {
        tbb::parallel_for(tbb::blocked_range<size_t>(0, count, 1), [&](const tbb::blocked_range<size_t>& range) {
            for (size_t i = range.begin(); i != range.end(); i++) {
                body(i);
            }
        });
    });
}

/// The property columns of a block as radial indexes; a property n outside
/// of 0 ... max_radial - 1 is a fatal error
std::vector<size_t> radial_columns(const Labels& properties, size_t max_radial) {
    // Lets a block hold a subset of the radial functions. Properties n = 0 and 3 give {0, 3}:
    // callers read table rows 0 and 3 but write block columns 0 and 1.
    check_dimensions(properties, 1);
    auto columns = std::vector<size_t>(properties.count());
    for (size_t j = 0; j < properties.count(); j++) {
        columns[j] = as_index(properties(j, 0));
        check_index(columns[j], max_radial);
    }
    return columns;
}

/// A work array of doubles that is not zeroed when allocated: its first
/// writes, spread over the workers, are its first touches
class WorkArray {
public:
    // Plain `new double[size]` leaves the elements indeterminate, so each one must be written
    // before it is read; `std::make_unique<double[]>(size)` would zero them on the calling thread.
    explicit WorkArray(size_t size): data_(new double[size]) {}

    double* data() noexcept { return data_.get(); }
    const double* data() const noexcept { return data_.get(); }

private:
    std::unique_ptr<double[]> data_;
};

/// The structure factors of one chunk of k-vectors, [atom][k] arrays with k
/// fastest
struct StructureFactors {
    // Sized for a full chunk. A shorter last chunk packs its data with stride `count` instead of
    // `chunk` and leaves the tail unused, so offsets must be computed from the current `count`.
    StructureFactors(size_t n_atoms, size_t n_types, size_t chunk):
        cos_kr(n_atoms * chunk), sin_kr(n_atoms * chunk),
        cos_sums(n_types * n_atoms * chunk), sin_sums(n_types * n_atoms * chunk) {}

    /// cos(k . r_j), n_atoms x count
    WorkArray cos_kr;
    /// sin(k . r_j), n_atoms x count
    WorkArray sin_kr;
    /// for each type present (ascending) then atom i: 2 sum over atoms j of
    /// this type of cos(k . (r_i - r_j)), n_types x n_atoms x count
    WorkArray cos_sums;
    /// the same with sin(k . (r_i - r_j))
    WorkArray sin_sums;
};

} // namespace

// Removes the part of an atom's own density that `center_atom_weight` excludes. The lattice sums
// in `compute_system` include the centre as one of its own neighbours, so the correction applies
// where centre and neighbour types are equal, and just for l = 0.
void LodeSphericalExpansion::subtract_center_contribution(Systems& systems, TensorMap& descriptor) {
    std::vector<double> center_contribution;
    {
        // The inner scope ends the exclusive access to the cache once the contribution is copied,
        // before the loop over systems.
        auto cache = radial_integral_cache_.exclusive();
        cache->compute_center_contribution();
        center_contribution = cache->center_contribution();
    }

    const auto keys = descriptor.keys();
    // A weight of 1 removes nothing, a weight of 0 removes the full contribution, and 0.25 removes
    // 0.75 of it.
    const double removed = 1.0 - parameters_.center_atom_weight;
    auto types = std::vector<int32_t>();
    for (size_t system_i = 0; system_i < systems.size(); system_i++) {
        copy_types(*systems[system_i], types);
        const size_t size = systems[system_i]->size();
        const auto system_value = label_value(system_i);
        for (size_t atom = 0; atom < size; atom++) {
            check_index(atom, types.size());
            const auto type = types[atom];
            auto block_i = keys.position({0, 1, type, type});
            // The descriptor may cover a selection of keys or samples; an atom without a block or
            // a row has nothing to correct.
            if (!block_i) {
                continue;
            }
            auto block = descriptor.block(*block_i);
            auto sample = block.samples().position({system_value, label_value(atom)});
            if (!sample) {
                continue;
            }
            const auto columns = radial_columns(block.properties(), parameters_.max_radial);
            auto values = block.values();
            for (size_t j = 0; j < columns.size(); j++) {
                // Component index 0 is the single m of l = 0. Column j is mapped to its radial
                // index before reading the contribution.
                values(*sample, 0, j) -= removed * center_contribution[columns[j]];
            }
        }
    }
}

size_t LodeSphericalExpansion::k_vectors_per_chunk(size_t n_atoms, size_t n_types) const noexcept {
    const size_t n_angular = parameters_.max_angular + 1;
    // doubles per k-vector: the table, cos_kr and sin_kr, the per-type sums
    // and the Cartesian k-vectors
    const size_t per_k = n_angular * n_angular * parameters_.max_radial + 2 * n_atoms * (1 + n_types) + 3;
    return std::min(kMaxKVectorsPerChunk, std::max<size_t>(1, work_memory_ / (per_k * sizeof(double))));
}

// Both steps below add to or subtract from what the blocks already hold, so the descriptor has to
// start at zero to end up with the expansion alone. The centre correction works on the whole
// descriptor and therefore runs before it is split into one view per system.
void LodeSphericalExpansion::compute(Systems& systems, TensorMap& descriptor) {
    SPHX_PROFILE("LodeSphericalExpansion::compute", "spheraxis::calculators::lode::spherical_expansion");

    check_names(descriptor.keys(), {"o3_lambda", "o3_sigma", "center_type", "neighbor_type"});
    subtract_center_contribution(systems, descriptor);

    auto views = split_tensor_map_by_system(descriptor, systems.size());
    check_equal(views.size(), systems.size());

    // more systems than threads: one system per task; otherwise one system
    // after the other, with the rows of each block spread over the pool
    const bool rows_parallel = worker_threads() >= systems.size();
    // With 8 threads, 8 systems still run one after the other with parallel rows, while 9 systems
    // become separate tasks with serial rows.
    if (rows_parallel) {
        for (size_t system_i = 0; system_i < systems.size(); system_i++) {
            compute_system(system_i, *systems[system_i], views[system_i].tensor(), true);
        }
    } else {
        for_each_index(systems.size(), true, [&](size_t system_i) {
            compute_system(system_i, *systems[system_i], views[system_i].tensor(), false);
        });
    }
}

void LodeSphericalExpansion::compute_system(size_t system_i, System& system, TensorMap& view, bool rows_parallel) {
    auto types = std::vector<int32_t>();
    copy_types(system, types);
    const auto cell = system.cell();
    if (cell.is_infinite()) {
        throw Error::invalid_parameter("LODE can only be used with periodic systems");
    }

    // the k-vectors are enumerated chunk by chunk, never listed whole; the
    // enumerator looks one ahead, so that it is done at once when there is none
    auto enumerator = math::KVectorEnumerator(cell, parameters_.effective_k_cutoff());
    if (enumerator.done()) {
        throw Error::invalid_parameter("No k-vectors for current combination of hyper parameters.");
    }

    const auto positions_span = system.positions();
    const auto positions = std::vector<Vector3D>(positions_span.begin(), positions_span.end());
    copy_types(system, types);
    const size_t n_atoms = types.size();
    check_equal(positions.size(), n_atoms);

    // the types present, ascending, and the number of atoms of each
    auto present = std::vector<int32_t>();
    for (auto type: types) {
        insert_sorted(present, type);
    }
    auto type_counts = std::vector<size_t>(present.size(), 0);
    auto type_of_atom = std::vector<size_t>(n_atoms);
    for (size_t atom = 0; atom < n_atoms; atom++) {
        type_of_atom[atom] = static_cast<size_t>(std::lower_bound(present.begin(), present.end(), types[atom]) - present.begin());
        type_counts[type_of_atom[atom]] += 1;
    }
    auto type_index = [&](int32_t type) -> size_t {
        auto it = std::lower_bound(present.begin(), present.end(), type);
        if (it == present.end() || *it != type) {
            fatal("no entry found for key");
        }
        return static_cast<size_t>(it - present.begin());
    };

    // the first chunk; when it holds every k-vector, the work arrays get
    // its size
    const size_t per_chunk = k_vectors_per_chunk(n_atoms, present.size());
    auto k_vectors = std::vector<math::KVector>();
    k_vectors.reserve(per_chunk);
    enumerator.next(k_vectors, per_chunk);
    const size_t chunk = enumerator.done() ? k_vectors.size() : per_chunk;

    // the volume of the basis the k-vectors come from: the cell's own, or
    // for a strongly sheared cell that of its reduced vectors, free of the
    // cancellations of the sheared ones
    const double prefactor = lode::volume_prefactor(enumerator.basis());
    const size_t max_radial = parameters_.max_radial;
    const size_t n_angular = parameters_.max_angular + 1;
    const auto system_value = label_value(system_i);

    const auto keys = view.keys();
    check_names(keys, {"o3_lambda", "o3_sigma", "center_type", "neighbor_type"});

    // the k = 0 term: N_t P k0[n] on every centre of the (0, 1, c, t) blocks
    const size_t p = parameters_.potential_exponent;
    if (p == 0 || p >= 4) {
        const auto k0 = compute_k0_contributions();
        for (size_t block_i = 0; block_i < view.blocks_count(); block_i++) {
            if (keys(block_i, 0) != 0 || keys(block_i, 1) != 1) {
                continue;
            }
            const auto center_type = keys(block_i, 2);
            const auto neighbor = std::lower_bound(present.begin(), present.end(), keys(block_i, 3));
            if (neighbor == present.end() || *neighbor != keys(block_i, 3)) {
                continue;
            }
            const double count = static_cast<double>(type_counts[static_cast<size_t>(neighbor - present.begin())]);

            auto block = view.block(block_i);
            const auto samples = block.samples();
            const auto columns = radial_columns(block.properties(), max_radial);
            auto values = array_mut_for_system(block.array());
            for (size_t sample = 0; sample < samples.count(); sample++) {
                SPHX_ASSERT(samples(sample, 0) == system_value);
                const auto atom = as_index(samples(sample, 1));
                check_index(atom, n_atoms);
                if (types[atom] != center_type) {
                    continue;
                }
                for (size_t j = 0; j < columns.size(); j++) {
                    values(sample, 0, j) += count * (prefactor * k0[columns[j]]);
                }
            }
        }
    }

    auto factors = StructureFactors(n_atoms, present.size(), chunk);
    // the Cartesian components of each k-vector of the chunk, [3][count]
    auto k_cartesian = std::vector<double>(3 * chunk);
    auto type_cos = std::vector<double>(present.size() * chunk);
    auto type_sin = std::vector<double>(present.size() * chunk);
    // f(|k|) for each k-vector of the chunk
    auto kernel = std::vector<double>();
    kernel.reserve(chunk);

    for (size_t count = k_vectors.size(); count != 0; count = enumerator.next(k_vectors, chunk)) {
        lode::potential_kernel(k_vectors, parameters_.atomic_gaussian_width, parameters_.potential_exponent, kernel);

        // the table R_l(|k|)[n] Y(l, m)(d), [l][m][n][k]
        {
            auto table = k_vector_to_m_n_.exclusive();
            for (size_t l = 0; l < n_angular; l++) {
                (*table)[l].resize((2 * l + 1) * max_radial * count);
            }
            auto radial = radial_integral_cache_.exclusive();
            auto harmonics = spherical_harmonics_cache_.exclusive();
            for (size_t k = 0; k < count; k++) {
                const auto& k_vector = k_vectors[k];
                radial->compute(k_vector.norm, false);
                harmonics->compute(k_vector.direction, false);
                const auto& r = radial->values();
                const double* y = harmonics->values.data();
                for (size_t l = 0; l < n_angular; l++) {
                    double* entry = (*table)[l].data();
                    for (size_t m = 0; m < 2 * l + 1; m++) {
                        for (size_t n = 0; n < max_radial; n++) {
                            entry[(m * max_radial + n) * count + k] = r(l, n) * y[l * l + m];
                        }
                    }
                }
                for (size_t alpha = 0; alpha < 3; alpha++) {
                    k_cartesian[alpha * count + k] = k_vector.norm * k_vector.direction[alpha];
                }
            }
        }

        // structure factors of the chunk
        for_each_index(n_atoms, rows_parallel, [&](size_t atom) {
            double* cos_kr = factors.cos_kr.data() + atom * count;
            double* sin_kr = factors.sin_kr.data() + atom * count;
            for (size_t k = 0; k < count; k++) {
                const auto& k_vector = k_vectors[k];
                const double theta = (k_vector.direction * k_vector.norm).dot(positions[atom]);
                cos_kr[k] = std::cos(theta);
                sin_kr[k] = std::sin(theta);
            }
        });
        // per-type sums, split over groups of k-vectors: each sum still
        // runs over the atoms in increasing order
        constexpr size_t kGroup = 64;
        for_each_index((count + kGroup - 1) / kGroup, rows_parallel, [&](size_t group) {
            const size_t begin = group * kGroup;
            const size_t end = std::min(count, begin + kGroup);
            for (size_t t = 0; t < present.size(); t++) {
                std::fill(type_cos.begin() + static_cast<ptrdiff_t>(t * count + begin),
                          type_cos.begin() + static_cast<ptrdiff_t>(t * count + end), 0.0);
                std::fill(type_sin.begin() + static_cast<ptrdiff_t>(t * count + begin),
                          type_sin.begin() + static_cast<ptrdiff_t>(t * count + end), 0.0);
            }
            for (size_t atom = 0; atom < n_atoms; atom++) {
                double* sum_cos = type_cos.data() + type_of_atom[atom] * count;
                double* sum_sin = type_sin.data() + type_of_atom[atom] * count;
                const double* cos_kr = factors.cos_kr.data() + atom * count;
                const double* sin_kr = factors.sin_kr.data() + atom * count;
                for (size_t k = begin; k < end; k++) {
                    sum_cos[k] += cos_kr[k];
                    sum_sin[k] += sin_kr[k];
                }
            }
        });
        for_each_index(n_atoms, rows_parallel, [&](size_t atom) {
            const double* cos_kr = factors.cos_kr.data() + atom * count;
            const double* sin_kr = factors.sin_kr.data() + atom * count;
            for (size_t t = 0; t < present.size(); t++) {
                const double* sum_cos = type_cos.data() + t * count;
                const double* sum_sin = type_sin.data() + t * count;
                double* cos_sums = factors.cos_sums.data() + (t * n_atoms + atom) * count;
                double* sin_sums = factors.sin_sums.data() + (t * n_atoms + atom) * count;
                for (size_t k = 0; k < count; k++) {
                    cos_sums[k] = 2.0 * (cos_kr[k] * sum_cos[k] + sin_kr[k] * sum_sin[k]);
                    sin_sums[k] = 2.0 * (sin_kr[k] * sum_cos[k] - cos_kr[k] * sum_sin[k]);
                }
            }
        });

        const auto table = k_vector_to_m_n_.shared("k_vector_to_m_n should have been created");
        const double* chunk_kernel = kernel.data();
        for (size_t block_i = 0; block_i < view.blocks_count(); block_i++) {
            auto block = view.block(block_i);
            const auto samples = block.samples();
            if (samples.count() == 0) {
                continue;
            }

            const auto l = as_index(keys(block_i, 0));
            check_index(l, n_angular);
            const auto center_type = keys(block_i, 2);
            const size_t neighbor = type_index(keys(block_i, 3));
            const auto neighbor_type = keys(block_i, 3);
            const bool even = l % 2 == 0;
            const double sign = prefactor * block_sign(l);
            const size_t n_m = 2 * l + 1;
            const double* entry = (*table)[l].data();
            // S: the sums that multiply the values, S': those of the centre's
            // own gradient row
            const double* sums = (even ? factors.cos_sums : factors.sin_sums).data() + neighbor * n_atoms * count;
            const double* own_sums = (even ? factors.sin_sums : factors.cos_sums).data() + neighbor * n_atoms * count;
            const auto columns = radial_columns(block.properties(), max_radial);
            const size_t n_columns = columns.size();

            auto center_of = [&](size_t sample) {
                const auto atom = as_index(samples(sample, 1));
                check_index(atom, n_atoms);
                return atom;
            };

            // values, rows in groups of kRowGroup sharing the loads of the table
            auto values = array_mut_for_system(block.array());
            const size_t n_groups = (samples.count() + kRowGroup - 1) / kRowGroup;
            for_each_index(n_groups, rows_parallel, [&](size_t group) {
                size_t rows[kRowGroup];
                size_t n_rows = 0;
                for (size_t sample = group * kRowGroup; sample < std::min(samples.count(), (group + 1) * kRowGroup); sample++) {
                    // a centre of another type (from a selection) keeps its values
                    if (types[center_of(sample)] == center_type) {
                        rows[n_rows] = sample;
                        n_rows += 1;
                    }
                }
                if (n_rows == 0) {
                    return;
                }

                auto coefficients = k_coefficients_.exclusive();
                coefficients->resize(kRowGroup * count);
                const double* row_coefficients[kRowGroup];
                for (size_t r = 0; r < n_rows; r++) {
                    double* coefficient = coefficients->data() + r * count;
                    const double* center_sums = sums + center_of(rows[r]) * count;
                    for (size_t k = 0; k < count; k++) {
                        coefficient[k] = sign * chunk_kernel[k] * center_sums[k];
                    }
                    row_coefficients[r] = coefficient;
                }
                double results[kRowGroup];
                for (size_t m = 0; m < n_m; m++) {
                    for (size_t j = 0; j < n_columns; j++) {
                        dot_rows(n_rows, row_coefficients, entry + (m * max_radial + columns[j]) * count, count, results);
                        for (size_t r = 0; r < n_rows; r++) {
                            values.data()[(rows[r] * n_m + m) * n_columns + j] += results[r];
                        }
                    }
                }
            });

            auto gradient = block.gradient("positions");
            if (!gradient) {
                continue;
            }
            const auto gradient_samples = gradient->samples();
            auto gradient_values = array_mut_for_system(gradient->array());
            // gradient rows in groups of kRowGroup, each row with one
            // coefficient array per direction, sharing the loads of the table
            const size_t n_gradient_groups = (gradient_samples.count() + kRowGroup - 1) / kRowGroup;
            for_each_index(n_gradient_groups, rows_parallel, [&](size_t group) {
                const size_t first = group * kRowGroup;
                const size_t n_rows = std::min(gradient_samples.count(), first + kRowGroup) - first;
                auto coefficients = k_coefficients_.exclusive();
                coefficients->resize(4 * kRowGroup * count);
                const double* directions[3][kRowGroup];
                for (size_t r = 0; r < n_rows; r++) {
                    const size_t gradient_row = first + r;
                    const auto sample = as_index(gradient_samples(gradient_row, 0));
                    check_index(sample, samples.count());
                    const auto center = center_of(sample);
                    const auto atom = as_index(gradient_samples(gradient_row, 2));
                    check_index(atom, n_atoms);
                    if (atom != center && types[atom] != neighbor_type) {
                        fatal("assertion failed: types[neighbor_i] == neighbor_type");
                    }
                    if (types[center] != center_type) {
                        fatal("assertion failed: types[center_i] == center_type");
                    }

                    double* coefficient = coefficients->data() + 4 * r * count;
                    const double* a_i = factors.cos_kr.data() + center * count;
                    const double* b_i = factors.sin_kr.data() + center * count;
                    const double* a_j = factors.cos_kr.data() + atom * count;
                    const double* b_j = factors.sin_kr.data() + atom * count;
                    for (size_t k = 0; k < count; k++) {
                        if (even) {
                            coefficient[k] = 2.0 * (b_i[k] * a_j[k] - a_i[k] * b_j[k]);
                        } else {
                            coefficient[k] = -2.0 * (a_i[k] * a_j[k] + b_i[k] * b_j[k]);
                        }
                    }
                    if (atom == center) {
                        // the derivative of the sum over every atom j of type
                        // t with respect to the centre itself
                        const double h = even ? 1.0 : -1.0;
                        const double* center_own = own_sums + center * count;
                        const bool same_type = types[center] == neighbor_type;
                        for (size_t k = 0; k < count; k++) {
                            coefficient[k] = same_type ? coefficient[k] - h * center_own[k] : -h * center_own[k];
                        }
                    }
                    // coefficient times f and each Cartesian component of k
                    double* by_direction = coefficient + count;
                    for (size_t k = 0; k < count; k++) {
                        const double c = chunk_kernel[k] * sign * coefficient[k];
                        by_direction[k] = c * k_cartesian[k];
                        by_direction[count + k] = c * k_cartesian[count + k];
                        by_direction[2 * count + k] = c * k_cartesian[2 * count + k];
                    }
                    for (size_t alpha = 0; alpha < 3; alpha++) {
                        directions[alpha][r] = by_direction + alpha * count;
                    }
                }

                double results[kRowGroup];
                for (size_t m = 0; m < n_m; m++) {
                    for (size_t j = 0; j < n_columns; j++) {
                        const double* table_row = entry + (m * max_radial + columns[j]) * count;
                        for (size_t alpha = 0; alpha < 3; alpha++) {
                            dot_rows(n_rows, directions[alpha], table_row, count, results);
                            for (size_t r = 0; r < n_rows; r++) {
                                gradient_values.data()[(((first + r) * 3 + alpha) * n_m + m) * n_columns + j] += results[r];
                            }
                        }
                    }
                }
            });
        }
    }
}

} // namespace spheraxis
