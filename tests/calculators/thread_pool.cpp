// Work spread over the pool: a fatal internal error raised on a worker
// thread reaches the thread that started the work, with its message.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>
#include <tbb/parallel_for.h>

#include "calculator/thread_pool.hpp"
#include "errors/error.hpp"
#include "support/errors.hpp"

using namespace spheraxis;
using spheraxis::testing::expect_fatal;

TEST(ThreadPool, WorkersAreCounted) {
    EXPECT_GE(worker_threads(), 1u);
    EXPECT_EQ(worker_threads(), static_cast<size_t>(tbb::this_task_arena::max_concurrency()));
}

TEST(ThreadPool, FatalErrorsOnWorkersReachTheCaller) {
    if (worker_threads() < 2) {
        GTEST_SKIP() << "needs at least two worker threads";
    }
    auto caller = std::this_thread::get_id();
    std::atomic<bool> raised_on_worker{false};
    expect_fatal([&] {
        tbb::parallel_for(size_t{0}, size_t{100000}, [&](size_t) {
            if (std::this_thread::get_id() != caller && !raised_on_worker.exchange(true)) {
                fatal("broken invariant on a worker");
            }
            // keep the caller busy so that workers take part
            volatile double sink = 0.0;
            for (int k = 0; k < 100; k++) {
                sink = sink + k;
            }
        });
    }, "broken invariant on a worker");
    EXPECT_TRUE(raised_on_worker.load());
}
