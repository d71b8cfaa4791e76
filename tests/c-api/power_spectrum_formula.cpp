// The power spectrum against its definition, evaluated here from the blocks
// of a separate "spherical_expansion" call:
//
//   p[c, a, b](l, n_1, n_2) = f(a, b) / ((-1)^l sqrt(2l + 1))
//                             * sum_m X[l, c, a](m, n_1) X[l, c, b](m, n_2)
//
// with f = sqrt(2) for a != b and 1 for a = b, and the gradients by the
// product rule. The expected tensor is laid out from the expansion alone:
// keys (c, a, b) with a <= b wherever some centre of type c sees both types
// (its own type counting), samples the centres that see both, properties
// (l, n_1, n_2) with n_2 innermost, positions gradient rows the union of the
// two expansion blocks' rows of the centre.
#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>

#include "spectra_fixtures.hpp"

using namespace spectra_tests;

namespace {

constexpr int MAX_ANGULAR = 2;

using Key = std::array<int32_t, 4>;  // o3_lambda, o3_sigma, center_type, neighbor_type

/// The expansion's blocks by key
struct Expansion {
    std::map<Key, const PlainBlock*> blocks;
    size_t max_radial = 0;
    int32_t max_angular = 0;

    explicit Expansion(const PlainTensor& tensor) {
        EXPECT_EQ(tensor.keys.names, (std::vector<std::string>{"o3_lambda", "o3_sigma", "center_type", "neighbor_type"}));
        for (size_t b = 0; b < tensor.blocks.size(); b++) {
            auto row = tensor.keys.row(b);
            blocks[{row[0], row[1], row[2], row[3]}] = &tensor.blocks[b];
            max_radial = tensor.blocks[b].properties.count();
            max_angular = std::max(max_angular, row[0]);
        }
    }

    const PlainBlock& block(int32_t l, int32_t center, int32_t neighbor) const {
        auto found = blocks.find({l, 1, center, neighbor});
        EXPECT_NE(found, blocks.end()) << "no expansion block (" << l << ", 1, " << center << ", " << neighbor << ")";
        return *found->second;
    }
};

/// Adds factor * sum_m A[ra, e, m, n_A] B[rb, m, n_B] to the entry (l, n_1,
/// n_2) of row e of `out` (rows of `property_count` entries from
/// `out_offset`), for every e < `extra` and every (n_1, n_2). A is the first
/// factor (n_A = n_1, n_B = n_2) when `a_is_the_first`, else the second; A is
/// a values array (extra = 1) or a gradient array with `extra` Cartesian
/// entries in front of m, B a values array.
void add_products(std::vector<double>& out, size_t out_offset, size_t property_count, const PlainValues& a, size_t ra,
                  size_t extra, const PlainValues& b, size_t rb, size_t l, size_t max_radial, double factor,
                  bool a_is_the_first) {
    auto m_count = 2 * l + 1;
    for (size_t e = 0; e < extra; e++) {
        for (size_t n1 = 0; n1 < max_radial; n1++) {
            for (size_t n2 = 0; n2 < max_radial; n2++) {
                double sum = 0.0;
                for (size_t m = 0; m < m_count; m++) {
                    auto na = a_is_the_first ? n1 : n2;
                    auto nb = a_is_the_first ? n2 : n1;
                    sum += a.values[((ra * extra + e) * m_count + m) * max_radial + na] *
                        b.values[(rb * m_count + m) * max_radial + nb];
                }
                auto property = (l * max_radial + n1) * max_radial + n2;
                out[out_offset + e * property_count + property] += factor * sum;
            }
        }
    }
}

/// Drops the last component ("o3_mu") of the expansion's gradient components
std::vector<PlainLabels> without_o3_mu(std::vector<PlainLabels> components) {
    EXPECT_FALSE(components.empty());
    EXPECT_EQ(components.back().names, std::vector<std::string>{"o3_mu"});
    components.pop_back();
    return components;
}

/// The power spectrum of the definition, from the expansion's blocks
PlainTensor expected_power_spectrum(const PlainTensor& expansion_tensor) {
    auto expansion = Expansion(expansion_tensor);
    auto max_radial = expansion.max_radial;
    auto max_angular = expansion.max_angular;
    auto properties = PlainLabels{{"l", "n_1", "n_2"}, {}};
    for (int32_t l = 0; l <= max_angular; l++) {
        for (int32_t n1 = 0; n1 < static_cast<int32_t>(max_radial); n1++) {
            for (int32_t n2 = 0; n2 < static_cast<int32_t>(max_radial); n2++) {
                properties.values.insert(properties.values.end(), {l, n1, n2});
            }
        }
    }
    auto property_count = properties.count();

    // neighbour types of every centre type
    auto neighbor_types = std::map<int32_t, std::set<int32_t>>();
    for (const auto& [key, block]: expansion.blocks) {
        neighbor_types[key[2]].insert(key[3]);
    }

    auto result = PlainTensor();
    result.keys.names = {"center_type", "neighbor_1_type", "neighbor_2_type"};
    for (const auto& [center, types]: neighbor_types) {
        for (auto a: types) {
            for (auto b: types) {
                if (b < a) {
                    continue;
                }
                const auto& first_l0 = expansion.block(0, center, a);
                const auto& second_l0 = expansion.block(0, center, b);
                // samples: the centres that see both types
                auto block = PlainBlock();
                block.samples.names = first_l0.samples.names;
                auto rows = std::vector<std::array<size_t, 2>>();
                for (size_t r1 = 0; r1 < first_l0.samples.count(); r1++) {
                    auto r2 = second_l0.samples.position(first_l0.samples.row(r1));
                    if (r2) {
                        auto row = first_l0.samples.row(r1);
                        block.samples.values.insert(block.samples.values.end(), row.begin(), row.end());
                        rows.push_back({r1, *r2});
                    }
                }
                if (rows.empty()) {
                    continue;
                }
                result.keys.values.insert(result.keys.values.end(), {center, a, b});
                block.properties = properties;
                block.values.assign(rows.size() * property_count, 0.0);
                auto f = a == b ? 1.0 : std::sqrt(2.0);

                for (const auto& [parameter, first_gradient]: first_l0.gradients) {
                    const auto& second_gradient = second_l0.gradients.at(parameter);
                    auto gradient = PlainValues();
                    gradient.components = without_o3_mu(first_gradient.components);
                    gradient.properties = properties;
                    gradient.samples.names = first_gradient.samples.names;
                    auto extra = size_t{1};
                    for (const auto& component: gradient.components) {
                        extra *= component.count();
                    }
                    // (sample, atom) -> (row in the first block's gradient, row in the second's)
                    auto gradient_rows = std::vector<std::array<std::optional<size_t>, 2>>();
                    for (size_t s = 0; s < rows.size(); s++) {
                        if (parameter != "positions") {
                            // one row per sample, in sample order
                            gradient.samples.values.push_back(static_cast<int32_t>(s));
                            gradient_rows.push_back({rows[s][0], rows[s][1]});
                            continue;
                        }
                        auto atoms = std::map<int32_t, std::array<std::optional<size_t>, 2>>();
                        for (size_t side = 0; side < 2; side++) {
                            const auto& labels = (side == 0 ? first_gradient : second_gradient).samples;
                            for (size_t g = 0; g < labels.count(); g++) {
                                auto entry = labels.row(g);
                                if (static_cast<size_t>(entry[0]) == rows[s][side]) {
                                    atoms[entry[2]][side] = g;
                                }
                            }
                        }
                        auto system = block.samples.row(s)[0];
                        for (const auto& [atom, pair]: atoms) {
                            gradient.samples.values.insert(gradient.samples.values.end(),
                                                           {static_cast<int32_t>(s), system, atom});
                            gradient_rows.push_back(pair);
                        }
                    }
                    gradient.values.assign(gradient_rows.size() * extra * property_count, 0.0);
                    for (int32_t l = 0; l <= max_angular; l++) {
                        auto factor = f / ((l % 2 == 0 ? 1.0 : -1.0) * std::sqrt(2.0 * l + 1.0));
                        const auto& first = expansion.block(l, center, a);
                        const auto& second = expansion.block(l, center, b);
                        const auto& first_derivative = first.gradients.at(parameter);
                        const auto& second_derivative = second.gradients.at(parameter);
                        for (size_t g = 0; g < gradient_rows.size(); g++) {
                            auto s = static_cast<size_t>(gradient.samples.row(g)[0]);
                            auto offset = g * extra * property_count;
                            if (gradient_rows[g][0]) {
                                add_products(gradient.values, offset, property_count, first_derivative, *gradient_rows[g][0], extra,
                                             second, rows[s][1], static_cast<size_t>(l), max_radial, factor, true);
                            }
                            if (gradient_rows[g][1]) {
                                add_products(gradient.values, offset, property_count, second_derivative, *gradient_rows[g][1], extra,
                                             first, rows[s][0], static_cast<size_t>(l), max_radial, factor, false);
                            }
                        }
                    }
                    block.gradients[parameter] = std::move(gradient);
                }

                for (int32_t l = 0; l <= max_angular; l++) {
                    auto factor = f / ((l % 2 == 0 ? 1.0 : -1.0) * std::sqrt(2.0 * l + 1.0));
                    const auto& first = expansion.block(l, center, a);
                    const auto& second = expansion.block(l, center, b);
                    for (size_t s = 0; s < rows.size(); s++) {
                        add_products(block.values, s * property_count, property_count, first, rows[s][0], 1, second, rows[s][1],
                                     static_cast<size_t>(l), max_radial, factor, true);
                    }
                }
                result.blocks.push_back(std::move(block));
            }
        }
    }
    return result;
}

} // namespace

TEST(PowerSpectrum, IsTheProductOfExpansionBlocks) {
    // an oxygen far from the molecule sees only itself: a sample of (8, 8, 8)
    // alone, with its own gradient row only
    auto lonely = molecule();
    lonely.types.push_back(8);
    lonely.positions.push_back({20.0, 0.0, 0.0});
    auto caller_pairs = default_options();
    const ComputeCase cases[] = {
        {"crystal and molecule in one call, the library's neighbours", {crystal(), molecule()},
         {"positions", "cell", "strain"}, library_neighbors()},
        {"molecule, the caller's pairs", {molecule()}, {"positions", "strain"}, caller_pairs},
        {"crystal, values alone", {crystal()}, {}, library_neighbors()},
        {"crystal, cell gradients alone", {crystal()}, {"cell"}, library_neighbors()},
        {"an isolated oxygen next to the molecule", {lonely}, {"positions", "cell", "strain"}, caller_pairs},
    };
    for (const auto& test: cases) {
        SCOPED_TRACE(test.name);
        auto expansion = compute_once("spherical_expansion", soap_parameters(MAX_ANGULAR), test.structures,
                                      test.gradients, test.options);
        auto power_spectrum = compute_once("soap_power_spectrum", soap_parameters(MAX_ANGULAR), test.structures,
                                           test.gradients, test.options);
        ASSERT_FALSE(expansion.blocks.empty());
        auto expected = expected_power_spectrum(expansion);
        EXPECT_TRUE(tensors_close(power_spectrum, expected, ROUNDING));
    }
}

TEST(PowerSpectrum, ManyRowsAndProperties) {
    // the crystal repeated 2 x 2 x 2 (32 atoms, 8 to 16 centres of each type)
    // and 6 x 7 x 7 = 294 properties: more rows and more properties than one
    // task of the parallel loops takes, so that the work is split
    auto base = crystal();
    auto supercell = Structure();
    for (size_t i = 0; i < 3; i++) {
        for (size_t j = 0; j < 3; j++) {
            supercell.cell[i][j] = 2.0 * base.cell[i][j];
        }
    }
    for (int a = 0; a < 2; a++) {
        for (int b = 0; b < 2; b++) {
            for (int c = 0; c < 2; c++) {
                for (size_t atom = 0; atom < base.types.size(); atom++) {
                    auto position = base.positions[atom];
                    for (size_t d = 0; d < 3; d++) {
                        position[d] += a * base.cell[0][d] + b * base.cell[1][d] + c * base.cell[2][d];
                    }
                    supercell.types.push_back(base.types[atom]);
                    supercell.positions.push_back(position);
                }
            }
        }
    }
    auto parameters = soap_parameters(5, 7);
    auto gradients = std::vector<std::string>{"positions", "strain"};
    auto expansion = compute_once("spherical_expansion", parameters, {supercell}, gradients);
    auto power_spectrum = compute_once("soap_power_spectrum", parameters, {supercell}, gradients);
    ASSERT_FALSE(expansion.blocks.empty());
    EXPECT_EQ(power_spectrum.blocks[0].properties.count(), 294u);
    EXPECT_TRUE(tensors_close(power_spectrum, expected_power_spectrum(expansion), ROUNDING));
}

TEST(PowerSpectrum, LayoutOfTheMolecule) {
    // the expected tensor above is built from the expansion; check its
    // layout once against the molecule's geometry, so that both cannot agree
    // on a wrong neighbourhood
    auto power_spectrum = compute_once("soap_power_spectrum", soap_parameters(MAX_ANGULAR), {molecule()},
                                       {"positions"}, default_options());
    ASSERT_EQ(power_spectrum.keys.count(), 18u);  // 3 centre types x 6 sorted pairs of {1, 6, 8}

    const auto* hydrogen_oxygen = power_spectrum.block(std::vector<int32_t>{1, 1, 8});
    ASSERT_NE(hydrogen_oxygen, nullptr);
    // H 0 sees no oxygen
    EXPECT_EQ(hydrogen_oxygen->samples.entries(), (std::vector<std::vector<int32_t>>{{0, 2}, {0, 4}}));
    EXPECT_EQ(hydrogen_oxygen->properties.count(), static_cast<size_t>((MAX_ANGULAR + 1) * 3 * 3));
    EXPECT_EQ(hydrogen_oxygen->properties.entries()[4], (std::vector<int32_t>{0, 1, 1}));
    EXPECT_EQ(hydrogen_oxygen->properties.entries()[9], (std::vector<int32_t>{1, 0, 0}));

    const auto* hydrogen_carbon = power_spectrum.block(std::vector<int32_t>{1, 1, 6});
    ASSERT_NE(hydrogen_carbon, nullptr);
    EXPECT_EQ(hydrogen_carbon->samples.entries(), (std::vector<std::vector<int32_t>>{{0, 0}, {0, 2}, {0, 4}}));
    const auto& rows = hydrogen_carbon->gradients.at("positions").samples;
    EXPECT_EQ(rows.names, (std::vector<std::string>{"sample", "system", "atom"}));
    // H 4 (sample 2): itself and C 5, not O 3
    auto expected_rows = std::vector<std::vector<int32_t>>{
        {0, 0, 0}, {0, 0, 1}, {0, 0, 2}, {0, 0, 5},
        {1, 0, 0}, {1, 0, 1}, {1, 0, 2}, {1, 0, 5},
        {2, 0, 4}, {2, 0, 5},
    };
    EXPECT_EQ(rows.entries(), expected_rows);
}
