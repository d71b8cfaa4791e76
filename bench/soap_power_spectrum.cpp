// The whole `sphx_calculator_compute` of "soap_power_spectrum" on the SOAP
// cases (soap_cases.hpp): values, + positions, + positions and strain
// gradients, on 1 and 8 worker threads, with the peak of the memory
// allocated during one computation ("peak_MB") against the size of the
// returned tensor ("output_MB"). Next to each, the floor of zero-filling
// buffers of the sizes of the returned tensor and of the inner spherical
// expansion's tensor (allocation and first touch included).
//
// With SPHERAXIS_BENCH_KEEP_MEMORY=1 the pages of one computation are reused
// by the next: the difference shows the cost of the first touch of memory.
//
// Run pinned to cores to get stable figures, for example
//   taskset -c 2 ./bench_soap_power_spectrum --benchmark_filter='/threads:1'
//   taskset -c 2-9 ./bench_soap_power_spectrum --benchmark_filter='/threads:8'
#include <benchmark/benchmark.h>

#include "counted_memory.hpp"
#include "soap_cases.hpp"

namespace {

[[maybe_unused]] const bool kCountMemory = [] {
    bench::memory_counter().reset = [] { bench::peak_bytes.store(bench::current_bytes.load()); };
    bench::memory_counter().peak_megabytes = [] {
        return static_cast<double>(bench::peak_bytes.load() - bench::current_bytes.load()) * 1e-6;
    };
    return true;
}();

// the floor holds the power spectrum's output and the inner expansion's
// (which, without selection, is the whole expansion)
[[maybe_unused]] const bool kRegistered = bench::register_cases("soap_power_spectrum", {"soap_power_spectrum", "spherical_expansion"});

} // namespace

int main(int argc, char** argv) {
    return bench::run_benchmarks(argc, argv);
}
