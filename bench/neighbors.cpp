// Neighbour search on random positions at 0.1 atoms/Å^3 in periodic cubic
// boxes, cutoff 5 Å. Besides the time, reports the pairs per second, the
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
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "random_box.hpp"
#include "systems/neighbors.hpp"

#include "counted_memory.hpp"

namespace {

using bench::current_bytes;
using bench::peak_bytes;
using spheraxis::NeighborsList;

constexpr double kDensity = 0.1;
constexpr double kCutoff = 5.0;

void NeighborSearch(benchmark::State& state) {
    auto box = spheraxis::bench::random_box(static_cast<size_t>(state.range(0)), kDensity);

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

} // namespace

BENCHMARK(NeighborSearch)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    return bench::run_benchmarks(argc, argv);
}
