#ifndef SPHERAXIS_BENCH_SOAP_CASES_HPP
#define SPHERAXIS_BENCH_SOAP_CASES_HPP

// The cases of the SOAP benchmarks: three structures built in code (a
// silicon crystal, a water-like box, many copies of one organic molecule),
// one set of parameters, values / + positions / + positions + strain
// gradients, on a chosen number of worker threads; the whole
// `sphx_calculator_compute` of a calculator on one case, and the floor of
// zero-filling buffers of the size of the returned tensors.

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

namespace bench {


inline constexpr double kCutoff = 5.0;

inline const char* const kParameters =
    R"({"cutoff": 5.0, "max_radial": 8, "max_angular": 6, "atomic_gaussian_width": 0.3,)"
    R"( "center_atom_weight": 1.0, "radial_basis": {"Gto": {}},)"
    R"( "cutoff_function": {"ShiftedCosine": {"width": 0.5}}})";

/// Pairs within the cutoff, each unordered pair once (minimum image: the
/// cells here are more than twice the cutoff)
inline size_t half_pairs(const Structure& structure) {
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
inline std::vector<Structure> silicon() {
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
inline std::vector<Structure> water() {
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
inline std::vector<Structure> molecules() {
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

inline const std::vector<Structure>& structure(const std::string& name) {
    static std::map<std::string, std::vector<Structure>> all = {
        {"silicon", silicon()},
        {"water", water()},
        {"molecules", molecules()},
    };
    return all.at(name);
}

/// Number of doubles in each values and gradient array of every block
inline std::vector<size_t> tensor_size(omx_tensormap_t* tensor) {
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

inline double megabytes(const std::vector<size_t>& sizes) {
    size_t total = 0;
    for (auto size: sizes) {
        total += size;
    }
    return static_cast<double>(total) * 8e-6;
}

inline const std::vector<std::vector<const char*>> kGradients = {{}, {"positions"}, {"positions", "strain"}};
inline const char* const kGradientNames[] = {"values", "positions", "positions+strain"};

/// The array sizes of the output of one computation, found once per case
inline std::map<std::string, std::vector<size_t>>& output_sizes() {
    static std::map<std::string, std::vector<size_t>> sizes;
    return sizes;
}

/// One case: the systems of a structure, the calculator and the options
/// asking for one set of gradients
struct Case {
    Case(const char* calculator_name, const std::string& name, size_t gradients_index): structures(structure(name)) {
        for (auto& s: structures) {
            systems.push_back(s.as_c());
            atoms += s.types.size();
        }
        const auto& gradients = kGradients[gradients_index];
        std::memset(&options, 0, sizeof(options));
        options.use_simple_system = true;
        options.gradients = gradients.data();
        options.gradients_count = gradients.size();
        calculator = sphx_calculator(calculator_name, kParameters);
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

/// Optional counting of the memory allocated during one computation: when
/// set, `compute` resets the count before its first computation and reports
/// the peak in megabytes as "peak_MB"
struct MemoryCounter {
    void (*reset)() = nullptr;
    double (*peak_megabytes)() = nullptr;
};

inline MemoryCounter& memory_counter() {
    static MemoryCounter counter;
    return counter;
}

inline std::string case_key(const std::string& calculator, const std::string& name, int64_t gradients) {
    return calculator + "/" + name + "/" + kGradientNames[gradients];
}

/// The array sizes of the output of `calculator` on one case, computed once
inline const std::vector<size_t>* sizes_of(benchmark::State& state, const std::string& calculator,
                                           const std::string& name, int64_t gradients) {
    const auto key = case_key(calculator, name, gradients);
    auto found = output_sizes().find(key);
    if (found == output_sizes().end()) {
        auto run = Case(calculator.c_str(), name, static_cast<size_t>(gradients));
        std::vector<size_t> output;
        if (!run.run(state, &output)) {
            return nullptr;
        }
        found = output_sizes().emplace(key, output).first;
    }
    return &found->second;
}

/// The whole `sphx_calculator_compute` of `calculator` on the structure
/// `name`, arguments (threads, gradients)
inline void compute(benchmark::State& state, const std::string& calculator, const std::string& name) {
    const auto threads = static_cast<size_t>(state.range(0));
    tbb::global_control control(tbb::global_control::max_allowed_parallelism, threads);
    auto run = Case(calculator.c_str(), name, static_cast<size_t>(state.range(1)));
    const auto pairs = half_pairs(run.structures[0]) * run.structures.size();

    // the first call builds the per-thread caches of the workers
    auto& memory = memory_counter();
    if (memory.reset != nullptr) {
        memory.reset();
    }
    std::vector<size_t> output;
    if (!run.run(state, &output)) {
        return;
    }
    if (memory.peak_megabytes != nullptr) {
        state.counters["peak_MB"] = memory.peak_megabytes();
    }
    output_sizes()[case_key(calculator, name, state.range(1))] = output;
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

/// Allocate zero-filled arrays of the sizes of the arrays of the outputs of
/// `calculators` on the same case, then release them: the memory floor of
/// the computation (on this machine dominated by the page faults of fresh
/// memory)
inline void zero_fill(benchmark::State& state, const std::vector<std::string>& calculators, const std::string& name) {
    std::vector<size_t> sizes;
    for (const auto& calculator: calculators) {
        const auto* found = sizes_of(state, calculator, name, state.range(1));
        if (found == nullptr) {
            return;
        }
        sizes.insert(sizes.end(), found->begin(), found->end());
    }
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

inline void arguments(benchmark::internal::Benchmark* benchmark) {
    benchmark->ArgNames({"threads", "gradients"});
    for (int64_t threads: {1, 8}) {
        for (int64_t gradients: {0, 1, 2}) {
            benchmark->Args({threads, gradients});
        }
    }
    benchmark->Unit(benchmark::kMillisecond)->UseRealTime();
}

inline void zero_fill_arguments(benchmark::internal::Benchmark* benchmark) {
    benchmark->ArgNames({"threads", "gradients"});
    for (int64_t gradients: {0, 1, 2}) {
        benchmark->Args({1, gradients});
    }
    benchmark->Unit(benchmark::kMillisecond)->UseRealTime();
}


/// Register "compute/{structure}" for `calculator` and "zero_fill/{structure}"
/// for the outputs of `floor`, for the three structures; returns true (to
/// initialise a namespace-scope constant)
inline bool register_cases(const std::string& calculator, const std::vector<std::string>& floor) {
    for (const std::string name: {"silicon", "water", "molecules"}) {
        benchmark::RegisterBenchmark(("compute/" + name).c_str(), [calculator, name](benchmark::State& state) {
            compute(state, calculator, name);
        })->Apply(arguments);
    }
    for (const std::string name: {"silicon", "water", "molecules"}) {
        benchmark::RegisterBenchmark(("zero_fill/" + name).c_str(), [floor, name](benchmark::State& state) {
            zero_fill(state, floor, name);
        })->Apply(zero_fill_arguments);
    }
    return true;
}

} // namespace bench

#endif
