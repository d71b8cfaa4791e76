/*
 * Exercises the life of a tensor map through the C API: creation from keys and blocks, lookup by
 * index or by key selection, deep copy and release. Most tests start from the same four-block map,
 * whose arrays are tracked by an ArrayCounter, so a leak shows as an array still in its live set.
 * Creation takes over the blocks it is given even when it fails, and a block reached through a map
 * stays owned by that map. The counter must outlive the map it tracks.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <ombrix.h>

#include "helpers.hpp"

using namespace ombrix_tests;

namespace {

/// keys (center, neighbor) = (1, 1), (1, 6), (6, 1), (6, 8), one simple
/// block per key with positions gradients
omx_tensormap_t* four_blocks(ArrayCounter& counter) {
    OwnedLabels keys({"center", "neighbor"}, {1, 1, 1, 6, 6, 1, 6, 8});
    std::vector<omx_block_t*> blocks;
    // Block i gets i + 1 samples, so blocks can be told apart by shape: index 2 has the three
    // samples (0, 0), (0, 1), (0, 2). Its gradient refers to samples 0 and i, the first and the
    // last one.
    for (int32_t i = 0; i < 4; i++) {
        auto* block = simple_block(counter, i + 1, 2, true);
        EXPECT_EQ(omx_block_add_gradient(block, "positions", simple_gradient(counter, {0, i}, 2, true)), 0)
            << omx_last_error();
        // Values are i + 1 throughout block i, so block 3 holds 4.0, which the copy test relies
        // on.
        test_values(block).assign(test_values(block).size(), i + 1.0);
        blocks.push_back(block);
    }
    auto* tensor = omx_tensormap(keys.raw(), blocks.data(), blocks.size());
    EXPECT_NE(tensor, nullptr) << omx_last_error();
    return tensor;
}

// The returned pointer is borrowed from the map: it must not be freed, and it must not be used
// once the map is gone.
omx_block_t* block_at(omx_tensormap_t* tensor, uintptr_t index) {
    omx_block_t* block = nullptr;
    EXPECT_EQ(omx_tensormap_block_by_id(tensor, &block, index), 0) << omx_last_error();
    return block;
}

} // namespace

TEST(TensorMap, KeysAndBlocks) {
    ArrayCounter counter;
    auto* tensor = four_blocks(counter);
    ASSERT_NE(tensor, nullptr);

    omx_labels_t keys{nullptr, nullptr, nullptr, 0, 0};
    ASSERT_EQ(omx_tensormap_keys(tensor, &keys), 0);
    EXPECT_EQ(plain(keys), (PlainLabels{{"center", "neighbor"}, {1, 1, 1, 6, 6, 1, 6, 8}}));
    omx_labels_free(&keys);

    uintptr_t count = 0;
    ASSERT_EQ(omx_tensormap_blocks_count(tensor, &count), 0);
    EXPECT_EQ(count, 4u);
    // Axis 0 is the samples.
    EXPECT_EQ(block_labels(block_at(tensor, 2), 0).values, (std::vector<int32_t>{0, 0, 0, 1, 0, 2}));

    omx_block_t* block = nullptr;
    EXPECT_EQ(omx_tensormap_block_by_id(tensor, &block, 4), OMX_INVALID_PARAMETER_ERROR);
    EXPECT_STREQ(omx_last_error(), "block index 4 is out of range for a tensor map with 4 blocks");
    // A failed lookup leaves the output pointer as it was.
    EXPECT_EQ(block, nullptr);

    // Freeing a block that the map owns is refused, so the map can still release it below.
    EXPECT_EQ(omx_block_free(block_at(tensor, 0)), OMX_INVALID_PARAMETER_ERROR);
    EXPECT_EQ(omx_tensormap_free(tensor), 0);
    EXPECT_EQ(omx_tensormap_free(nullptr), 0);
    EXPECT_TRUE(counter.live.empty());
    // Four values arrays and four gradient arrays make 8.
    EXPECT_EQ(counter.destroyed, 8);
    EXPECT_EQ(counter.bad_destroys, 0);
}

TEST(TensorMap, EmptyTensorMap) {
    OwnedLabels keys({"center"}, {});
    // With no keys there are no blocks, and a NULL block array is accepted for a count of 0.
    auto* tensor = omx_tensormap(keys.raw(), nullptr, 0);
    ASSERT_NE(tensor, nullptr) << omx_last_error();
    // Starts at 7 so that the expected 0 has to be written by the call.
    uintptr_t count = 7;
    ASSERT_EQ(omx_tensormap_blocks_count(tensor, &count), 0);
    EXPECT_EQ(count, 0u);
    auto* copy = omx_tensormap_copy(tensor);
    ASSERT_NE(copy, nullptr) << omx_last_error();
    omx_tensormap_free(copy);
    omx_tensormap_free(tensor);
}

TEST(TensorMap, CreationErrorsReleaseTheBlocks) {
    struct Case {
        const char* title;
        std::string message;
        // fills `blocks` (for keys with 3 entries) and may change `count`
        void (*make)(ArrayCounter&, std::vector<omx_block_t*>& blocks, uintptr_t& count);
    };
    std::vector<Case> cases = {
        {"fewer blocks than keys", "invalid tensor map: expected 3 blocks (one per key entry), got 2",
         [](ArrayCounter& counter, std::vector<omx_block_t*>& blocks, uintptr_t& count) {
             // The count must shrink with the vector, or the call would read past its two
             // pointers.
             blocks = {simple_block(counter, 1, 2), simple_block(counter, 1, 2)};
             count = 2;
         }},
        {"NULL block", "got invalid NULL pointer for blocks[1]",
         [](ArrayCounter& counter, std::vector<omx_block_t*>& blocks, uintptr_t&) {
             // A valid block stands on each side of the NULL one, so the release must carry on
             // past the gap.
             blocks = {simple_block(counter, 1, 2), nullptr, simple_block(counter, 2, 2)};
         }},
        {"repeated block", "invalid tensor map: block 2 is given more than once",
         [](ArrayCounter& counter, std::vector<omx_block_t*>& blocks, uintptr_t&) {
             // The same pointer sits at indexes 0 and 2. The error names the second use, and the
             // block must still be released just once.
             auto* block = simple_block(counter, 1, 2);
             blocks = {block, simple_block(counter, 1, 2), block};
         }},
        {"other component names", "invalid tensor map: block 1 has component names [xyz], but block 0 has []",
         [](ArrayCounter& counter, std::vector<omx_block_t*>& blocks, uintptr_t&) {
             // The last argument adds an "xyz" component to block 1 alone; block 2 agrees with
             // block 0.
             blocks = {simple_block(counter, 1, 2), simple_block(counter, 1, 2, true), simple_block(counter, 1, 2)};
         }},
        {"other sample names", "invalid tensor map: block 2 has sample names [sample, atom], but block 0 has "
                               "[system, atom]",
         [](ArrayCounter& counter, std::vector<omx_block_t*>& blocks, uintptr_t&) {
             // A gradient serves as the odd block here because its samples are named [sample,
             // atom].
             blocks = {simple_block(counter, 1, 2), simple_block(counter, 1, 2), simple_gradient(counter, {0}, 2)};
         }},
        {"other gradients", "invalid tensor map: block 1 has gradients [cell], but block 0 has [positions]",
         [](ArrayCounter& counter, std::vector<omx_block_t*>& blocks, uintptr_t&) {
             // Block 2 has no gradients and so differs too, but the first mismatch, block 1, is
             // the one reported.
             blocks = {simple_block(counter, 1, 2), simple_block(counter, 1, 2), simple_block(counter, 1, 2)};
             omx_block_add_gradient(blocks[0], "positions", simple_gradient(counter, {0}, 2));
             omx_block_add_gradient(blocks[1], "cell", simple_gradient(counter, {0}, 2));
         }},
    };

    for (const auto& test: cases) {
        SCOPED_TRACE(test.title);
        ArrayCounter counter;
        OwnedLabels keys({"center"}, {1, 6, 8});
        std::vector<omx_block_t*> blocks;
        uintptr_t count = 3;
        test.make(counter, blocks, count);
        EXPECT_EQ(omx_tensormap(keys.raw(), blocks.data(), count), nullptr);
        EXPECT_EQ(omx_last_error(), test.message);
        EXPECT_TRUE(counter.live.empty()) << "every block is released";
        EXPECT_EQ(counter.bad_destroys, 0);
    }
}

TEST(TensorMap, BlocksOfAnotherMapAreLeftAlone) {
    ArrayCounter counter;
    auto* tensor = four_blocks(counter);
    OwnedLabels keys({"center"}, {1, 6});
    // The new block comes first and the borrowed one second, so the failure happens with one block
    // to release and one to leave alone.
    std::vector<omx_block_t*> blocks = {simple_block(counter, 1, 2, true), block_at(tensor, 0)};
    EXPECT_EQ(omx_tensormap(keys.raw(), blocks.data(), blocks.size()), nullptr);
    EXPECT_STREQ(omx_last_error(), "invalid tensor map: block 1 is already owned by a tensor map or by a parent block");
    // the new block was released, the other map is intact
    EXPECT_EQ(counter.destroyed, 1);
    EXPECT_EQ(block_labels(block_at(tensor, 0), 0).names, (std::vector<std::string>{"system", "atom"}));
    omx_tensormap_free(tensor);
    EXPECT_TRUE(counter.live.empty());
}

TEST(TensorMap, CopyIsIndependent) {
    ArrayCounter counter;
    auto* tensor = four_blocks(counter);
    auto* copy = omx_tensormap_copy(tensor);
    ASSERT_NE(copy, nullptr) << omx_last_error();
    // The original holds 8 arrays and the copy adds 8 of its own, gradients included.
    EXPECT_EQ(counter.live.size(), 16u);

    auto* original_block = block_at(tensor, 3);
    auto* copied_block = block_at(copy, 3);
    EXPECT_NE(original_block, copied_block);
    EXPECT_EQ(test_values(copied_block), test_values(original_block));
    // Overwriting the copy with -1 would show up in the original if the two shared memory.
    test_values(copied_block).assign(test_values(copied_block).size(), -1.0);
    EXPECT_EQ(test_values(original_block)[0], 4.0);

    omx_block_t* gradient = nullptr;
    ASSERT_EQ(omx_block_gradient(copied_block, "positions", &gradient), 0) << omx_last_error();
    EXPECT_EQ(block_labels(gradient, 0), (PlainLabels{{"sample", "atom"}, {0, 0, 3, 1}}));

    // The original goes first, so the reads below would fail if the copy still borrowed its keys
    // or blocks.
    omx_tensormap_free(tensor);
    EXPECT_EQ(counter.live.size(), 8u);
    omx_labels_t keys{nullptr, nullptr, nullptr, 0, 0};
    ASSERT_EQ(omx_tensormap_keys(copy, &keys), 0);
    EXPECT_EQ(plain(keys).values, (std::vector<int32_t>{1, 1, 1, 6, 6, 1, 6, 8}));
    omx_labels_free(&keys);
    // Axis 2 is the properties, since the single component takes axis 1.
    EXPECT_EQ(block_labels(block_at(copy, 1), 2).values, (std::vector<int32_t>{0, 1}));
    omx_tensormap_free(copy);
    EXPECT_TRUE(counter.live.empty());
    EXPECT_EQ(counter.bad_destroys, 0);
}

TEST(TensorMap, FailedCopyLeaksNothing) {
    // A full copy duplicates 8 arrays, so 0 fails on the first one and 7 on the last, after seven
    // new arrays that must be released again.
    for (int successful: {0, 1, 5, 7}) {
        SCOPED_TRACE("copies before failure: " + std::to_string(successful));
        ArrayCounter counter;
        auto* tensor = four_blocks(counter);
        counter.copies_before_failure = successful;
        EXPECT_EQ(omx_tensormap_copy(tensor), nullptr);
        EXPECT_STREQ(omx_last_error(), "array callback 'copy' failed with status 42");
        EXPECT_EQ(counter.live.size(), 8u) << "only the original arrays are alive";
        omx_tensormap_free(tensor);
        EXPECT_TRUE(counter.live.empty());
        EXPECT_EQ(counter.bad_destroys, 0);
    }
    EXPECT_EQ(omx_tensormap_copy(nullptr), nullptr);
    EXPECT_STREQ(omx_last_error(), "got invalid NULL pointer for tensor");
}

TEST(TensorMap, BlocksMatching) {
    ArrayCounter counter;
    auto* tensor = four_blocks(counter);

    struct Case {
        std::vector<std::string> names;
        std::vector<int32_t> entry;
        std::vector<uintptr_t> expected;
    };
    // Names may be a subset of the key names in another order. {neighbor, center} = {8, 6} finds
    // key (6, 8) at index 3, while {center, neighbor} = {8, 6} means key (8, 6), which does not
    // exist. No match is a success with count 0.
    std::vector<Case> cases = {
        {{"center"}, {1}, {0, 1}},
        {{"center"}, {6}, {2, 3}},
        {{"neighbor"}, {1}, {0, 2}},
        {{"neighbor", "center"}, {8, 6}, {3}},
        {{"center", "neighbor"}, {8, 6}, {}},
        {{"center"}, {3}, {}},
    };
    for (const auto& test: cases) {
        SCOPED_TRACE(::testing::PrintToString(test.names) + " = " + ::testing::PrintToString(test.entry));
        OwnedLabels selection(test.names, test.entry);
        std::vector<uintptr_t> indexes(4, 99);
        // On input the count is the room in the array; on return it is the number of matches.
        uintptr_t count = indexes.size();
        ASSERT_EQ(omx_tensormap_blocks_matching(tensor, indexes.data(), &count, selection.raw()), 0)
            << omx_last_error();
        indexes.resize(count);
        EXPECT_EQ(indexes, test.expected);
    }

    // capacity too small: the number needed is reported, nothing written
    OwnedLabels center({"center"}, {6});
    uintptr_t index = 99;
    uintptr_t count = 1;
    EXPECT_EQ(omx_tensormap_blocks_matching(tensor, &index, &count, center.raw()), OMX_BUFFER_SIZE_ERROR);
    EXPECT_STREQ(omx_last_error(), "the array of block indexes is too small: 2 blocks match the selection, but there "
                                   "is room for 1");
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(index, 99u);

    OwnedLabels unknown({"species"}, {1});
    // The failed call above left 2 here. Resetting to 1 lets the check below show that an invalid
    // selection does not touch the count.
    count = 1;
    EXPECT_EQ(omx_tensormap_blocks_matching(tensor, &index, &count, unknown.raw()), OMX_INVALID_PARAMETER_ERROR);
    EXPECT_STREQ(omx_last_error(), "invalid selection: 'species' is not one of the key names [center, neighbor]");
    EXPECT_EQ(count, 1u);

    OwnedLabels two({"center"}, {1, 6});
    EXPECT_EQ(omx_tensormap_blocks_matching(tensor, &index, &count, two.raw()), OMX_INVALID_PARAMETER_ERROR);
    EXPECT_STREQ(omx_last_error(), "invalid selection: expected exactly one entry, got 2");

    EXPECT_EQ(omx_tensormap_blocks_matching(tensor, &index, nullptr, center.raw()), OMX_INVALID_PARAMETER_ERROR);
    EXPECT_STREQ(omx_last_error(), "got invalid NULL pointer for count");

    omx_tensormap_free(tensor);
}
