// The whole `sphx_calculator_compute` of "spherical_expansion" on the SOAP
// cases (soap_cases.hpp), next to the floor of zero-filling a buffer of the
// size of the returned tensor (allocation and first touch included).
//
// Run pinned to cores to get stable figures, for example
//   taskset -c 2 ./bench_spherical_expansion --benchmark_filter='/threads:1'
//   taskset -c 2-9 ./bench_spherical_expansion --benchmark_filter='/threads:8'
#include <benchmark/benchmark.h>

#include "soap_cases.hpp"

namespace {

[[maybe_unused]] const bool kRegistered = bench::register_cases("spherical_expansion", {"spherical_expansion"});

} // namespace

BENCHMARK_MAIN();
