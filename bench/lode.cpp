// Time per call of the LODE spherical expansion (values, and positions
// gradients on the smallest box) on periodic water-like boxes, sigma = 1,
// the default k_cutoff (1.2 pi), cutoff 4, max_radial 6, max_angular 4,
// p = 1: one large system (the rows of each block spread over the pool) and
// 64 boxes of 24 atoms (one system per task), on 1 and 8 threads.
//
// Counters: "madd" is the multiply-add count of the row loops,
// n_atoms * n_types * (max_angular + 1)^2 * max_radial * n_k per system (3x
// that again for each gradient row); "gmadd_per_s" its rate. BM_DotFloor
// measures the rate of the same sums on data held in the L1 cache, the floor
// the row loop is compared against. "peak_rss_mib" is the process's peak
// resident memory so far (run one benchmark per process to read it).

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include <tbb/task_arena.h>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/resource.h>
#endif

#include "calculator/calculator.hpp"
#include "calculators/lode/spherical_expansion.hpp"
#include "math/dot.hpp"
#include "math/k_vectors.hpp"
#include "systems/simple_system.hpp"

namespace {

using namespace spheraxis;

constexpr double kPi = 3.141592653589793;

LodeSphericalExpansionParameters parameters() {
    auto result = LodeSphericalExpansionParameters();
    result.cutoff = 4.0;
    result.max_radial = 6;
    result.max_angular = 4;
    result.atomic_gaussian_width = 1.0;
    result.center_atom_weight = 1.0;
    result.radial_basis = RadialBasis::gto();
    result.potential_exponent = 1;
    return result;
}

/// n_atoms / 3 water molecules placed at random in a cubic box holding 0.1
/// atoms per cubic length unit
std::unique_ptr<SimpleSystem> water_box(size_t n_atoms, uint32_t seed) {
    const double side = std::cbrt(static_cast<double>(n_atoms) / 0.1);
    auto generator = std::mt19937(seed);
    auto uniform = std::uniform_real_distribution<double>(0.0, 1.0);
    auto types = std::vector<int32_t>();
    auto positions = std::vector<Vector3D>();
    for (size_t molecule = 0; molecule < n_atoms / 3; molecule++) {
        auto oxygen = Vector3D(uniform(generator), uniform(generator), uniform(generator)) * side;
        types.push_back(8);
        positions.push_back(oxygen);
        for (int h = 0; h < 2; h++) {
            const double z = 2.0 * uniform(generator) - 1.0;
            const double phi = 2.0 * kPi * uniform(generator);
            const double r = std::sqrt(1.0 - z * z);
            types.push_back(1);
            positions.push_back(oxygen + Vector3D(r * std::cos(phi), r * std::sin(phi), z) * 0.96);
        }
    }
    auto cell = Matrix3({{{side, 0, 0}, {0, side, 0}, {0, 0, side}}});
    return std::make_unique<SimpleSystem>(std::move(types), std::move(positions), UnitCell::from(cell));
}

double peak_rss_mib() {
#if defined(__unix__) || defined(__APPLE__)
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
#if defined(__APPLE__)
    return static_cast<double>(usage.ru_maxrss) / (1024.0 * 1024.0);
#else
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
#endif
#else
    return 0.0;
#endif
}

/// Multiply-adds of the row loops of one system: every centre against every
/// k-vector, (l, m, n) and neighbour type; each gradient row three times that
/// for its own block
double multiply_adds(SimpleSystem& system, bool gradients) {
    const auto params = parameters();
    const double n_k = static_cast<double>(math::compute_k_vectors(system.cell(), 1.2 * kPi).size());
    const double per_row = n_k * static_cast<double>((params.max_angular + 1) * (params.max_angular + 1) * params.max_radial);
    const double n_atoms = static_cast<double>(system.size());
    // two types, each present
    double result = n_atoms * 2.0 * per_row;
    if (gradients) {
        // rows: for each centre and block (neighbor type t), 1 + N_t rows
        result += 3.0 * per_row * n_atoms * (2.0 + n_atoms);
    }
    return result;
}

void run(benchmark::State& state, Systems& systems, bool gradients) {
    const auto threads = static_cast<int>(state.range(1));
    auto arena = tbb::task_arena(threads);
    auto calculator = Calculator(std::make_unique<LodeSphericalExpansion>(parameters()), "{}");
    auto options = ComputeOptions();
    if (gradients) {
        options.gradients = {"positions"};
    }

    double madd = 0.0;
    size_t atoms = 0;
    for (auto& system: systems) {
        madd += multiply_adds(dynamic_cast<SimpleSystem&>(*system), gradients);
        atoms += system->size();
    }

    for (auto _: state) {
        arena.execute([&] {
            auto tensor = calculator.compute(systems, options);
            benchmark::DoNotOptimize(tensor.raw());
        });
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * atoms));
    state.counters["madd"] = madd;
    state.counters["gmadd_per_s"] = benchmark::Counter(
        madd * static_cast<double>(state.iterations()) * 1e-9, benchmark::Counter::kIsRate
    );
    state.counters["peak_rss_mib"] = peak_rss_mib();
}

void BM_LodeOneSystem(benchmark::State& state) {
    auto systems = Systems();
    systems.push_back(water_box(static_cast<size_t>(state.range(0)), 7));
    run(state, systems, false);
}

void BM_LodeOneSystemGradients(benchmark::State& state) {
    auto systems = Systems();
    systems.push_back(water_box(static_cast<size_t>(state.range(0)), 7));
    run(state, systems, true);
}

void BM_LodeManySystems(benchmark::State& state) {
    auto systems = Systems();
    for (uint32_t i = 0; i < static_cast<uint32_t>(state.range(0)); i++) {
        systems.push_back(water_box(24, 100 + i));
    }
    run(state, systems, false);
}

/// The sums of the row loop on data in the L1 cache: 30 (m, n) sums of
/// 128 products for a group of four rows
void BM_DotFloor(benchmark::State& state) {
    constexpr size_t kCount = 128;
    constexpr size_t kSums = 30;
    constexpr size_t kRows = 4;
    auto coefficients = std::vector<double>(kRows * kCount);
    auto table = std::vector<double>(kCount * kSums);
    for (size_t i = 0; i < table.size(); i++) {
        table[i] = std::sin(static_cast<double>(i));
    }
    for (size_t i = 0; i < coefficients.size(); i++) {
        coefficients[i] = std::cos(static_cast<double>(i));
    }
    const double* rows[kRows];
    for (size_t r = 0; r < kRows; r++) {
        rows[r] = coefficients.data() + r * kCount;
    }
    auto output = std::vector<double>(kRows * kSums);
    for (auto _: state) {
        for (size_t s = 0; s < kSums; s++) {
            math::dot_rows<kRows>(rows, table.data() + s * kCount, kCount, output.data() + s * kRows);
        }
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    state.counters["gmadd_per_s"] = benchmark::Counter(
        static_cast<double>(kRows * kCount * kSums) * static_cast<double>(state.iterations()) * 1e-9,
        benchmark::Counter::kIsRate
    );
}

} // namespace

BENCHMARK(BM_LodeOneSystem)->ArgsProduct({{192, 1536, 6144}, {1, 8}})->ArgNames({"atoms", "threads"})
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LodeOneSystemGradients)->ArgsProduct({{192}, {1, 8}})->ArgNames({"atoms", "threads"})
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LodeManySystems)->ArgsProduct({{64}, {1, 8}})->ArgNames({"systems", "threads"})
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DotFloor);

BENCHMARK_MAIN();
