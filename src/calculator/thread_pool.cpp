/*
 * Reports how many threads oneTBB allows in the calling thread's arena, at least 1.
 */
#include "calculator/thread_pool.hpp"

#include <tbb/task_arena.h>

namespace spheraxis {

size_t worker_threads() {
    auto concurrency = tbb::this_task_arena::max_concurrency();
    return concurrency < 1 ? 1 : static_cast<size_t>(concurrency);
}

} // namespace spheraxis
