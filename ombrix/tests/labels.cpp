/*
 * Checks label records through their whole life: creation, lookup, cloning and release. A record
 * starts as a view of names and values owned by the caller; omx_labels_create swaps in copies
 * owned by the library and sets internal_ptr_, which lookup and cloning require. Tests that need
 * an uncreated or invalid record build it with the local helper, while OwnedLabels serves where a
 * created one should be released at the end of the scope.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <ombrix.h>

#include "helpers.hpp"

using namespace ombrix_tests;

namespace {

// The result only borrows the storage of both vectors, so they must outlive it or its creation.
// The count is 0 without names, which avoids a division by zero.
omx_labels_t record(const std::vector<const char*>& names, const std::vector<int32_t>& values) {
    omx_labels_t labels{nullptr, names.data(), values.data(), names.size(), 0};
    labels.count = names.empty() ? 0 : values.size() / names.size();
    return labels;
}

} // namespace

TEST(Labels, CreateCopiesNamesAndValues) {
    std::string first = "system";
    std::string second = "atom";
    std::vector<const char*> names = {first.c_str(), second.c_str()};
    std::vector<int32_t> values = {0, 1, 0, 2, 1, 1};
    auto labels = record(names, values);

    ASSERT_EQ(omx_labels_create(&labels), 0) << omx_last_error();
    EXPECT_NE(labels.internal_ptr_, nullptr);
    // Different addresses show that the record no longer points to the storage of the caller.
    EXPECT_NE(labels.names, names.data());
    EXPECT_NE(labels.values, values.data());
    EXPECT_EQ(labels.size, 2u);
    EXPECT_EQ(labels.count, 3u);

    // the caller's storage can change or go away
    first = "changed";
    // Overwrites the values with sevens, so a record still reading from this vector would fail the
    // comparison below.
    values.assign(values.size(), 7);
    EXPECT_EQ(plain(labels), (PlainLabels{{"system", "atom"}, {0, 1, 0, 2, 1, 1}}));

    ASSERT_EQ(omx_labels_free(&labels), 0);
    // The reset marks the record as uncreated, so a later free of the same record finds nothing to
    // release.
    EXPECT_EQ(labels.internal_ptr_, nullptr);
    EXPECT_EQ(labels.names, nullptr);
    EXPECT_EQ(labels.values, nullptr);
    EXPECT_EQ(labels.size, 0u);
    EXPECT_EQ(labels.count, 0u);
}

TEST(Labels, CreateWithoutEntriesOrNames) {
    std::vector<const char*> names = {"a", "b"};
    // NULL values are accepted here because the count is 0; with entries they are an error.
    omx_labels_t no_entries{nullptr, names.data(), nullptr, 2, 0};
    ASSERT_EQ(omx_labels_create(&no_entries), 0) << omx_last_error();
    // Starts at 0, which would be a valid position, so the -1 checked below must come from the
    // lookup.
    int64_t position = 0;
    int32_t entry[2] = {0, 0};
    ASSERT_EQ(omx_labels_position(no_entries, entry, 2, &position), 0);
    EXPECT_EQ(position, -1);
    omx_labels_free(&no_entries);

    omx_labels_t no_names{nullptr, nullptr, nullptr, 0, 0};
    ASSERT_EQ(omx_labels_create(&no_names), 0) << omx_last_error();
    // A lookup with zero values is valid when there are no names, but it finds nothing since there
    // are no entries.
    ASSERT_EQ(omx_labels_position(no_names, nullptr, 0, &position), 0);
    EXPECT_EQ(position, -1);
    omx_labels_free(&no_names);
}

TEST(Labels, CreateErrors) {
    struct Case {
        const char* title;
        std::vector<const char*> names;
        std::vector<int32_t> values;
        const char* message;
        // adjusts the record before creation
        void (*tweak)(omx_labels_t&) = nullptr;
    };
    // Each case has one fault. The first one holds the rows (1, 2), (3, 4) and (1, 2), so its last
    // row repeats the first. A null message, as for the non ASCII name, means that only the status
    // is checked.
    std::vector<Case> cases = {
        {"duplicated entry", {"a", "b"}, {1, 2, 3, 4, 1, 2},
         "invalid labels: the entry (a=1, b=2) is present more than once"},
        {"empty name", {""}, {1}, "invalid labels: '' is not a valid label name (expected an ASCII letter or an "
                                  "underscore, then letters, digits or underscores)"},
        {"leading digit", {"1a"}, {1}, "invalid labels: '1a' is not a valid label name (expected an ASCII letter or "
                                       "an underscore, then letters, digits or underscores)"},
        {"dash", {"a-b"}, {1}, "invalid labels: 'a-b' is not a valid label name (expected an ASCII letter or an "
                               "underscore, then letters, digits or underscores)"},
        {"non ASCII", {"\xc3\xa9t\xc3\xa9"}, {1}, nullptr},
        {"duplicated name", {"a", "_b1", "a"}, {1, 2, 3}, "invalid labels: the name 'a' is used more than once"},
        {"NULL names", {"a"}, {1}, "got invalid NULL pointer for labels.names",
         [](omx_labels_t& labels) { labels.names = nullptr; }},
        {"NULL values", {"a"}, {1}, "got invalid NULL pointer for labels.values",
         [](omx_labels_t& labels) { labels.values = nullptr; }},
        {"NULL name", {"a", nullptr}, {1, 2}, "got invalid NULL pointer for labels.names[1]"},
        {"entries without names", {}, {}, "invalid labels: labels without names can not have entries",
         [](omx_labels_t& labels) { labels.count = 2; }},
        {"already created", {"a"}, {1}, "invalid labels: they are already created (internal_ptr_ is not NULL)",
         [](omx_labels_t& labels) { labels.internal_ptr_ = &labels; }},
    };

    for (const auto& test: cases) {
        SCOPED_TRACE(test.title);
        auto labels = record(test.names, test.values);
        if (test.tweak != nullptr) {
            test.tweak(labels);
        }
        // Taken after the tweak, so the comparison is with exactly what omx_labels_create
        // received.
        auto before = labels;
        EXPECT_EQ(omx_labels_create(&labels), OMX_INVALID_PARAMETER_ERROR);
        if (test.message != nullptr) {
            EXPECT_STREQ(omx_last_error(), test.message);
        }
        // After a failure the record still holds the pointers of the caller, who remains
        // responsible for that storage.
        EXPECT_EQ(std::memcmp(&before, &labels, sizeof(labels)), 0) << "the record changed";
    }

    EXPECT_EQ(omx_labels_create(nullptr), OMX_INVALID_PARAMETER_ERROR);
    EXPECT_STREQ(omx_last_error(), "got invalid NULL pointer for labels");
}

TEST(Labels, PositionFindsEveryEntry) {
    // enough entries to exercise collisions and the growth of the table
    std::vector<int32_t> values;
    // 40 systems of 500 atoms give 20000 distinct entries. The row of an entry is 500 * system +
    // atom, so (1, 2, -2) is at position 502.
    for (int32_t system = 0; system < 40; system++) {
        for (int32_t atom = 0; atom < 500; atom++) {
            values.insert(values.end(), {system, atom, -atom});
        }
    }
    OwnedLabels labels({"system", "atom", "minus"}, values);
    ASSERT_EQ(labels.raw().count, 20000u);

    for (size_t entry = 0; entry < labels.raw().count; entry++) {
        // -2 is neither a position nor the -1 for a missing entry, so an output that was never
        // written is noticed.
        int64_t position = -2;
        ASSERT_EQ(omx_labels_position(labels.raw(), &values[3 * entry], 3, &position), 0);
        ASSERT_EQ(position, static_cast<int64_t>(entry));
    }

    // These lie close to existing entries: system 40 and atom 500 are one past the last ones, and
    // (0, 1, 1) differs from the stored (0, 1, -1) only in a sign.
    const std::vector<std::vector<int32_t>> absent = {{40, 0, 0}, {0, 1, 1}, {-1, 0, 0}, {0, 500, -500}};
    for (const auto& entry: absent) {
        int64_t position = 0;
        ASSERT_EQ(omx_labels_position(labels.raw(), entry.data(), 3, &position), 0);
        EXPECT_EQ(position, -1);
    }
}

TEST(Labels, PositionErrors) {
    OwnedLabels labels({"a", "b"}, {1, 2});
    int32_t entry[2] = {1, 2};
    int64_t position = 0;

    EXPECT_EQ(omx_labels_position(labels.raw(), entry, 1, &position), OMX_INVALID_PARAMETER_ERROR);
    EXPECT_STREQ(omx_last_error(), "expected 2 values to look up an entry in these labels, got 1");
    EXPECT_EQ(omx_labels_position(labels.raw(), entry, 2, nullptr), OMX_INVALID_PARAMETER_ERROR);
    EXPECT_STREQ(omx_last_error(), "got invalid NULL pointer for result");
    EXPECT_EQ(omx_labels_position(labels.raw(), nullptr, 2, &position), OMX_INVALID_PARAMETER_ERROR);
    EXPECT_STREQ(omx_last_error(), "got invalid NULL pointer for values");

    std::vector<const char*> names = {"a"};
    std::vector<int32_t> values = {1};
    EXPECT_EQ(omx_labels_position(record(names, values), entry, 1, &position), OMX_INVALID_PARAMETER_ERROR);
    EXPECT_STREQ(omx_last_error(), "invalid labels for labels: they are not created (internal_ptr_ is NULL), "
                                   "call omx_labels_create first");

    // A plain copy shares internal_ptr_ with labels, so it must not be freed. Changing its count
    // alone is enough for the lookup to refuse it.
    auto modified = labels.raw();
    modified.count = 0;
    EXPECT_EQ(omx_labels_position(modified, entry, 2, &position), OMX_INVALID_PARAMETER_ERROR);
    EXPECT_STREQ(omx_last_error(), "invalid labels for labels: the record was modified after omx_labels_create");
}

TEST(Labels, CloneIsIndependent) {
    // Declared outside the inner scope so that it can be used after the source labels are
    // released.
    omx_labels_t clone{nullptr, nullptr, nullptr, 0, 0};
    {
        OwnedLabels labels({"a"}, {3, 1, 2});
        ASSERT_EQ(omx_labels_clone(labels.raw(), &clone), 0) << omx_last_error();
        EXPECT_NE(clone.internal_ptr_, labels.raw().internal_ptr_);
    }
    // the original is released, the clone lives on
    EXPECT_EQ(plain(clone), (PlainLabels{{"a"}, {3, 1, 2}}));
    // With a single name each value is one entry, so 2 is the third entry of {3, 1, 2}, at
    // position 2.
    int32_t entry = 2;
    int64_t position = -1;
    ASSERT_EQ(omx_labels_position(clone, &entry, 1, &position), 0);
    EXPECT_EQ(position, 2);
    EXPECT_EQ(omx_labels_free(&clone), 0);

    std::vector<const char*> names = {"a"};
    std::vector<int32_t> values = {1};
    // An uncreated record can not be cloned. The clone record can serve as output again because
    // the free above reset it.
    EXPECT_EQ(omx_labels_clone(record(names, values), &clone), OMX_INVALID_PARAMETER_ERROR);
    OwnedLabels labels({"a"}, {1});
    EXPECT_EQ(omx_labels_clone(labels.raw(), nullptr), OMX_INVALID_PARAMETER_ERROR);
    EXPECT_STREQ(omx_last_error(), "got invalid NULL pointer for clone");
}

TEST(Labels, FreeUncreatedOrNull) {
    std::vector<const char*> names = {"a"};
    std::vector<int32_t> values = {1};
    auto labels = record(names, values);
    auto before = labels;
    EXPECT_EQ(omx_labels_free(&labels), 0);
    // Without internal_ptr_ the names and values belong to the caller, so the free must neither
    // release nor clear them.
    EXPECT_EQ(std::memcmp(&before, &labels, sizeof(labels)), 0);

    // Unlike omx_block_free and omx_tensormap_free, which accept NULL, this function needs a
    // record to reset and reports an error.
    EXPECT_EQ(omx_labels_free(nullptr), OMX_INVALID_PARAMETER_ERROR);
    EXPECT_STREQ(omx_last_error(), "got invalid NULL pointer for labels");
}
