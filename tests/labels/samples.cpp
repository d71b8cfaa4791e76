/*
 * Checks the rows that two sample builders, `AtomCenteredSamples` and `LongRangeSamplesPerAtom`,
 * produce for small hand-made systems. `samples` turns systems into (system, atom) rows with a
 * centre and a neighbour filter; `gradients_for` takes such rows and lists the centre and matching
 * neighbours of each as (sample, system, atom) rows. Expected values are compared as flat lists,
 * so the order of the rows counts as much as their content. The systems are fakes with explicit
 * pairs that record their calls, which lets a test check how often a system is read as well as
 * what comes out.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "labels/helpers.hpp"
#include "labels/samples.hpp"

using namespace spheraxis;
using namespace spheraxis::testing;

namespace {

using Filter = AtomicTypeFilter;

// Values are given flat, row after row: two numbers per row with these names, three with
// GRADIENT_NAMES. {0, 0, 1, 0} is thus atom 0 of system 0, then atom 0 of system 1.
const std::vector<std::string> SAMPLE_NAMES = {"system", "atom"};
const std::vector<std::string> GRADIENT_NAMES = {"sample", "system", "atom"};
const std::string ALL_OF_MATCHES = "internal error: can not call `matches` on a `AtomicTypeFilter::AllOf`";

/// types [1, 8, 1, 6]: the pair (0, 1); atoms 2 and 3 are isolated
std::unique_ptr<FakeSystem> small_system() {
    return FakeSystem::with_pairs({1, 8, 1, 6}, {{0, 0, 0}, {1, 0, 0}, {5, 0, 0}, {9, 0, 0}}, {{0, 1}});
}

/// eight atoms of type 1 but atom 7 of type 8; atom 5 has the neighbours 7
/// and 2, listed in this order
std::unique_ptr<FakeSystem> centre_five() {
    auto positions = std::vector<Vector3D>();
    for (int i = 0; i < 8; i++) {
        positions.emplace_back(i, 0, 0);
    }
    // Atom 5 is first in one pair and second in the other, so a builder must take the opposite end
    // of each pair. Atom 2 is at distance 3, beyond the 2.5 used below, and still counts as a
    // neighbour: the fake returns its pairs whatever the cutoff.
    return FakeSystem::with_pairs({1, 1, 1, 1, 1, 1, 1, 8}, positions, {{5, 7}, {2, 5}});
}

/// one atom of type 3 paired with its own periodic image
std::unique_ptr<FakeSystem> atom_with_own_image() {
    auto positions = std::vector<Vector3D>{{0, 0, 0}};
    auto cell = UnitCell::from(Matrix3({{{2, 0, 0}, {0, 2, 0}, {0, 0, 2}}}));
    // One cell vector of length 2 separates the two ends, so the distance is 2 although both ends
    // are atom 0.
    auto pair = make_pair(positions, cell, 0, 0, {0, 0, 1});
    return std::make_unique<FakeSystem>(std::vector<int32_t>{3}, positions, cell, std::vector<Pair>{pair});
}

} // namespace

TEST(AtomicTypeFilter, Matches) {
    struct Case {
        Filter filter;
        int32_t type;
        bool expected;
    };
    auto cases = std::vector<Case>{
        {Filter::Any{}, -4, true},
        {Filter::Single{6}, 6, true},
        {Filter::Single{6}, 8, false},
        {Filter::OneOf{{1, 8}}, 8, true},
        {Filter::OneOf{{1, 8}}, 6, false},
        {Filter::OneOf{{}}, 1, false},
    };
    for (const auto& test: cases) {
        SCOPED_TRACE(test.type);
        EXPECT_EQ(test.filter.matches(test.type), test.expected);
    }

    // `AllOf` is a condition on a whole set of neighbours, which a single type can not answer: the
    // call is fatal even for type 1, which is in the set.
    expect_fatal([] { Filter(Filter::AllOf{{1, 8}}).matches(1); }, ALL_OF_MATCHES);
}

TEST(AtomCenteredSamples, Samples) {
    struct Case {
        const char* name;
        Filter center;
        Filter neighbor;
        bool self_pairs;
        std::vector<int32_t> expected;
    };
    auto cases = std::vector<Case>{
        // with `Any` neighbours, isolated atoms are samples too
        {"any neighbour", Filter::Single{1}, Filter::Any{}, false, {0, 0, 0, 2, 1, 0, 1, 2}},
        {"any centre", Filter::Any{}, Filter::Any{}, false, {0, 0, 0, 1, 0, 2, 0, 3, 1, 0, 1, 1, 1, 2, 1, 3}},
        {"single neighbour", Filter::Single{1}, Filter::Single{8}, false, {0, 0, 1, 0}},
        // an isolated atom is its own neighbour only with self pairs
        {"self pairs", Filter::Single{1}, Filter::Single{1}, true, {0, 0, 0, 2, 1, 0, 1, 2}},
        {"no self pairs", Filter::Single{1}, Filter::Single{1}, false, {}},
        {"one of", Filter::Any{}, Filter::OneOf{{8, 6}}, false, {0, 0, 1, 0}},
        {"one of, self pairs", Filter::Any{}, Filter::OneOf{{8, 6}}, true, {0, 0, 0, 1, 0, 3, 1, 0, 1, 1, 1, 3}},
        // every type of the set among the neighbours (and the centre itself
        // with self pairs)
        {"all of, self pairs", Filter::Single{1}, Filter::AllOf{{1, 8}}, true, {0, 0, 1, 0}},
        {"all of", Filter::OneOf{{1, 8}}, Filter::AllOf{{1, 8}}, false, {}},
        {"all of, one type", Filter::OneOf{{1, 8}}, Filter::AllOf{{8}}, false, {0, 0, 1, 0}},
    };

    // Example for "all of, self pairs": atom 0 has type 1 and its neighbour type 8, which covers
    // {1, 8}; atom 2 is alone and covers 1 only. Without self pairs atom 0 sees just 8 and atom 1
    // just 1, so no row is left.
    for (const auto& test: cases) {
        SCOPED_TRACE(test.name);
        // Two equal systems: the second half of each expected list repeats the first with system
        // index 1.
        auto systems = systems_of(small_system(), small_system());
        auto builder = AtomCenteredSamples{test.center, test.neighbor, 2.5, test.self_pairs};
        expect_labels(builder.samples(systems), SAMPLE_NAMES, test.expected);
    }
}

TEST(AtomCenteredSamples, GradientsFor) {
    struct Case {
        const char* name;
        // A factory rather than a value: the braced list below copies its cases, and each case
        // gets fresh systems when it runs.
        std::function<Systems()> systems;
        Filter neighbor;
        bool self_pairs;
        std::vector<int32_t> samples;
        std::vector<int32_t> expected;
    };
    auto cases = std::vector<Case>{
        // atoms in ascending order, whatever the order of the pairs
        {"centre and neighbours", [] { return systems_of(centre_five()); }, Filter::Any{}, false,
         {0, 5}, {0, 0, 2, 0, 0, 5, 0, 0, 7}},
        {"matching neighbours only", [] { return systems_of(centre_five()); }, Filter::Single{8}, false,
         {0, 5}, {0, 0, 5, 0, 0, 7}},
        {"no matching neighbour", [] { return systems_of(centre_five()); }, Filter::Single{6}, false,
         {0, 5}, {}},
        {"no neighbour, self pairs", [] { return systems_of(small_system()); }, Filter::Single{1}, true,
         {0, 2}, {0, 0, 2}},
        {"no neighbour", [] { return systems_of(small_system()); }, Filter::Single{1}, false,
         {0, 2}, {}},
        {"self pairs, other type", [] { return systems_of(small_system()); }, Filter::Single{8}, true,
         {0, 0}, {0, 0, 0, 0, 0, 1}},
        // "sample" is the row in the given samples, in row order
        {"rows", [] { return systems_of(small_system(), centre_five()); }, Filter::Any{}, false,
         {1, 5, 0, 1, 0, 3}, {0, 1, 2, 0, 1, 5, 0, 1, 7, 1, 0, 0, 1, 0, 1}},
        {"own image", [] { return systems_of(atom_with_own_image()); }, Filter::Single{3}, false,
         {0, 0}, {0, 0, 0}},
    };

    // Example for "rows": sample 0 is atom 5 of system 1 and gives its atoms 2, 5 and 7; sample 1
    // is atom 1 of system 0 and gives atoms 0 and 1; sample 2 is the isolated atom 3 and gives
    // nothing. In "own image" the atom is centre and neighbour at once, yet has a single row.
    for (const auto& test: cases) {
        SCOPED_TRACE(test.name);
        auto systems = test.systems();
        // No atom has type -100. The centres come from the given samples, so the centre filter
        // must not remove any of them here.
        auto builder = AtomCenteredSamples{Filter::Single{-100}, test.neighbor, 2.5, test.self_pairs};
        auto samples = labels(SAMPLE_NAMES, test.samples);
        expect_labels(builder.gradients_for(systems, samples), GRADIENT_NAMES, test.expected);
    }
}

// The centre counts as its own neighbour through a real pair with its image, even with self pairs
// turned off.
TEST(AtomCenteredSamples, OwnImageIsANeighbor) {
    auto systems = systems_of(atom_with_own_image());
    auto builder = AtomCenteredSamples{Filter::Single{3}, Filter::Single{3}, 2.5, false};
    expect_labels(builder.samples(systems), SAMPLE_NAMES, {0, 0});
}

TEST(SamplesBuilders, SystemsReadOncePerWalkOfSamples) {
    // rows of system 0, then 1, then 0 again: each system is searched and
    // read once. Reading a system once per row, or once per run of rows of
    // one system, would cost samples x atoms for large systems when the rows
    // alternate between systems.
    auto rows = labels(SAMPLE_NAMES, {0, 0, 0, 1, 0, 2, 1, 0, 1, 1, 0, 3});
    // The cast by reference throws if a system is not a `FakeSystem`, so a wrong type can not go
    // unnoticed.
    auto fake = [](Systems& systems, size_t i) -> FakeSystem& { return dynamic_cast<FakeSystem&>(*systems[i]); };

    auto systems = systems_of(small_system(), small_system());
    auto builder = AtomCenteredSamples{Filter::Any{}, Filter::Any{}, 2.5, false};
    // The rows are not checked here; the call matters for the reads it adds to the counters below.
    builder.samples(systems);
    // atoms 2 and 3 are isolated: no rows for the samples 2 and 5
    expect_labels(builder.gradients_for(systems, rows), GRADIENT_NAMES,
                  {0, 0, 0, 0, 0, 1, 1, 0, 0, 1, 0, 1, 3, 1, 0, 3, 1, 1, 4, 1, 0, 4, 1, 1});
    // once for the samples, then once for the gradients
    EXPECT_EQ(fake(systems, 0).cutoffs, (std::vector<double>{2.5, 2.5}));
    EXPECT_EQ(fake(systems, 1).cutoffs, (std::vector<double>{2.5, 2.5}));
    EXPECT_EQ(fake(systems, 0).calls["types"], 2u);
    EXPECT_EQ(fake(systems, 1).calls["types"], 2u);

    auto long_range = systems_of(small_system(), small_system());
    // Without a neighbour search, the reads of the types show whether each system was walked once,
    // despite the return to system 0 in the last row.
    LongRangeSamplesPerAtom{Filter::Any{}, Filter::Single{8}, true}.gradients_for(long_range, rows);
    EXPECT_EQ(fake(long_range, 0).calls["types"], 1u);
    EXPECT_EQ(fake(long_range, 1).calls["types"], 1u);
}

TEST(AtomCenteredSamples, NoSystems) {
    auto systems = Systems();
    auto builder = AtomCenteredSamples{Filter::Any{}, Filter::Any{}, 2.5, false};
    expect_labels(builder.samples(systems), SAMPLE_NAMES, {});
    // The empty samples still carry the right names, which `gradients_for` checks.
    expect_labels(builder.gradients_for(systems, Labels::empty(SAMPLE_NAMES)), GRADIENT_NAMES, {});
}

TEST(AtomCenteredSamples, Failures) {
    const auto bad_cutoff = std::string("cutoff must be positive for AtomCenteredSamples");
    // NaN needs its own case because every ordered comparison with it is false: a test such as
    // `cutoff <= 0` would let it through. Infinity is refused with the same message.
    for (double cutoff: {0.0, -2.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
        SCOPED_TRACE(cutoff);
        auto systems = systems_of(small_system());
        auto builder = AtomCenteredSamples{Filter::Any{}, Filter::Any{}, cutoff, false};
        expect_fatal([&] { builder.samples(systems); }, bad_cutoff);
        // The row itself is valid, so the cutoff is the one reason to fail.
        expect_fatal([&] { builder.gradients_for(systems, labels(SAMPLE_NAMES, {0, 0})); }, bad_cutoff);
    }

    struct Case {
        const char* name;
        Labels samples;
        std::string message;
    };
    auto cases = std::vector<Case>{
        {"names", labels({"system", "center"}, {0, 0}),
         "assertion failed: `(left == right)`\n  left: `[\"system\", \"center\"]`,\n right: `[\"system\", \"atom\"]`"},
        {"system index", labels(SAMPLE_NAMES, {0, 0, 3, 0}), "index out of range: the len is 1 but the index is 3"},
        {"atom index", labels(SAMPLE_NAMES, {0, 4}), "index out of range: the len is 4 but the index is 4"},
        {"negative atom index", labels(SAMPLE_NAMES, {0, -1}),
         "index out of range: the len is 4 but the index is " + std::to_string(SIZE_MAX)},
    };
    // In "system index" the first row is valid and the second is not, so each row has to be
    // checked. The atom index 4 is one past the last atom, and -1 becomes SIZE_MAX when converted
    // to an unsigned index.
    for (const auto& test: cases) {
        SCOPED_TRACE(test.name);
        auto systems = systems_of(small_system());
        auto builder = AtomCenteredSamples{Filter::Any{}, Filter::Any{}, 2.5, false};
        expect_fatal([&] { builder.gradients_for(systems, test.samples); }, test.message);
    }

    // `AllOf` is only understood by `samples`
    auto systems = systems_of(small_system());
    // A set of one type is refused as well, although it could be answered like `Single`.
    auto builder = AtomCenteredSamples{Filter::Any{}, Filter::AllOf{{1}}, 2.5, false};
    expect_fatal([&] { builder.gradients_for(systems, labels(SAMPLE_NAMES, {0, 0})); }, ALL_OF_MATCHES);
}

TEST(AtomCenteredSamples, SystemErrorsPassThrough) {
    for (const char* operation: {"compute_neighbors", "types", "pairs_containing"}) {
        SCOPED_TRACE(operation);
        auto failing = small_system();
        failing->failing_operation = operation;
        // The failing system comes second, so the error is raised after a valid system has been
        // handled. `failing_operation` has to be set before the move.
        auto systems = systems_of(small_system(), std::move(failing));
        // With an `Any` neighbour filter the samples would not depend on the pairs; `Single` makes
        // the builder look at them, so that a failure of `pairs_containing` is met.
        auto builder = AtomCenteredSamples{Filter::Single{1}, Filter::Single{8}, 2.5, false};
        EXPECT_THROW(builder.samples(systems), Error);
        // The row names system 1, the failing one, so that `gradients_for` has to read it.
        EXPECT_THROW(builder.gradients_for(systems, labels(SAMPLE_NAMES, {1, 0})), Error);
    }
}

TEST(LongRangeSamplesPerAtom, SamplesAndGradients) {
    // the second system has no atom of type 8, the third no atom at all
    auto systems = systems_of(
        FakeSystem::with_pairs({1, 8, 1, 8}, {{0, 0, 0}, {10, 0, 0}, {20, 0, 0}, {30, 0, 0}}, {}),
        FakeSystem::with_pairs({1, 1}, {{0, 0, 0}, {1, 0, 0}}, {}),
        FakeSystem::with_pairs({}, {}, {}));

    // The pair lists are empty and the atoms 10 apart, yet atoms 0 and 2 are samples: one matching
    // atom anywhere in the same system is enough. System 1 has centres of type 1 but nothing of
    // type 8, so it gives no row.
    auto builder = LongRangeSamplesPerAtom{Filter::Single{1}, Filter::Single{8}, true};
    auto samples = builder.samples(systems);
    expect_labels(samples, SAMPLE_NAMES, {0, 0, 0, 2});
    // the centre and every atom of type 8, in atom order
    expect_labels(builder.gradients_for(systems, samples), GRADIENT_NAMES, {0, 0, 0, 0, 0, 1, 0, 0, 3, 1, 0, 1, 1, 0, 2, 1, 0, 3});

    auto any = LongRangeSamplesPerAtom{Filter::Single{1}, Filter::Any{}, true};
    expect_labels(any.samples(systems), SAMPLE_NAMES, {0, 0, 0, 2, 1, 0, 1, 1});
    // Neighbours stay within the system of the sample: atom 1 of system 1 gives the two atoms of
    // that system and none of system 0.
    expect_labels(any.gradients_for(systems, labels(SAMPLE_NAMES, {1, 1})), GRADIENT_NAMES, {0, 1, 0, 0, 1, 1});

    // no neighbour search at all
    EXPECT_TRUE(dynamic_cast<FakeSystem&>(*systems[0]).cutoffs.empty());

    auto empty = Systems();
    expect_labels(builder.samples(empty), SAMPLE_NAMES, {});
}

TEST(LongRangeSamplesPerAtom, Failures) {
    auto systems = systems_of(FakeSystem::with_pairs({1, 8}, {{0, 0, 0}, {1, 0, 0}}, {}));
    auto samples = labels(SAMPLE_NAMES, {0, 0});

    expect_fatal([&] { LongRangeSamplesPerAtom{Filter::Any{}, Filter::Any{}, false}.samples(systems); },
                 "self.self_pairs = false is not implemented");

    // Self pairs are on here, so the error comes from the filter and not from the check above.
    auto all_of = LongRangeSamplesPerAtom{Filter::Any{}, Filter::AllOf{{1, 8}}, true};
    expect_fatal([&] { all_of.samples(systems); }, ALL_OF_MATCHES);
    expect_fatal([&] { all_of.gradients_for(systems, samples); }, ALL_OF_MATCHES);

    auto builder = LongRangeSamplesPerAtom{Filter::Any{}, Filter::Any{}, true};
    // The same names in another order are refused: the columns are identified by position.
    expect_fatal([&] { builder.gradients_for(systems, labels({"atom", "system"}, {0, 0})); },
                 "assertion failed: `(left == right)`\n  left: `[\"atom\", \"system\"]`,\n right: `[\"system\", \"atom\"]`");
    expect_fatal([&] { builder.gradients_for(systems, labels(SAMPLE_NAMES, {2, 0})); },
                 "index out of range: the len is 1 but the index is 2");
}
