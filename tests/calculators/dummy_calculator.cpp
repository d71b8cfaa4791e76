/*
 * Checks a calculator with two properties per atom: its index plus a delta, and its coordinate sum
 * plus the sums of its neighbours within the cutoff. Small systems with results that can be worked
 * out by hand cover values, periodic images and gradients, while systems with a hand-made pair
 * list exercise the consistency checks on neighbours. Log messages are caught by a callback that
 * stores them in a list shared by the whole file, so the logging test clears it before each run.
 */
#include <gtest/gtest.h>

#include <utility>

#include "calculators/dummy_calculator.hpp"
#include "calculators/helpers.hpp"
#include "logging/log.hpp"

using namespace spheraxis;
using namespace spheraxis::testing;

namespace {

const std::string INCONSISTENT = "invalid parameter: system implementation returned inconsistent neighbors list:";

// Returns the base pointer that compute takes over, so each run needs a new call.
std::unique_ptr<CalculatorBase> dummy(double cutoff, int64_t delta, std::string name = "") {
    return std::make_unique<DummyCalculator>(cutoff, delta, std::move(name));
}

/// The values of sample (system, atom) of `block`: index column, then
/// position column
std::vector<double> row_of(const BlockRef& block, int32_t system, int32_t atom) {
    // The row is found by its label, so callers do not depend on the order of the samples. ASSERT
    // macros need a function returning void, hence the recorded failure followed by an empty row.
    auto row = block.samples().position({system, atom});
    if (!row) {
        ADD_FAILURE() << "missing sample";
        return {};
    }
    auto values = block.values();
    return {values(*row, 0), values(*row, 1)};
}

// The list is a static inside a function because record is a plain function and has no object in
// which to keep the messages.
std::vector<std::pair<int32_t, std::string>>& records() {
    static std::vector<std::pair<int32_t, std::string>> records;
    return records;
}

// The text is copied into a string, so the message pointer need not outlive the callback.
void record(int32_t level, const char* message) {
    records().emplace_back(level, message);
}

} // namespace

TEST(DummyCalculator, Values) {
    struct Case {
        const char* name;
        int64_t delta;
        std::vector<Vector3D> positions;
        int32_t atom;
        std::vector<double> expected;
    };
    // Atom 5 at (1, 2, 3) is about 3.74 from atom 0, its nearest neighbour, and so beyond the
    // cutoff of 2. Its row is then 3 + 5 = 8 and 1 + 2 + 3 = 6.
    auto far_apart = std::vector<Vector3D>{{0, 0, 0}, {10, 0, 0}, {20, 0, 0}, {30, 0, 0}, {40, 0, 0}, {1, 2, 3}};
    auto cases = std::vector<Case>{
        // delta + index; coordinate sum of an atom without neighbours
        {"positive delta", 3, far_apart, 5, {8.0, 6.0}},
        {"negative delta", -7, far_apart, 5, {-2.0, 6.0}},
        // each atom adds the other's sum
        {"pair, first atom", 0, {{0, 0, 0}, {1, 1, 1}}, 0, {0.0, 3.0}},
        {"pair, second atom", 0, {{0, 0, 0}, {1, 1, 1}}, 1, {1.0, 3.0}},
    };
    for (const auto& test: cases) {
        SCOPED_TRACE(test.name);
        // Every atom gets type 1, so there is a single key and all atoms share block 0.
        auto systems = systems_of(simple(std::vector<int32_t>(test.positions.size(), 1), test.positions));
        auto tensor = compute(dummy(2.0, test.delta), systems);
        expect_labels(tensor.keys(), {"center_type"}, {1});
        auto block = tensor.block(0);
        EXPECT_TRUE(block.components().empty());
        // The property labels mark the columns: (1, 0) is the index column and (0, 1) the
        // coordinate sum.
        expect_labels(block.properties(), {"index_delta", "x_y_z"}, {1, 0, 0, 1});
        EXPECT_EQ(row_of(block, 0, test.atom), test.expected);
    }
}

TEST(DummyCalculator, OwnImageCountsTwice) {
    // a cube of side 2 and cutoff 2.5: three images of the atom, each pair
    // adding the atom's own sum twice
    auto systems = systems_of(simple({1}, {{0.5, 0.25, 0.25}}, cubic(2.0)));
    auto tensor = compute(dummy(2.5, 0), systems);
    EXPECT_EQ(row_of(tensor.block(0), 0, 0), (std::vector<double>{0.0, 7.0}));
}

TEST(DummyCalculator, Gradients) {
    auto systems = systems_of(simple({1, 1}, {{0, 0, 0}, {1, 1, 1}}));
    auto tensor = compute(dummy(2.0, 0), systems, gradients({"positions"}));
    auto gradient = tensor.block(0).gradient("positions");
    ASSERT_TRUE(gradient);
    // Read in threes, these are four rows: each of the two samples depends on atom 0 and on atom
    // 1, itself included.
    expect_labels(gradient->samples(), {"sample", "system", "atom"}, {0, 0, 0, 0, 0, 1, 1, 0, 0, 1, 0, 1});
    // [row, xyz, property]: 0 for the index, 1 for the coordinate sum
    auto expected = std::vector<double>();
    for (int row = 0; row < 4; row++) {
        for (int d = 0; d < 3; d++) {
            expected.push_back(0.0);
            expected.push_back(1.0);
        }
    }
    EXPECT_EQ(values_of(gradient->values()), expected);
}

TEST(DummyCalculator, FiniteDifferences) {
    // All pairs are shorter than 1.7, well inside the cutoff of 2.5, so a small displacement takes
    // no pair across it, where the coordinate sum would jump.
    auto structures = std::vector<Structure>{
        {{1, 1, 8}, {{0.1, 0.2, 0.3}, {1.0, 0.5, -0.2}, {0.4, 1.1, 0.6}}},
        {{8, 8}, {{0.0, 0.0, 0.0}, {-0.7, 0.9, 1.2}}},
    };
    check_positions_gradient(compute_with([] { return dummy(2.5, 4); }), structures);
}

TEST(DummyCalculator, InconsistentNeighbors) {
    auto positions = std::vector<Vector3D>{{0, 0, 0}, {1.5, 0, 0}};
    // The correct pair, with a distance of 1.5, from which the faulty ones are derived by changing
    // one thing at a time.
    auto good = make_pair(positions, UnitCell(), 0, 1);

    struct Case {
        const char* name;
        Pair pair;
        UnitCell cell;
        // pairs_containing of this atom misses the pair (-1: none)
        int missing_from;
        std::string message;  // empty: consistent
    };
    // The distance follows the new vector, so only the comparison with the cell shift can fail,
    // not the one between vector and distance.
    auto with_vector = [&](Vector3D vector) {
        auto pair = good;
        pair.vector = vector;
        pair.distance = vector.norm();
        return pair;
    };
    auto with_distance = [&](double distance) {
        auto pair = good;
        pair.distance = distance;
        return pair;
    };
    // With a cubic cell of side 4 this shift calls for a vector of 1.5 + 4 = 5.5 along x, while
    // the pair still says 1.5.
    auto shifted = good;
    shifted.cell_shift = {1, 0, 0};

    auto cases = std::vector<Case>{
        {"consistent", good, UnitCell(), -1, ""},
        {"vector", with_vector({1.5, 0.1, 0}), UnitCell(), -1,
         INCONSISTENT + "pair.vector is Vector3D([1.5, 0.1, 0.0]), but the cell shift give Vector3D([1.5, 0.0, 0.0]) for atoms 0-1"},
        {"cell shift", shifted, UnitCell::from(cubic(4.0)), -1,
         INCONSISTENT + "pair.vector is Vector3D([1.5, 0.0, 0.0]), but the cell shift give Vector3D([5.5, 0.0, 0.0]) for atoms 0-1"},
        {"distance", with_distance(1.6), UnitCell(), -1,
         INCONSISTENT + "pair.vector norm is 1.5, but pair.distance is 1.6 for atoms 0-1"},
        {"first atom", good, UnitCell(), 0,
         INCONSISTENT + "pairs_containing(0) does not contains a pair for atoms 0-1"},
        {"second atom", good, UnitCell(), 1,
         INCONSISTENT + "pairs_containing(1) does not contains a pair for atoms 0-1"},
        // relative differences below 1e-6 pass
        {"close vector", with_vector({1.5 * (1 + 1e-7), 0, 0}), UnitCell(), -1, ""},
        {"close distance", with_distance(1.5 * (1 - 1e-7)), UnitCell(), -1, ""},
        {"far vector", with_vector({1.5 + 1.0 / 1024, 0, 0}), UnitCell(), -1,
         INCONSISTENT + "pair.vector is Vector3D([1.5009765625, 0.0, 0.0]), but the cell shift give Vector3D([1.5, 0.0, 0.0]) for atoms 0-1"},
    };

    for (const auto& test: cases) {
        SCOPED_TRACE(test.name);
        // The fake system takes its pairs as given, which allows a list that disagrees with the
        // positions.
        auto system = std::make_unique<FakeSystem>(std::vector<int32_t>{1, 1}, positions, test.cell, std::vector<Pair>{test.pair});
        if (test.missing_from >= 0) {
            // Only the list for this one atom is emptied; the pair stays in the full list, so the
            // two disagree.
            system->set_pairs_containing(static_cast<size_t>(test.missing_from), {});
        }
        auto systems = systems_of(std::move(system));
        if (test.message.empty()) {
            auto tensor = compute(dummy(2.0, 0), systems);
            // Atom 0 is at the origin, so its value is the coordinate sum of atom 1. It is exactly
            // 1.5 even for the slightly changed vector, as the sum uses positions and not the
            // pair.
            EXPECT_EQ(row_of(tensor.block(0), 0, 0)[1], 1.5);
        } else {
            expect_error([&] { compute(dummy(2.0, 0), systems); }, test.message);
        }
    }
}

TEST(DummyCalculator, Logging) {
    struct Case {
        std::string name;
        std::vector<std::pair<int32_t, std::string>> expected;
    };
    const auto target = std::string("spheraxis::calculators::dummy_calculator -- ");
    auto both = std::string("log-test-warn: and log-test-info: together");
    // A name with both markers gives one record, at level 3, the level of the info marker alone;
    // the warning is not logged as well.
    auto cases = std::vector<Case>{
        {both, {{3, target + both}}},
        {"log-test-warn: alone", {{2, target + "log-test-warn: alone"}}},
        {"log-test-info: alone", {{3, target + "log-test-info: alone"}}},
        {"nothing to log", {}},
    };

    logging::set_callback(&record);
    for (const auto& test: cases) {
        SCOPED_TRACE(test.name);
        records().clear();
        auto systems = systems_of(simple({1}, {{0, 0, 0}}));
        compute(dummy(2.0, 0, test.name), systems);
        EXPECT_EQ(records(), test.expected);
    }
    // Removes the callback so that later tests do not add to the list.
    logging::set_callback(nullptr);
}

TEST(DummyCalculator, Description) {
    // Cutoffs are written without needless decimals, 3.0 as 3, and an empty name leaves the text
    // ending in a space.
    EXPECT_EQ(DummyCalculator(3.0, 2, "abc").name(), "dummy test calculator with cutoff: 3 - delta: 2 - name: abc");
    EXPECT_EQ(DummyCalculator(0.25, -4, "").name(), "dummy test calculator with cutoff: 0.25 - delta: -4 - name: ");

    auto calculator = DummyCalculator(3.5, 0, "x");
    // Copied into a vector because std::span has no equality operator.
    EXPECT_EQ(std::vector<double>(calculator.cutoffs().begin(), calculator.cutoffs().end()), std::vector<double>{3.5});
    EXPECT_TRUE(calculator.supports_gradient("positions"));
    for (const char* name: {"cell", "strain", "position"}) {
        EXPECT_FALSE(calculator.supports_gradient(name)) << name;
    }
}

TEST(DummyCalculator, Failures) {
    auto systems = systems_of(simple({1, 1}, {{0, 0, 0}, {1, 0, 0}}));
    auto calculator = DummyCalculator(2.0, 0, "");

    expect_fatal([&] { calculator.samples(labels({"type"}, {1}), systems); },
                 "assertion failed: `(left == right)`\n  left: `[\"type\"]`,\n right: `[\"center_type\"]`");
    expect_fatal([&] { compute(dummy(0.0, 0), systems); }, "cutoff must be positive for AtomCenteredSamples");

    // samples of a predefined map may name any system or atom
    struct Case {
        std::vector<int32_t> sample;
        std::string message;
    };
    // The system is checked against the number of systems, 1, and the atom against the 2 atoms of
    // that system. A negative index becomes a huge unsigned one, -1 turning into SIZE_MAX, and so
    // fails the same check.
    auto cases = std::vector<Case>{
        {{1, 0}, "index out of range: the len is 1 but the index is 1"},
        {{0, 2}, "index out of range: the len is 2 but the index is 2"},
        {{-1, 0}, "index out of range: the len is 1 but the index is " + std::to_string(SIZE_MAX)},
    };
    for (const auto& test: cases) {
        auto blocks = std::vector<Block>();
        blocks.emplace_back(make_array({1, 2}), labels({"system", "atom"}, test.sample), std::vector<Labels>{},
                            labels({"index_delta", "x_y_z"}, {1, 0, 0, 1}));
        auto tensor = TensorMap(labels({"center_type"}, {1}), std::move(blocks));
        expect_fatal([&] { calculator.compute(systems, tensor); }, test.message);
    }
}
