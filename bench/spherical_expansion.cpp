// The whole `sphx_calculator_compute` of "spherical_expansion" on the SOAP
// cases (soap_cases.hpp), next to the floor of zero-filling a buffer of the
// size of the returned tensor (allocation and first touch included).
//
// "isolated/{calculator}" computes the expansion and the expansion by pair,
// values only, on atoms of one type so far apart that none has a neighbour,
// described by the caller's own system (not the library's): every output
// row is an atom with itself, so the time is that of the per-atom work alone
// and must grow linearly with the number of atoms.
//
// Run pinned to cores to get stable figures, for example
//   taskset -c 2 ./bench_spherical_expansion --benchmark_filter='/threads:1'
//   taskset -c 2-9 ./bench_spherical_expansion --benchmark_filter='/threads:8'
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <ombrix.h>
#include <spheraxis.h>

#include "soap_cases.hpp"

namespace {

[[maybe_unused]] const bool kRegistered = bench::register_cases("spherical_expansion", {"spherical_expansion"});

const char* const kIsolatedParameters =
    R"({"cutoff": 3.0, "max_radial": 2, "max_angular": 0, "atomic_gaussian_width": 0.3,)"
    R"( "center_atom_weight": 1.0, "radial_basis": {"Gto": {}},)"
    R"( "cutoff_function": {"ShiftedCosine": {"width": 0.5}}})";

/// `atoms` atoms of type 1 on a cubic grid of spacing 4 (above the cutoff
/// of 3), without cell, whose neighbour search finds no pair
struct IsolatedAtoms {
    explicit IsolatedAtoms(size_t atoms) {
        const auto side = static_cast<size_t>(std::ceil(std::cbrt(static_cast<double>(atoms))));
        for (size_t i = 0; i < atoms; i++) {
            structure.add(1, 4.0 * static_cast<double>(i % side), 4.0 * static_cast<double>((i / side) % side),
                          4.0 * static_cast<double>(i / (side * side)));
        }
    }

    static sphx_status_t compute_neighbors(void* /*data*/, double /*cutoff*/) {
        return SPHX_SUCCESS;
    }
    static sphx_status_t pairs(const void* /*data*/, const sphx_pair_t** pairs, uintptr_t* count) {
        *pairs = nullptr;
        *count = 0;
        return SPHX_SUCCESS;
    }
    static sphx_status_t pairs_containing(const void* /*data*/, uintptr_t /*atom*/, const sphx_pair_t** pairs,
                                          uintptr_t* count) {
        *pairs = nullptr;
        *count = 0;
        return SPHX_SUCCESS;
    }

    sphx_system_t as_c() {
        auto system = structure.as_c();
        system.compute_neighbors = compute_neighbors;
        system.pairs = pairs;
        system.pairs_containing = pairs_containing;
        return system;
    }

    bench::Structure structure;
};

/// Arguments (threads, atoms)
void isolated(benchmark::State& state, const std::string& calculator_name) {
    tbb::global_control control(tbb::global_control::max_allowed_parallelism, static_cast<size_t>(state.range(0)));
    const auto atoms = static_cast<size_t>(state.range(1));
    auto isolated_atoms = IsolatedAtoms(atoms);
    auto system = isolated_atoms.as_c();
    auto options = sphx_compute_options_t();
    std::memset(&options, 0, sizeof(options));

    auto* calculator = sphx_calculator(calculator_name.c_str(), kIsolatedParameters);
    if (calculator == nullptr) {
        state.SkipWithError(sphx_last_error());
        return;
    }
    for (auto _: state) {
        omx_tensormap_t* descriptor = nullptr;
        if (sphx_calculator_compute(calculator, &descriptor, &system, 1, options) != SPHX_SUCCESS) {
            state.SkipWithError(sphx_last_error());
            break;
        }
        omx_tensormap_free(descriptor);
    }
    sphx_calculator_free(calculator);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * atoms));
}

[[maybe_unused]] const bool kIsolatedRegistered = [] {
    for (const std::string name: {"spherical_expansion_by_pair", "spherical_expansion"}) {
        benchmark::RegisterBenchmark(("isolated/" + name).c_str(), [name](benchmark::State& state) {
            isolated(state, name);
        })
            ->ArgNames({"threads", "atoms"})
            ->ArgsProduct({{1, 8}, {40000, 320000}})
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    return true;
}();

} // namespace

BENCHMARK_MAIN();
