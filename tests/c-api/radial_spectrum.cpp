// The radial spectrum is the angular-order-0 part of the spherical expansion:
// every block (c, t) equals the expansion's block (0, 1, c, t) computed with
// max_angular 0 and the same other parameters, without its single "o3_mu"
// component, entry by entry, values and gradients.
#include "spectra_fixtures.hpp"

using namespace spectra_tests;

namespace {

/// The expansion's tensor as the radial spectrum lays it out: keys
/// (center_type, neighbor_type) from the keys (0, 1, c, t), and the o3_mu
/// component (one entry, m = 0) dropped from the values and the gradients
PlainTensor as_radial_spectrum(const PlainTensor& expansion) {
    auto result = PlainTensor();
    result.keys.names = {"center_type", "neighbor_type"};
    EXPECT_EQ(expansion.keys.names, (std::vector<std::string>{"o3_lambda", "o3_sigma", "center_type", "neighbor_type"}));
    for (size_t b = 0; b < expansion.blocks.size(); b++) {
        auto key = expansion.keys.row(b);
        EXPECT_EQ(key[0], 0);
        EXPECT_EQ(key[1], 1);
        result.keys.values.insert(result.keys.values.end(), {key[2], key[3]});
        auto block = expansion.blocks[b];
        EXPECT_EQ(block.components.size(), 1u);
        EXPECT_EQ(block.components.back().entries(), (std::vector<std::vector<int32_t>>{{0}}));
        block.components.pop_back();
        for (auto& [parameter, gradient]: block.gradients) {
            EXPECT_EQ(gradient.components.back().names, std::vector<std::string>{"o3_mu"});
            gradient.components.pop_back();
        }
        result.blocks.push_back(std::move(block));
    }
    return result;
}

} // namespace

TEST(RadialSpectrum, IsTheExpansionAtAngularOrderZero) {
    const ComputeCase cases[] = {
        {"crystal and molecule, every gradient", {crystal(), molecule()}, {"positions", "cell", "strain"},
         library_neighbors()},
        {"molecule through the caller's pairs, positions", {molecule()}, {"positions"}, default_options()},
        // only the cell gradient: the inner computation gets that one alone
        {"crystal, cell alone", {crystal()}, {"cell"}, library_neighbors()},
    };
    for (const auto& test: cases) {
        SCOPED_TRACE(test.name);
        auto expansion = compute_once("spherical_expansion", soap_parameters(0), test.structures, test.gradients,
                                      test.options);
        auto radial_spectrum = compute_once("soap_radial_spectrum", radial_spectrum_parameters(), test.structures,
                                            test.gradients, test.options);
        ASSERT_FALSE(expansion.blocks.empty());
        EXPECT_TRUE(tensors_close(radial_spectrum, as_radial_spectrum(expansion), ROUNDING));
        for (const auto& block: radial_spectrum.blocks) {
            EXPECT_EQ(block.gradients.size(), test.gradients.size());
        }
    }
}

TEST(RadialSpectrum, IgnoresAMaxAngularKey) {
    // "max_angular" is no field of the radial spectrum: it is read and ignored
    auto parameters = radial_spectrum_parameters();
    parameters.insert(1, "\"max_angular\": 6, ");
    auto with_key = compute_once("soap_radial_spectrum", parameters, {molecule()}, {"positions"});
    auto without = compute_once("soap_radial_spectrum", radial_spectrum_parameters(), {molecule()}, {"positions"});
    EXPECT_TRUE(tensors_close(with_key, without, EXACT));
}
