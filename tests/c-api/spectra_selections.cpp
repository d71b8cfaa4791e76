// Selections of the power and radial spectra give the matching part of the
// unselected result: property subsets (by some or all property names, in the
// selection's order), sample subsets, and selected keys, including a key that
// the systems do not hold. Their inner expansion is asked only for what the
// selection keeps, so each selected result is computed by another route than
// the full one.
#include <map>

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

enum Axis { SAMPLES, PROPERTIES, KEYS };

/// One selection: a subset of samples or properties, or selected keys, by
/// labels of these names and values
struct Selection {
    const char* name;
    CalculatorCase calculator;
    Axis axis;
    std::vector<std::string> names;
    std::vector<int32_t> values;
};

/// The selected computation of the crystal and the molecule, with positions
/// and strain gradients, equals the part of the unselected one that the
/// selection names
void check_selection(const Selection& test) {
    SCOPED_TRACE(test.name);
    auto structures = std::vector<Structure>{crystal(), molecule()};
    // the unselected result, computed once per calculator
    static auto full_results = std::map<std::string, PlainTensor>();
    auto& full = full_results[std::string(test.calculator.name) + test.calculator.parameters];
    if (full.blocks.empty()) {
        full = compute_once(test.calculator.name, test.calculator.parameters, structures, GRADIENTS);
    }
    ASSERT_FALSE(full.blocks.empty());
    auto labels = LabelsRecord(test.names, test.values);
    auto options = library_neighbors();
    if (test.axis == KEYS) {
        options.selected_keys = &labels.record;
    } else {
        (test.axis == SAMPLES ? options.selected_samples : options.selected_properties).subset = &labels.record;
    }
    auto selected = compute_once(test.calculator.name, test.calculator.parameters, structures, GRADIENTS, options);

    auto pick = [&](const PlainLabels& entries) { return selected_rows(entries, test.names, test.values); };
    auto expected = PlainTensor();
    if (test.axis == KEYS) {
        expected = blocks_for(full, PlainLabels{test.names, test.values}, full.blocks[0]);
    } else if (test.axis == SAMPLES) {
        expected = restricted_samples(full, pick);
    } else {
        expected = restricted_properties(full, pick);
    }
    EXPECT_TRUE(tensors_close(selected, expected, ROUNDING));
}

/// Every atom of the molecule (system 1), then of the crystal (system 0),
/// each in descending order: a sample selection that keeps every sample of
/// every block, in another order than the calculator's
std::vector<int32_t> every_atom_backwards() {
    auto values = std::vector<int32_t>();
    for (int32_t atom = 5; atom >= 0; atom--) {
        values.insert(values.end(), {1, atom});
    }
    for (int32_t atom = 3; atom >= 0; atom--) {
        values.insert(values.end(), {0, atom});
    }
    return values;
}

const std::vector<std::string> POWER_SPECTRUM_KEYS = {"center_type", "neighbor_1_type", "neighbor_2_type"};
const std::vector<std::string> RADIAL_SPECTRUM_KEYS = {"center_type", "neighbor_type"};

} // namespace

TEST(SpectraSelections, SubsetsAndKeys) {
    const Selection cases[] = {
        // the inner expansion then gets the higher l as blocks without samples
        {"power spectrum, l = 0 by the name l alone", power_spectrum(), PROPERTIES, {"l"}, {0}},
        {"power spectrum, properties in the selection's order", power_spectrum(), PROPERTIES, {"l", "n_1", "n_2"},
         {2, 1, 0, 0, 2, 1, 1, 1, 1}},
        {"power spectrum, one n_2 over every l", power_spectrum(), PROPERTIES, {"n_2"}, {1}},
        // whole rows of n_2 for some n_1, a square of (n_1, n_2), a triangle
        {"power spectrum, n_1 = 0 and 1", power_spectrum(), PROPERTIES, {"n_1"}, {0, 1}},
        {"power spectrum, n_1 = 1 and 2 at l = 1", power_spectrum(), PROPERTIES, {"l", "n_1"}, {1, 1, 1, 2}},
        {"power spectrum, n_1, n_2 < 2 at l = 1", power_spectrum(), PROPERTIES, {"l", "n_1", "n_2"},
         {1, 0, 0, 1, 0, 1, 1, 1, 0, 1, 1, 1}},
        {"power spectrum, n_1 < n_2 at l = 0", power_spectrum(), PROPERTIES, {"l", "n_1", "n_2"},
         {0, 0, 1, 0, 0, 2, 0, 1, 2}},
        // every block without property: no inner block needs a radial index
        {"power spectrum, an angular order it does not have", power_spectrum(), PROPERTIES, {"l"}, {7}},
        {"radial spectrum, n = 2 and 0", radial_spectrum(), PROPERTIES, {"n"}, {2, 0}},
        // not grouped by system: the power spectrum sorts its inner samples
        {"power spectrum, every sample backwards", power_spectrum(), SAMPLES, {"system", "atom"},
         every_atom_backwards()},
        {"power spectrum, the atoms 1 and 3 of every system", power_spectrum(), SAMPLES, {"atom"}, {3, 1}},
        {"power spectrum, the second system", power_spectrum(), SAMPLES, {"system"}, {1}},
        // the inner expansion of the radial spectrum takes the samples as they
        // are, and computes them system by system: keep them grouped by system
        {"radial spectrum, samples in the selection's order", radial_spectrum(), SAMPLES, {"system", "atom"},
         {0, 3, 0, 1, 1, 5, 1, 2}},
        {"power spectrum, keys in the selection's order", power_spectrum(), KEYS, POWER_SPECTRUM_KEYS,
         {6, 1, 8, 1, 1, 1, 8, 6, 6}},
        // a key of types that the systems do not hold: a block without samples
        {"radial spectrum, keys in the selection's order", radial_spectrum(), KEYS, RADIAL_SPECTRUM_KEYS,
         {6, 8, 1, 1, 8, 17}},
    };
    for (const auto& test: cases) {
        check_selection(test);
    }
}

// A power spectrum block left without samples, with gradients: its inner
// blocks have gradient arrays of zero rows (whose data pointer may be null),
// which still count as computed gradients
TEST(SpectraSelections, PowerSpectrumBlocksWithoutSamples) {
    const Selection cases[] = {
        // hydrogen centres only: the blocks of the centre types 6 and 8 are empty
        {"power spectrum, three hydrogen centres", power_spectrum(), SAMPLES, {"system", "atom"}, {1, 4, 0, 2, 1, 0}},
        {"power spectrum, a key of types the systems do not hold", power_spectrum(), KEYS, POWER_SPECTRUM_KEYS,
         {6, 1, 8, 1, 1, 1, 8, 6, 17}},
    };
    for (const auto& test: cases) {
        check_selection(test);
    }
}
