#ifndef SPHERAXIS_BENCH_BENCH_MAIN_HPP
#define SPHERAXIS_BENCH_BENCH_MAIN_HPP

#include <cstdlib>
#include <string_view>

#include <benchmark/benchmark.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace spheraxis::bench {

/// With SPHERAXIS_BENCH_KEEP_MEMORY=1 (glibc only), freed memory stays in the
/// process, so that each iteration reuses the pages of the previous one
/// instead of taking fresh pages from the system: this separates the cost of
/// the work from the cost of the first touch of new memory. Call before any
/// benchmark runs.
inline void keep_memory_if_asked() {
#if defined(__GLIBC__)
    const char* keep = std::getenv("SPHERAXIS_BENCH_KEEP_MEMORY");
    if (keep != nullptr && std::string_view(keep) == "1") {
        mallopt(M_MMAP_MAX, 0);
        mallopt(M_TRIM_THRESHOLD, -1);
    }
#endif
}

/// The body of a benchmark program's `main`: the memory switch above, then
/// the benchmarks selected by the command line
inline int run_benchmarks(int argc, char** argv) {
    keep_memory_if_asked();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace spheraxis::bench

#endif
