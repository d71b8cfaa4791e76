// The whole road through the C interface: one large periodic box, and many
// small systems (per-call overhead).
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include <ombrix.h>
#include <spheraxis.h>

#include "structure.hpp"

namespace {

using bench::Structure;

/// Random positions at 0.1 atoms per cubic Angstrom in a periodic cube
Structure random_box(size_t atoms, unsigned seed) {
    Structure structure;
    // The volume is atoms / 0.1, so 1000 atoms give 10000 cubic Angstrom and a side of about 21.5,
    // while 20 atoms give 200 and a side of about 5.85.
    double side = std::cbrt(static_cast<double>(atoms) / 0.1);
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> uniform(0.0, side);
    std::uniform_int_distribution<int> type(0, 2);
    for (size_t i = 0; i < atoms; i++) {
        // One draw in three on average gives type 8, so the exact composition depends on the seed.
        structure.types.push_back(type(rng) == 0 ? 8 : 1);
        for (int d = 0; d < 3; d++) {
            structure.positions.push_back(uniform(rng));
        }
    }
    // Entries 0, 4 and 8 are the diagonal of the 3x3 cell matrix.
    structure.cell[0] = side;
    structure.cell[4] = side;
    structure.cell[8] = side;
    return structure;
}

// Times only the compute call and the release of its result: the calculator and the C views of the
// systems are built once, before the loop, and reused by each iteration.
void compute(benchmark::State& state, const char* name, const char* parameters, std::vector<Structure>& structures) {
    auto* calculator = sphx_calculator(name, parameters);
    if (calculator == nullptr) {
        // Nothing has been created yet, so this path returns without reaching the free at the end.
        state.SkipWithError(sphx_last_error());
        return;
    }
    std::vector<sphx_system_t> systems;
    for (auto& structure: structures) {
        systems.push_back(structure.as_c());
    }
    sphx_compute_options_t options;
    // Zeroes the options not set below, which would otherwise hold indeterminate values.
    std::memset(&options, 0, sizeof(options));
    options.use_simple_system = true;

    for (auto _: state) {
        omx_tensormap_t* descriptor = nullptr;
        if (sphx_calculator_compute(calculator, &descriptor, systems.data(), systems.size(), options) != SPHX_SUCCESS) {
            state.SkipWithError(sphx_last_error());
            // SkipWithError does not leave a range-for loop by itself; after the break, the
            // calculator is still freed.
            break;
        }
        omx_tensormap_free(descriptor);
    }
    sphx_calculator_free(calculator);
}

void BM_NeighborListBox(benchmark::State& state) {
    std::vector<Structure> structures = {random_box(static_cast<size_t>(state.range(0)), 42)};
    compute(state, "neighbor_list", "{\"cutoff\": 5.0, \"full_neighbor_list\": false, \"self_pairs\": false}", structures);
    // Items are atoms here, so rates compare across box sizes; BM_ManySmallSystems counts systems
    // instead.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_NeighborListBox)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_ManySmallSystems(benchmark::State& state, const char* name, const char* parameters) {
    std::vector<Structure> structures;
    // Using the index as seed makes the boxes differ from each other but repeat from run to run.
    for (unsigned i = 0; i < 1000; i++) {
        structures.push_back(random_box(20, i));
    }
    compute(state, name, parameters, structures);
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK_CAPTURE(BM_ManySmallSystems, neighbor_list, "neighbor_list",
    "{\"cutoff\": 5.0, \"full_neighbor_list\": false, \"self_pairs\": false}")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ManySmallSystems, atomic_composition, "atomic_composition",
    "{\"per_system\": true}")->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
