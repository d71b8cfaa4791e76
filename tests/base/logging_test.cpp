/*
 * Checks the logging front end through what a registered callback receives: which levels pass, how
 * target and message are joined, and what happens when the callback is replaced, missing,
 * re-entered, throwing or called from several threads. The callbacks append to global vectors
 * under one mutex, and the tests drain these with take() before comparing. The fixture installs
 * the recording callback before a test and removes whatever is installed afterwards, so a test may
 * swap callbacks freely. The death test stays out of the fixture because it needs a process where
 * no callback was ever set.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "logging/log.hpp"

using spheraxis::logging::Level;
namespace logging = spheraxis::logging;

namespace {

struct Record {
    int32_t level;
    std::string text;
    bool operator==(const Record& other) const { return level == other.level && text == other.text; }
};

// Callbacks are plain C function pointers: they report into globals
std::mutex records_mutex;
std::vector<Record> records;
// Kept apart from `records` so that a test can tell which of two callbacks got a message.
std::vector<Record> other_records;

// Empties the vector in the same locked step that returns its content, so a second call sees only
// what was recorded in between. The mutex is not recursive: don't call this while holding it.
std::vector<Record> take(std::vector<Record>& source) {
    std::lock_guard<std::mutex> lock(records_mutex);
    return std::exchange(source, {});
}

void record_callback(int32_t level, const char* message) {
    std::lock_guard<std::mutex> lock(records_mutex);
    records.push_back({level, message});
}

void other_callback(int32_t level, const char* message) {
    std::lock_guard<std::mutex> lock(records_mutex);
    other_records.push_back({level, message});
}

class LoggingTest: public testing::Test {
protected:
    void SetUp() override {
        logging::set_callback(record_callback);
        take(records);
        take(other_records);
    }
    void TearDown() override { logging::set_callback(nullptr); }
};

} // namespace

// Runs in a fresh process, before anything installed a callback
TEST(LoggingDeathTest, NothingIsEnabledBeforeTheFirstCallback) {
    // The "threadsafe" style runs the test binary again for the child process instead of only
    // forking, so callbacks set by earlier tests don't exist there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            bool any = false;
            for (auto level: {Level::Off, Level::Error, Level::Warn, Level::Info, Level::Debug, Level::Trace}) {
                // The exit code carries the result to the parent process: 0 only if every level
                // was disabled.
                any = any || logging::enabled(level);
            }
            std::exit(any ? 1 : 0);
        },
        testing::ExitedWithCode(0), ""
    );
}

TEST_F(LoggingTest, LevelsUpToInfoAreDeliveredWithTargetAndMessage) {
    struct Case {
        Level level;
        bool delivered;
    };
    const std::vector<Case> cases = {
        {Level::Error, true},
        {Level::Warn, true},
        {Level::Info, true},
        {Level::Debug, false},
        {Level::Trace, false},
    };
    for (const auto& c: cases) {
        SCOPED_TRACE(static_cast<int>(c.level));
        EXPECT_EQ(logging::enabled(c.level), c.delivered);
        // log() is called without checking enabled() first, so the Debug and Trace cases also show
        // that it filters by itself.
        logging::log(c.level, "spheraxis::systems::neighbors", "two atoms are very close");
        auto got = take(records);
        if (c.delivered) {
            EXPECT_EQ(got, (std::vector<Record>{
                {static_cast<int32_t>(c.level), "spheraxis::systems::neighbors -- two atoms are very close"}}));
        } else {
            EXPECT_TRUE(got.empty());
        }
    }
    EXPECT_FALSE(logging::enabled(Level::Off));
}

TEST_F(LoggingTest, MacroEvaluatesTheMessageOnlyWhenEnabled) {
    int evaluated = 0;
    auto message = [&]() {
        evaluated += 1;
        return std::string("0 systems given to sphx_calculator_compute, nothing to do");
    };
    SPHX_LOG_DEBUG("spheraxis::calculator", message());
    EXPECT_EQ(evaluated, 0);
    SPHX_LOG_WARN("spheraxis::calculator", message());
    EXPECT_EQ(evaluated, 1);
    // Levels reach the callback as integers: Error is 1, Warn is 2 and Info is 3.
    EXPECT_EQ(take(records), (std::vector<Record>{
        {2, "spheraxis::calculator -- 0 systems given to sphx_calculator_compute, nothing to do"}}));
}

TEST_F(LoggingTest, TextIsCutBeforeANulByte) {
    // The explicit length of 10 keeps the NUL and what follows it inside the view. The callback
    // takes a C string, so only the 7 characters before the NUL arrive.
    logging::log(Level::Warn, "spheraxis::json", std::string_view("name \"a\0b\"", 10));
    EXPECT_EQ(take(records), (std::vector<Record>{{2, "spheraxis::json -- name \"a"}}));
}

TEST_F(LoggingTest, SecondCallbackReplacesTheFirst) {
    logging::log(Level::Info, "spheraxis::a", "first");
    logging::set_callback(other_callback);
    logging::log(Level::Info, "spheraxis::a", "second");
    EXPECT_EQ(take(records), (std::vector<Record>{{3, "spheraxis::a -- first"}}));
    EXPECT_EQ(take(other_records), (std::vector<Record>{{3, "spheraxis::a -- second"}}));
}

TEST_F(LoggingTest, RecordsAreDroppedWithoutCallback) {
    logging::set_callback(nullptr);
    // Removing the callback does not turn the levels off: the record below passes the level check
    // and is dropped for want of a receiver.
    EXPECT_TRUE(logging::enabled(Level::Info));
    logging::log(Level::Error, "spheraxis::a", "lost");
    logging::set_callback(record_callback);
    // Nothing is queued while the callback is missing, so this is the only record to arrive.
    logging::log(Level::Error, "spheraxis::a", "kept");
    EXPECT_EQ(take(records), (std::vector<Record>{{1, "spheraxis::a -- kept"}}));
}

namespace {
void reentrant_callback(int32_t level, const char* message) {
    // would deadlock if the record were served: the lock is held by this thread
    SPHX_LOG_WARN("spheraxis::inner", "raised inside the callback");
    record_callback(level, message);
}

// The running call still stores its own message in `records`; the replacement only receives the
// next one.
void replacing_callback(int32_t level, const char* message) {
    logging::set_callback(other_callback);
    record_callback(level, message);
}

void throwing_callback(int32_t, const char*) {
    throw std::runtime_error("callback failed");
}
} // namespace

TEST_F(LoggingTest, RecordRaisedInsideTheCallbackIsDropped) {
    logging::set_callback(reentrant_callback);
    logging::log(Level::Warn, "spheraxis::outer", "first");
    // A second message shows that logging works again once the callback has returned, and that
    // only the nested record was lost.
    logging::log(Level::Warn, "spheraxis::outer", "second");
    EXPECT_EQ(take(records), (std::vector<Record>{
        {2, "spheraxis::outer -- first"},
        {2, "spheraxis::outer -- second"},
    }));
}

TEST_F(LoggingTest, CallbackCanReplaceItself) {
    logging::set_callback(replacing_callback);
    logging::log(Level::Info, "spheraxis::a", "one");
    logging::log(Level::Info, "spheraxis::a", "two");
    EXPECT_EQ(take(records), (std::vector<Record>{{3, "spheraxis::a -- one"}}));
    EXPECT_EQ(take(other_records), (std::vector<Record>{{3, "spheraxis::a -- two"}}));
}

TEST_F(LoggingTest, ThrowingCallbackLosesItsRecordAndReleasesTheLock) {
    logging::set_callback(throwing_callback);
    // The exception must not reach the code that logs. The calls after it then show that the lock
    // was released by the failed delivery.
    EXPECT_NO_THROW(logging::log(Level::Error, "spheraxis::a", "lost"));
    logging::set_callback(record_callback);
    logging::log(Level::Error, "spheraxis::a", "after");
    EXPECT_EQ(take(records), (std::vector<Record>{{1, "spheraxis::a -- after"}}));
}

namespace {
std::atomic<int> inside_callback{0};
std::atomic<bool> overlapped{false};

void exclusive_callback(int32_t level, const char* message) {
    // fetch_add returns the value before the increment, so anything but 0 means that another
    // thread is still inside the callback.
    if (inside_callback.fetch_add(1) != 0) {
        overlapped = true;
    }
    // widen the window in which an overlapping call would be seen
    for (int i = 0; i < 10; i++) {
        std::this_thread::yield();
    }
    record_callback(level, message);
    inside_callback.fetch_sub(1);
}
} // namespace

TEST_F(LoggingTest, RecordsFromSeveralThreadsAreDeliveredOnceAndOneAtATime) {
    constexpr int threads_count = 8;
    constexpr int per_thread = 200;
    overlapped = false;
    logging::set_callback(exclusive_callback);

    std::vector<std::thread> threads;
    for (int t = 0; t < threads_count; t++) {
        threads.emplace_back([t]() {
            for (int i = 0; i < per_thread; i++) {
                // `t` is captured by value because the loop changes it while the threads run.
                // Texts go from "0/0" to "7/199", each used once.
                SPHX_LOG_INFO("spheraxis::worker", std::to_string(t) + "/" + std::to_string(i));
            }
        });
    }
    for (auto& thread: threads) {
        thread.join();
    }

    auto got = take(records);
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(got.size(), static_cast<size_t>(threads_count * per_thread));
    std::set<std::string> texts;
    for (const auto& record: got) {
        EXPECT_EQ(record.level, 3);
        texts.insert(record.text);
    }
    // The set drops duplicates, so equal sizes mean that no text came twice; with 8 x 200 = 1600
    // records in total, none is missing either.
    EXPECT_EQ(texts.size(), got.size());
    EXPECT_EQ(texts.count("spheraxis::worker -- 7/199"), 1u);
}
