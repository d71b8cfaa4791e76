/*
 * Checks the C++ wrappers over the ombrix C API, from labels and arrays up to blocks and tensor
 * maps. Labels name the axes of a Block, whose values live in an omx_array_t, and blocks are moved
 * into a TensorMap, one for each key entry. The array tests call the function pointers of
 * omx_array_t directly and must destroy their arrays themselves, unless a block took one over.
 * Failures come in two kinds: an Error of kind Ombrix, checked with expect_ombrix, and a broken
 * assertion, checked with expect_fatal.
 */
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <ombrix.h>

#include "errors/error.hpp"
#include "tensor/labels.hpp"
#include "tensor/tensor.hpp"
#include "support/errors.hpp"

using namespace spheraxis;
using spheraxis::testing::expect_fatal;

namespace {

// The display text is compared as a whole, including the "ombrix error: " prefix. An exception of
// another type is not caught here and fails the test through gtest.
void expect_ombrix(const std::function<void()>& function, const std::string& display) {
    try {
        function();
        ADD_FAILURE() << "expected the error: " << display;
    } catch (const Error& error) {
        EXPECT_EQ(error.kind(), ErrorKind::Ombrix);
        EXPECT_EQ(error.display(), display);
        EXPECT_EQ(error.status(), 255);
    }
}

// Copies the values out, so the result can still be compared after the array has changed or was
// destroyed.
std::vector<double> all_values(const ArrayViewMut& view) {
    return std::vector<double>(view.data(), view.data() + view.size());
}

/// A 2 x 3 x 4 array of this library holding 0, 1, ..., 23
omx_array_t counting_array() {
    auto array = make_array({2, 3, 4});
    auto view = array_view(array);
    for (size_t i = 0; i < view.size(); i++) {
        // The single index runs over the memory with the last axis fastest, so element (i, j, k)
        // holds (i * 3 + j) * 4 + k; for example (1, 2, 3) holds 23.
        view(i) = static_cast<double>(i);
    }
    // Nothing releases this array on its own: the caller has to call its destroy function.
    return array;
}

std::vector<size_t> shape_of(const omx_array_t& array) {
    const uintptr_t* shape = nullptr;
    uintptr_t count = 0;
    EXPECT_EQ(array.shape(array.ptr, &shape, &count), 0);
    // The callback only gives a pointer and a length, so the shape is copied to outlive a later
    // reshape, swap or destroy.
    return std::vector<size_t>(shape, shape + count);
}

/// A block of `samples` entries (system 0, atom i) with one "xyz" component
/// and the properties "n" = 0, 1
Block xyz_block(int32_t samples) {
    LabelsBuilder builder({"system", "atom"});
    for (int32_t i = 0; i < samples; i++) {
        builder.add({0, i});
    }
    auto xyz = Labels({"xyz"}, {0, 1, 2});
    auto n = Labels({"n"}, {0, 1});
    // The shape has to agree with the labels: one row per sample, 3 for "xyz" and 2 for "n". The
    // block takes the array over, so it is not destroyed here.
    return Block(make_array({static_cast<size_t>(samples), 3, 2}), builder.finish(), {xyz}, n);
}

} // namespace

TEST(TensorLabelValue, LimitsToInt32) {
    EXPECT_EQ(label_value(0), 0);
    EXPECT_EQ(label_value(2147483646), 2147483646);
    // The largest int32 value is itself refused; the last one accepted is one below it.
    expect_fatal([]() { label_value(2147483647); }, "assertion failed: value < i32::MAX as usize");
}

TEST(TensorLabels, EntriesAndPositions) {
    // The values are given flat and cut into rows of two: (0, 0), (0, 1) and (1, 5).
    auto labels = Labels({"system", "atom"}, {0, 0, 0, 1, 1, 5});
    EXPECT_EQ(labels.size(), 2u);
    EXPECT_EQ(labels.count(), 3u);
    EXPECT_EQ(labels.names(), (std::vector<std::string>{"system", "atom"}));
    EXPECT_STREQ(labels.name(1), "atom");
    EXPECT_EQ(labels(2, 1), 5);
    EXPECT_EQ(std::vector<int32_t>(labels.row(1).begin(), labels.row(1).end()), (std::vector<int32_t>{0, 1}));
    // The position is the row number. The order of the values matters, so (5, 1) is not found
    // although (1, 5) is.
    EXPECT_EQ(labels.position({1, 5}), 2u);
    EXPECT_EQ(labels.position({5, 1}), std::nullopt);

    auto empty = Labels::empty({"a", "b"});
    EXPECT_EQ(empty.count(), 0u);
    EXPECT_EQ(empty.position({0, 0}), std::nullopt);

    // A missing entry gives nullopt, but a lookup with the wrong number of values is an error.
    expect_ombrix([&]() { static_cast<void>(labels.position({1})); },
                  "ombrix error: expected 2 values to look up an entry in these labels, got 1 (code 1)");
    expect_ombrix([]() { Labels({"a"}, {1, 2, 1}); },
                  "ombrix error: invalid labels: the entry (a=1) is present more than once (code 1)");
}

TEST(TensorLabels, CopiesAndMoves) {
    auto labels = Labels({"a"}, {4, 5});
    Labels copy = labels;
    // The internal pointers tell the cases apart: a copy gets its own, while a move hands over the
    // existing one and leaves null behind.
    EXPECT_NE(copy.raw().internal_ptr_, labels.raw().internal_ptr_);
    Labels moved = std::move(labels);
    EXPECT_EQ(labels.raw().internal_ptr_, nullptr);
    EXPECT_EQ(moved.count(), 2u);

    // Assigning replaces the names as well as the values, first from a temporary and then, below,
    // from labels that must stay usable.
    copy = Labels({"b"}, {1});
    EXPECT_EQ(copy.names(), (std::vector<std::string>{"b"}));
    copy = moved;
    EXPECT_EQ(copy.position({5}), 1u);
}

// A caller's record comes in two forms, told apart by `internal_ptr_`: null when only the names
// and values were filled in, set once omx_labels_create has run. Neither form may be changed by
// the copy.
TEST(TensorLabels, CopyFromCaller) {
    const char* names[] = {"center", "neighbor"};
    const int32_t values[] = {1, 6, 8, 8};

    // a bare record: created from a copy, the record stays bare
    omx_labels_t bare{nullptr, names, values, 2, 2};
    auto from_bare = Labels::copy_from_caller(bare);
    EXPECT_EQ(bare.internal_ptr_, nullptr);
    EXPECT_EQ(bare.names, names);
    EXPECT_EQ(bare.values, values);
    EXPECT_EQ(from_bare.position({8, 8}), 1u);

    // created labels: cloned, the caller keeps its own
    omx_labels_t created = bare;
    ASSERT_EQ(omx_labels_create(&created), 0);
    auto before = created;
    auto from_created = Labels::copy_from_caller(created);
    // Compares the records byte by byte, pointers included, so any change made to the caller's
    // labels would show.
    EXPECT_EQ(std::memcmp(&before, &created, sizeof(created)), 0);
    EXPECT_NE(from_created.raw().internal_ptr_, created.internal_ptr_);
    omx_labels_free(&created);
    // Looked up after the caller's labels were freed: the copy must not depend on them.
    EXPECT_EQ(from_created.position({1, 6}), 0u);

    omx_labels_t duplicated{nullptr, names, values, 1, 4};
    const int32_t same[] = {1, 1};
    duplicated.values = same;
    // Two entries of one value each, both center=1, which labels refuse.
    duplicated.count = 2;
    expect_ombrix([&]() { Labels::copy_from_caller(duplicated); },
                  "ombrix error: invalid labels: the entry (center=1) is present more than once (code 1)");
}

TEST(TensorLabelsBuilder, BuildsLabels) {
    LabelsBuilder builder({"system", "atom"});
    // Reserving room adds no entries: the count below is 2, not 3.
    builder.reserve(3);
    EXPECT_EQ(builder.size(), 2u);
    builder.add({0, 3});
    builder.add({1, 2});
    EXPECT_EQ(builder.count(), 2u);
    auto labels = builder.finish();
    EXPECT_EQ(labels.count(), 2u);
    EXPECT_EQ(labels.position({1, 2}), 1u);

    // A row of the wrong length breaks an assertion, where Labels::position above throws an Ombrix
    // error. The left value is the length given and the right one the number of names.
    expect_fatal([&]() { builder.add({1}); }, "assertion failed: `(left == right)`\n  left: `1`,\n right: `2`");

    // Without names a row has no values, so a count worked out as values divided by row length
    // would divide by zero; the result has to be 0.
    LabelsBuilder nameless({});
    EXPECT_EQ(nameless.count(), 0u);
    EXPECT_EQ(nameless.finish().count(), 0u);
}

TEST(TensorArrays, OwnOriginIsRegisteredOnce) {
    auto origin = data_origin();
    omx_data_origin_t other_thread = 0;
    // Asks again from a second thread, to show that the origin belongs to the process and not to a
    // thread.
    std::thread([&]() { other_thread = data_origin(); }).join();
    EXPECT_EQ(origin, other_thread);

    char name[64];
    ASSERT_EQ(omx_get_data_origin(origin, name, sizeof(name)), 0);
    EXPECT_STREQ(name, "spheraxis::Array");

    auto array = make_array({1});
    omx_data_origin_t reported = 0;
    ASSERT_EQ(array.origin(array.ptr, &reported), 0);
    // array_view() refuses arrays of another origin, as ForeignOriginIsFatal shows, so the arrays
    // made here must report this one.
    EXPECT_EQ(reported, origin);
    array.destroy(array.ptr);
}

TEST(TensorArrays, ZeroFilledViewAndCallbacks) {
    auto array = make_array({2, 3});
    auto view = array_view(array);
    EXPECT_EQ(view.shape(), (std::vector<size_t>{2, 3}));
    EXPECT_EQ(all_values(view), std::vector<double>(6, 0.0));
    view(1, 2) = 4.0;

    omx_array_t copy{};
    ASSERT_EQ(array.copy(array.ptr, &copy), 0);
    // Written through the copy only; the original keeps its 4.0, so the two don't share memory.
    array_view(copy)(1, 2) = -1.0;
    EXPECT_EQ(view(1, 2), 4.0);

    const uintptr_t shape[] = {3, 2};
    ASSERT_EQ(array.reshape(array.ptr, shape, 2), 0);
    EXPECT_EQ(shape_of(array), (std::vector<size_t>{3, 2}));
    // 4 x 2 needs 8 elements and the array has 6. The call returns an error status and leaves the
    // shape as it was.
    const uintptr_t wrong[] = {4, 2};
    EXPECT_NE(array.reshape(array.ptr, wrong, 2), 0);
    EXPECT_EQ(shape_of(array), (std::vector<size_t>{3, 2}));

    omx_array_t created{};
    const uintptr_t new_shape[] = {2, 2, 2};
    ASSERT_EQ(array.create(array.ptr, new_shape, 3, &created), 0);
    EXPECT_EQ(shape_of(created), (std::vector<size_t>{2, 2, 2}));
    // The new array takes neither the shape nor the values of the one it was created from, which
    // still holds a 4.0.
    EXPECT_EQ(all_values(array_view(created)), std::vector<double>(8, 0.0));

    double* data = nullptr;
    EXPECT_NE(array.data(array.ptr, nullptr), 0);
    ASSERT_EQ(array.data(array.ptr, &data), 0);
    // The view was made before the reshape and still points at the array's data.
    EXPECT_EQ(data, view.data());

    // The three arrays own separate memory, so each of them is destroyed once.
    for (auto* made: {&array, &copy, &created}) {
        made->destroy(made->ptr);
    }
}

TEST(TensorArrays, ZerosInRecycledAndFreshMemory) {
    // small arrays reuse the memory just released by the allocator, large
    // ones get fresh memory from the system: both must read as zeros
    for (size_t count: {size_t{100}, size_t{4} * 1024 * 1024}) {
        SCOPED_TRACE(count);
        // The first round fills its array with 3.0 and releases it, so in the second round the
        // allocator may hand out the same memory with the old values in it.
        for (int round = 0; round < 2; round++) {
            // The counts give 25 x 4 values, then 1048576 x 4, which is 32 MiB of doubles.
            auto array = make_array({count / 4, 4});
            auto values = all_values(array_view(array));
            EXPECT_TRUE(std::all_of(values.begin(), values.end(), [](double value) { return value == 0.0; }));
            std::fill_n(array_view(array).data(), count, 3.0);

            omx_array_t created{};
            const uintptr_t shape[] = {count};
            ASSERT_EQ(array.create(array.ptr, shape, 1, &created), 0);
            values = all_values(array_view(created));
            EXPECT_TRUE(std::all_of(values.begin(), values.end(), [](double value) { return value == 0.0; }));
            created.destroy(created.ptr);
            array.destroy(array.ptr);
        }
    }
}

TEST(TensorArrays, EmptyArrays) {
    // no element: no memory, and every callback still works
    auto array = make_array({0, 3});
    EXPECT_EQ(array_view(array).size(), 0u);

    omx_array_t copy{};
    ASSERT_EQ(array.copy(array.ptr, &copy), 0);
    EXPECT_EQ(shape_of(copy), (std::vector<size_t>{0, 3}));
    ASSERT_EQ(copy.swap_axes(copy.ptr, 0, 1), 0);
    EXPECT_EQ(shape_of(copy), (std::vector<size_t>{3, 0}));
    const uintptr_t shape[] = {0, 5};
    // 3 x 0 and 0 x 5 both hold no element, so this reshape is valid.
    ASSERT_EQ(copy.reshape(copy.ptr, shape, 2), 0);

    omx_array_t created{};
    ASSERT_EQ(array.create(array.ptr, shape, 2, &created), 0);
    EXPECT_EQ(array_view(created).shape(), (std::vector<size_t>{0, 5}));
    // With no mapping the null pointer is accepted, even with the same array as source and target.
    // The range 0 to 3 still matches the 3 properties of the array.
    ASSERT_EQ(array.move_samples_from(array.ptr, array.ptr, nullptr, 0, 0, 3), 0);

    for (auto* made: {&array, &copy, &created}) {
        made->destroy(made->ptr);
    }
}

TEST(TensorArrays, SwapAxesTransposesTheData) {
    struct Case {
        uintptr_t first;
        uintptr_t second;
        std::vector<size_t> shape;
        // element [i][j][k] of the result comes from the element at this
        // linear index of the 2 x 3 x 4 input
        size_t (*source)(size_t i, size_t j, size_t k);
    };
    // For the first case, result element (3, 2, 1) comes from input (1, 2, 3), at index (1 * 3 +
    // 2) * 4 + 3 = 23. The case {1, 0} gives the axes in reverse order, and {1, 1} must change
    // nothing.
    std::vector<Case> cases = {
        {0, 2, {4, 3, 2}, [](size_t i, size_t j, size_t k) { return (k * 3 + j) * 4 + i; }},
        {1, 0, {3, 2, 4}, [](size_t i, size_t j, size_t k) { return (j * 3 + i) * 4 + k; }},
        {1, 2, {2, 4, 3}, [](size_t i, size_t j, size_t k) { return (i * 3 + k) * 4 + j; }},
        {1, 1, {2, 3, 4}, [](size_t i, size_t j, size_t k) { return (i * 3 + j) * 4 + k; }},
    };
    for (const auto& test: cases) {
        SCOPED_TRACE(std::to_string(test.first) + " <-> " + std::to_string(test.second));
        auto array = counting_array();
        ASSERT_EQ(array.swap_axes(array.ptr, test.first, test.second), 0);
        auto view = array_view(array);
        ASSERT_EQ(view.shape(), test.shape);
        for (size_t i = 0; i < test.shape[0]; i++) {
            for (size_t j = 0; j < test.shape[1]; j++) {
                for (size_t k = 0; k < test.shape[2]; k++) {
                    // The input holds its own linear indices, so source() directly gives the
                    // expected value.
                    ASSERT_EQ(view(i, j, k), static_cast<double>(test.source(i, j, k)));
                }
            }
        }
        array.destroy(array.ptr);
    }

    auto array = counting_array();
    // The axes are 0 to 2; an axis out of range gives an error status and no exception.
    EXPECT_NE(array.swap_axes(array.ptr, 0, 3), 0);
    array.destroy(array.ptr);
}

TEST(TensorArrays, MoveSamplesFrom) {
    // output: 3 samples x 2 components x 5 properties; input: 2 samples x 2
    // components x properties 1..3 of the output
    auto output = make_array({3, 2, 5});
    auto input = make_array({2, 2, 2});
    auto in = array_view(input);
    for (size_t i = 0; i < in.size(); i++) {
        // Starts at 1 so that a moved value can't be confused with the zeros of the untouched
        // output. Sample 0 holds 1 to 4 and sample 1 holds 5 to 8.
        in(i) = static_cast<double>(i + 1);
    }

    // Entries are {input sample, output sample}. The property range 1, 3 passed below excludes its
    // end, so the 2 input properties go to output properties 1 and 2.
    const omx_sample_mapping_t mapping[] = {{0, 2}, {1, 0}};
    ASSERT_EQ(output.move_samples_from(output.ptr, input.ptr, mapping, 2, 1, 3), 0);
    auto out = array_view(output);
    // One sample spans 2 x 5 = 10 values and one component 5, hence the factors in the indices
    // below.
    std::vector<double> expected(30, 0.0);
    // input row 1 -> output row 0, input row 0 -> output row 2
    expected[0 * 10 + 0 * 5 + 1] = 5;
    expected[0 * 10 + 0 * 5 + 2] = 6;
    expected[0 * 10 + 1 * 5 + 1] = 7;
    expected[0 * 10 + 1 * 5 + 2] = 8;
    expected[2 * 10 + 0 * 5 + 1] = 1;
    expected[2 * 10 + 0 * 5 + 2] = 2;
    expected[2 * 10 + 1 * 5 + 1] = 3;
    expected[2 * 10 + 1 * 5 + 2] = 4;
    EXPECT_EQ(all_values(out), expected);

    // mismatched property range, or a row outside of either array
    EXPECT_NE(output.move_samples_from(output.ptr, input.ptr, mapping, 2, 1, 4), 0);
    // The input only has samples 0 and 1, and in `beyond` below the output only has samples 0 to
    // 2.
    const omx_sample_mapping_t outside[] = {{2, 0}};
    EXPECT_NE(output.move_samples_from(output.ptr, input.ptr, outside, 1, 1, 3), 0);
    const omx_sample_mapping_t beyond[] = {{0, 3}};
    EXPECT_NE(output.move_samples_from(output.ptr, input.ptr, beyond, 1, 1, 3), 0);
    // None of the three refused calls has written anything to the output.
    EXPECT_EQ(all_values(out), expected);

    output.destroy(output.ptr);
    input.destroy(input.ptr);
}

// Such an array has a shape and no values: copying and swapping axes work, while data() returns an
// error status that array_view() turns into a fatal error.
TEST(TensorArrays, ShapeOnly) {
    auto array = make_shape_only_array({4, 2});
    EXPECT_EQ(shape_of(array), (std::vector<size_t>{4, 2}));
    double* data = nullptr;
    EXPECT_NE(array.data(array.ptr, &data), 0);
    expect_fatal([&]() { array_view(array); }, "failed to get the data of an array (status 1)");

    omx_array_t copy{};
    ASSERT_EQ(array.copy(array.ptr, &copy), 0);
    EXPECT_EQ(shape_of(copy), (std::vector<size_t>{4, 2}));
    // The copy of an array without data has no data either.
    EXPECT_NE(copy.data(copy.ptr, &data), 0);
    ASSERT_EQ(array.swap_axes(array.ptr, 0, 1), 0);
    EXPECT_EQ(shape_of(array), (std::vector<size_t>{2, 4}));

    // a block accepts it: only its labels are read
    auto block = Block(copy, Labels({"s"}, {0, 1, 2, 3}), {}, Labels({"p"}, {0, 1}));
    EXPECT_EQ(block.ref().samples().count(), 4u);
    // `copy` now belongs to the block, so only `array` is left to destroy.
    array.destroy(array.ptr);
}

TEST(TensorArrays, ForeignOriginIsFatal) {
    auto array = make_array({1, 1});
    // the name is longer than the first buffer tried for it
    static omx_data_origin_t foreign_origin = 0;
    ASSERT_EQ(omx_register_data_origin("tests::a_rather_long_foreign_array_origin", &foreign_origin), 0);
    // A plain struct copy that shares `ptr` with `array`, so only one of the two may be destroyed.
    omx_array_t other = array;
    // The callback is a plain function pointer and the lambda can't capture; it reaches
    // `foreign_origin` because that variable is static.
    other.origin = [](const void*, omx_data_origin_t* origin) -> omx_status_t {
        *origin = foreign_origin;
        return 0;
    };
    expect_fatal([&]() { array_view(other); }, "invalid array origin: tests::a_rather_long_foreign_array_origin");
    array.destroy(array.ptr);
}

TEST(TensorBlocks, LabelsValuesAndGradients) {
    auto block = xyz_block(2);
    auto ref = block.ref();
    EXPECT_EQ(ref.samples().names(), (std::vector<std::string>{"system", "atom"}));
    auto components = ref.components();
    ASSERT_EQ(components.size(), 1u);
    EXPECT_EQ(components[0].names(), (std::vector<std::string>{"xyz"}));
    EXPECT_EQ(ref.properties().count(), 2u);

    auto values = ref.values();
    EXPECT_EQ(values.shape(), (std::vector<size_t>{2, 3, 2}));
    values(1, 2, 1) = 3.5;
    // A second BlockRef made from the same raw block sees the value written through the first:
    // references share the block's data instead of copying it.
    EXPECT_EQ(BlockRef(ref.raw()).values()(1, 2, 1), 3.5);
    EXPECT_EQ(ref.array().ptr, BlockRef(ref.raw()).array().ptr);

    EXPECT_EQ(ref.gradient("positions"), std::nullopt);
    EXPECT_TRUE(ref.gradients_list().empty());

    auto gradient_samples = Labels({"sample", "system", "atom"}, {0, 0, 0, 1, 0, 1});
    auto xyz = Labels({"xyz"}, {0, 1, 2});
    auto n = Labels({"n"}, {0, 1});
    // The four axes are the 2 gradient samples, the two "xyz" components and the 2 properties,
    // which are the same "n" as in the block.
    block.add_gradient("positions", Block(make_array({2, 3, 3, 2}), gradient_samples, {xyz, xyz}, n));
    // `ref` was taken before the gradient was added and sees it all the same.
    EXPECT_EQ(ref.gradients_list(), (std::vector<std::string>{"positions"}));
    auto gradient = ref.gradient("positions");
    ASSERT_TRUE(gradient.has_value());
    EXPECT_EQ(gradient->samples().count(), 2u);
    EXPECT_EQ(gradient->values().shape(), (std::vector<size_t>{2, 3, 3, 2}));

    // the second gradient is refused, and released by the tensor library
    expect_ombrix(
        [&]() { block.add_gradient("positions", Block(make_array({2, 3, 3, 2}), gradient_samples, {xyz, xyz}, n)); },
        "ombrix error: gradient with respect to 'positions' already exists in this block (code 1)");
}

// The array has 3 rows but there are labels for only 2 samples. This message has no "(code 1)" at
// its end, unlike the one for the repeated gradient.
TEST(TensorBlocks, RefusedBlock) {
    expect_ombrix(
        []() { Block(make_array({3, 2}), Labels({"s"}, {0, 1}), {}, Labels({"p"}, {0, 1})); },
        "ombrix error: invalid block: the values array has shape [3, 2], but the labels require [2, 2]");
}

TEST(TensorMaps, KeysBlocksAndCopies) {
    auto keys = Labels({"center", "neighbor"}, {1, 1, 1, 6, 6, 1});
    std::vector<Block> blocks;
    for (int32_t i = 0; i < 3; i++) {
        // Block i has i + 1 samples, so the sample count tells which block was returned; block 2
        // has 3.
        blocks.push_back(xyz_block(i + 1));
    }
    auto tensor = TensorMap(keys, std::move(blocks));
    EXPECT_EQ(tensor.keys().count(), 3u);
    EXPECT_EQ(tensor.blocks_count(), 3u);
    EXPECT_EQ(tensor.block(2).samples().count(), 3u);
    // The selection may name only some of the key columns: center=1 matches keys 0 and 1. A value
    // that no key has gives an empty list, not an error.
    EXPECT_EQ(tensor.blocks_matching(Labels({"center"}, {1})), (std::vector<size_t>{0, 1}));
    EXPECT_EQ(tensor.blocks_matching(Labels({"neighbor"}, {8})), (std::vector<size_t>{}));
    expect_fatal([&]() { tensor.block(3); }, "index out of range: the len is 3 but the index is 3");

    tensor.block(0).values()(0, 0, 0) = 1.0;
    auto copy = TensorMap::copy_from(tensor.raw());
    // Changes the copy only, so the original below still reads 1.0.
    copy.block(0).values()(0, 0, 0) = 2.0;
    EXPECT_EQ(tensor.block(0).values()(0, 0, 0), 1.0);

    TensorMap moved = std::move(copy);
    EXPECT_EQ(copy.raw(), nullptr);
    // release() gives up the raw pointer and adopt() takes it over, so the tensor keeps a single
    // owner and the 2.0 written earlier is still there.
    auto* raw = moved.release();
    auto adopted = TensorMap::adopt(raw);
    EXPECT_EQ(adopted.block(0).values()(0, 0, 0), 2.0);

    expect_ombrix([]() { TensorMap::copy_from(nullptr); }, "ombrix error: got invalid NULL pointer for tensor");
}

TEST(TensorMaps, RefusedTensorMap) {
    std::vector<Block> blocks;
    blocks.push_back(xyz_block(1));
    // The keys (1) and (6) need two blocks and only one is given.
    expect_ombrix([&]() { TensorMap(Labels({"center"}, {1, 6}), std::move(blocks)); },
                  "ombrix error: invalid tensor map: expected 2 blocks (one per key entry), got 1");
}

TEST(TensorCheckOmbrix, StatusAndNull) {
    EXPECT_NO_THROW(check_ombrix(0));
    // The library refuses the null pointer and keeps the message of this failure, which both
    // checks below read. Another failing call in between would replace it.
    omx_labels_free(nullptr);
    expect_ombrix([]() { check_ombrix(OMX_INVALID_PARAMETER_ERROR); },
                  "ombrix error: got invalid NULL pointer for labels (code 1)");
    // Gives the same stored message, but with no status there is no code to append.
    expect_ombrix([]() { throw_ombrix_null(); }, "ombrix error: got invalid NULL pointer for labels");
}
