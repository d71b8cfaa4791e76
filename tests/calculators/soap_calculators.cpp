// The two SOAP spherical-expansion calculators: their output layout, the
// centre's own contribution, the label-derived index checks, systems
// without atoms, computations started from inside a caller's own parallel
// loop, and the same bits whatever the number of threads
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "calculators/helpers.hpp"
#include "calculators/soap/spherical_expansion.hpp"
#include "calculators/soap/spherical_expansion_by_pair.hpp"

using namespace spheraxis;
using namespace spheraxis::testing;
using namespace spheraxis::soap;

namespace {

/// Y(0, 0) = 1 / sqrt(4 pi)
constexpr double kY00 = 0.28209479177387814;

// std::to_string writes six decimals, so 3.5 becomes 3.500000 and a value with more digits would
// be rounded. Splines are turned off so that the radial integral is evaluated directly, which lets
// a test compare with the same integral computed on its own.
std::string parameters(size_t max_radial, size_t max_angular, double cutoff = 3.5, double center_atom_weight = 0.7) {
    return R"({"cutoff": )" + std::to_string(cutoff) + R"(, "max_radial": )" + std::to_string(max_radial) +
           R"(, "max_angular": )" + std::to_string(max_angular) +
           R"(, "atomic_gaussian_width": 0.4, "center_atom_weight": )" + std::to_string(center_atom_weight) +
           R"(, "radial_basis": {"Gto": {"splined_radial_integral": false}},)"
           R"( "cutoff_function": {"ShiftedCosine": {"width": 0.5}}})";
}

using Create = std::function<std::unique_ptr<CalculatorBase>(std::string_view)>;

struct Named {
    const char* name;
    Create create;
    // The two calculators share the first two key names and differ in the last two, so tests that
    // build keys by hand take the names from here.
    std::vector<std::string> key_names;
};

// The list is built at the first call and lives until the program ends, so the returned reference
// stays valid.
const std::vector<Named>& both_calculators() {
    static const std::vector<Named> calculators = {
        {"spherical_expansion", create_spherical_expansion,
         {"o3_lambda", "o3_sigma", "center_type", "neighbor_type"}},
        {"spherical_expansion_by_pair", create_spherical_expansion_by_pair,
         {"o3_lambda", "o3_sigma", "first_atom_type", "second_atom_type"}},
    };
    return calculators;
}

/// A small molecule and a periodic box whose cell is shorter than the cutoff
std::vector<Structure> two_systems() {
    // The box has a side of 3.0 against a default cutoff of 3.5, so its atoms also pair with their
    // own images, while the molecule gives direct pairs only.
    return {
        {{1, 8, 1}, {{0.0, 0.0, 0.0}, {0.75, 0.6, 0.0}, {1.5, 0.0, 0.1}}},
        {{8, 1}, {{0.0, 0.0, 0.0}, {0.9, 0.4, 0.3}}, cubic_cell(3.0)},
    };
}

using Entries = std::vector<std::vector<int32_t>>;

Entries entries_of(const Labels& labels) {
    auto result = Entries();
    for (size_t i = 0; i < labels.count(); i++) {
        auto row = labels.row(i);
        result.emplace_back(row.begin(), row.end());
    }
    return result;
}

/// A tensor map with one block per key, whose properties are `properties`
/// and samples `samples` (shape-only use: prepare reads the labels)
TensorMap selection_map(const Labels& keys, const Labels& samples, const Labels& properties) {
    // Each block gets the same samples and properties and no components, even where the
    // calculator's own output has an angular component.
    auto blocks = std::vector<Block>();
    for (size_t k = 0; k < keys.count(); k++) {
        blocks.emplace_back(make_array({samples.count(), properties.count()}), samples, std::vector<Labels>{}, properties);
    }
    return TensorMap(keys, std::move(blocks));
}

} // namespace

TEST(SoapCalculators, PairKeysAndSamples) {
    // two atoms within the cutoff, of types 1 and 8, max_angular 1
    auto systems = systems_from({{{1, 8}, {{0.0, 0.0, 0.0}, {0.0, 0.0, 1.2}}}});
    auto tensor = compute(create_spherical_expansion_by_pair(parameters(2, 1)), systems, gradients({"positions"}));
    // Within a type pair o3_lambda runs fastest, so the keys are not sorted by their first column.
    // Keys of equal types appear even though no two atoms share a type, because of each atom's
    // pair with itself.
    EXPECT_EQ(entries_of(tensor.keys()), (Entries{
        {0, 1, 1, 1}, {1, 1, 1, 1}, {0, 1, 1, 8}, {1, 1, 1, 8}, {0, 1, 8, 1}, {1, 1, 8, 1}, {0, 1, 8, 8}, {1, 1, 8, 8},
    }));
    EXPECT_EQ(entries_of(block_for(tensor, {0, 1, 1, 1}).samples()), (Entries{{0, 0, 0, 0, 0, 0}}));
    EXPECT_EQ(entries_of(block_for(tensor, {0, 1, 8, 8}).samples()), (Entries{{0, 1, 1, 0, 0, 0}}));
    // An atom's pair with itself adds to o3_lambda = 0 only, and without a cell there are no
    // images, so these keys keep a block with no samples.
    EXPECT_EQ(block_for(tensor, {1, 1, 1, 1}).samples().count(), 0u);
    EXPECT_EQ(block_for(tensor, {1, 1, 8, 8}).samples().count(), 0u);
    for (int32_t l = 0; l <= 1; l++) {
        EXPECT_EQ(entries_of(block_for(tensor, {l, 1, 1, 8}).samples()), (Entries{{0, 0, 1, 0, 0, 0}}));
        EXPECT_EQ(entries_of(block_for(tensor, {l, 1, 8, 1}).samples()), (Entries{{0, 1, 0, 0, 0, 0}}));
        EXPECT_EQ(block_for(tensor, {l, 1, 1, 8}).components()[0].count(), static_cast<size_t>(2 * l + 1));
    }

    // the atom with itself holds the centre's own contribution, with no
    // gradient row
    auto self_block = block_for(tensor, {0, 1, 1, 1});
    auto kernel = SphericalExpansionByPair(json::from_str<SphericalExpansionParameters>(parameters(2, 1)));
    auto self = kernel.self_contribution();
    // max_radial is 2, so the single sample holds two numbers, the radial indexes 0 and 1 of the
    // centre's own contribution.
    EXPECT_EQ(values_of(self_block.values()), (std::vector<double>{self.values(0, 0), self.values(0, 1)}));
    EXPECT_EQ(self_block.gradient("positions")->samples().count(), 0u);

    // the reversed pair: equal values for l = 0, opposite for l = 1; the
    // same for the gradients with respect to one atom
    for (int32_t l = 0; l <= 1; l++) {
        SCOPED_TRACE(l);
        // Turning a vector round multiplies a spherical harmonic of order l by (-1)^l: the single
        // value of l = 0 stays, the three of l = 1 change sign.
        const double sign = l == 0 ? 1.0 : -1.0;
        auto forward = block_for(tensor, {l, 1, 1, 8});
        auto backward = block_for(tensor, {l, 1, 8, 1});
        auto forward_values = values_of(forward.values());
        auto backward_values = values_of(backward.values());
        for (size_t i = 0; i < forward_values.size(); i++) {
            // Exact equality on purpose: the two directions have to agree to the last bit, not
            // just closely.
            EXPECT_EQ(backward_values[i], sign * forward_values[i]);
        }
        auto forward_gradient = forward.gradient("positions");
        auto backward_gradient = backward.gradient("positions");
        // rows for the first atom of the sample, then the second
        EXPECT_EQ(entries_of(forward_gradient->samples()), (Entries{{0, 0, 0}, {0, 0, 1}}));
        EXPECT_EQ(entries_of(backward_gradient->samples()), (Entries{{0, 0, 1}, {0, 0, 0}}));
        auto forward_rows = values_of(forward_gradient->values());
        auto backward_rows = values_of(backward_gradient->values());
        // The gradient has two samples, so half of its values belong to each atom.
        const size_t row = forward_rows.size() / 2;
        for (size_t i = 0; i < row; i++) {
            // Atom 0 has the first half of the forward rows but the second half of the backward
            // ones, hence the crossed offsets; the next line does the same for atom 1.
            EXPECT_EQ(backward_rows[row + i], sign * forward_rows[i]);
            EXPECT_EQ(backward_rows[i], sign * forward_rows[row + i]);
        }
    }
}

TEST(SoapCalculators, AtomsAndTheirOwnImages) {
    // one atom in a cell shorter than the cutoff: it only sees its images
    auto specs = std::vector<Structure>{{{6}, {{0.1, 0.2, 0.3}}, cubic_cell(2.5)}};
    for (const auto& calculator: both_calculators()) {
        SCOPED_TRACE(calculator.name);
        auto systems = systems_from(specs);
        auto tensor = compute(calculator.create(parameters(2, 2)), systems, gradients({"positions"}));
        for (size_t b = 0; b < tensor.blocks_count(); b++) {
            auto gradient = tensor.block(b).gradient("positions");
            for (auto value: values_of(gradient->values())) {
                // Moving the atom moves its images with it, so no pair vector changes and the
                // terms must cancel to exactly 0. A gradient without rows passes as well.
                EXPECT_EQ(value, 0.0);
            }
        }
    }

    // an isolated atom holds the centre's own contribution only
    auto systems = systems_from({{{6, 1}, {{0.0, 0.0, 0.0}, {0.0, 0.0, 9.0}}}});
    // The atoms are 9 apart with a cutoff of 3.5. The weight of 2.0 replaces the default of 0.7,
    // so the factor expected below cannot come from the default.
    auto tensor = compute(create_spherical_expansion(parameters(3, 1, 3.5, 2.0)), systems, gradients({"positions"}));
    // These numbers must match the parameters just above (3 radial functions, angular order 1,
    // width 0.4, cutoff 3.5), otherwise the comparison is with a different basis.
    auto radial = SoapRadialIntegralCache(RadialBasis::gto(false), {3, 1, 0.4, 3.5});
    // The centre is at distance 0 from itself, so its density is expanded there.
    radial.compute(0.0, false);
    auto block = block_for(tensor, {0, 1, 6, 6});
    ASSERT_EQ(block.samples().count(), 1u);
    auto values = values_of(block.values());
    for (size_t n = 0; n < 3; n++) {
        // The weight times Y(0, 0) times the radial integral for l = 0: 2.0 * 0.2821, or about
        // 0.564, times radial value n.
        EXPECT_TRUE(is_close(values[n], 2.0 * kY00 * radial.values()(0, n), {0.0, 1e-14}));
    }
    // A density centred on the atom is spherical, so it has no part with l = 1.
    for (auto value: values_of(block_for(tensor, {1, 1, 6, 6}).values())) {
        EXPECT_EQ(value, 0.0);
    }
    for (auto value: values_of(block.gradient("positions")->values())) {
        EXPECT_EQ(value, 0.0);
    }
}

TEST(SoapCalculators, PerCentreLayout) {
    auto calculator = SphericalExpansion(json::from_str<SphericalExpansionParameters>(parameters(4, 2)));
    EXPECT_EQ(calculator.name(), "spherical expansion");
    EXPECT_EQ(calculator.cutoffs().size(), 1u);
    EXPECT_EQ(calculator.cutoffs()[0], 3.5);
    // The text that the calculator reports is the JSON form of its parsed record, not a kept copy
    // of the input string.
    EXPECT_EQ(calculator.parameters(), json::to_string(calculator.record()));
    for (const char* name: {"positions", "cell", "strain"}) {
        EXPECT_TRUE(calculator.supports_gradient(name));
    }
    // Gradient names are compared exactly, including case and trailing spaces.
    for (const char* name: {"Positions", "positions ", "stress", ""}) {
        EXPECT_FALSE(calculator.supports_gradient(name));
    }

    auto systems = systems_from(two_systems());
    auto tensor = compute(create_spherical_expansion(parameters(4, 2)), systems, gradients({"positions"}));
    auto keys = entries_of(tensor.keys());
    // Three angular orders (0 to 2) times four ordered type pairs: (1, 1), (1, 8), (8, 1) and (8,
    // 8).
    ASSERT_EQ(keys.size(), 12u);
    EXPECT_EQ(std::vector<Entries::value_type>(keys.begin(), keys.begin() + 4),
              (Entries{{0, 1, 1, 1}, {1, 1, 1, 1}, {2, 1, 1, 1}, {0, 1, 1, 8}}));
    EXPECT_EQ(keys.back(), (std::vector<int32_t>{2, 1, 8, 8}));
    // the keys of one type pair have the same samples and gradient samples
    for (int32_t l = 0; l <= 2; l++) {
        auto block = block_for(tensor, {l, 1, 1, 8});
        // Samples are centres: the two atoms of type 1 in the molecule and the one in the box,
        // each with a type 8 neighbour inside the cutoff. Neighbours are summed, so a centre has
        // one row however many images it sees.
        EXPECT_EQ(entries_of(block.samples()), (Entries{{0, 0}, {0, 2}, {1, 1}}));
        EXPECT_EQ(entries_of(block.gradient("positions")->samples()),
                  entries_of(block_for(tensor, {0, 1, 1, 8}).gradient("positions")->samples()));
        EXPECT_EQ(entries_of(block.components()[0]).size(), static_cast<size_t>(2 * l + 1));
        // max_radial counts the radial functions, so 4 gives the indexes 0 to 3.
        EXPECT_EQ(entries_of(block.properties()), (Entries{{0}, {1}, {2}, {3}}));
    }
}

TEST(SoapCalculators, SystemsWithoutAtoms) {
    for (const auto& calculator: both_calculators()) {
        SCOPED_TRACE(calculator.name);
        // no atom at all: the empty tensor map
        auto empty = systems_from({{{}, {}}, {{}, {}, cubic_cell(4.0)}});
        // One of the two empty systems is periodic, so neither a cell nor a strain gradient may
        // bring in a block when there are no atoms.
        auto tensor = compute(calculator.create(parameters(3, 2)), empty, gradients({"positions", "strain"}));
        EXPECT_EQ(tensor.blocks_count(), 0u);

        // empty systems next to others change nothing in the others
        auto alone = systems_from({two_systems()[0]});
        // The molecule is system 1 here, with an empty system on each side, so both a leading and
        // a trailing empty system are covered.
        auto mixed = systems_from({{{}, {}}, two_systems()[0], {{}, {}}});
        auto reference = compute(calculator.create(parameters(3, 2)), alone, gradients({"positions"}));
        auto with_empty = compute(calculator.create(parameters(3, 2)), mixed, gradients({"positions"}));
        ASSERT_EQ(with_empty.blocks_count(), reference.blocks_count());
        for (size_t b = 0; b < reference.blocks_count(); b++) {
            // Compared exactly: the empty systems may not change even the last bit.
            EXPECT_EQ(values_of(with_empty.block(b).values()), values_of(reference.block(b).values()));
            EXPECT_EQ(values_of(with_empty.block(b).gradient("positions")->values()),
                      values_of(reference.block(b).gradient("positions")->values()));
            auto samples = with_empty.block(b).samples();
            for (size_t row = 0; row < samples.count(); row++) {
                // The values match those of the molecule alone, but the samples must keep its
                // place in the list, 1, and not renumber it as 0.
                EXPECT_EQ(samples(row, 0), 1);
            }
        }
    }
}

TEST(SoapCalculators, LabelDerivedIndexes) {
    struct Case {
        const char* what;
        // Holds o3_lambda and o3_sigma; the two types are added later, so one case serves both
        // calculators.
        std::vector<int32_t> key_start;
        /// the property "n" asked for through a predefined selection, if any
        std::optional<int32_t> n;
        std::string message;
    };
    // The tests run with parameters(4, 2), which allows n from 0 to 3 and o3_lambda from 0 to 2.
    // The cases take the first value past an end and the extremes of int32_t, where careless
    // arithmetic or a cast could wrap back into range.
    auto cases = std::vector<Case>{
        {"o3_lambda above max_angular", {3, 1}, std::nullopt,
         "o3_lambda = 3 is outside of the angular orders 0 to 2 of this spherical expansion"},
        {"negative o3_lambda", {-1, 1}, std::nullopt,
         "o3_lambda = -1 is outside of the angular orders 0 to 2 of this spherical expansion"},
        {"largest o3_lambda", {INT32_MAX, 1}, std::nullopt,
         "o3_lambda = 2147483647 is outside of the angular orders 0 to 2 of this spherical expansion"},
        {"most negative o3_lambda", {INT32_MIN, 1}, std::nullopt,
         "o3_lambda = -2147483648 is outside of the angular orders 0 to 2 of this spherical expansion"},
        {"n = max_radial", {0, 1}, 4, "n = 4 is outside of the radial indexes 0 to 3 of this spherical expansion"},
        {"negative n", {1, 1}, -1, "n = -1 is outside of the radial indexes 0 to 3 of this spherical expansion"},
        {"largest n", {2, 1}, INT32_MAX,
         "n = 2147483647 is outside of the radial indexes 0 to 3 of this spherical expansion"},
        {"most negative n", {0, 1}, INT32_MIN,
         "n = -2147483648 is outside of the radial indexes 0 to 3 of this spherical expansion"},
    };
    for (const auto& calculator: both_calculators()) {
        for (const auto& test: cases) {
            SCOPED_TRACE(std::string(calculator.name) + ": " + test.what);
            auto key = test.key_start;
            key.insert(key.end(), {1, 8});
            auto selected = Labels(calculator.key_names, std::span<const int32_t>(key));
            auto options = gradients({"positions", "cell"});
            options.selected_keys = selected;
            auto predefined = std::optional<TensorMap>();
            if (test.n) {
                // Sample names differ between the calculators, so a short-lived calculator is made
                // just to ask for them.
                auto sample_names = calculator.create(parameters(4, 2))->sample_names();
                // A valid n = 0 comes first, so looking at the first property alone would miss the
                // bad one. The selection has no samples, so the check cannot wait for a pair to
                // compute.
                predefined.emplace(selection_map(selected, Labels::empty(sample_names), Labels({"n"}, {0, *test.n})));
                // The selection keeps a pointer to the map inside the optional, which must
                // therefore live until compute returns and must not be refilled before that.
                options.selected_properties.selection = EntrySelection::Predefined{&*predefined};
            }
            auto systems = systems_from(two_systems());
            expect_fatal([&] { compute(calculator.create(parameters(4, 2)), systems, options); }, test.message);
        }
    }

    // keys of o3_lambda > 0 without any angular order above 0
    auto options = ComputeOptions();
    // With max_angular 0 the allowed range shrinks to the single order 0, and the message has to
    // read "0 to 0".
    options.selected_keys = Labels({"o3_lambda", "o3_sigma", "first_atom_type", "second_atom_type"}, {1, 1, 1, 8});
    auto systems = systems_from(two_systems());
    expect_fatal([&] { compute(create_spherical_expansion_by_pair(parameters(4, 0)), systems, options); },
                 "o3_lambda = 1 is outside of the angular orders 0 to 0 of this spherical expansion");
}

TEST(SoapCalculators, PairSamplesOfAtomsThatDoNotExist) {
    // predefined pair samples naming an atom or a system that is not there:
    // the call stops before any output row names them
    struct Case {
        const char* what;
        std::vector<int32_t> sample;
        std::string message;
    };
    const std::string out_of_range = "index out of range: the len is ";
    // The lengths follow from two_systems: 3 atoms in system 0, 2 in system 1, and 2 systems. In
    // the last case atom 2 exists in system 0 but not in system 1, so the limit has to come from
    // the sample's own system.
    auto cases = std::vector<Case>{
        {"second atom beyond the system", {0, 0, 5, 0, 0, 0}, out_of_range + "3 but the index is 5"},
        {"negative first atom", {0, -1, 1, 0, 0, 0}, out_of_range + "3 but the index is " + std::to_string(SIZE_MAX)},
        {"system beyond the list", {3, 0, 1, 0, 0, 0}, out_of_range + "2 but the index is 3"},
        {"atom of the other system", {1, 2, 2, 0, 0, 0}, out_of_range + "2 but the index is 2"},
    };
    auto keys = Labels({"o3_lambda", "o3_sigma", "first_atom_type", "second_atom_type"}, {0, 1, 1, 8});
    for (const auto& test: cases) {
        // Positions gradients add rows that name atoms too, so the same message is expected with
        // and without them.
        for (bool positions: {false, true}) {
            SCOPED_TRACE(std::string(test.what) + (positions ? ", with positions gradients" : ""));
            // a valid sample first: the check does not stop at the first row
            auto entries = std::vector<int32_t>{0, 0, 1, 0, 0, 0};
            entries.insert(entries.end(), test.sample.begin(), test.sample.end());
            auto samples = Labels({"system", "first_atom", "second_atom", "cell_shift_a", "cell_shift_b", "cell_shift_c"},
                                  std::span<const int32_t>(entries));
            auto predefined = selection_map(keys, samples, Labels({"n"}, {0}));
            auto options = positions ? gradients({"positions"}) : ComputeOptions();
            options.selected_keys = keys;
            options.selected_samples.selection = EntrySelection::Predefined{&predefined};
            auto systems = systems_from(two_systems());
            expect_fatal([&] { compute(create_spherical_expansion_by_pair(parameters(2, 1)), systems, options); },
                         test.message);
        }
    }
}

TEST(SoapCalculators, UnorderedSamples) {
    auto keys = Labels({"o3_lambda", "o3_sigma", "center_type", "neighbor_type"}, {0, 1, 1, 1});
    // Both samples are real centres of type 1, atom 1 of system 1 and atom 0 of system 0. Only
    // their order is wrong, so nothing else can be the reason for the failure.
    auto predefined = selection_map(keys, Labels({"system", "atom"}, {1, 1, 0, 0}), Labels({"n"}, {0}));
    auto options = ComputeOptions();
    options.selected_keys = keys;
    options.selected_samples.selection = EntrySelection::Predefined{&predefined};
    auto systems = systems_from(two_systems());
    expect_fatal([&] { compute(create_spherical_expansion(parameters(2, 1)), systems, options); },
                 "expected samples to be ordered by system, they are not");
}

TEST(SoapCalculators, AtomsAtTheSamePlace) {
    // values stay finite; the gradients of the pair at distance 0 do not
    auto specs = std::vector<Structure>{{{1, 1, 8}, {{0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}, {0.0, 0.9, 0.4}}}};
    for (const auto& calculator: both_calculators()) {
        SCOPED_TRACE(calculator.name);
        auto systems = systems_from(specs);
        auto tensor = compute(calculator.create(parameters(2, 1)), systems, gradients({"positions"}));
        // Collected over all the blocks, since a block that does not involve the pair at distance
        // 0 can have finite gradients throughout.
        bool any_not_finite = false;
        for (size_t b = 0; b < tensor.blocks_count(); b++) {
            for (auto value: values_of(tensor.block(b).values())) {
                EXPECT_TRUE(std::isfinite(value));
            }
            for (auto value: values_of(tensor.block(b).gradient("positions")->values())) {
                any_not_finite = any_not_finite || !std::isfinite(value);
            }
        }
        // The direction between two atoms at the same place is undefined. This line fixes
        // non-finite gradients as the expected result, so a change that replaced them with zeros
        // would fail here.
        EXPECT_TRUE(any_not_finite);
    }
}

TEST(SoapCalculators, ComputeInsideTheCallersParallelLoop) {
    // a worker waiting inside the library's parallel loop may run another of
    // the caller's tasks, which computes with the same calculator
    auto specs = std::vector<Structure>();
    for (size_t i = 0; i < 6; i++) {
        auto spec = two_systems()[i % 2];
        // Three copies of each structure, with atom 1 moved along x by 0 to 0.25, so that no two
        // systems are equal and mixed-up results would show.
        spec.positions[1][0] += 0.05 * static_cast<double>(i);
        specs.push_back(spec);
    }
    // One calculator is shared by all the tasks below, so any scratch storage it keeps is used by
    // several computations at once.
    auto calculator = Calculator(create_spherical_expansion(parameters(3, 2)), "{}");
    auto reference_systems = systems_from(specs);
    auto reference = calculator.compute(reference_systems, gradients({"positions"}));

    const size_t tasks = 24;
    // Ints rather than bools: std::vector<bool> packs its elements into shared words, so tasks
    // writing neighbouring elements would race.
    auto same = std::vector<int>(tasks, 0);
    tbb::parallel_for(size_t{0}, tasks, [&](size_t task) {
        // Systems are built inside each task, so the calculator is the only object that the
        // computations use together.
        auto systems = systems_from(specs);
        auto tensor = calculator.compute(systems, gradients({"positions"}));
        bool equal = tensor.blocks_count() == reference.blocks_count();
        // The block counts are compared first and equal is tested before each step, so the index
        // stays within both tensors.
        for (size_t b = 0; equal && b < reference.blocks_count(); b++) {
            equal = values_of(tensor.block(b).values()) == values_of(reference.block(b).values()) &&
                    values_of(tensor.block(b).gradient("positions")->values()) ==
                        values_of(reference.block(b).gradient("positions")->values());
        }
        same[task] = equal ? 1 : 0;
    });
    EXPECT_EQ(same, std::vector<int>(tasks, 1));
}

namespace {

/// Every value and gradient of every block of `tensor`, block by block
std::vector<std::vector<double>> all_arrays(const TensorMap& tensor) {
    auto arrays = std::vector<std::vector<double>>();
    for (size_t b = 0; b < tensor.blocks_count(); b++) {
        auto block = tensor.block(b);
        arrays.push_back(values_of(block.values()));
        for (const auto& parameter: block.gradients_list()) {
            arrays.push_back(values_of(block.gradient(parameter.c_str())->values()));
        }
    }
    return arrays;
}

} // namespace

TEST(SoapCalculators, SameBitsWithAnyNumberOfThreads) {
    // 64 atoms of two types on a jittered grid, about 80 neighbours each:
    // one group of centres gathered in two chunks of pairs on one thread,
    // 9 to 22 groups on more threads, pairs joining two groups
    auto box = Structure{{}, {}, cubic_cell(8.0)};
    for (size_t i = 0; i < 64; i++) {
        // The index is split into three base 4 digits: 21 gives x = 1, y = 1, z = 1. A spacing of
        // 2.0 fills the side of 8.0, so the grid continues evenly into the neighbouring images.
        const auto x = static_cast<double>(i % 4);
        const auto y = static_cast<double>((i / 4) % 4);
        const auto z = static_cast<double>(i / 16);
        // A fixed formula instead of random numbers, so each run has the same positions. The shift
        // is at most 0.17 along x and breaks the symmetry of the grid, where terms could cancel or
        // repeat.
        const double jitter = 0.17 * std::sin(1.7 * static_cast<double>(i) + 0.3);
        // Types are mixed through the whole box: 22 atoms of type 8 and 42 of type 1.
        box.types.push_back(i % 3 == 0 ? 8 : 1);
        box.positions.push_back({2.0 * x + jitter, 2.0 * y - 0.5 * jitter, 2.0 * z + 0.8 * jitter});
    }
    // The box is system 0 in both batches, which the prefix comparison at the end of the batch
    // check needs.
    const auto batches = std::vector<std::vector<Structure>>{{box}, {box, two_systems()[1]}};
    // the default splined radial integral, 9 radial functions: the values
    // are gathered 8 radial indexes at a time, then one by one
    auto calculator = Calculator(
        create_spherical_expansion(R"({"cutoff": 5.5, "max_radial": 9, "max_angular": 1, "atomic_gaussian_width": 0.4,)"
                                   R"( "center_atom_weight": 0.7, "radial_basis": {"Gto": {}},)"
                                   R"( "cutoff_function": {"ShiftedCosine": {"width": 0.5}}})"),
        "{}");
    // "cell" is added pair by pair as "strain" is
    const auto options = gradients({"positions", "strain"});

    auto compute_with = [&](int threads, const std::vector<Structure>& batch) {
        // The control sets the limit for the whole process and the arena the number of threads
        // that may join this computation. Both are local, so the limit lasts for this call only
        // and is gone before the next one.
        tbb::global_control control(tbb::global_control::max_allowed_parallelism, static_cast<size_t>(threads));
        tbb::task_arena arena(threads);
        return arena.execute([&] {
            auto systems = systems_from(batch);
            return all_arrays(calculator.compute(systems, options));
        });
    };
    // The run on a single thread is what the other thread counts are compared with. A sum of
    // doubles depends on the order of its terms, so equality requires that the split into groups
    // does not change that order.
    const auto reference = compute_with(1, batches[0]);
    for (int threads: {2, 3, 8}) {
        // vector equality of doubles: bit for bit, no NaN here
        EXPECT_TRUE(compute_with(threads, batches[0]) == reference) << threads << " threads";
    }
    // in a batch of two systems each has half the threads
    const auto batched = compute_with(8, batches[1]);
    EXPECT_TRUE(batched == compute_with(1, batches[1]));
    // the box's rows are the same alone and in a batch
    EXPECT_TRUE(reference.front() == std::vector<double>(batched.front().begin(), batched.front().begin() +
                                                          static_cast<std::ptrdiff_t>(reference.front().size())));

    // split in groups from inside the caller's own parallel loop, whose
    // other tasks a waiting worker may pick up
    tbb::global_control control(tbb::global_control::max_allowed_parallelism, 8);
    tbb::task_arena arena(8);
    auto same = std::vector<int>(3, 0);
    arena.execute([&] {
        // Three tasks in an arena of eight threads leave workers free to join the loops inside
        // each computation, so the outer and inner loops really do overlap.
        tbb::parallel_for(size_t{0}, same.size(), [&](size_t task) {
            auto systems = systems_from(batches[0]);
            same[task] = all_arrays(calculator.compute(systems, options)) == reference ? 1 : 0;
        });
    });
    EXPECT_EQ(same, std::vector<int>(3, 1));
}
