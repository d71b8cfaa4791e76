// Cost of one evaluation of all real spherical harmonics up to max_angular,
// with and without gradients, and a check that the evaluation allocates
// nothing (counting global operator new).

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "math/spherical_harmonics.hpp"

namespace {
// Raised by each call of the operator new below. It is atomic because threads other than the
// measured one may allocate too, and relaxed order is enough since nothing else is published
// through the count.
std::atomic<size_t> allocations{0};
}

void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would be taken for exhausted memory below, so an empty
    // request asks for one byte.
    if (size == 0) {
        size = 1;
    }
    if (void* pointer = std::malloc(size)) {
        return pointer;
    }
    throw std::bad_alloc();
}

// Replaced along with operator new: the memory came from malloc, so it has to go back through
// free.
void operator delete(void* pointer) noexcept {
    std::free(pointer);
}

void operator delete(void* pointer, std::size_t) noexcept {
    std::free(pointer);
}

namespace {

using spheraxis::Vector3D;
using spheraxis::math::SphericalHarmonicsCache;

/// Unit directions spread over the sphere, some close to the poles
std::vector<Vector3D> directions() {
    std::vector<Vector3D> result;
    const size_t count = 256;
    for (size_t i = 0; i < count; i++) {
        // Midpoints of 256 equal slices of [-1, 1]: i = 0 gives -0.99609375 and i = 255 gives
        // 0.99609375, so z never reaches a pole and the root below stays above zero.
        const double z = -1.0 + 2.0 * (static_cast<double>(i) + 0.5) / static_cast<double>(count);
        const double phi = 2.399963229728653 * static_cast<double>(i);
        const double rho = std::sqrt(1.0 - z * z);
        auto u = Vector3D(rho * std::cos(phi), rho * std::sin(phi), z);
        result.push_back(u / u.norm());
    }
    return result;
}

void spherical_harmonics(benchmark::State& state, bool gradients) {
    const auto max_angular = static_cast<size_t>(state.range(0));
    auto cache = SphericalHarmonicsCache(max_angular);
    const auto all = directions();

    size_t i = 0;
    // Read only once the cache and the directions exist, so that their own allocations stay out of
    // the difference taken after the loop.
    size_t before = allocations.load();
    for (auto _: state) {
        cache.compute(all[i], gradients);
        benchmark::DoNotOptimize(cache.values.data());
        benchmark::ClobberMemory();
        i = (i + 1) % all.size();
    }
    size_t allocated = allocations.load() - before;
    state.counters["allocations"] = static_cast<double>(allocated);
    // A single allocation turns the whole run into an error, so it can't pass unnoticed as a mere
    // counter.
    if (allocated != 0) {
        state.SkipWithError("SphericalHarmonics::compute allocated memory");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void values(benchmark::State& state) {
    spherical_harmonics(state, false);
}

void gradients(benchmark::State& state) {
    spherical_harmonics(state, true);
}

} // namespace

BENCHMARK(values)->Arg(2)->Arg(6)->Arg(12)->Arg(20);
BENCHMARK(gradients)->Arg(2)->Arg(6)->Arg(12)->Arg(20);

BENCHMARK_MAIN();
