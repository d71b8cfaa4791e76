// The whole `sphx_calculator_compute` of "spherical_expansion" on three
// structures built in code (a silicon crystal, a water-like box, many copies
// of one organic molecule), for values, values + positions gradients and
// values + positions + strain gradients, on a chosen number of worker
// threads; next to each, the floor of zero-filling a buffer of the size of
// the returned tensor (allocation and first touch included).
//
// Run pinned to cores to get stable figures, for example
//   taskset -c 2 ./bench_spherical_expansion --benchmark_filter='/threads:1'
//   taskset -c 2-9 ./bench_spherical_expansion --benchmark_filter='/threads:8'
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <ombrix.h>
#include <spheraxis.h>

#include "structure.hpp"

namespace {

using bench::Structure;

constexpr double kCutoff = 5.0;

const char* const kParameters =
    R"({"cutoff": 5.0, "max_radial": 8, "max_angular": 6, "atomic_gaussian_width": 0.3,)"
    R"( "center_atom_weight": 1.0, "radial_basis": {"Gto": {}},)"
    R"( "cutoff_function": {"ShiftedCosine": {"width": 0.5}}})";

/// Pairs within the cutoff, each unordered pair once (minimum image: the
/// cells here are more than twice the cutoff)
size_t half_pairs(const Structure& structure) {
    const auto& types = structure.types;
    const auto& positions = structure.positions;
    const auto& cell = structure.cell;
    size_t count = 0;
    const size_t atoms = types.size();
    for (size_t i = 0; i < atoms; i++) {
        for (size_t j = i + 1; j < atoms; j++) {
            double squared = 0.0;
            for (size_t d = 0; d < 3; d++) {
                double delta = positions[3 * j + d] - positions[3 * i + d];
                const double side = cell[4 * d];
                if (side > 0.0) {
                    delta -= side * std::round(delta / side);
                }
                squared += delta * delta;
            }
            count += squared < kCutoff * kCutoff ? 1 : 0;
        }
    }
    return count;
}

/// Si diamond, 5 x 5 x 5 conventional cells of 8 atoms, a = 5.43
std::vector<Structure> silicon() {
    const double a = 5.43;
    const double basis[8][3] = {
        {0.0, 0.0, 0.0}, {0.0, 0.5, 0.5}, {0.5, 0.0, 0.5}, {0.5, 0.5, 0.0},
        {0.25, 0.25, 0.25}, {0.25, 0.75, 0.75}, {0.75, 0.25, 0.75}, {0.75, 0.75, 0.25},
    };
    Structure structure;
    for (int i = 0; i < 5; i++) {
        for (int j = 0; j < 5; j++) {
            for (int k = 0; k < 5; k++) {
                for (const auto& b: basis) {
                    structure.add(14, a * (i + b[0]), a * (j + b[1]), a * (k + b[2]));
                }
            }
        }
    }
    structure.cell[0] = structure.cell[4] = structure.cell[8] = 5 * a;
    return {structure};
}

/// 512 water-like molecules: O on a jittered 8 x 8 x 8 grid of a cube of
/// side 24.84, each with two H at 0.96 and an angle of 104.5 degrees, in a
/// random orientation
std::vector<Structure> water() {
    const double side = 24.84;
    const double spacing = side / 8;
    const double bond = 0.96;
    const double half_angle = 0.5 * 104.5 * 3.14159265358979323846 / 180.0;
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> jitter(-0.3, 0.3);
    std::normal_distribution<double> normal(0.0, 1.0);
    Structure structure;
    for (int i = 0; i < 8; i++) {
        for (int j = 0; j < 8; j++) {
            for (int k = 0; k < 8; k++) {
                const std::array<double, 3> oxygen = {
                    spacing * (i + 0.5) + jitter(rng), spacing * (j + 0.5) + jitter(rng), spacing * (k + 0.5) + jitter(rng),
                };
                // two orthonormal vectors u, v of a random orientation
                std::array<double, 3> u = {normal(rng), normal(rng), normal(rng)};
                std::array<double, 3> w = {normal(rng), normal(rng), normal(rng)};
                auto normalize = [](std::array<double, 3>& x) {
                    const double norm = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
                    for (auto& c: x) {
                        c /= norm;
                    }
                };
                normalize(u);
                const double dot = u[0] * w[0] + u[1] * w[1] + u[2] * w[2];
                for (size_t d = 0; d < 3; d++) {
                    w[d] -= dot * u[d];
                }
                normalize(w);
                structure.add(8, oxygen[0], oxygen[1], oxygen[2]);
                for (double sign: {1.0, -1.0}) {
                    std::array<double, 3> h{};
                    for (size_t d = 0; d < 3; d++) {
                        h[d] = oxygen[d] + bond * (std::cos(half_angle) * u[d] + sign * std::sin(half_angle) * w[d]);
                    }
                    structure.add(1, h[0], h[1], h[2]);
                }
            }
        }
    }
    structure.cell[0] = structure.cell[4] = structure.cell[8] = side;
    return {structure};
}

/// 100 non-periodic copies of hexane (C6H14, 20 atoms): a zigzag carbon
/// chain with tetrahedral hydrogens
std::vector<Structure> molecules() {
    Structure hexane;
    const double step = 1.54 * std::sin(109.5 / 2 * 3.14159265358979323846 / 180.0);
    const double rise = 1.54 * std::cos(109.5 / 2 * 3.14159265358979323846 / 180.0);
    for (int i = 0; i < 6; i++) {
        const double x = step * i;
        const double y = (i % 2 == 0) ? 0.0 : rise;
        hexane.add(6, x, y, 0.0);
        // two hydrogens out of the plane, away from the chain
        const double away = (i % 2 == 0) ? -1.0 : 1.0;
        hexane.add(1, x, y + away * 0.63, 0.89);
        hexane.add(1, x, y + away * 0.63, -0.89);
    }
    // the terminal hydrogens, along the chain
    hexane.add(1, -1.03, 0.36, 0.0);
    hexane.add(1, step * 5 + 1.03, rise - 0.36, 0.0);
    return std::vector<Structure>(100, hexane);
}

const std::vector<Structure>& structure(const std::string& name) {
    static std::map<std::string, std::vector<Structure>> all = {
        {"silicon", silicon()},
        {"water", water()},
        {"molecules", molecules()},
    };
    return all.at(name);
}

/// Number of doubles in each values and gradient array of every block
std::vector<size_t> tensor_size(omx_tensormap_t* tensor) {
    auto array_size = [](omx_block_t* block) {
        omx_array_t array;
        omx_block_data(block, &array);
        const uintptr_t* shape = nullptr;
        uintptr_t count = 0;
        array.shape(array.ptr, &shape, &count);
        size_t size = 1;
        for (uintptr_t i = 0; i < count; i++) {
            size *= shape[i];
        }
        return size;
    };
    uintptr_t blocks = 0;
    omx_tensormap_blocks_count(tensor, &blocks);
    std::vector<size_t> sizes;
    for (uintptr_t b = 0; b < blocks; b++) {
        omx_block_t* block = nullptr;
        omx_tensormap_block_by_id(tensor, &block, b);
        sizes.push_back(array_size(block));
        const char* const* parameters = nullptr;
        uintptr_t gradients = 0;
        omx_block_gradients_list(block, &parameters, &gradients);
        for (uintptr_t g = 0; g < gradients; g++) {
            omx_block_t* gradient = nullptr;
            omx_block_gradient(block, parameters[g], &gradient);
            sizes.push_back(array_size(gradient));
        }
    }
    return sizes;
}

double megabytes(const std::vector<size_t>& sizes) {
    size_t total = 0;
    for (auto size: sizes) {
        total += size;
    }
    return static_cast<double>(total) * 8e-6;
}

const std::vector<std::vector<const char*>> kGradients = {{}, {"positions"}, {"positions", "strain"}};
const char* const kGradientNames[] = {"values", "positions", "positions+strain"};

/// The array sizes of the output of one computation, found once per case
std::map<std::string, std::vector<size_t>>& output_sizes() {
    static std::map<std::string, std::vector<size_t>> sizes;
    return sizes;
}

/// One case: the systems of a structure, the calculator and the options
/// asking for one set of gradients
struct Case {
    Case(const std::string& name, size_t gradients_index): structures(structure(name)) {
        for (auto& s: structures) {
            systems.push_back(s.as_c());
            atoms += s.types.size();
        }
        const auto& gradients = kGradients[gradients_index];
        std::memset(&options, 0, sizeof(options));
        options.use_simple_system = true;
        options.gradients = gradients.data();
        options.gradients_count = gradients.size();
        calculator = sphx_calculator("spherical_expansion", kParameters);
    }
    Case(const Case&) = delete;
    Case& operator=(const Case&) = delete;
    ~Case() { sphx_calculator_free(calculator); }

    /// One computation; false (with the error in `state`) on failure. The
    /// output is released, after recording its array sizes in `sizes`.
    bool run(benchmark::State& state, std::vector<size_t>* sizes = nullptr) {
        omx_tensormap_t* descriptor = nullptr;
        if (calculator == nullptr ||
            sphx_calculator_compute(calculator, &descriptor, systems.data(), systems.size(), options) != SPHX_SUCCESS) {
            state.SkipWithError(sphx_last_error());
            return false;
        }
        if (sizes != nullptr) {
            *sizes = tensor_size(descriptor);
        }
        omx_tensormap_free(descriptor);
        return true;
    }

    std::vector<Structure> structures;
    std::vector<sphx_system_t> systems;
    size_t atoms = 0;
    sphx_compute_options_t options;
    sphx_calculator_t* calculator = nullptr;
};

void compute(benchmark::State& state, const std::string& name) {
    const auto threads = static_cast<size_t>(state.range(0));
    tbb::global_control control(tbb::global_control::max_allowed_parallelism, threads);
    auto run = Case(name, static_cast<size_t>(state.range(1)));
    const auto pairs = half_pairs(run.structures[0]) * run.structures.size();

    // the first call builds the per-thread caches of the workers
    std::vector<size_t> output;
    if (!run.run(state, &output)) {
        return;
    }
    output_sizes()[name + "/" + kGradientNames[state.range(1)]] = output;
    for (auto _: state) {
        if (!run.run(state)) {
            break;
        }
    }

    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * run.atoms));
    state.counters["pairs"] = static_cast<double>(pairs);
    state.counters["ns_per_pair"] = benchmark::Counter(
        static_cast<double>(pairs) * static_cast<double>(state.iterations()) * 1e-9,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["output_MB"] = megabytes(output);
}

/// Allocate zero-filled arrays of the sizes of the arrays of the output of
/// the same case, then release them: the memory floor of the computation
/// (on this machine dominated by the page faults of fresh memory)
void zero_fill(benchmark::State& state, const std::string& name) {
    const std::string key = name + "/" + kGradientNames[state.range(1)];
    auto found = output_sizes().find(key);
    if (found == output_sizes().end()) {
        // one computation gives the size of the output
        auto run = Case(name, static_cast<size_t>(state.range(1)));
        std::vector<size_t> output;
        if (!run.run(state, &output)) {
            return;
        }
        found = output_sizes().emplace(key, output).first;
    }
    const auto& sizes = found->second;
    for (auto _: state) {
        std::vector<std::vector<double>> arrays;
        arrays.reserve(sizes.size());
        for (auto size: sizes) {
            arrays.emplace_back(size, 0.0);
            benchmark::DoNotOptimize(arrays.back().data());
        }
        benchmark::ClobberMemory();
    }
    state.counters["output_MB"] = megabytes(sizes);
}

void arguments(benchmark::internal::Benchmark* benchmark) {
    benchmark->ArgNames({"threads", "gradients"});
    for (int64_t threads: {1, 8}) {
        for (int64_t gradients: {0, 1, 2}) {
            benchmark->Args({threads, gradients});
        }
    }
    benchmark->Unit(benchmark::kMillisecond)->UseRealTime();
}

void zero_fill_arguments(benchmark::internal::Benchmark* benchmark) {
    benchmark->ArgNames({"threads", "gradients"});
    for (int64_t gradients: {0, 1, 2}) {
        benchmark->Args({1, gradients});
    }
    benchmark->Unit(benchmark::kMillisecond)->UseRealTime();
}

} // namespace

BENCHMARK_CAPTURE(compute, silicon, std::string("silicon"))->Apply(arguments);
BENCHMARK_CAPTURE(compute, water, std::string("water"))->Apply(arguments);
BENCHMARK_CAPTURE(compute, molecules, std::string("molecules"))->Apply(arguments);
BENCHMARK_CAPTURE(zero_fill, silicon, std::string("silicon"))->Apply(zero_fill_arguments);
BENCHMARK_CAPTURE(zero_fill, water, std::string("water"))->Apply(zero_fill_arguments);
BENCHMARK_CAPTURE(zero_fill, molecules, std::string("molecules"))->Apply(zero_fill_arguments);

BENCHMARK_MAIN();
