// Building samples and gradient samples, and walking samples in a
// calculator, on one periodic box of random positions at 0.1 atoms/Å^3 with
// two atomic types, cutoff 3.5 Å (about 18 neighbours per atom). The
// neighbour list is built once before timing: the figures are the cost of
// the walk over samples, which must grow linearly with the number of atoms.
// With SPHERAXIS_BENCH_KEEP_MEMORY=1 (glibc only) freed memory is reused
// instead of being taken fresh from the system (see bench_main.hpp).
#include <cstdint>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "calculator/calculator.hpp"
#include "calculators/sorted_distances.hpp"
#include "labels/samples.hpp"
#include "bench_main.hpp"
#include "random_box.hpp"
#include "systems/simple_system.hpp"

namespace {

using namespace spheraxis;

constexpr double kDensity = 0.1;
constexpr double kCutoff = 3.5;

/// One system of `atoms` atoms, types 1 and 8 alternating, neighbours found
Systems random_systems(size_t atoms) {
    auto box = bench::random_box(atoms, kDensity);
    auto types = std::vector<int32_t>(atoms);
    for (size_t i = 0; i < atoms; i++) {
        types[i] = i % 2 == 0 ? 1 : 8;
    }
    auto systems = Systems();
    systems.push_back(std::make_unique<SimpleSystem>(std::move(types), std::move(box.positions), box.cell));
    systems[0]->compute_neighbors(kCutoff);
    return systems;
}

/// Samples of the centres of type 1 with a neighbour of type 8, then their
/// gradient samples
void AtomCenteredSampleBuilding(benchmark::State& state) {
    auto systems = random_systems(static_cast<size_t>(state.range(0)));
    auto builder = AtomCenteredSamples{AtomicTypeFilter::Single{1}, AtomicTypeFilter::Single{8}, kCutoff, true};
    size_t rows = 0;
    for (auto _: state) {
        auto samples = builder.samples(systems);
        auto gradients = builder.gradients_for(systems, samples);
        rows = gradients.count();
        benchmark::DoNotOptimize(gradients.values().data());
    }
    state.counters["gradient_rows"] = static_cast<double>(rows);
}

/// The whole sorted-distances calculator, whose compute walks every sample
void SortedDistancesCompute(benchmark::State& state) {
    auto systems = random_systems(static_cast<size_t>(state.range(0)));
    auto calculator = Calculator(std::make_unique<SortedDistances>(kCutoff, 6, false), "{}");
    for (auto _: state) {
        auto tensor = calculator.compute(systems, ComputeOptions());
        benchmark::DoNotOptimize(tensor.raw());
    }
}

} // namespace

BENCHMARK(AtomCenteredSampleBuilding)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(SortedDistancesCompute)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    return spheraxis::bench::run_benchmarks(argc, argv);
}
