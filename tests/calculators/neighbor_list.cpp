/*
 * Checks the pairs that NeighborList reports, as a half list with one row per pair and as a full
 * list with one row per direction. A typical test builds systems with systems_of, makes a
 * calculator with half or full, runs it through compute, then compares keys, samples, values and
 * gradient rows with numbers worked out by hand. Bad input goes through expect_fatal for broken
 * assertions and through expect_error for errors handed back to the caller. The tests share only
 * the constant label names below and build their own systems, so they do not depend on the order
 * they run in.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "calculators/helpers.hpp"
#include "calculators/neighbor_list.hpp"

using namespace spheraxis;
using namespace spheraxis::testing;

namespace {

const std::vector<std::string> KEY_NAMES = {"first_atom_type", "second_atom_type"};
// Some tests read these columns by position: 1 and 2 are the atoms and 3 to 5 the cell shifts, so
// the order matters as much as the names.
const std::vector<std::string> PAIR_NAMES = {
    "system", "first_atom", "second_atom", "cell_shift_a", "cell_shift_b", "cell_shift_c",
};
// "sample" is the row number in the block's own samples, not an atom: {1, 0, 0} is the derivative
// of sample 1 with respect to atom 0 of system 0.
const std::vector<std::string> GRADIENT_NAMES = {"sample", "system", "atom"};

// The second constructor argument chooses the list: false gives the half list here, true the full
// list in the function below.
std::unique_ptr<CalculatorBase> half(double cutoff, bool self_pairs = false) {
    return std::make_unique<NeighborList>(cutoff, false, self_pairs);
}

std::unique_ptr<CalculatorBase> full(double cutoff, bool self_pairs = false) {
    return std::make_unique<NeighborList>(cutoff, true, self_pairs);
}

} // namespace

TEST(NeighborList, OrderOfAtomsByType) {
    // atom 0 of type 8, atom 1 of type 1 at 1.5 along +x
    struct Case {
        const char* name;
        bool full;
        // Flattened, two types per key: {1, 8, 8, 1} stands for the two keys (1, 8) and (8, 1).
        std::vector<int32_t> keys;
        // samples and values of each key, in key order
        std::vector<std::vector<int32_t>> samples;
        std::vector<std::vector<double>> values;
    };
    auto cases = std::vector<Case>{
        // the atom of the smaller type comes first: the vector is reversed
        {"half", false, {1, 8}, {{0, 1, 0, 0, 0, 0}}, {{-1.5, 0, 0}}},
        {"full", true, {1, 8, 8, 1}, {{0, 1, 0, 0, 0, 0}, {0, 0, 1, 0, 0, 0}}, {{-1.5, 0, 0}, {1.5, 0, 0}}},
    };
    for (const auto& test: cases) {
        SCOPED_TRACE(test.name);
        auto systems = systems_of(simple({8, 1}, {{0, 0, 0}, {1.5, 0, 0}}));
        auto tensor = compute(test.full ? full(3.0) : half(3.0), systems, gradients({"positions"}));

        expect_labels(tensor.keys(), KEY_NAMES, test.keys);
        // The same index walks the blocks and the expected samples and values, so the cases must
        // list these in the order of their keys.
        for (size_t i = 0; i < tensor.blocks_count(); i++) {
            auto block = tensor.block(i);
            expect_labels(block.samples(), PAIR_NAMES, test.samples[i]);
            auto components = block.components();
            ASSERT_EQ(components.size(), 1u);
            expect_labels(components[0], {"pair_xyz"}, {0, 1, 2});
            expect_labels(block.properties(), {"distance"}, {1});
            EXPECT_EQ(values_of(block.values()), test.values[i]);

            // rows of the first then the second atom of the sample: -1 and
            // +1 on the diagonal
            auto gradient = block.gradient("positions");
            ASSERT_TRUE(gradient);
            auto first = test.samples[i][1];
            auto second = test.samples[i][2];
            // The rows follow the sample, not the atom numbers: for the sample with atoms 1 and 0,
            // the row of atom 1 comes before that of atom 0.
            expect_labels(gradient->samples(), GRADIENT_NAMES, {0, 0, first, 0, 0, second});
            // The value is the position of the second atom minus that of the first. Each gradient
            // row is therefore a 3 by 3 identity matrix, negative for the first atom, and the same
            // 18 numbers hold for each block whichever atom comes first.
            EXPECT_EQ(values_of(gradient->values()), (std::vector<double>{
                -1, 0, 0, 0, -1, 0, 0, 0, -1,
                1, 0, 0, 0, 1, 0, 0, 0, 1,
            }));
        }
    }
}

TEST(NeighborList, SameTypes) {
    // full list: both directions, opposite values
    auto systems = systems_of(simple({6, 6}, {{0, 0, 0}, {0.5, 1.0, -1.0}}));
    // The distance is sqrt(0.25 + 1 + 1) = 1.5, below the cutoff of 2. With equal types both
    // directions share the key (6, 6), so the full list puts two rows in one block instead of
    // making two blocks.
    auto tensor = compute(full(2.0), systems);
    expect_labels(tensor.keys(), KEY_NAMES, {6, 6});
    expect_labels(tensor.block(0).samples(), PAIR_NAMES, {0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0});
    EXPECT_EQ(values_of(tensor.block(0).values()), (std::vector<double>{0.5, 1.0, -1.0, -0.5, -1.0, 1.0}));

    // half list: in the system's order
    auto half_tensor = compute(half(2.0), systems);
    expect_labels(half_tensor.block(0).samples(), PAIR_NAMES, {0, 0, 1, 0, 0, 0});
    EXPECT_EQ(values_of(half_tensor.block(0).values()), (std::vector<double>{0.5, 1.0, -1.0}));
}

TEST(NeighborList, NoPairs) {
    // The only two atoms that share a system are 5 apart, beyond the cutoff of 3. Keys come from
    // the pairs found, so types that are present but unpaired give no key at all.
    auto systems = systems_of(simple({1, 8}, {{0, 0, 0}, {5, 0, 0}}), simple({1}, {{0, 0, 0}}));
    for (bool full_list: {false, true}) {
        SCOPED_TRACE(full_list);
        auto tensor = compute(full_list ? full(3.0) : half(3.0), systems);
        expect_labels(tensor.keys(), KEY_NAMES, {});
        EXPECT_EQ(tensor.blocks_count(), 0u);
    }
}

TEST(NeighborList, SelfPairs) {
    // the self pairs of each system come after its pairs, with zero values
    // and no gradient row
    auto systems = systems_of(
        simple({1, 1, 8}, {{0, 0, 0}, {1, 0, 0}, {10, 0, 0}}),
        simple({1}, {{0, 0, 0}}));
    for (bool full_list: {false, true}) {
        SCOPED_TRACE(full_list);
        auto tensor = compute(full_list ? full(3.0, true) : half(3.0, true), systems, gradients({"positions"}));
        // Atom 2 is 10 and 9 away from the other two, so there is no (1, 8) key; (8, 8) exists
        // only because that atom is paired with itself.
        expect_labels(tensor.keys(), KEY_NAMES, {1, 1, 8, 8});

        auto block_1 = tensor.block(0);
        auto pairs = full_list
            ? std::vector<int32_t>{0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0}
            : std::vector<int32_t>{0, 0, 1, 0, 0, 0};
        auto values = full_list
            ? std::vector<double>{1, 0, 0, -1, 0, 0}
            : std::vector<double>{1, 0, 0};
        // Only samples 0 and 1, the real pairs, are named here. In the full list sample 1 is the
        // pair (1, 0), so its rows name atom 1 and then atom 0.
        auto gradient_rows = full_list
            ? std::vector<int32_t>{0, 0, 0, 0, 0, 1, 1, 0, 1, 1, 0, 0}
            : std::vector<int32_t>{0, 0, 0, 0, 0, 1};
        // Three flattened rows of six: atoms 0 and 1 of system 0 with themselves, then atom 0 of
        // system 1 with itself.
        for (int32_t self: {0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0}) {
            pairs.push_back(self);
        }
        // Three self pairs of three components each give nine zeros.
        values.resize(values.size() + 9, 0.0);

        expect_labels(block_1.samples(), PAIR_NAMES, pairs);
        EXPECT_EQ(values_of(block_1.values()), values);
        expect_labels(block_1.gradient("positions")->samples(), GRADIENT_NAMES, gradient_rows);

        auto block_8 = tensor.block(1);
        expect_labels(block_8.samples(), PAIR_NAMES, {0, 2, 2, 0, 0, 0});
        EXPECT_EQ(values_of(block_8.values()), (std::vector<double>{0, 0, 0}));
        // The gradient is still there when its block holds nothing but self pairs; it just has no
        // rows.
        expect_labels(block_8.gradient("positions")->samples(), GRADIENT_NAMES, {});
    }
}

TEST(NeighborList, OwnPeriodicImage) {
    // one atom in a cube of side 2, cutoff 2.5: its images along a, b, c
    auto systems = systems_of(simple({1}, {{0.5, 0.5, 0.5}}, cubic(2.0)));
    for (bool full_list: {false, true}) {
        SCOPED_TRACE(full_list);
        auto tensor = compute(full_list ? full(2.5) : half(2.5), systems, gradients({"positions"}));
        ASSERT_EQ(tensor.blocks_count(), 1u);
        auto block = tensor.block(0);
        auto samples = block.samples();
        // The nearest images are 2 away along each axis, and the next ones, at 2 * sqrt(2) = 2.83,
        // are beyond the cutoff. That leaves six shifts, of which the half list keeps one from
        // each opposite pair. Which sign it keeps is not checked, so the loop below holds for
        // either choice.
        EXPECT_EQ(samples.count(), full_list ? 6u : 3u);

        // the value is the shift applied to the cell vectors
        auto values = block.values();
        for (size_t sample = 0; sample < samples.count(); sample++) {
            EXPECT_EQ(samples(sample, 1), 0);
            EXPECT_EQ(samples(sample, 2), 0);
            for (size_t c = 0; c < 3; c++) {
                EXPECT_EQ(values(sample, c, 0), 2.0 * samples(sample, 3 + c));
            }
        }

        // one gradient row per sample, where both contributions cancel
        auto gradient = block.gradient("positions");
        auto gradient_samples = gradient->samples();
        // Both ends of the pair are atom 0, so the usual two rows become one, holding -1 + 1 = 0
        // on the diagonal.
        ASSERT_EQ(gradient_samples.count(), samples.count());
        for (size_t row = 0; row < gradient_samples.count(); row++) {
            EXPECT_EQ(gradient_samples(row, 0), static_cast<int32_t>(row));
            EXPECT_EQ(gradient_samples(row, 2), 0);
        }
        EXPECT_EQ(values_of(gradient->values()), std::vector<double>(9 * samples.count(), 0.0));
    }
}

TEST(NeighborList, FiniteDifferences) {
    // The tilted cell makes pairs cross the boundary. In the second structure atoms 0 and 2 are
    // about 3.37 apart directly, beyond the cutoff of 2.2, but about 2.05 apart once atom 2 is
    // moved back by the third cell vector.
    auto triclinic = Mat3{{{3.0, 0.0, 0.0}, {0.6, 3.2, 0.0}, {0.4, -0.3, 3.5}}};
    auto structures = std::vector<Structure>{
        {{1, 8, 1}, {{0.1, 0.2, 0.0}, {1.0, 0.3, 0.4}, {0.2, 1.2, -0.5}}},
        {{8, 8, 1}, {{0.0, 0.0, 0.0}, {1.1, 1.3, 0.7}, {2.1, 0.4, 2.6}}, triclinic},
    };
    for (bool full_list: {false, true}) {
        SCOPED_TRACE(full_list);
        // The lambda makes a new calculator at each call and copies full_list. Self pairs are on,
        // so samples without gradient rows are part of the check.
        check_positions_gradient(compute_with([=] { return full_list ? full(2.2, true) : half(2.2, true); }), structures);
    }
}

TEST(NeighborList, KeySelection) {
    // keys left out are skipped, and a selected key without pairs gets an
    // empty block
    auto systems = systems_of(simple({1, 8, 8}, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
    auto options = ComputeOptions();
    // No atom has type 6. The output keeps the order given here, with (8, 8) before (6, 6), rather
    // than sorting the keys.
    options.selected_keys = labels(KEY_NAMES, {8, 8, 6, 6});
    auto tensor = compute(full(3.0), systems, options);

    expect_labels(tensor.keys(), KEY_NAMES, {8, 8, 6, 6});
    expect_labels(tensor.block(0).samples(), PAIR_NAMES, {0, 1, 2, 0, 0, 0, 0, 2, 1, 0, 0, 0});
    EXPECT_EQ(values_of(tensor.block(0).values()), (std::vector<double>{-1, 1, 0, 1, -1, 0}));
    expect_labels(tensor.block(1).samples(), PAIR_NAMES, {});
}

TEST(NeighborList, SampleSelection) {
    auto systems = systems_of(simple({1, 1, 1}, {{0, 0, 0}, {1, 0, 0}, {0, 2, 0}}));
    auto options = gradients({"positions"});
    // All three pairs are within the cutoff, the longest at sqrt(5) = 2.24. The subset names two
    // of the six columns, so the system and the shifts are left free and only the pair (1, 2)
    // matches.
    options.selected_samples.selection = EntrySelection::Subset{labels({"first_atom", "second_atom"}, {1, 2})};
    auto tensor = compute(half(3.0), systems, options);

    auto block = tensor.block(0);
    expect_labels(block.samples(), PAIR_NAMES, {0, 1, 2, 0, 0, 0});
    EXPECT_EQ(values_of(block.values()), (std::vector<double>{-1, 2, 0}));
    // The leading 0 counts rows in the selected samples, of which there is one.
    expect_labels(block.gradient("positions")->samples(), GRADIENT_NAMES, {0, 0, 1, 0, 0, 2});
}

TEST(NeighborList, PredefinedSamplesOfAtomsThatDoNotExist) {
    // pair samples naming an atom or a system that is not there stop the
    // call: no output row may name them
    struct Case {
        const char* what;
        std::vector<int32_t> sample;
        std::string message;
    };
    // The lengths in the messages are the 3 atoms of the system and the 1 system of the list. An
    // atom of -1 becomes the largest size_t when it is used as an index, which is the number
    // expected in the text.
    auto cases = std::vector<Case>{
        {"atom beyond the system", {0, 1, 5, 0, 0, 0}, "index out of range: the len is 3 but the index is 5"},
        {"negative atom", {0, -1, 2, 0, 0, 0},
         "index out of range: the len is 3 but the index is " + std::to_string(std::numeric_limits<size_t>::max())},
        {"system beyond the list", {3, 1, 2, 0, 0, 0}, "index out of range: the len is 1 but the index is 3"},
    };
    auto keys = labels(KEY_NAMES, {1, 1});
    for (const auto& test: cases) {
        for (bool positions: {false, true}) {
            SCOPED_TRACE(std::string(test.what) + (positions ? ", with positions gradients" : ""));
            auto samples = labels(PAIR_NAMES, test.sample);
            auto blocks = std::vector<Block>();
            blocks.emplace_back(make_array({samples.count(), 1}), samples, std::vector<Labels>{}, labels({"distance"}, {1}));
            auto predefined = TensorMap(keys, std::move(blocks));
            auto options = positions ? gradients({"positions"}) : ComputeOptions();
            options.selected_keys = keys;
            // The selection holds a pointer, so predefined must stay alive until compute returns.
            options.selected_samples.selection = EntrySelection::Predefined{&predefined};
            auto systems = systems_of(simple({1, 1, 1}, {{0, 0, 0}, {1, 0, 0}, {0, 2, 0}}));
            expect_fatal([&] { compute(half(3.0), systems, options); }, test.message);
        }
    }
}

TEST(NeighborList, UnsupportedGradients) {
    auto calculator = NeighborList(3.0, false, false);
    EXPECT_TRUE(calculator.supports_gradient("positions"));
    for (const char* name: {"cell", "strain", "Positions"}) {
        EXPECT_FALSE(calculator.supports_gradient(name)) << name;
    }

    for (const char* parameter: {"cell", "strain"}) {
        auto systems = systems_of(simple({1}, {{0, 0, 0}}));
        expect_error([&] { compute(half(3.0), systems, gradients({parameter})); },
                     std::string("invalid parameter: the neighbors list calculator does not support gradients with respect to ") + parameter);
    }
}

TEST(NeighborList, Description) {
    auto calculator = NeighborList(3.5, false, true);
    EXPECT_EQ(calculator.name(), "neighbors list");
    // cutoffs() is called twice to form one range, so both calls have to refer to the same
    // storage; a fresh container per call would break this line.
    EXPECT_EQ(std::vector<double>(calculator.cutoffs().begin(), calculator.cutoffs().end()), std::vector<double>{3.5});
    EXPECT_EQ(calculator.sample_names(), PAIR_NAMES);
    EXPECT_EQ(calculator.property_names(), std::vector<std::string>{"distance"});
}

TEST(NeighborList, InvalidCutoff) {
    const auto message = std::string("assertion failed: self.cutoff > 0.0 && self.cutoff.is_finite()");
    auto keys = labels(KEY_NAMES, {1, 1});
    // Infinity passes the first half of the assertion and is stopped by is_finite; NaN already
    // fails the comparison with 0.
    for (double cutoff: {0.0, -3.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
        for (bool full_list: {false, true}) {
            SCOPED_TRACE(cutoff);
            auto systems = systems_of(simple({1}, {{0, 0, 0}}));
            // Built outside expect_fatal: the constructor accepts the bad cutoff, and keys and
            // samples each have to refuse it themselves.
            auto calculator = NeighborList(cutoff, full_list, false);
            expect_fatal([&] { calculator.keys(systems); }, message);
            expect_fatal([&] { calculator.samples(keys, systems); }, message);
        }
    }
}

TEST(NeighborList, WrongDimensions) {
    auto systems = systems_of(simple({1}, {{0, 0, 0}}));
    auto calculator = NeighborList(3.0, false, false);
    // Left is the number of columns received and right the number needed: one type given where a
    // key has two.
    const auto two = std::string("assertion failed: `(left == right)`\n  left: `1`,\n right: `2`");
    expect_fatal([&] { FullNeighborList{3.0, false}.samples(labels({"type"}, {1}), systems); }, two);
    expect_fatal([&] { calculator.samples(labels({"type"}, {1}), systems); }, two);

    auto samples = std::vector<Labels>{labels({"system", "atom"}, {0, 0})};
    // The keys are well formed here, so it is the two-column samples that fail against the six
    // columns of a pair.
    expect_fatal([&] { calculator.positions_gradient_samples(labels(KEY_NAMES, {1, 1}), samples, systems); },
                 "assertion failed: `(left == right)`\n  left: `2`,\n right: `6`");
}

TEST(NeighborList, InvalidPairsOfTheSystem) {
    // a pair of an atom with itself without shift is never made by the
    // neighbour search
    auto positions = std::vector<Vector3D>{{0, 0, 0}};
    auto self_pair = make_pair(positions, UnitCell(), 0, 0);
    auto fake = [&] {
        return systems_of(std::make_unique<FakeSystem>(std::vector<int32_t>{1}, positions, UnitCell(), std::vector<Pair>{self_pair}));
    };

    // the full list refuses it
    auto systems = fake();
    auto calculator = NeighborList(3.0, true, false);
    auto blocks = std::vector<Block>();
    // compute is called directly on the implementation, so the output tensor is made by hand. Its
    // block has no samples, which shows that the pair is refused for itself and not for a row it
    // would fill.
    blocks.emplace_back(make_array({0, 3, 1}), Labels::empty(PAIR_NAMES), std::vector<Labels>{labels({"pair_xyz"}, {0, 1, 2})}, labels({"distance"}, {1}));
    auto tensor = TensorMap(labels(KEY_NAMES, {1, 1}), std::move(blocks));
    expect_fatal([&] { calculator.compute(systems, tensor); }, "assertion failed: pair.cell_shift != [0, 0, 0]");

    // the half list takes it as a sample, which has no gradient row
    systems = fake();
    expect_fatal([&] { compute(half(3.0), systems, gradients({"positions"})); }, "missing gradient sample");
}

TEST(NeighborList, SystemErrorsPassThrough) {
    for (const char* operation: {"compute_neighbors", "types", "pairs", "size"}) {
        SCOPED_TRACE(operation);
        auto failing = FakeSystem::with_pairs({1, 1}, {{0, 0, 0}, {1, 0, 0}}, {{0, 1}});
        // Set before the move below, which leaves failing empty.
        failing->failing_operation = operation;
        auto systems = systems_of(std::move(failing));
        // The expected text is the system's own message, with nothing added by the calculator.
        expect_error([&] { compute(half(3.0, true), systems); }, FakeSystem::failure().display());
    }
}
