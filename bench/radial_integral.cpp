// Cost of one SOAP radial integral evaluation (values and derivatives, as
// in the pair contribution with gradients): the analytic GTO integral and
// the spline built from it, and a check that evaluations allocate nothing
// (counting global operator new).

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "calculators/soap/radial_integral/gto.hpp"
#include "calculators/soap/radial_integral/spline.hpp"

namespace {
// Counts calls, not bytes, and is never decremented, so callers compare two readings. Its constant
// initialization makes it usable by allocations made during static initialization.
std::atomic<size_t> allocations{0};
}

// The standard operator new[] forwards here, so array allocations are counted as well.
void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would be mistaken below for a lack of memory.
    if (size == 0) {
        size = 1;
    }
    if (void* pointer = std::malloc(size)) {
        return pointer;
    }
    throw std::bad_alloc();
}

// Has to pair with the malloc in operator new above.
void operator delete(void* pointer) noexcept {
    std::free(pointer);
}

void operator delete(void* pointer, std::size_t) noexcept {
    std::free(pointer);
}

namespace {

using spheraxis::NdArray;
using spheraxis::soap::SoapRadialIntegral;
using spheraxis::soap::SoapRadialIntegralGto;
using spheraxis::soap::SoapRadialIntegralParameters;
using spheraxis::soap::SoapRadialIntegralSpline;

constexpr double kCutoff = 5.0;
constexpr double kWidth = 0.3;
constexpr size_t kMaxRadial = 8;

/// Distances spread over [0, cutoff), visited in a scrambled order
std::vector<double> distances() {
    std::vector<double> result;
    const size_t count = 1024;
    for (size_t i = 0; i < count; i++) {
        // 389 is odd, hence coprime with 1024, so each multiple of 5/1024 appears exactly once: i
        // = 1 gives 1.899, i = 2 gives 3.799, and i = 3 wraps to 143, giving 0.698.
        result.push_back(kCutoff * static_cast<double>((i * 389) % count) / static_cast<double>(count));
    }
    return result;
}

// Expects an integral that is ready to evaluate: any allocation made inside the loop turns the
// result into an error.
void run(benchmark::State& state, const SoapRadialIntegral& integral, size_t max_angular) {
    auto values = NdArray({max_angular + 1, kMaxRadial});
    auto gradients = NdArray({max_angular + 1, kMaxRadial});
    const auto values_view = values.view();
    const auto gradients_view = gradients.view();
    const auto all = distances();

    size_t i = 0;
    // Read after the arrays and distances are built, so that their own allocations are left out.
    const size_t before = allocations.load();
    for (auto _: state) {
        // Passing a gradients view, not null, requests the derivatives too.
        integral.compute(all[i], values_view, &gradients_view);
        benchmark::DoNotOptimize(values.data());
        benchmark::DoNotOptimize(gradients.data());
        benchmark::ClobberMemory();
        i = (i + 1) % all.size();
    }
    // Taken before the counters are filled in, since adding a counter can itself allocate.
    const size_t allocated = allocations.load() - before;
    state.counters["allocations"] = static_cast<double>(allocated);
    if (allocated != 0) {
        state.SkipWithError("the radial integral allocated memory");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void gto(benchmark::State& state) {
    const auto max_angular = static_cast<size_t>(state.range(0));
    const auto integral = SoapRadialIntegralGto(SoapRadialIntegralParameters{kMaxRadial, max_angular, kWidth, kCutoff});
    // the first call of a thread sizes its scratch row
    auto values = NdArray({max_angular + 1, kMaxRadial});
    // Without this call, that sizing would happen inside the counted loop of run and be reported
    // as an error.
    integral.compute(1.0, values.view(), nullptr);
    run(state, integral, max_angular);
}

void spline(benchmark::State& state) {
    const auto max_angular = static_cast<size_t>(state.range(0));
    const auto parameters = SoapRadialIntegralParameters{kMaxRadial, max_angular, kWidth, kCutoff};
    // The analytic integral is built from the same parameters as in gto, so both benchmarks
    // evaluate the same functions, here through the spline requested with accuracy 1e-8.
    const auto integral = SoapRadialIntegralSpline::with_accuracy(
        {kMaxRadial, max_angular, kCutoff}, 1e-8, SoapRadialIntegralGto(parameters)
    );
    state.counters["points"] = static_cast<double>(integral.spline().points().size());
    run(state, integral, max_angular);
}

} // namespace

// The argument is max_angular: 6 fills 7 x 8 = 56 values per evaluation and 12 fills 13 x 8 = 104,
// with as many derivatives.
BENCHMARK(gto)->Arg(6)->Arg(12);
BENCHMARK(spline)->Arg(6)->Arg(12);

BENCHMARK_MAIN();
