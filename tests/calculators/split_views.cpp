// Splitting a prepared tensor map into per-system views
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "calculator/split.hpp"
#include "errors/error.hpp"
#include "tensor/tensor.hpp"
#include "support/errors.hpp"

using namespace spheraxis;
using spheraxis::testing::fatal_message;

namespace {

using Entries = std::vector<std::vector<int32_t>>;

// Copies the label rows into nested plain vectors, so that a whole set of labels can be compared
// with a literal in one EXPECT_EQ. Labels without rows give an empty vector.
Entries entries(const Labels& labels) {
    Entries result;
    for (size_t i = 0; i < labels.count(); i++) {
        auto row = labels.row(i);
        result.emplace_back(row.begin(), row.end());
    }
    return result;
}

/// One block with the given samples (system, atom), 2 properties, values
/// set to the row index, and a positions gradient with the given rows
TensorMap make_tensor(std::vector<int32_t> samples, std::vector<int32_t> gradient_samples) {
    // The flat list is cut into rows of two, so {0, 3, 0, 5, 2, 1} gives the samples (0, 3), (0,
    // 5) and (2, 1).
    Labels sample_labels({"system", "atom"}, samples);
    Labels properties({"n"}, {0, 1});
    Block block(make_array({sample_labels.count(), 2}), sample_labels, {}, properties);
    auto values = block.ref().values();
    for (size_t i = 0; i < sample_labels.count(); i++) {
        values(i, 0) = static_cast<double>(i);
        values(i, 1) = static_cast<double>(i);
    }

    // The first column is the row index of a sample in the values, not an atom: (2, 2, 4) belongs
    // to the third sample, (2, 1). The gradient values themselves are not set here.
    Labels gradient_labels({"sample", "system", "atom"}, gradient_samples);
    Block gradient(make_array({gradient_labels.count(), 3, 2}), gradient_labels, {Labels({"xyz"}, {0, 1, 2})}, properties);
    block.add_gradient("positions", std::move(gradient));

    std::vector<Block> blocks;
    blocks.push_back(std::move(block));
    return TensorMap(Labels({"center_type"}, {1}), std::move(blocks));
}

} // namespace

TEST(SplitBySystem, ViewsShareTheRowsOfEachSystem) {
    // System 0 has two samples, system 1 has none and system 2 has one, which gives a view of
    // several rows, an empty one and one that starts past the first row.
    auto tensor = make_tensor({0, 3, 0, 5, 2, 1}, {0, 0, 3, 1, 0, 5, 2, 2, 1, 2, 2, 4});
    auto full_values = tensor.block(0).values();
    {
        // The views live in an inner scope, so they are gone before the full map is read again at
        // the end.
        auto views = split_tensor_map_by_system(tensor, 3);
        ASSERT_EQ(views.size(), 3u);

        auto block0 = views[0].tensor().block(0);
        EXPECT_EQ(entries(block0.samples()), (Entries{{0, 3}, {0, 5}}));
        auto values0 = array_mut_for_system(block0.array());
        EXPECT_EQ(values0.shape(), (std::vector<size_t>{2, 2}));
        EXPECT_EQ(values0.data(), full_values.data());

        auto block1 = views[1].tensor().block(0);
        // A system without samples still gets a view at its own index, and its positions gradient
        // is present with zero rows.
        EXPECT_EQ(block1.samples().count(), 0u);
        EXPECT_EQ(array_mut_for_system(block1.array()).shape(), (std::vector<size_t>{0, 2}));
        auto gradient1 = block1.gradient("positions");
        ASSERT_TRUE(gradient1.has_value());
        EXPECT_EQ(gradient1->samples().count(), 0u);

        auto block2 = views[2].tensor().block(0);
        EXPECT_EQ(entries(block2.samples()), (Entries{{2, 1}}));
        auto values2 = array_mut_for_system(block2.array());
        // The sample of system 2 is row 2 of the full values. With 2 properties per row, its data
        // starts 2 * 2 = 4 doubles in.
        EXPECT_EQ(values2.data(), full_values.data() + 4);
        // the gradient rows of the third sample are renumbered to row 0
        auto gradient2 = block2.gradient("positions");
        ASSERT_TRUE(gradient2.has_value());
        EXPECT_EQ(entries(gradient2->samples()), (Entries{{0, 2, 1}, {0, 2, 4}}));
        auto gradient_values = array_mut_for_system(gradient2->array());
        EXPECT_EQ(gradient_values.shape(), (std::vector<size_t>{2, 3, 2}));

        // writing through a view writes into the full tensor map
        values2(0, 1) = 42.0;
        // Row 1 of this view is row 3 of the full gradient, because the two gradient rows of
        // system 0 come first.
        gradient_values(1, 2, 0) = -1.0;
    }
    EXPECT_EQ(full_values(2, 1), 42.0);
    auto full_gradient = array_view(tensor.block(0).gradient("positions")->array());
    EXPECT_EQ(full_gradient(3, 2, 0), -1.0);
}

TEST(SplitBySystem, Failures) {
    // The samples are (1, 0) then (0, 0), so the system index goes down from one row to the next.
    auto unordered = make_tensor({1, 0, 0, 0}, {});
    EXPECT_EQ(fatal_message([&]() { split_tensor_map_by_system(unordered, 2); }),
        "expected samples to be ordered by system, they are not");

    auto tensor = make_tensor({0, 0}, {0, 0, 0});
    auto views = split_tensor_map_by_system(tensor, 1);
    auto array = views[0].tensor().block(0).array();
    double* data = nullptr;
    // The generic data callback of a view fails instead of handing out a pointer;
    // array_mut_for_system is how the test above reaches the values.
    EXPECT_EQ(fatal_message([&]() { array.data(array.ptr, &data); }),
        "not implemented: invalid operation on UnsafeArrayViewMut");

    // the full map's own arrays are not views
    EXPECT_EQ(fatal_message([&]() { array_mut_for_system(tensor.block(0).array()); }), "invalid array type");
}
