// Cost of one call of the special functions behind the analytic radial
// integrals: DoubleRegularized1F1::compute (all l up to max_angular, with
// and without gradients), hyp1f1 and gamma, and a check that they allocate
// nothing (counting global operator new).

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "math/gamma.hpp"
#include "math/hypergeometric.hpp"

namespace {
std::atomic<size_t> allocations{0};
}

void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (size == 0) {
        size = 1;
    }
    if (void* pointer = std::malloc(size)) {
        return pointer;
    }
    throw std::bad_alloc();
}

void operator delete(void* pointer) noexcept {
    std::free(pointer);
}

void operator delete(void* pointer, std::size_t) noexcept {
    std::free(pointer);
}

namespace {

using spheraxis::math::DoubleRegularized1F1;

/// Arguments z = (a r)^2 / (a + b_n) of the SOAP radial integral for a
/// Gaussian width of 0.3 and a cutoff of 5: from 0 to about 120
std::vector<double> soap_arguments() {
    std::vector<double> result;
    const size_t count = 64;
    for (size_t i = 0; i < count; i++) {
        const double r = 5.0 * (static_cast<double>(i) + 0.5) / static_cast<double>(count);
        const double a = 1.0 / (2.0 * 0.3 * 0.3);
        const double b = 1.28;
        result.push_back((a * r) * (a * r) / (a + b));
    }
    return result;
}

void check_allocations(benchmark::State& state, size_t before, const char* what) {
    const size_t allocated = allocations.load() - before;
    state.counters["allocations"] = static_cast<double>(allocated);
    if (allocated != 0) {
        state.SkipWithError(what);
    }
}

/// One call per iteration, n cycling over 0 ... 8 and z over the SOAP range
void double_regularized(benchmark::State& state, bool with_gradients) {
    const auto max_angular = static_cast<size_t>(state.range(0));
    const auto function = DoubleRegularized1F1{max_angular};
    const auto arguments = soap_arguments();
    std::vector<double> values(max_angular + 1);
    std::vector<double> gradients(max_angular + 1);

    size_t i = 0;
    size_t n = 0;
    const size_t before = allocations.load();
    for (auto _: state) {
        if (with_gradients) {
            function.compute(arguments[i], n, values, gradients);
        } else {
            function.compute(arguments[i], n, values);
        }
        benchmark::DoNotOptimize(values.data());
        benchmark::DoNotOptimize(gradients.data());
        benchmark::ClobberMemory();
        i = (i + 1) % arguments.size();
        n = (n + 1) % 9;
    }
    check_allocations(state, before, "DoubleRegularized1F1::compute allocated memory");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void dr1f1_values(benchmark::State& state) {
    double_regularized(state, false);
}

void dr1f1_gradients(benchmark::State& state) {
    double_regularized(state, true);
}

/// hyp1f1 at the SOAP arguments a = (n + l + 3)/2, b = l + 3/2, with l
/// given by the benchmark argument
void hyp1f1(benchmark::State& state) {
    const auto l = static_cast<double>(state.range(0));
    const auto arguments = soap_arguments();
    size_t i = 0;
    size_t n = 0;
    const size_t before = allocations.load();
    for (auto _: state) {
        const double a = 0.5 * (static_cast<double>(n) + l + 3.0);
        benchmark::DoNotOptimize(spheraxis::math::hyp1f1(a, l + 1.5, arguments[i]));
        i = (i + 1) % arguments.size();
        n = (n + 1) % 9;
    }
    check_allocations(state, before, "hyp1f1 allocated memory");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void gamma(benchmark::State& state) {
    std::vector<double> arguments;
    for (size_t i = 0; i < 64; i++) {
        arguments.push_back(0.5 + 0.37 * static_cast<double>(i));
    }
    size_t i = 0;
    for (auto _: state) {
        benchmark::DoNotOptimize(spheraxis::math::gamma(arguments[i]));
        i = (i + 1) % arguments.size();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

} // namespace

BENCHMARK(dr1f1_values)->Arg(6)->Arg(12);
BENCHMARK(dr1f1_gradients)->Arg(6)->Arg(12);
BENCHMARK(hyp1f1)->Arg(0)->Arg(6)->Arg(12);
BENCHMARK(gamma);

BENCHMARK_MAIN();
