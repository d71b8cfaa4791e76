/*
 * Checks a calculator that counts the atoms of each type, either once per system or with one row
 * per atom. Most numeric checks go through the shared compute helper, which takes ownership of a
 * new calculator, and then compare keys, samples and values block by block. The index check
 * instead hands the calculator a map built by hand, so the labels reach it exactly as written.
 */
#include <gtest/gtest.h>

#include "calculators/atomic_composition.hpp"
#include "calculators/helpers.hpp"

using namespace spheraxis;
using namespace spheraxis::testing;

namespace {

/// types [1, 1, 8] and [8]
Systems two_systems() {
    // System 1 has no atom of type 1, which is what makes the count of 0 for that key appear in
    // the tests below.
    return systems_of(
        simple({1, 1, 8}, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}),
        simple({8}, {{0, 0, 0}}));
}

} // namespace

TEST(AtomicComposition, Values) {
    // Samples are flat, row after row: with the two names system and atom, {0, 2, 1, 0} means atom
    // 2 of system 0 and atom 0 of system 1.
    struct Case {
        bool per_system;
        std::vector<std::string> sample_names;
        std::vector<int32_t> samples_1;
        std::vector<double> values_1;
        std::vector<int32_t> samples_8;
        std::vector<double> values_8;
    };
    auto cases = std::vector<Case>{
        // every system is a sample of every key, even without that type
        {true, {"system"}, {0, 1}, {2, 0}, {0, 1}, {1, 1}},
        {false, {"system", "atom"}, {0, 0, 0, 1}, {1, 1}, {0, 2, 1, 0}, {1, 1}},
    };

    for (const auto& test: cases) {
        SCOPED_TRACE(test.per_system);
        auto systems = two_systems();
        auto tensor = compute(std::make_unique<AtomicComposition>(test.per_system), systems);

        expect_labels(tensor.keys(), {"center_type"}, {1, 8});

        // Blocks follow the order of the keys checked above, so block 0 holds type 1 and block 1
        // holds type 8.
        auto block_1 = tensor.block(0);
        expect_labels(block_1.samples(), test.sample_names, test.samples_1);
        EXPECT_TRUE(block_1.components().empty());
        expect_labels(block_1.properties(), {"count"}, {0});
        EXPECT_EQ(values_of(block_1.values()), test.values_1);

        auto block_8 = tensor.block(1);
        expect_labels(block_8.samples(), test.sample_names, test.samples_8);
        EXPECT_EQ(values_of(block_8.values()), test.values_8);
    }
}

TEST(AtomicComposition, Gradients) {
    auto systems = two_systems();
    auto tensor = compute(std::make_unique<AtomicComposition>(true), systems,
                          gradients({"positions", "cell", "strain"}));

    // Moving an atom does not change a count, so the positions gradient exists but has no samples
    // at all.
    for (size_t block_i = 0; block_i < tensor.blocks_count(); block_i++) {
        auto block = tensor.block(block_i);
        auto positions = block.gradient("positions");
        ASSERT_TRUE(positions);
        expect_labels(positions->samples(), {"sample", "system", "atom"}, {});

        // one row of zeros per sample
        for (const char* parameter: {"cell", "strain"}) {
            SCOPED_TRACE(parameter);
            auto gradient = block.gradient(parameter);
            ASSERT_TRUE(gradient);
            expect_labels(gradient->samples(), {"sample"}, {0, 1});
            // Two samples, a 3 x 3 matrix for each, and the single count property.
            EXPECT_EQ(values_of(gradient->values()), std::vector<double>(2 * 3 * 3, 0.0));
        }
    }
}

TEST(AtomicComposition, SupportedGradients) {
    auto calculator = AtomicComposition(false);
    for (const char* name: {"positions", "cell", "strain"}) {
        EXPECT_TRUE(calculator.supports_gradient(name)) << name;
    }
    // The name must match exactly: case, a plural, an empty name or a trailing space are all
    // refused.
    for (const char* name: {"Positions", "CELL", "strains", "", "positions "}) {
        EXPECT_FALSE(calculator.supports_gradient(name)) << name;
    }
}

TEST(AtomicComposition, SampleSelection) {
    // only the rows left by the selection are computed
    auto systems = two_systems();
    auto options = ComputeOptions();
    // System 1 alone is kept, so the type 1 block still has a row, holding 0.
    options.selected_samples.selection = EntrySelection::Subset{labels({"system"}, {1})};
    auto tensor = compute(std::make_unique<AtomicComposition>(true), systems, options);

    expect_labels(tensor.block(0).samples(), {"system"}, {1});
    EXPECT_EQ(values_of(tensor.block(0).values()), std::vector<double>{0});
    expect_labels(tensor.block(1).samples(), {"system"}, {1});
    EXPECT_EQ(values_of(tensor.block(1).values()), std::vector<double>{1});
}

TEST(AtomicComposition, Description) {
    auto calculator = AtomicComposition(true);
    EXPECT_EQ(calculator.name(), "atom-centered composition features");
    EXPECT_TRUE(calculator.cutoffs().empty());
    EXPECT_EQ(calculator.sample_names(), (std::vector<std::string>{"system"}));
    EXPECT_EQ(AtomicComposition(false).sample_names(), (std::vector<std::string>{"system", "atom"}));
}

TEST(AtomicComposition, InvalidSystemIndex) {
    // a predefined sample may name any system
    auto systems = two_systems();
    auto calculator = AtomicComposition(true);
    auto keys = labels({"center_type"}, {1});
    auto blocks = std::vector<Block>();
    // With two systems the valid indexes are 0 and 1, so 2 is the first one out of range.
    blocks.emplace_back(make_array({1, 1}), labels({"system"}, {2}), std::vector<Labels>{}, labels({"count"}, {0}));
    auto tensor = TensorMap(keys, std::move(blocks));
    expect_fatal([&] { calculator.compute(systems, tensor); }, "index out of range: the len is 2 but the index is 2");
}
