#ifndef SPHERAXIS_CALCULATOR_THREAD_POOL_HPP
#define SPHERAXIS_CALCULATOR_THREAD_POOL_HPP

#include <cstddef>

namespace spheraxis {

/// Number of worker threads of the process-wide pool (oneTBB's default
/// concurrency: one per core available to the process). Calculators that
/// split their work over systems or rows use it to choose how to split.
size_t worker_threads();

} // namespace spheraxis

#endif
