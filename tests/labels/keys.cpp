/*
 * Checks the builders that derive sorted, distinct type keys from a list of systems. Each test
 * makes `FakeSystem` objects with hand-picked pairs, passes them to a builder as one `Systems`
 * list, and compares the resulting labels or the error raised. The fakes record their calls and
 * can be told to fail at one operation, which lets the tests also check the cutoffs requested and
 * the errors passed on. The fakes overwrite arrays they returned earlier, so a builder that keeps
 * a span across a later call on the same system yields wrong keys.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "labels/helpers.hpp"
#include "labels/keys.hpp"

using namespace spheraxis;
using namespace spheraxis::testing;

namespace {

using Builder = std::function<Labels(Systems&)>;

/// types [8, 1, 6]: atom 0 has the neighbours 1 and 2
std::unique_ptr<FakeSystem> oxygen_with_two_neighbors() {
    // Atoms 1 and 2 are not paired with each other, so each has atom 0 as its only neighbour. The
    // pair list decides this, not the distances: the fake ignores the cutoff when it returns
    // pairs.
    return FakeSystem::with_pairs({8, 1, 6}, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1}, {0, 2}});
}

/// types [1, 6, 8]: a pair (0, 1) and an isolated atom 2
std::unique_ptr<FakeSystem> pair_and_isolated_atom() {
    return FakeSystem::with_pairs({1, 6, 8}, {{0, 0, 0}, {1, 0, 0}, {5, 5, 5}}, {{0, 1}});
}

std::unique_ptr<FakeSystem> no_atoms() {
    return FakeSystem::with_pairs({}, {}, {});
}

/// One atom of type 3 paired with its own periodic image
std::unique_ptr<FakeSystem> atom_with_own_image() {
    // `with_pairs` builds its pairs with a default cell and no shift, so this system is put
    // together by hand. One shift along the first cell vector gives the pair the vector (2, 0, 0)
    // and distance 2, with atom 0 at both ends.
    auto positions = std::vector<Vector3D>{{0, 0, 0}};
    auto cell = UnitCell::from(Matrix3({{{2, 0, 0}, {0, 2, 0}, {0, 0, 2}}}));
    auto pair = make_pair(positions, cell, 0, 0, {1, 0, 0});
    return std::make_unique<FakeSystem>(std::vector<int32_t>{3}, positions, cell, std::vector<Pair>{pair});
}

// One row of the table: how to make the input, the builder to run, and the labels expected from
// it.
struct KeysCase {
    const char* name;
    // A function rather than a ready list, so that each case makes its own systems when it runs.
    std::function<Systems()> systems;
    Builder builder;
    std::vector<std::string> names;
    // Row-major, as many values per entry as there are names: with two names, {1, 6, 6, 1} stands
    // for the keys (1, 6) and (6, 1).
    std::vector<int32_t> values;
};

Builder center_types() { return [](Systems& s) { return CenterTypesKeys{}.keys(s); }; }
Builder all_pairs() { return [](Systems& s) { return AllTypesPairsKeys{}.keys(s); }; }
// The cutoff of 3.0 only has to be valid, as the fake's pairs do not depend on it. The flag is
// captured by value because the returned function outlives this call.
Builder single(bool self_pairs) {
    return [=](Systems& s) { return CenterSingleNeighborsTypesKeys{3.0, self_pairs}.keys(s); };
}
// Every two neighbour types of a centre are combined, a type with itself included, so one
// neighbour is enough for a key. For centre 8 with neighbours 1 and 6, sorted gives (1, 1), (1, 6)
// and (6, 6), and unsorted adds (6, 1). Self pairs add the centre's own type to its neighbours:
// centre 1 next to an 8 then has the types 1 and 8.
Builder two(bool self_pairs, bool sorted) {
    return [=](Systems& s) { return CenterTwoNeighborsTypesKeys{3.0, self_pairs, sorted}.keys(s); };
}

const std::vector<std::string> SINGLE = {"center_type", "neighbor_type"};
const std::vector<std::string> TWO = {"center_type", "neighbor_1_type", "neighbor_2_type"};

} // namespace

TEST(KeysBuilders, Cases) {
    auto none = [] { return Systems(); };
    auto empty = [] { return systems_of(no_atoms(), no_atoms()); };

    // Entries are expected in ascending order, compared column by column from the left, and
    // without duplicates. A pair counts in both directions: the single pair between types 1 and 6
    // gives both (1, 6) and (6, 1).
    auto cases = std::vector<KeysCase>{
        // no systems, or systems without atoms: the names and no entry
        {"no systems: center types", none, center_types(), {"center_type"}, {}},
        {"no systems: all pairs", none, all_pairs(), SINGLE, {}},
        {"no systems: single", none, single(true), SINGLE, {}},
        {"no systems: two", none, two(true, true), TWO, {}},
        {"empty systems: center types", empty, center_types(), {"center_type"}, {}},
        {"empty systems: single", empty, single(true), SINGLE, {}},
        {"empty systems: two", empty, two(true, false), TWO, {}},

        // negative types sort first
        {"center types", [] {
            // Type 1 occurs twice in the first system and type 8 in both systems, yet each gives
            // one key.
            return systems_of(
                FakeSystem::with_pairs({1, 1, 8}, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, {}),
                FakeSystem::with_pairs({8, -3}, {{0, 0, 0}, {0, 0, 0}}, {}));
         }, center_types(), {"center_type"}, {-3, 1, 8}},

        // types are paired within one system only
        {"all pairs: one type per system", [] {
            // Pairing types across the whole list would add (1, 8) and (8, 1).
            return systems_of(
                FakeSystem::with_pairs({1, 1}, {{0, 0, 0}, {0, 0, 0}}, {}),
                FakeSystem::with_pairs({8}, {{0, 0, 0}}, {}));
         }, all_pairs(), SINGLE, {1, 1, 8, 8}},
        {"all pairs: two types", [] { return systems_of(pair_and_isolated_atom()); },
         all_pairs(), SINGLE, {1, 1, 1, 6, 1, 8, 6, 1, 6, 6, 6, 8, 8, 1, 8, 6, 8, 8}},

        // an isolated atom gives a key only with self pairs
        {"single without self pairs", [] { return systems_of(pair_and_isolated_atom()); },
         single(false), SINGLE, {1, 6, 6, 1}},
        {"single with self pairs", [] { return systems_of(pair_and_isolated_atom()); },
         single(true), SINGLE, {1, 1, 1, 6, 6, 1, 6, 6, 8, 8}},

        // centre 8 with neighbours {1, 6}; atoms 1 and 6 each see only the 8
        {"two, sorted", [] { return systems_of(oxygen_with_two_neighbors()); },
         two(false, true), TWO, {1, 8, 8, 6, 8, 8, 8, 1, 1, 8, 1, 6, 8, 6, 6}},
        {"two, not sorted", [] { return systems_of(oxygen_with_two_neighbors()); },
         two(false, false), TWO, {1, 8, 8, 6, 8, 8, 8, 1, 1, 8, 1, 6, 8, 6, 1, 8, 6, 6}},
        {"two, sorted, self pairs", [] { return systems_of(oxygen_with_two_neighbors()); },
         two(true, true), TWO, {
            1, 1, 1, 1, 1, 8, 1, 8, 8,
            6, 6, 6, 6, 6, 8, 6, 8, 8,
            8, 1, 1, 8, 1, 6, 8, 1, 8, 8, 6, 6, 8, 6, 8, 8, 8, 8,
         }},
        {"two, not sorted, self pairs", [] { return systems_of(oxygen_with_two_neighbors()); },
         two(true, false), TWO, {
            1, 1, 1, 1, 1, 8, 1, 8, 1, 1, 8, 8,
            6, 6, 6, 6, 6, 8, 6, 8, 6, 6, 8, 8,
            8, 1, 1, 8, 1, 6, 8, 1, 8, 8, 6, 1, 8, 6, 6, 8, 6, 8, 8, 8, 1, 8, 8, 6, 8, 8, 8,
         }},

        // a pair with its own image makes the atom its own neighbour
        {"single, own image", [] { return systems_of(atom_with_own_image()); },
         single(false), SINGLE, {3, 3}},
        {"two, own image", [] { return systems_of(atom_with_own_image()); },
         two(false, true), TWO, {3, 3, 3}},
    };

    for (const auto& test: cases) {
        SCOPED_TRACE(test.name);
        auto systems = test.systems();
        expect_labels(test.builder(systems), test.names, test.values);
    }
}

TEST(KeysBuilders, NeighborsWithinTheCutoff) {
    auto systems = systems_of(pair_and_isolated_atom(), oxygen_with_two_neighbors());
    // The keys are dropped; only the cutoffs recorded by the fakes matter here.
    CenterSingleNeighborsTypesKeys{2.5, false}.keys(systems);
    CenterTwoNeighborsTypesKeys{4.5, false, true}.keys(systems);
    for (auto& system: systems) {
        // The exact list shows that each builder asks each system for neighbours once, with its
        // own cutoff. The cast is needed because the list holds its elements as `System`, which
        // does not have the recorded cutoffs.
        EXPECT_EQ(dynamic_cast<FakeSystem&>(*system).cutoffs, (std::vector<double>{2.5, 4.5}));
    }
}

TEST(KeysBuilders, InvalidCutoff) {
    const auto message = std::string("assertion failed: self.cutoff > 0.0 && self.cutoff.is_finite()");
    // Infinity passes the first half of the condition and is stopped by the finiteness check; NaN
    // fails the first half, as every ordered comparison with it is false.
    for (double cutoff: {0.0, -1.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
        SCOPED_TRACE(cutoff);
        auto systems = systems_of(pair_and_isolated_atom());
        expect_fatal([&] { CenterSingleNeighborsTypesKeys{cutoff, true}.keys(systems); }, message);
        expect_fatal([&] { CenterTwoNeighborsTypesKeys{cutoff, true, true}.keys(systems); }, message);
        // the cutoff is checked before any system is read
        EXPECT_TRUE(dynamic_cast<FakeSystem&>(*systems[0]).cutoffs.empty());
    }
}

TEST(KeysBuilders, SystemErrorsPassThrough) {
    // Each row names an operation that its builder must reach, since a builder that never calls it
    // would raise nothing and fail the test.
    auto builders = std::vector<std::pair<const char*, Builder>>{
        {"types", center_types()},
        {"types", all_pairs()},
        {"compute_neighbors", single(false)},
        {"pairs", single(false)},
        {"size", two(false, false)},
        {"pairs_containing", two(false, false)},
    };
    for (const auto& [operation, builder]: builders) {
        SCOPED_TRACE(operation);
        auto failing = oxygen_with_two_neighbors();
        failing->failing_operation = operation;
        // The failing system comes second, so the error has to surface after a system that works.
        auto systems = systems_of(oxygen_with_two_neighbors(), std::move(failing));
        try {
            builder(systems);
            ADD_FAILURE() << "expected an error";
        } catch (const Error& error) {
            // The same text as the original error shows that the builder adds no context and does
            // not turn it into another failure.
            EXPECT_EQ(error.display(), FakeSystem::failure().display());
        }
    }
}

TEST(KeysBuilders, PairAtomOutsideOfTypes) {
    // The pair is built with a valid index and changed afterwards, because `make_pair` looks up
    // the position of `second` and 5 would read past the two positions.
    auto bad = make_pair({{0, 0, 0}, {1, 0, 0}}, UnitCell(), 0, 1);
    bad.second = 5;
    auto systems = systems_of(std::make_unique<FakeSystem>(
        std::vector<int32_t>{1, 1}, std::vector<Vector3D>{{0, 0, 0}, {1, 0, 0}}, UnitCell(), std::vector<Pair>{bad}));
    expect_fatal([&] { CenterSingleNeighborsTypesKeys{3.0, false}.keys(systems); },
                 "index out of range: the len is 2 but the index is 5");
    // This builder meets the same index through `pairs_containing(0)`, which returns the pair
    // because its `first` is 0.
    expect_fatal([&] { CenterTwoNeighborsTypesKeys{3.0, false, false}.keys(systems); },
                 "index out of range: the len is 2 but the index is 5");
}

TEST(KeysBuilders, FirstFailingSystemInOrderIsReported) {
    // systems walked in parallel: of two failing systems, the error of the
    // one that comes first in the list is the one raised
    auto failing = [] {
        // Fails with the callback error, which can be told apart from the index failure of the
        // other system.
        auto system = oxygen_with_two_neighbors();
        system->failing_operation = "compute_neighbors";
        return system;
    };
    auto outside_of_types = [] {
        auto bad = make_pair({{0, 0, 0}, {1, 0, 0}}, UnitCell(), 0, 1);
        bad.second = 5;
        auto system = std::make_unique<FakeSystem>(
            std::vector<int32_t>{1, 1}, std::vector<Vector3D>{{0, 0, 0}, {1, 0, 0}}, UnitCell(), std::vector<Pair>{bad});
        // Gives the builder that reads `pairs_containing` the same bad pair as the one that reads
        // `pairs`.
        system->set_pairs_containing(0, {bad});
        return system;
    };
    for (const auto& builder: {single(false), two(false, false)}) {
        // Both orders are tried, since with one order alone a builder that prefers one kind of
        // error would pass.
        for (int first_fails: {0, 1}) {
            SCOPED_TRACE(first_fails);
            // The failing systems sit at positions 1 and 2 between two working ones, so the error
            // must be chosen by place in the list and not by which system fails first in time.
            auto systems = first_fails == 1
                ? systems_of(oxygen_with_two_neighbors(), failing(), outside_of_types(), oxygen_with_two_neighbors())
                : systems_of(oxygen_with_two_neighbors(), outside_of_types(), failing(), oxygen_with_two_neighbors());
            // The two failures are of different kinds, so each order needs its own check: an
            // `Error` with the callback's text, or a fatal failure with the index message.
            if (first_fails == 1) {
                try {
                    builder(systems);
                    ADD_FAILURE() << "expected an error";
                } catch (const Error& error) {
                    EXPECT_EQ(error.display(), FakeSystem::failure().display());
                }
            } else {
                expect_fatal([&] { builder(systems); }, "index out of range: the len is 2 but the index is 5");
            }
        }
    }
}
