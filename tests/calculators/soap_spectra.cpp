// The radial and power spectra as calculators: their answers to the frame,
// the selection given to the inner expansion, systems without atoms, and
// the property orders the product kernels handle, computing from inside a
// caller's parallel loop, and properties outside of the expansion's indexes.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <tbb/parallel_for.h>

#include "calculators/helpers.hpp"
#include "support/errors.hpp"
#include "support/internal.hpp"
#include "calculators/soap/power_spectrum.hpp"
#include "calculators/soap/radial_spectrum.hpp"
#include "calculators/soap/spherical_expansion.hpp"
#include "logging/profiling.hpp"

using namespace spheraxis;
using namespace spheraxis::testing;

namespace {

/// A prepared power-spectrum output: one block per key with the given
/// samples ("system", "atom") and properties ("l", "n_1", "n_2")
struct OutputBlock {
    // One row of three types, in the order ("center_type", "neighbor_1_type", "neighbor_2_type").
    std::vector<int32_t> key;
    // Rows are laid end to end, two integers for each sample: {0, 0, 0, 2} means atoms 0 and 2 of
    // system 0.
    std::vector<int32_t> samples;
    // Three integers for each property. An empty list gives a block with zero properties, which
    // still has its samples.
    std::vector<int32_t> properties;
};

// Turns the flat integer lists into labels, sizes each array from the label counts and keeps the
// blocks in the order of their keys. The i-th key row must describe the i-th block, so both are
// appended in the same loop pass.
TensorMap power_spectrum_output(const std::vector<OutputBlock>& blocks) {
    std::vector<int32_t> keys;
    std::vector<Block> made;
    for (const auto& block: blocks) {
        keys.insert(keys.end(), block.key.begin(), block.key.end());
        auto samples = Labels({"system", "atom"}, block.samples);
        auto properties = Labels({"l", "n_1", "n_2"}, block.properties);
        // The empty list of component labels matches the two-dimensional array. With samples {0,
        // 2, 3, 5} and three properties, the array is 2 by 3.
        made.emplace_back(make_array({samples.count(), properties.count()}), samples, std::vector<Labels>{}, properties);
    }
    return TensorMap(Labels({"center_type", "neighbor_1_type", "neighbor_2_type"}, keys), std::move(made));
}

/// Every (l, n_1, n_2) for l <= max_angular and n_1, n_2 < max_radial
std::vector<int32_t> full_grid(int32_t max_angular, int32_t max_radial) {
    // Both radial indexes run over the full range, so (l, 0, 1) and (l, 1, 0) are separate rows.
    // For max_angular 1 and max_radial 2 this gives 2 * 2 * 2 = 8 rows, or 24 integers.
    std::vector<int32_t> result;
    for (int32_t l = 0; l <= max_angular; l++) {
        for (int32_t n_1 = 0; n_1 < max_radial; n_1++) {
            for (int32_t n_2 = 0; n_2 < max_radial; n_2++) {
                result.insert(result.end(), {l, n_1, n_2});
            }
        }
    }
    return result;
}

// Expected block of the selection for the inner expansion. It has one radial index instead of two,
// so each property is a single integer, while samples are still (system, atom) pairs.
struct SelectionBlock {
    // Four integers: o3_lambda, o3_sigma, center type and neighbor type. {0, 1, 1, 8} is thus
    // lambda 0, sigma 1, center 1 and neighbor 8.
    std::vector<int32_t> key;
    std::vector<int32_t> samples;
    std::vector<int32_t> properties;
};

/// The selection's keys and blocks, which hold no values: only their shape
void expect_selection(const TensorMap& selection, const std::vector<SelectionBlock>& expected) {
    std::vector<int32_t> keys;
    for (const auto& block: expected) {
        keys.insert(keys.end(), block.key.begin(), block.key.end());
    }
    expect_labels(selection.keys(), {"o3_lambda", "o3_sigma", "center_type", "neighbor_type"}, keys);
    // A fatal assertion, because the loop below uses the same index for the expected list and the
    // blocks.
    ASSERT_EQ(selection.blocks_count(), expected.size());
    for (size_t i = 0; i < expected.size(); i++) {
        SCOPED_TRACE("selection block " + std::to_string(i));
        auto block = selection.block(i);
        expect_labels(block.samples(), {"system", "atom"}, expected[i].samples);
        expect_labels(block.properties(), {"n"}, expected[i].properties);
        EXPECT_TRUE(block.components().empty());

        auto array = block.array();
        const uintptr_t* shape = nullptr;
        uintptr_t dimensions = 0;
        // The array is queried through its C callbacks, which take the opaque pointer first and
        // report through a status code. The shape pointer and the dimension count are read only
        // once this call has succeeded.
        ASSERT_EQ(array.shape(array.ptr, &shape, &dimensions), OMX_SUCCESS);
        ASSERT_EQ(dimensions, 2u);
        // Samples are flat pairs, hence the division by two; the "n" properties hold one integer
        // each and need none.
        EXPECT_EQ(shape[0], expected[i].samples.size() / 2);
        EXPECT_EQ(shape[1], expected[i].properties.size());
        double* data = nullptr;
        // Asking for the data has to fail. A selection carries labels and a shape only, so a
        // success here would mean that values had been stored for it.
        EXPECT_NE(array.data(array.ptr, &data), OMX_SUCCESS);
    }
}

} // namespace

// Each output block (c, a, b) with a property (l, n_1, n_2) needs the expansion of center c at
// order l for neighbor a with n_1 and for neighbor b with n_2. The cases check that these needs
// are merged without duplicates for each (l, c, neighbor), with a block for every l up to
// max_angular.
TEST(PowerSpectrumSelection, AsksForWhatTheOutputNeeds) {
    struct Case {
        const char* name;
        std::vector<OutputBlock> output;
        size_t max_angular;
        std::vector<SelectionBlock> expected;
    };
    // In the second case, block (1, 1, 8) has properties (0, 2, 0), (0, 2, 3) and (1, 1, 1). At l
    // = 0 neighbor 1 takes n_1 = 2 and neighbor 8 takes n_2 = 0 and 3; at l = 1 both take n = 1.
    // Block (1, 8, 8) adds its sample (0, 7) to neighbor 8 only. In the last case no order has any
    // property, so even the sample (0, 0) is dropped.
    auto cases = std::vector<Case>{
        {"every property, an angular order left out",
         {
             {{1, 1, 1}, {0, 0, 0, 2, 1, 4}, full_grid(1, 2)},
             {{1, 1, 8}, {0, 2, 1, 0}, full_grid(1, 2)},
             {{8, 1, 1}, {0, 1}, full_grid(1, 2)},
         },
         2,
         {
             // the samples of (c, n) gather every output block using n
             {{0, 1, 1, 1}, {0, 0, 0, 2, 1, 0, 1, 4}, {0, 1}},
             {{0, 1, 1, 8}, {0, 2, 1, 0}, {0, 1}},
             {{0, 1, 8, 1}, {0, 1}, {0, 1}},
             {{1, 1, 1, 1}, {0, 0, 0, 2, 1, 0, 1, 4}, {0, 1}},
             {{1, 1, 1, 8}, {0, 2, 1, 0}, {0, 1}},
             {{1, 1, 8, 1}, {0, 1}, {0, 1}},
             // l = 2 is used by no property: empty blocks
             {{2, 1, 1, 1}, {}, {}},
             {{2, 1, 1, 8}, {}, {}},
             {{2, 1, 8, 1}, {}, {}},
         }},
        {"a few properties of one block",
         {
             {{1, 1, 8}, {0, 2, 3, 5}, {0, 2, 0, 0, 2, 3, 1, 1, 1}},
             {{1, 8, 8}, {0, 7}, {}},
         },
         1,
         {
             {{0, 1, 1, 1}, {0, 2, 3, 5}, {2}},
             // a block without properties still brings its samples
             {{0, 1, 1, 8}, {0, 2, 0, 7, 3, 5}, {0, 3}},
             {{1, 1, 1, 1}, {0, 2, 3, 5}, {1}},
             {{1, 1, 1, 8}, {0, 2, 0, 7, 3, 5}, {1}},
         }},
        {"no property at all",
         {
             {{6, 1, 6}, {0, 0}, {}},
         },
         1,
         {
             {{0, 1, 6, 1}, {}, {}},
             {{0, 1, 6, 6}, {}, {}},
             {{1, 1, 6, 1}, {}, {}},
             {{1, 1, 6, 6}, {}, {}},
         }},
    };
    for (const auto& test: cases) {
        SCOPED_TRACE(test.name);
        auto output = power_spectrum_output(test.output);
        expect_selection(soap::power_spectrum_selection(output, test.max_angular), test.expected);
    }
}

namespace {

// A fragment without the outer braces and without "max_angular", so that the helpers below can
// close it themselves and the power spectrum can append the angular order each test wants.
const std::string EXPANSION_FIELDS = R"("cutoff": 3.5, "max_radial": 2, "atomic_gaussian_width": 0.3, )"
                                     R"("center_atom_weight": 1.0, "radial_basis": {"Gto": {"splined_radial_integral": false}}, )"
                                     R"("cutoff_function": {"ShiftedCosine": {"width": 0.5}})";

// Custom fields must not end with a comma or hold "max_angular", since both are added here. The
// calculator is created anew on each call, so an invalid field raises its error from this call.
std::unique_ptr<CalculatorBase> power_spectrum(size_t max_angular, const std::string& fields = EXPANSION_FIELDS) {
    return soap::create_soap_power_spectrum("{" + fields + R"(, "max_angular": )" + std::to_string(max_angular) + "}");
}

// Adds no "max_angular": the fields alone are enough to create a radial spectrum.
std::unique_ptr<CalculatorBase> radial_spectrum(const std::string& fields = EXPANSION_FIELDS) {
    return soap::create_soap_radial_spectrum("{" + fields + "}");
}

} // namespace

TEST(SoapSpectra, CalculatorAnswers) {
    auto power = power_spectrum(1);
    auto radial = radial_spectrum();
    EXPECT_EQ(power->name(), "SOAP power spectrum");
    EXPECT_EQ(radial->name(), "radial spectrum");
    // The two calculators are handled through their common base class, since cutoffs, sample names
    // and supported gradients have to agree between them.
    for (const auto* calculator: {power.get(), radial.get()}) {
        SCOPED_TRACE(calculator->name());
        EXPECT_EQ(std::vector<double>(calculator->cutoffs().begin(), calculator->cutoffs().end()),
                  std::vector<double>{3.5});
        EXPECT_EQ(calculator->sample_names(), (std::vector<std::string>{"system", "atom"}));
        for (const char* parameter: {"positions", "cell", "strain"}) {
            EXPECT_TRUE(calculator->supports_gradient(parameter));
        }
        // Near misses of valid names: another case, a trailing space, an empty name and a quantity
        // that is not offered. Parameter names must match exactly, without trimming or case
        // folding.
        for (const char* parameter: {"Positions", "positions ", "", "stress"}) {
            EXPECT_FALSE(calculator->supports_gradient(parameter));
        }
    }

    // properties (l, n_1, n_2), l outermost, n_2 innermost, for every key
    auto keys = Labels({"center_type", "neighbor_1_type", "neighbor_2_type"}, {1, 1, 1, 1, 1, 8});
    auto properties = power->properties(keys);
    // One set of labels for each key. Key (1, 1, 1) gets the same eight rows as (1, 1, 8): equal
    // neighbor types do not reduce the grid to n_1 <= n_2.
    ASSERT_EQ(properties.size(), 2u);
    for (const auto& labels: properties) {
        expect_labels(labels, {"l", "n_1", "n_2"},
                      {0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 1, 1, 1, 0, 0, 1, 0, 1, 1, 1, 0, 1, 1, 1});
    }
    auto three = soap::create_soap_power_spectrum(
        R"({"cutoff": 3.5, "max_radial": 3, "max_angular": 0, "atomic_gaussian_width": 0.3, "center_atom_weight": 1.0, )"
        R"("radial_basis": {"Gto": {"splined_radial_integral": false}}, "cutoff_function": {"Step": {}}})"
    );
    // One angular order times 3 * 3 radial pairs gives 9 properties, which shows that max_angular
    // 0 still counts as one order.
    EXPECT_EQ(three->properties(keys)[0].count(), 9u);
    expect_labels(radial->properties(Labels({"center_type", "neighbor_type"}, {1, 8}))[0], {"n"}, {0, 1});

    // the inner expansions: the spectrum's values, max_angular 0 for the
    // radial spectrum whatever its JSON holds
    const auto& power_inner = dynamic_cast<const soap::SoapPowerSpectrum&>(*power).inner_expansion();
    // The parameters are compared as whole strings, so the inner expansion has to carry every
    // field of the power spectrum in the same order and format. The cast is to a reference and
    // would throw if the factory returned another type.
    EXPECT_EQ(power_inner.parameters(), power->parameters());
    // An angular order of 6 is passed on purpose: the expected text below has 0 in its place. That
    // text also shows the defaults being written out, such as the spline accuracy and the radial
    // scaling, which the input leaves unset.
    auto with_angular = soap::create_soap_radial_spectrum("{" + EXPANSION_FIELDS + R"(, "max_angular": 6})");
    const auto& radial_inner = dynamic_cast<const soap::SoapRadialSpectrum&>(*with_angular).inner_expansion();
    EXPECT_EQ(radial_inner.parameters(),
              R"({"cutoff":3.5,"max_radial":2,"max_angular":0,"atomic_gaussian_width":0.3,"center_atom_weight":1.0,)"
              R"("radial_basis":{"Gto":{"splined_radial_integral":false,"spline_accuracy":1e-8}},)"
              R"("cutoff_function":{"ShiftedCosine":{"width":0.5}},"radial_scaling":{"None":{}}})");
    EXPECT_EQ(radial_inner.name(), "spherical expansion");
}

TEST(SoapSpectra, CreationValidatesTheInnerExpansion) {
    auto zero_width = std::string(R"("cutoff": 3.5, "max_radial": 2, "atomic_gaussian_width": 0.3, )"
                                  R"("center_atom_weight": 1.0, "radial_basis": {"Gto": {}}, )"
                                  R"("cutoff_function": {"ShiftedCosine": {"width": 0}})");
    // Both spectra must report the same text, because the check belongs to the expansion they each
    // build. The errors are expected from creation alone; no system is computed.
    const auto message = "invalid parameter: expected positive width for shifted cosine cutoff function, got 0";
    expect_error([&] { power_spectrum(2, zero_width); }, message);
    expect_error([&] { radial_spectrum(zero_width); }, message);
    // The width check cannot be reached with a step cutoff, so the only invalid field left is
    // max_radial.
    auto no_radial = std::string(R"("cutoff": 3.5, "max_radial": 0, "atomic_gaussian_width": 0.3, )"
                                 R"("center_atom_weight": 1.0, "radial_basis": {"Gto": {"splined_radial_integral": false}}, )"
                                 R"("cutoff_function": {"Step": {}})");
    expect_error([&] { radial_spectrum(no_radial); }, "invalid parameter: max_radial must be at least 1 for GTO radial integral");
}

TEST(SoapSpectra, KeysAndSamplesOfTheNeighbourTypes) {
    // H (type 1) at 0 with the O (type 8) at 1 as only neighbour; a lone H at 2
    auto systems = systems_of(simple({1, 8, 1}, {{0, 0, 0}, {1.0, 0, 0}, {10, 0, 0}}));
    // The O is 1.0 from the first H, while the second H is more than 9 away from the other atoms,
    // beyond the 3.5 cutoff. It therefore has no neighbor except itself.
    auto power = power_spectrum(1);
    auto keys = power->keys(systems);
    // A center counts as its own neighbor, which is why (1, 1, 1) and (8, 8, 8) exist without a
    // second atom of that type in range. Neighbor types are kept with the first no larger than the
    // second: (1, 1, 8) is present and (1, 8, 1) is not.
    expect_labels(keys, {"center_type", "neighbor_1_type", "neighbor_2_type"},
                  {1, 1, 1, 1, 1, 8, 1, 8, 8, 8, 1, 1, 8, 1, 8, 8, 8, 8});
    auto samples = power->samples(keys, systems);
    ASSERT_EQ(samples.size(), 6u);
    // the lone H has only its own type around it
    expect_labels(samples[0], {"system", "atom"}, {0, 0, 0, 2});
    // A sample needs both neighbor types of its key. Atom 2 has no O around it, so it is missing
    // from (1, 1, 8) and from (1, 8, 8).
    expect_labels(samples[1], {"system", "atom"}, {0, 0});
    expect_labels(samples[2], {"system", "atom"}, {0, 0});
    // The first column is the row of the sample in its own block, not an atom. For (1, 1, 1), row
    // 1 is atom 2, so its gradient entry reads (1, 0, 2).
    auto gradients = power->positions_gradient_samples(keys, samples, systems);
    // (1, 1, 1): the centres only; (1, 1, 8) and (1, 8, 8): the H and its O
    expect_labels(gradients[0], {"sample", "system", "atom"}, {0, 0, 0, 1, 0, 2});
    expect_labels(gradients[1], {"sample", "system", "atom"}, {0, 0, 0, 0, 0, 1});
    expect_labels(gradients[2], {"sample", "system", "atom"}, {0, 0, 0, 0, 0, 1});

    auto radial = radial_spectrum();
    auto radial_keys = radial->keys(systems);
    // With a single neighbor type there is no pair to order, so each center type lists both types
    // that surround it.
    expect_labels(radial_keys, {"center_type", "neighbor_type"}, {1, 1, 1, 8, 8, 1, 8, 8});
    auto radial_samples = radial->samples(radial_keys, systems);
    expect_labels(radial_samples[1], {"system", "atom"}, {0, 0});
    // Block 1 is (center 1, neighbor 8). Its only sample moves with the center, atom 0, and with
    // the O, atom 1.
    expect_labels(radial->positions_gradient_samples(radial_keys, radial_samples, systems)[1],
                  {"sample", "system", "atom"}, {0, 0, 0, 0, 0, 1});
}

TEST(SoapSpectra, SystemsWithoutAtoms) {
    // no key at all: success with an empty output, gradients asked or not
    for (const auto& gradient_names: {std::vector<std::string>{}, std::vector<std::string>{"positions", "strain"}}) {
        // One system without a cell and one with a cubic cell, so that both the open and the
        // periodic case go through with zero atoms.
        auto systems = systems_of(simple({}, {}), simple({}, {}, cubic(4.0)));
        auto power = compute(power_spectrum(2), systems, gradients(gradient_names));
        EXPECT_EQ(power.blocks_count(), 0u);
        // The names of the key dimensions must survive even when there are no rows to carry them.
        EXPECT_EQ(power.keys().names(), (std::vector<std::string>{"center_type", "neighbor_1_type", "neighbor_2_type"}));
        auto radial = compute(radial_spectrum(), systems, gradients(gradient_names));
        EXPECT_EQ(radial.blocks_count(), 0u);
        EXPECT_EQ(radial.keys().names(), (std::vector<std::string>{"center_type", "neighbor_type"}));
    }
}

namespace {

/// Two small systems: a molecule with three types and a periodic cell
std::vector<Structure> three_types() {
    // The first system holds types 1, 6 and 8, with H and O repeated, which gives keys with equal
    // and with different neighbor types. The second has a skewed cell, so its periodic images take
    // part in the cell and strain gradients.
    return {
        {{1, 8, 1, 6, 8, 1}, {{0, 0, 0}, {1.0, 0.2, 0}, {0.3, 1.1, 0.4}, {1.5, 1.2, -0.7}, {2.2, 0.1, 0.9}, {-0.8, -0.5, 0.6}}},
        {{8, 1, 1}, {{0, 0, 0}, {0.9, 0.3, 0.1}, {-0.2, 0.8, 0.5}}, Mat3{{{4.0, 0, 0}, {0.3, 4.2, 0}, {0, 0.2, 3.9}}}},
    };
}

// A complete JSON object, unlike the fragment above. The same text creates the power spectrum, the
// radial spectrum and the spherical expansion, so their runs can be compared directly.
const std::string SPECTRUM = R"({"cutoff": 3.5, "max_radial": 3, "max_angular": 2, "atomic_gaussian_width": 0.4, )"
                             R"("center_atom_weight": 0.7, "radial_basis": {"Gto": {"splined_radial_integral": false}}, )"
                             R"("cutoff_function": {"ShiftedCosine": {"width": 0.5}}})";

/// Every (l, n_1, n_2) of `grid` for which `keep` holds, in the order given
template <typename Keep>
Labels properties_where(const std::vector<std::array<int32_t, 3>>& grid, Keep keep) {
    std::vector<int32_t> values;
    for (const auto& entry: grid) {
        if (keep(entry)) {
            values.insert(values.end(), entry.begin(), entry.end());
        }
    }
    return Labels({"l", "n_1", "n_2"}, values);
}

/// The values of column `column` of every row of `array` [rows, ..., properties]
std::vector<double> column_of(const ArrayViewMut& array, size_t column) {
    // Properties are the last and fastest axis, so stepping by their count stays in one column
    // whatever axes come before. For a shape of [4, 3, 18], column 5 reads the entries 5, 23, 41
    // and so on, 12 in all. An array without rows gives an empty result.
    const auto properties = array.shape().back();
    std::vector<double> result;
    for (size_t i = column; i < array.size(); i += properties) {
        result.push_back(array.data()[i]);
    }
    return result;
}

} // namespace

TEST(SoapPowerSpectrum, AnyPropertyOrderGivesTheSameEntries) {
    // the full grid goes through the dense kernels (the symmetric one for the
    // gradients of a = b); other selections through the offset and per-property ones
    auto options = gradients({"positions", "cell", "strain"});
    auto full_systems = systems_from(three_types());
    // The reference, computed once with every property; each selection below is compared with its
    // columns.
    auto full = compute(soap::create_soap_power_spectrum(SPECTRUM), full_systems, options);

    std::vector<std::array<int32_t, 3>> grid;
    for (int32_t l = 0; l <= 2; l++) {
        for (int32_t n_1 = 0; n_1 < 3; n_1++) {
            for (int32_t n_2 = 0; n_2 < 3; n_2++) {
                grid.push_back({l, n_1, n_2});
            }
        }
    }
    auto shuffled = grid;
    // Reversing alone would leave a regular descending pattern, so two entries are swapped as
    // well. After the reversal, position 3 holds (2, 1, 2) and position 17 holds (1, 0, 0), and
    // these trade places.
    std::reverse(shuffled.begin(), shuffled.end());
    std::swap(shuffled[3], shuffled[17]);

    struct Case {
        const char* name;
        Labels properties;
    };
    // The selections keep 27, 9, 12, 9 and 9 of the 27 properties. In the scattered one, each pair
    // of l and n_2 leaves exactly one n_1: for l = 0 and n_2 = 0 only n_1 = 1 gives remainder 1.
    auto cases = std::vector<Case>{
        {"shuffled", properties_where(shuffled, [](const auto&) { return true; })},
        {"one n_1", properties_where(grid, [](const auto& entry) { return entry[1] == 1; })},
        {"a smaller grid", properties_where(grid, [](const auto& entry) { return entry[1] < 2 && entry[2] < 2; })},
        {"l = 0 only", properties_where(grid, [](const auto& entry) { return entry[0] == 0; })},
        {"scattered", properties_where(shuffled, [](const auto& entry) { return (entry[0] + entry[1] + 2 * entry[2]) % 3 == 1; })},
    };
    for (const auto& test: cases) {
        SCOPED_TRACE(test.name);
        // A copy, so that each case changes only the property selection and keeps the three
        // gradients of the reference run.
        auto selected_options = options;
        selected_options.selected_properties.selection = EntrySelection::Subset{test.properties};
        auto systems = systems_from(three_types());
        auto selected = compute(soap::create_soap_power_spectrum(SPECTRUM), systems, selected_options);

        ASSERT_EQ(selected.blocks_count(), full.blocks_count());
        for (size_t k = 0; k < full.blocks_count(); k++) {
            auto block = selected.block(k);
            auto reference = full.block(k);
            auto properties = block.properties();
            auto reference_properties = reference.properties();
            // The output has to keep the requested count, as the loop below goes through the
            // output's own properties.
            ASSERT_EQ(properties.count(), test.properties.count());
            for (size_t p = 0; p < properties.count(); p++) {
                // Columns are matched by label, not by index, because a selection may reorder them
                // or leave some out. A property unknown to the reference stops the test before the
                // position is dereferenced.
                auto column = reference_properties.position(properties.row(p));
                ASSERT_TRUE(column);
                // the same sums in the same order: equal to the last bit
                EXPECT_EQ(column_of(block.values(), p), column_of(reference.values(), *column));
                for (const char* parameter: {"positions", "cell", "strain"}) {
                    EXPECT_EQ(column_of(block.gradient(parameter)->values(), p),
                              column_of(reference.gradient(parameter)->values(), *column))
                        << parameter << ", block " << k << ", property " << p;
                }
            }
        }
    }
}

namespace {

/// How many times the span `name` closed during `function`
template <typename Function>
uint64_t calls_during(const std::string& name, Function&& function) {
    // The counters are cleared before the run, so that spans from earlier work are not counted,
    // and again after reading. Recording is switched off before the snapshot is taken.
    profiling::enable(true);
    profiling::clear();
    function();
    profiling::enable(false);
    uint64_t calls = 0;
    for (const auto& span: profiling::snapshot().spans) {
        if (span.name == name) {
            // Calls are added up over all spans with this name, as the snapshot may list it more
            // than once. A name that was never recorded gives 0.
            calls += span.calls;
        }
    }
    profiling::clear();
    return calls;
}

} // namespace

TEST(SoapSpectra, InnerExpansionComputesOnlyTheSelectedCentres) {
    // one spherical-harmonics evaluation per neighbour pair that the inner
    // expansion processes: a centre selection must shrink them as it does for
    // the expansion itself
    auto expansion_text = std::string(SPECTRUM);
    // Takes a factory rather than a calculator, so that each measurement builds its own calculator
    // and its own systems and nothing is reused from the run before.
    auto pairs_of = [&](auto make, const ComputeOptions& options) {
        return calls_during("SphericalHarmonics::compute", [&] {
            auto systems = systems_from(three_types());
            compute(make(), systems, options);
        });
    };
    auto one_centre = ComputeOptions();
    // Atom 3 of system 0 is the only one of type 6 in the molecule. The periodic system
    // contributes no center at all.
    one_centre.selected_samples.selection = EntrySelection::Subset{Labels({"system", "atom"}, {0, 3})};

    auto expansion = [&] { return soap::create_spherical_expansion(expansion_text); };
    auto power = [&] { return soap::create_soap_power_spectrum(expansion_text); };
    auto radial = [&] { return soap::create_soap_radial_spectrum(expansion_text); };
    // The spectra are compared with the plain expansion under the same options: all centers, one
    // center, and all centers with position gradients.
    for (const auto& options: {ComputeOptions(), one_centre, gradients({"positions"})}) {
        auto expected = pairs_of(expansion, options);
        EXPECT_EQ(pairs_of(power, options), expected);
        EXPECT_EQ(pairs_of(radial, options), expected);
    }
    // Guards the equalities above, which would also hold if nothing were recorded and every count
    // were 0. The next check shows that the selection really reduces the work.
    EXPECT_GT(pairs_of(expansion, one_centre), 0u);
    EXPECT_LT(pairs_of(expansion, one_centre), pairs_of(expansion, ComputeOptions()));

    // the inner expansion runs once per call
    auto systems = systems_from(three_types());
    EXPECT_EQ(calls_during("SphericalExpansion::compute", [&] { compute(power(), systems); }), 1u);
    EXPECT_EQ(calls_during("SoapPowerSpectrum::compute", [&] { compute(power(), systems); }), 1u);
    EXPECT_EQ(calls_during("SoapRadialSpectrum::compute", [&] { compute(radial(), systems); }), 1u);
}

TEST(SoapSpectra, ComputeInsideACallersParallelLoop) {
    // workers waiting in the spectrum's or the expansion's parallel loops may
    // pick up other tasks of the caller computing with the same calculators
    auto power = Calculator(soap::create_soap_power_spectrum(SPECTRUM), SPECTRUM);
    auto radial = Calculator(soap::create_soap_radial_spectrum(SPECTRUM), SPECTRUM);
    auto options = gradients({"positions", "strain"});
    // Each call builds its own systems and result, so the calculator is the only thing tasks
    // share. The arrays are flattened in a fixed order, three for each block: values, position
    // gradients, strain gradients.
    auto reference = [&](Calculator& calculator) {
        auto systems = systems_from(three_types());
        auto tensor = calculator.compute(systems, options);
        std::vector<std::vector<double>> arrays;
        for (size_t k = 0; k < tensor.blocks_count(); k++) {
            arrays.push_back(values_of(tensor.block(k).values()));
            arrays.push_back(values_of(tensor.block(k).gradient("positions")->values()));
            arrays.push_back(values_of(tensor.block(k).gradient("strain")->values()));
        }
        return arrays;
    };
    // Both references are computed before the parallel loop starts, so they come from runs without
    // competing tasks.
    const auto expected_power = reference(power);
    const auto expected_radial = reference(radial);

    constexpr size_t TASKS = 16;
    // Sized before the loop: each task writes only to its own slot and the outer vector never
    // grows, so the writes need no lock.
    std::vector<std::vector<std::vector<double>>> results(TASKS);
    // Even tasks use the power spectrum and odd ones the radial spectrum, so a worker that picks
    // up another task while waiting may re-enter the same calculator or switch to the other one.
    tbb::parallel_for(size_t{0}, TASKS, [&](size_t task) {
        results[task] = reference(task % 2 == 0 ? power : radial);
    });
    for (size_t task = 0; task < TASKS; task++) {
        // The numbers are compared exactly, without tolerance: running in parallel must not change
        // even the last bit.
        EXPECT_EQ(results[task], task % 2 == 0 ? expected_power : expected_radial) << "task " << task;
    }
}

TEST(SoapSpectra, LabelDerivedIndexes) {
    // properties asked for through a predefined selection naming an angular
    // order or a radial index that the expansion does not have: the fatal
    // range error of the inner expansion, raised before anything is built
    // from the value (an o3_lambda of 2^31 - 1 would mean 2^32 components)
    struct Case {
        const char* what;
        bool power;
        std::vector<int32_t> property;
        std::string message;
    };
    // The upper bound 1 is the max_angular passed to the power spectrum in the loop below.
    const auto angular = [](const std::string& l) {
        return "o3_lambda = " + l + " is outside of the angular orders 0 to 1 of this spherical expansion";
    };
    // The bound 1 here comes from max_radial = 2, whose valid indexes are 0 and 1. Both n_1 and
    // n_2 are reported as plain "n", the name the expansion uses.
    const auto radial = [](const std::string& n) {
        return "n = " + n + " is outside of the radial indexes 0 to 1 of this spherical expansion";
    };
    auto cases = std::vector<Case>{
        {"largest l", true, {INT32_MAX, 0, 0}, angular("2147483647")},
        {"most negative l", true, {INT32_MIN, 0, 1}, angular("-2147483648")},
        {"negative l", true, {-1, 0, 0}, angular("-1")},
        {"l = max_angular + 1", true, {2, 1, 1}, angular("2")},
        {"largest n_1", true, {1, INT32_MAX, 0}, radial("2147483647")},
        {"negative n_2", true, {0, 0, -1}, radial("-1")},
        {"n_2 = max_radial", true, {1, 0, 2}, radial("2")},
        {"largest n", false, {INT32_MAX}, radial("2147483647")},
        {"most negative n", false, {INT32_MIN}, radial("-2147483648")},
        {"n = max_radial", false, {2}, radial("2")},
    };
    for (const auto& test: cases) {
        SCOPED_TRACE(test.what);
        auto calculator = test.power ? power_spectrum(1) : radial_spectrum();
        auto keys = test.power ? Labels({"center_type", "neighbor_1_type", "neighbor_2_type"}, {1, 1, 8})
                               : Labels({"center_type", "neighbor_type"}, {1, 8});
        auto property_names = calculator->property_names();
        // a valid property first, then the one out of range
        auto values = std::vector<int32_t>(test.property.size(), 0);
        // The rows have three integers for the power spectrum and one for the radial one. The case
        // "l = max_angular + 1" becomes {0, 0, 0, 2, 1, 1}, two properties of which only the
        // second is invalid.
        values.insert(values.end(), test.property.begin(), test.property.end());
        auto properties = Labels(property_names, std::span<const int32_t>(values));
        auto blocks = std::vector<Block>();
        // The predefined block has zero samples, since only its properties are used as the
        // selection.
        blocks.emplace_back(make_array({0, properties.count()}), Labels::empty({"system", "atom"}),
                            std::vector<Labels>{}, properties);
        auto predefined = TensorMap(keys, std::move(blocks));

        auto options = gradients({"positions"});
        // The calculation is limited to the single key of the predefined map, so every key
        // computed has a block to take its properties from.
        options.selected_keys = keys;
        // The selection holds a pointer to the map, which must outlive the computation; both live
        // in the same pass of the loop.
        options.selected_properties.selection = EntrySelection::Predefined{&predefined};
        auto systems = systems_of(simple({1, 8, 1}, {{0, 0, 0}, {1.0, 0, 0}, {0, 1.2, 0}}));
        // The calculator is moved into the computation, which is why each case creates a new one.
        expect_fatal([&] { compute(std::move(calculator), systems, options); }, test.message);
    }
}
