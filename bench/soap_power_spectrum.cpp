// The whole `sphx_calculator_compute` of "soap_power_spectrum" on the SOAP
// cases (soap_cases.hpp): values, + positions, + positions and strain
// gradients, on 1 and 8 worker threads, with the peak of the memory
// used during one computation ("peak_MB") against the size of the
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
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "bench_main.hpp"
#include "counted_memory.hpp"
#include "soap_cases.hpp"

namespace {

#if defined(__linux__)
/// A field of /proc/self/status ("VmRSS", "VmHWM"), in bytes
double status_bytes(const std::string& field) {
    auto status = std::ifstream("/proc/self/status");
    auto line = std::string();
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) {
            return std::stod(line.substr(field.size() + 1)) * 1024.0;
        }
    }
    return 0.0;
}

/// resident memory when the count was reset
double resident_at_reset = 0.0;
#endif

// The output arrays come from malloc, which operator new does not see: on
// Linux the peak is the resident high-water mark (reset through clear_refs)
// above the resident size at the reset (memory that the allocator already
// held from an earlier case and reuses is not seen: run one case per process
// for exact figures); elsewhere, the bytes of operator new.
[[maybe_unused]] const bool kCountMemory = [] {
#if defined(__linux__)
    bench::memory_counter().reset = [] {
        std::ofstream("/proc/self/clear_refs") << "5";
        resident_at_reset = status_bytes("VmRSS");
    };
    bench::memory_counter().peak_megabytes = [] { return (status_bytes("VmHWM") - resident_at_reset) * 1e-6; };
#else
    bench::memory_counter().reset = [] { bench::peak_bytes.store(bench::current_bytes.load()); };
    bench::memory_counter().peak_megabytes = [] {
        return static_cast<double>(bench::peak_bytes.load() - bench::current_bytes.load()) * 1e-6;
    };
#endif
    return true;
}();

// the floor holds the power spectrum's output and the inner expansion's
// (which, without selection, is the whole expansion)
[[maybe_unused]] const bool kRegistered = bench::register_cases("soap_power_spectrum", {"soap_power_spectrum", "spherical_expansion"});

} // namespace

int main(int argc, char** argv) {
    return spheraxis::bench::run_benchmarks(argc, argv);
}
