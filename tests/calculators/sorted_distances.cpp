/*
 * Checks the calculator that gives each centre the ascending distances to its neighbours, cut or
 * padded with the cutoff to a fixed length. Small systems with distances known by hand go through
 * the shared compute helper, and single rows of the resulting blocks are compared with written-out
 * values. With separate neighbour types the keys gain a second column and centres without a
 * neighbour vanish, so the two settings are tested apart. The remaining tests call the
 * calculator's methods directly or feed it bad input, and tell recoverable errors from fatal ones.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "calculators/helpers.hpp"
#include "calculators/sorted_distances.hpp"

using namespace spheraxis;
using namespace spheraxis::testing;

namespace {

/// centre 0 of type 1 with neighbours at 2.5, 1.0, 3.0 and 1.5
std::unique_ptr<SimpleSystem> four_neighbors() {
    // The distances are out of order, and one neighbour sits at a negative coordinate, so neither
    // the atom order nor the bare coordinates would give the expected rows.
    return simple({1, 1, 1, 1, 1}, {{0, 0, 0}, {2.5, 0, 0}, {0, 1.0, 0}, {0, 0, 3.0}, {-1.5, 0, 0}});
}

/// centre 0 of type 1 with neighbours of type 1 at 1.0 and of type 8 at 2.0
/// and 2.5
std::unique_ptr<SimpleSystem> mixed_neighbors() {
    // The two type 8 atoms are about 3.2 apart, beyond the cutoff of 3.0 used with them, so they
    // are no neighbours of each other.
    return simple({1, 1, 8, 8}, {{0, 0, 0}, {1, 0, 0}, {0, 2, 0}, {0, 0, 2.5}});
}

/// The values of sample (system, atom) in `block`
std::vector<double> row_of(const BlockRef& block, int32_t system, int32_t atom) {
    auto samples = block.samples();
    auto row = samples.position({system, atom});
    if (!row) {
        // A non-fatal failure with an empty row, because gtest's fatal checks can not be used in a
        // function that returns a value.
        ADD_FAILURE() << "missing sample";
        return {};
    }
    auto values = block.values();
    auto width = values.shape()[1];
    // Rows are contiguous, so row r spans r * width to (r + 1) * width. With a width of 0 both
    // ends coincide and the row is empty, as the case without properties expects.
    return std::vector<double>(values.data() + *row * width, values.data() + (*row + 1) * width);
}

} // namespace

TEST(SortedDistances, Values) {
    struct Case {
        const char* name;
        double cutoff;
        size_t max_neighbors;
        std::vector<double> expected;
    };
    // In the third case the cutoff of 2.0 leaves out 2.5 and 3.0, and the last 2.0 is padding, not
    // a distance.
    auto cases = std::vector<Case>{
        // sorted, the fourth distance dropped
        {"more neighbours", 3.5, 3, {1.0, 1.5, 2.5}},
        // padded with the cutoff
        {"fewer neighbours", 3.5, 6, {1.0, 1.5, 2.5, 3.0, 3.5, 3.5}},
        {"within the cutoff only", 2.0, 3, {1.0, 1.5, 2.0}},
        {"no property", 3.5, 0, {}},
    };
    for (const auto& test: cases) {
        SCOPED_TRACE(test.name);
        auto systems = systems_of(four_neighbors());
        auto tensor = compute(std::make_unique<SortedDistances>(test.cutoff, test.max_neighbors, false), systems);
        expect_labels(tensor.keys(), {"center_type"}, {1});

        auto block = tensor.block(0);
        EXPECT_EQ(block.samples().names(), (std::vector<std::string>{"system", "atom"}));
        // The neighbours are of type 1 too, so all five atoms are centres of this block, even
        // though only atom 0 is compared.
        EXPECT_EQ(block.samples().count(), 5u);
        EXPECT_TRUE(block.components().empty());
        auto neighbors = std::vector<int32_t>();
        // The number of properties follows max_neighbors alone, not the number of neighbours
        // found.
        for (size_t i = 0; i < test.max_neighbors; i++) {
            neighbors.push_back(static_cast<int32_t>(i));
        }
        expect_labels(block.properties(), {"neighbor"}, neighbors);
        EXPECT_EQ(row_of(block, 0, 0), test.expected);
    }
}

TEST(SortedDistances, IsolatedCentre) {
    // a sample without neighbours, since neighbours are not filtered
    auto systems = systems_of(simple({1, 8}, {{0, 0, 0}, {10, 0, 0}}));
    auto tensor = compute(std::make_unique<SortedDistances>(2.0, 2, false), systems);
    expect_labels(tensor.keys(), {"center_type"}, {1, 8});
    // The atoms are 10 apart with a cutoff of 2.0, so both entries of the single row are padding.
    EXPECT_EQ(values_of(tensor.block(0).values()), (std::vector<double>{2.0, 2.0}));
    EXPECT_EQ(values_of(tensor.block(1).values()), (std::vector<double>{2.0, 2.0}));
}

TEST(SortedDistances, SeparateNeighborTypes) {
    auto systems = systems_of(mixed_neighbors(), simple({1}, {{0, 0, 0}}));
    auto tensor = compute(std::make_unique<SortedDistances>(3.0, 3, true), systems);

    // the isolated atom of the second system is in no block
    expect_labels(tensor.keys(), {"center_type", "neighbor_type"}, {1, 1, 1, 8, 8, 1});
    auto block_1_1 = block_for(tensor, {1, 1});
    // Atoms 0 and 1 are each other's only type 1 neighbour. A centre is not its own neighbour
    // here: the row starts at 1.0, not at 0.
    expect_labels(block_1_1.samples(), {"system", "atom"}, {0, 0, 0, 1});
    EXPECT_EQ(row_of(block_1_1, 0, 0), (std::vector<double>{1.0, 3.0, 3.0}));

    auto block_1_8 = block_for(tensor, {1, 8});
    EXPECT_EQ(row_of(block_1_8, 0, 0), (std::vector<double>{2.0, 2.5, 3.0}));
}

TEST(SortedDistances, PropertySelection) {
    auto systems = systems_of(four_neighbors());
    auto options = ComputeOptions();
    // Property 2 is the third shortest of the distances 1.0, 1.5, 2.5 and 3.0. Sorting must
    // therefore cover all neighbours before the selection applies.
    options.selected_properties.selection = EntrySelection::Subset{labels({"neighbor"}, {2})};
    auto tensor = compute(std::make_unique<SortedDistances>(3.5, 4, false), systems, options);

    auto block = tensor.block(0);
    expect_labels(block.properties(), {"neighbor"}, {2});
    EXPECT_EQ(row_of(block, 0, 0), std::vector<double>{2.5});
}

TEST(SortedDistances, NoGradients) {
    auto calculator = SortedDistances(3.0, 2, false);
    for (const char* parameter: {"positions", "cell", "strain"}) {
        EXPECT_FALSE(calculator.supports_gradient(parameter));
        auto systems = systems_of(four_neighbors());
        // Asked for through compute, an unsupported gradient is an ordinary error that names the
        // parameter.
        expect_error([&] { compute(std::make_unique<SortedDistances>(3.0, 2, false), systems, gradients({parameter})); },
                     std::string("invalid parameter: the sorted distances vector calculator does not support gradients with respect to ") + parameter);
    }

    auto systems = systems_of(four_neighbors());
    // Called directly, the gradient samples end in a fatal error instead, as there is nothing to
    // return for them.
    expect_fatal([&] { calculator.positions_gradient_samples(labels({"center_type"}, {1}), {}, systems); }, "not implemented");
}

TEST(SortedDistances, Description) {
    auto calculator = SortedDistances(4.0, 6, true);
    EXPECT_EQ(calculator.name(), "sorted distances vector");
    EXPECT_EQ(std::vector<double>(calculator.cutoffs().begin(), calculator.cutoffs().end()), std::vector<double>{4.0});
    // The property name stays the same with separate neighbour types; only the keys change.
    EXPECT_EQ(calculator.property_names(), std::vector<std::string>{"neighbor"});
}

TEST(SortedDistances, Failures) {
    auto systems = systems_of(mixed_neighbors());
    // key names must follow the separation setting
    expect_fatal([&] { SortedDistances(3.0, 2, true).samples(labels({"center_type"}, {1}), systems); },
                 "assertion failed: `(left == right)`\n  left: `[\"center_type\"]`,\n right: `[\"center_type\", \"neighbor_type\"]`");
    // The opposite mismatch: a surplus neighbor_type column is refused as strictly as a missing
    // one.
    expect_fatal([&] { SortedDistances(3.0, 2, false).samples(labels({"center_type", "neighbor_type"}, {1, 1}), systems); },
                 "assertion failed: `(left == right)`\n  left: `[\"center_type\", \"neighbor_type\"]`,\n right: `[\"center_type\"]`");

    // a cutoff that is not positive is refused by the samples, and with
    // separation already by the keys
    expect_fatal([&] { compute(std::make_unique<SortedDistances>(0.0, 2, false), systems); },
                 "cutoff must be positive for AtomCenteredSamples");
    // The message differs from the one above because building the keys comes before building the
    // samples.
    expect_fatal([&] { compute(std::make_unique<SortedDistances>(-1.0, 2, true), systems); },
                 "assertion failed: self.cutoff > 0.0 && self.cutoff.is_finite()");

    // NaN distances can not be sorted
    auto positions = std::vector<Vector3D>{{0, 0, 0}, {1, 0, 0}};
    // A regular pair is made first and only its distance is overwritten, so the NaN is the one
    // thing wrong with it. The fake system hands out this pair as given instead of computing
    // distances from the positions.
    auto pair = make_pair(positions, UnitCell(), 0, 1);
    pair.distance = std::nan("");
    auto nan_systems = systems_of(std::make_unique<FakeSystem>(std::vector<int32_t>{1, 1}, positions, UnitCell(), std::vector<Pair>{pair}));
    expect_fatal([&] { compute(std::make_unique<SortedDistances>(3.0, 2, false), nan_systems); },
                 "found a NaN distance between atoms 0 and 1");
}

// 2^40 neighbours are far above the largest 32-bit label value, 2147483647. The constructor
// accepts the number and properties must refuse it; reserving 32-bit entries first would ask for 4
// TiB.
TEST(SortedDistances, PropertiesMustFitInLabels) {
    // checked before any room is reserved for the entries
    SortedDistances calculator(3.0, size_t{1} << 40, false);
    auto keys = Labels({"center_type"}, {1});
    expect_fatal([&] { calculator.properties(keys); }, "assertion failed: value < i32::MAX as usize");
}
