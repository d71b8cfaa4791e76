// Per-thread scratch storage: creation on first use, exclusive and shared
// uses, and the fatal error of a conflicting use on one thread
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "calculator/per_thread.hpp"
#include "support/errors.hpp"

using namespace spheraxis;
using namespace spheraxis::testing;

TEST(PerThread, UsesOnOneThread) {
    std::atomic<int> created{0};
    auto storage = PerThread<std::vector<int>>([&] {
        created += 1;
        return std::vector<int>{1, 2};
    });

    // reading before any creation is the caller's broken invariant
    expect_fatal([&] { auto shared = storage.shared("never created"); }, "never created");

    {
        auto exclusive = storage.exclusive();
        exclusive->push_back(3);
        expect_fatal([&] { auto again = storage.exclusive(); }, "per-thread storage is already in use on this thread");
        expect_fatal([&] { auto shared = storage.shared("x"); }, "per-thread storage is already in use on this thread");
    }
    {
        // the object is kept, and readers may stack
        auto first = storage.shared("x");
        auto second = storage.shared("x");
        EXPECT_EQ(*first, (std::vector<int>{1, 2, 3}));
        EXPECT_EQ(&*first, &*second);
        expect_fatal([&] { auto exclusive = storage.exclusive(); }, "per-thread storage is already in use on this thread");
    }
    // every use released: exclusive again
    EXPECT_EQ(storage.exclusive()->size(), 3u);
    EXPECT_EQ(created, 1);

    // another thread has its own object
    std::thread([&] {
        auto exclusive = storage.exclusive();
        EXPECT_EQ(exclusive->size(), 2u);
    }).join();
    EXPECT_EQ(created, 2);
}

TEST(PerThread, FailedCreationTriesAgain) {
    int calls = 0;
    auto storage = PerThread<int>([&] {
        calls += 1;
        if (calls == 1) {
            throw Error::invalid_parameter("first");
        }
        return 7;
    });
    expect_error([&] { auto exclusive = storage.exclusive(); }, "invalid parameter: first");
    EXPECT_EQ(*storage.exclusive(), 7);
}
