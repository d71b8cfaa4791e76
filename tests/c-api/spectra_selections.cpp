// Selections of the power and radial spectra give the matching part of the
// unselected result: property subsets (by some or all property names, in the
// selection's order), sample subsets, and selected keys, including a key that
// the systems do not hold. Their inner expansion is asked only for what the
// selection keeps, so each selected result is computed by another route than
// the full one.
#include "spectra_fixtures.hpp"

using namespace spectra_tests;

namespace {

const std::vector<std::string> GRADIENTS = {"positions", "strain"};

/// The blocks of `tensor` for `keys`, in that order; a key absent from
/// `tensor` gets the block of `empty_like` without samples
PlainTensor blocks_for(const PlainTensor& tensor, const PlainLabels& keys, const PlainBlock& empty_like) {
    auto result = PlainTensor();
    result.keys = keys;
    auto no_sample = restricted_samples(PlainTensor{tensor.keys, {empty_like}},
                                        [](const PlainLabels&) { return std::vector<size_t>(); });
    for (size_t k = 0; k < keys.count(); k++) {
        const auto* block = tensor.block(keys.row(k));
        result.blocks.push_back(block != nullptr ? *block : no_sample.blocks[0]);
    }
    return result;
}

} // namespace

TEST(SpectraSelections, Subsets) {
    SKIP_UNLESS_REGISTERED("soap_power_spectrum");
    SKIP_UNLESS_REGISTERED("soap_radial_spectrum");
    enum Axis { SAMPLES, PROPERTIES };
    struct Case {
        const char* name;
        CalculatorCase calculator;
        Axis axis;
        std::vector<std::string> names;
        std::vector<int32_t> values;
    };
    const Case cases[] = {
        // the inner expansion then gets the higher l as blocks without samples
        {"power spectrum, l = 0 by the name l alone", power_spectrum(), PROPERTIES, {"l"}, {0}},
        {"power spectrum, properties in the selection's order", power_spectrum(), PROPERTIES, {"l", "n_1", "n_2"},
         {2, 1, 0, 0, 2, 1, 1, 1, 1}},
        {"power spectrum, one n_2 over every l", power_spectrum(), PROPERTIES, {"n_2"}, {1}},
        // every block without property: no inner block needs a radial index
        {"power spectrum, an angular order it does not have", power_spectrum(), PROPERTIES, {"l"}, {7}},
        {"radial spectrum, n = 2 and 0", radial_spectrum(), PROPERTIES, {"n"}, {2, 0}},
        // not grouped by system: the power spectrum sorts its inner samples
        {"power spectrum, samples in the selection's order", power_spectrum(), SAMPLES, {"system", "atom"},
         {1, 4, 0, 2, 1, 0}},
        {"power spectrum, the atoms 1 and 3 of every system", power_spectrum(), SAMPLES, {"atom"}, {3, 1}},
        {"power spectrum, the second system", power_spectrum(), SAMPLES, {"system"}, {1}},
        // the inner expansion of the radial spectrum takes the samples as they
        // are, and computes them system by system: keep them grouped by system
        {"radial spectrum, samples in the selection's order", radial_spectrum(), SAMPLES, {"system", "atom"},
         {0, 3, 0, 1, 1, 5, 1, 2}},
    };
    auto structures = std::vector<Structure>{crystal(), molecule()};
    for (const auto& test: cases) {
        SCOPED_TRACE(test.name);
        auto full = compute_once(test.calculator.name, test.calculator.parameters, structures, GRADIENTS);
        auto subset = LabelsRecord(test.names, test.values);
        auto options = library_neighbors();
        (test.axis == SAMPLES ? options.selected_samples : options.selected_properties).subset = &subset.record;
        auto selected = compute_once(test.calculator.name, test.calculator.parameters, structures, GRADIENTS, options);
        ASSERT_FALSE(full.blocks.empty());
        auto pick = [&](const PlainLabels& labels) { return selected_rows(labels, test.names, test.values); };
        auto expected = test.axis == SAMPLES ? restricted_samples(full, pick) : restricted_properties(full, pick);
        EXPECT_TRUE(tensors_close(selected, expected, ROUNDING));
    }
}

TEST(SpectraSelections, SelectedKeys) {
    SKIP_UNLESS_REGISTERED("soap_power_spectrum");
    SKIP_UNLESS_REGISTERED("soap_radial_spectrum");
    struct Case {
        const char* name;
        CalculatorCase calculator;
        std::vector<std::string> names;
        // in this order, the last one of types the systems do not hold
        std::vector<int32_t> keys;
    };
    const Case cases[] = {
        {"power spectrum", power_spectrum(), {"center_type", "neighbor_1_type", "neighbor_2_type"},
         {6, 1, 8, 1, 1, 1, 8, 6, 17}},
        {"radial spectrum", radial_spectrum(), {"center_type", "neighbor_type"}, {6, 8, 1, 1, 8, 17}},
    };
    auto structures = std::vector<Structure>{crystal(), molecule()};
    for (const auto& test: cases) {
        SCOPED_TRACE(test.name);
        auto full = compute_once(test.calculator.name, test.calculator.parameters, structures, GRADIENTS);
        auto keys = LabelsRecord(test.names, test.keys);
        auto options = library_neighbors();
        options.selected_keys = &keys.record;
        auto selected = compute_once(test.calculator.name, test.calculator.parameters, structures, GRADIENTS, options);
        ASSERT_FALSE(full.blocks.empty());
        auto expected = blocks_for(full, PlainLabels{test.names, test.keys}, full.blocks[0]);
        EXPECT_TRUE(tensors_close(selected, expected, ROUNDING));
    }
}
