/*
 * Checks the ombrix registry of data origins and its last-error text. The origin tests register
 * names, compare the ids handed back and read the names again through a caller-sized buffer, from
 * one thread and then from eight. Registrations are shared between threads, while the error text
 * belongs to the thread whose call failed.
 */
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <ombrix.h>

extern "C" int ombrix_c_smoke_test(void);

TEST(DataOrigins, RegisterAndName) {
    omx_data_origin_t first = 0;
    omx_data_origin_t again = 0;
    omx_data_origin_t other = 0;
    ASSERT_EQ(omx_register_data_origin("tests::first_origin", &first), 0) << omx_last_error();
    ASSERT_EQ(omx_register_data_origin("tests::first_origin", &again), 0);
    ASSERT_EQ(omx_register_data_origin("tests::other_origin", &other), 0);
    EXPECT_NE(first, 0u);
    EXPECT_EQ(first, again);
    EXPECT_NE(first, other);

    // "tests::first_origin" is 19 characters
    char buffer[32];
    // Filling with 'x' leaves no zero byte in the buffer, so the string comparison passes only if
    // the call writes the terminator itself, which is why 19 characters need 20 bytes.
    std::memset(buffer, 'x', sizeof(buffer));
    ASSERT_EQ(omx_get_data_origin(first, buffer, 20), 0) << omx_last_error();
    EXPECT_STREQ(buffer, "tests::first_origin");

    std::memset(buffer, 'x', sizeof(buffer));
    EXPECT_EQ(omx_get_data_origin(first, buffer, 19), OMX_BUFFER_SIZE_ERROR);
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_EQ(omx_get_data_origin(first, buffer, 0), OMX_BUFFER_SIZE_ERROR);

    EXPECT_EQ(omx_get_data_origin(0, buffer, sizeof(buffer)), OMX_INVALID_PARAMETER_ERROR);
    EXPECT_STREQ(omx_last_error(), "unknown data origin 0");
    EXPECT_EQ(omx_get_data_origin(other + 1000, buffer, sizeof(buffer)), OMX_INVALID_PARAMETER_ERROR);
    // Size 0 is also too small, so this expects the NULL check to come before the size check.
    EXPECT_EQ(omx_get_data_origin(first, nullptr, 0), OMX_INVALID_PARAMETER_ERROR);
    EXPECT_STREQ(omx_last_error(), "got invalid NULL pointer for buffer");

    EXPECT_EQ(omx_register_data_origin("", &first), OMX_INVALID_PARAMETER_ERROR);
    EXPECT_STREQ(omx_last_error(), "data origin names can not be empty");
    EXPECT_EQ(omx_register_data_origin(nullptr, &first), OMX_INVALID_PARAMETER_ERROR);
    EXPECT_EQ(omx_register_data_origin("tests::x", nullptr), OMX_INVALID_PARAMETER_ERROR);
}

TEST(DataOrigins, ConcurrentRegistration) {
    const size_t thread_count = 8;
    // One slot per thread, allocated before the threads start, so they can write without a lock.
    std::vector<omx_data_origin_t> origins(thread_count, 0);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < thread_count; t++) {
        threads.emplace_back([&origins, t]() {
            for (int i = 0; i < 100; i++) {
                // Each round overwrites the slot, so what remains is the id of the last name,
                // "tests::concurrent_99".
                omx_register_data_origin(("tests::concurrent_" + std::to_string(i)).c_str(), &origins[t]);
            }
        });
    }
    for (auto& thread: threads) {
        thread.join();
    }
    for (size_t t = 1; t < thread_count; t++) {
        EXPECT_EQ(origins[t], origins[0]);
    }
    char buffer[64];
    ASSERT_EQ(omx_get_data_origin(origins[0], buffer, sizeof(buffer)), 0);
    EXPECT_STREQ(buffer, "tests::concurrent_99");
}

TEST(LastError, PerThread) {
    auto fail_with = [](const char* name, std::string& seen, const char*& initial) {
        // Read before this thread has made a failing call; the test only checks that the pointer
        // is not null.
        initial = omx_last_error();
        // a failure whose text names the argument
        omx_labels_t labels{nullptr, nullptr, nullptr, 1, 0};
        const char* names[] = {name};
        labels.names = names;
        omx_labels_create(&labels);
        // a successful call keeps the text
        omx_labels_t empty{nullptr, nullptr, nullptr, 0, 0};
        omx_labels_create(&empty);
        omx_labels_free(&empty);
        seen = omx_last_error();
    };

    std::string first;
    std::string second;
    const char* first_initial = nullptr;
    const char* second_initial = nullptr;
    // std::thread copies its arguments, so std::ref is needed for the lambda to write into the
    // caller's variables.
    std::thread a(fail_with, "1st", std::ref(first), std::ref(first_initial));
    std::thread b(fail_with, "2nd", std::ref(second), std::ref(second_initial));
    a.join();
    b.join();

    ASSERT_NE(first_initial, nullptr);
    EXPECT_EQ(first, "invalid labels: '1st' is not a valid label name (expected an ASCII letter or an underscore, "
                     "then letters, digits or underscores)");
    EXPECT_EQ(second, "invalid labels: '2nd' is not a valid label name (expected an ASCII letter or an underscore, "
                      "then letters, digits or underscores)");

    // The start value differs from the expected empty string, so a missing assignment would show.
    // The thread starts after two others have failed and must see neither text.
    std::string fresh = "unset";
    std::thread c([&fresh]() { fresh = omx_last_error(); });
    c.join();
    EXPECT_EQ(fresh, "");
}

TEST(CHeader, UsableFromC) {
    EXPECT_EQ(ombrix_c_smoke_test(), 0) << omx_last_error();
}
