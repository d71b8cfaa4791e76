// The arrays returned by a caller's system may be overwritten by the next
// operation on it. Every calculator must give the same results on such a
// system as on a `SimpleSystem` holding the same structure and pairs.

#include <gtest/gtest.h>

#include <functional>

#include "calculators/atomic_composition.hpp"
#include "calculators/dummy_calculator.hpp"
#include "calculators/helpers.hpp"
#include "calculators/neighbor_list.hpp"
#include "calculators/sorted_distances.hpp"

using namespace spheraxis;
using namespace spheraxis::testing;

namespace {

/// A `FakeSystem` with the structure and the pairs within `cutoff` of
/// `system`
std::unique_ptr<FakeSystem> reusing_copy(SimpleSystem& system, double cutoff) {
    // Has to come before the pairs are read below, as it is what finds them for this cutoff. It
    // changes the system passed in.
    system.compute_neighbors(cutoff);
    auto types = system.types();
    auto positions = system.positions();
    auto pairs = system.pairs();
    // Types, positions and pairs are copied into vectors of their own, so the new system does not
    // depend on the original's arrays.
    auto copy = std::make_unique<FakeSystem>(
        std::vector<int32_t>(types.begin(), types.end()),
        std::vector<Vector3D>(positions.begin(), positions.end()),
        system.cell(),
        std::vector<Pair>(pairs.begin(), pairs.end()));
    // The constructor above receives only the full list of pairs, so the list for each atom is
    // handed over separately, in the original's order.
    for (size_t atom = 0; atom < system.size(); atom++) {
        auto containing = system.pairs_containing(atom);
        copy->set_pairs_containing(atom, std::vector<Pair>(containing.begin(), containing.end()));
    }
    return copy;
}

// Flattens the entries row after row: (1, 2) and (3, 4) become 1, 2, 3, 4.
std::vector<int32_t> entries(const Labels& labels) {
    return std::vector<int32_t>(labels.values().begin(), labels.values().end());
}

// Compares doubles exactly, without tolerance: both runs are expected to do the same arithmetic in
// the same order. A calculator that visited the pairs in another order could fail here through
// rounding alone.
void expect_same_tensor(const TensorMap& actual, const TensorMap& expected) {
    EXPECT_EQ(entries(actual.keys()), entries(expected.keys()));
    // Fatal, because the loop indexes both tensors with the same block number. It leaves only this
    // helper, and the calling test goes on with its next case.
    ASSERT_EQ(actual.blocks_count(), expected.blocks_count());
    for (size_t i = 0; i < actual.blocks_count(); i++) {
        SCOPED_TRACE(i);
        auto a = actual.block(i);
        auto b = expected.block(i);
        EXPECT_EQ(entries(a.samples()), entries(b.samples()));
        EXPECT_EQ(entries(a.properties()), entries(b.properties()));
        EXPECT_EQ(values_of(a.values()), values_of(b.values()));

        auto gradient_a = a.gradient("positions");
        auto gradient_b = b.gradient("positions");
        // Both must have the gradient or both lack it, since the code below dereferences the two
        // after testing one.
        ASSERT_EQ(gradient_a.has_value(), gradient_b.has_value());
        if (gradient_a) {
            EXPECT_EQ(entries(gradient_a->samples()), entries(gradient_b->samples()));
            EXPECT_EQ(values_of(gradient_a->values()), values_of(gradient_b->values()));
        }
    }
}

} // namespace

TEST(ReusedSystemArrays, SameResults) {
    // `make` is a function and not a ready calculator because each case needs two: a fresh one per
    // run, so that nothing kept from the first run can influence the second. `cutoff` has to agree
    // with the one given to the calculator, as it decides which pairs the copied system holds.
    struct Case {
        const char* name;
        double cutoff;
        std::function<std::unique_ptr<CalculatorBase>()> make;
        bool positions_gradient;
    };
    auto cases = std::vector<Case>{
        {"atomic composition per atom", 3.0, [] { return std::make_unique<AtomicComposition>(false); }, true},
        {"atomic composition per system", 3.0, [] { return std::make_unique<AtomicComposition>(true); }, true},
        {"half neighbour list", 3.0, [] { return std::make_unique<NeighborList>(3.0, false, true); }, true},
        {"full neighbour list", 3.0, [] { return std::make_unique<NeighborList>(3.0, true, true); }, true},
        {"sorted distances", 3.0, [] { return std::make_unique<SortedDistances>(3.0, 5, false); }, false},
        {"sorted distances by type", 3.0, [] { return std::make_unique<SortedDistances>(3.0, 5, true); }, false},
        {"dummy", 3.0, [] { return std::make_unique<DummyCalculator>(3.0, 2, "x"); }, true},
    };

    auto cell = Matrix3({{{3.2, 0.0, 0.0}, {0.5, 3.0, 0.0}, {0.0, 0.3, 3.4}}});
    // Returns new systems with the same contents on each call: four atoms in a skewed cell, then
    // two atoms with no cell given. Having two systems also means that reading one is followed by
    // reading another.
    auto make_systems = [&] {
        return systems_of(
            simple({1, 8, 6, 1}, {{0.0, 0.0, 0.0}, {1.1, 0.2, 0.1}, {0.3, 1.4, 1.9}, {2.0, 2.2, 0.4}}, cell),
            simple({8, 1}, {{0.0, 0.0, 0.0}, {0.0, 0.9, 0.6}}));
    };

    for (const auto& test: cases) {
        SCOPED_TRACE(test.name);
        // For the sorted distances only the values are compared, with no gradient requested.
        auto options = test.positions_gradient ? gradients({"positions"}) : ComputeOptions();

        auto simple_systems = make_systems();
        auto expected = compute(test.make(), simple_systems, options);

        // A second set, so the pairs are found from systems that the reference run has not
        // touched.
        auto originals = make_systems();
        auto reusing = Systems();
        for (auto& system: originals) {
            // The helper needs the concrete type; the cast to a reference throws `std::bad_cast`
            // if a system is of another type. Copies are added in the original order, which keeps
            // the system indices in the samples equal on both sides.
            reusing.push_back(reusing_copy(dynamic_cast<SimpleSystem&>(*system), test.cutoff));
        }
        auto actual = compute(test.make(), reusing, options);
        expect_same_tensor(actual, expected);
    }
}
