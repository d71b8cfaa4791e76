// Neighbour search on random positions at 0.1 atoms/Å^3 in periodic cubic
// boxes, cutoff 5 Å, and on a silicon diamond crystal of 1000 atoms (5 x 5 x 5
// cubic cells of a = 5.43 Å, periodic, cutoff 5 Å: 13 half pairs per atom),
// the structure of the spherical expansion benchmarks. Besides the time, reports the pairs per second, the
// peak of the memory allocated during one search and the size of the list
// it returns (counted by the operator new of counted_memory.hpp).
//
// With SPHERAXIS_BENCH_KEEP_MEMORY=1 (glibc only), freed memory stays in the
// process, so that each search reuses the pages of the previous one instead
// of taking fresh pages from the system: this separates the cost of the
// search from the cost of the first touch of new memory.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_main.hpp"
#include "random_box.hpp"
#include "systems/neighbors.hpp"

#include "counted_memory.hpp"

namespace {

using bench::current_bytes;
using bench::peak_bytes;
using spheraxis::NeighborsList;

constexpr double kDensity = 0.1;
constexpr double kCutoff = 5.0;

/// Silicon diamond, `repeat` x `repeat` x `repeat` cubic cells of 8 atoms
spheraxis::bench::Box silicon_diamond(size_t repeat) {
    constexpr double kLattice = 5.43;
    constexpr double kBasis[8][3] = {
        {0.0, 0.0, 0.0}, {0.0, 0.5, 0.5}, {0.5, 0.0, 0.5}, {0.5, 0.5, 0.0},
        {0.25, 0.25, 0.25}, {0.25, 0.75, 0.75}, {0.75, 0.25, 0.75}, {0.75, 0.75, 0.25},
    };
    spheraxis::bench::Box box;
    auto side = kLattice * static_cast<double>(repeat);
    box.cell = spheraxis::UnitCell::from(spheraxis::Matrix3({{{side, 0, 0}, {0, side, 0}, {0, 0, side}}}));
    for (size_t a = 0; a < repeat; a++) {
        for (size_t b = 0; b < repeat; b++) {
            for (size_t c = 0; c < repeat; c++) {
                for (const auto& atom: kBasis) {
                    box.positions.emplace_back(
                        (static_cast<double>(a) + atom[0]) * kLattice,
                        (static_cast<double>(b) + atom[1]) * kLattice,
                        (static_cast<double>(c) + atom[2]) * kLattice
                    );
                }
            }
        }
    }
    return box;
}

void search(benchmark::State& state, const spheraxis::bench::Box& box) {
    size_t pairs = 0;
    size_t output_bytes = 0;
    size_t search_peak = 0;
    for (auto _: state) {
        auto before = current_bytes.load();
        peak_bytes.store(before);
        auto list = NeighborsList::build(box.positions, box.cell, kCutoff);
        search_peak = peak_bytes.load() - before;
        output_bytes = current_bytes.load() - before;
        pairs = list.pairs().size();
        benchmark::DoNotOptimize(list.pairs().data());
    }

    state.SetItemsProcessed(static_cast<int64_t>(pairs) * state.iterations());
    state.counters["pairs"] = static_cast<double>(pairs);
    state.counters["output_MB"] = static_cast<double>(output_bytes) / 1e6;
    state.counters["peak_MB"] = static_cast<double>(search_peak) / 1e6;
    state.counters["peak/output"] = static_cast<double>(search_peak) / static_cast<double>(output_bytes);
}

void NeighborSearch(benchmark::State& state) {
    search(state, spheraxis::bench::random_box(static_cast<size_t>(state.range(0)), kDensity));
}

void NeighborSearchSiliconDiamond(benchmark::State& state) {
    auto box = silicon_diamond(static_cast<size_t>(state.range(0)));
    search(state, box);
    state.counters["atoms"] = static_cast<double>(box.positions.size());
}

} // namespace

BENCHMARK(NeighborSearch)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(NeighborSearchSiliconDiamond)->Arg(5)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    return spheraxis::bench::run_benchmarks(argc, argv);
}
