// The SOAP spherical expansions through the C interface, checked against
// routes that share nothing with the library's code: a direct quadrature of
// the smeared neighbour density (tests/data/spherical_expansion.txt, written
// by tests/data/generate_spherical_expansion.py), central finite differences
// of the values, rotations of the whole structure, and the same numbers
// reached by other roads (pairs summed per centre, batches, worker counts,
// the library's own systems, selections, the splined radial integral).
#include <cmath>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <tbb/global_control.h>
#include <tbb/parallel_for.h>

#include "support/c_api.hpp"

using namespace spheraxis::testing;

namespace {

// ---------------------------------------------------------------- comparing

std::string text(std::span<const int32_t> entry) {
    return detail::entry_text(entry);
}

/// Reports the first few mismatches of one comparison and counts them all
class Mismatches {
public:
    explicit Mismatches(std::string what): what_(std::move(what)) {}
    ~Mismatches() {
        EXPECT_EQ(count_, 0u) << what_ << ": " << count_ << " entries differ";
    }
    Mismatches(const Mismatches&) = delete;
    Mismatches& operator=(const Mismatches&) = delete;

    void check(double actual, double expected, Tolerance tolerance, const std::string& where) {
        if (!is_close(actual, expected, tolerance)) {
            count_ += 1;
            if (count_ <= 8) {
                ADD_FAILURE() << what_ << " at " << where << ": got " << actual << ", expected " << expected
                              << " (difference " << actual - expected << ")";
            }
        }
    }

private:
    std::string what_;
    size_t count_ = 0;
};

/// Row of each entry of some labels, for lookups in O(log n)
class RowIndex {
public:
    RowIndex() = default;
    explicit RowIndex(const PlainLabels& labels) {
        for (size_t i = 0; i < labels.count(); i++) {
            add(labels.row(i), i);
        }
    }
    void add(std::span<const int32_t> entry, size_t row) {
        rows_.emplace(std::vector<int32_t>(entry.begin(), entry.end()), row);
    }
    std::optional<size_t> find(const std::vector<int32_t>& entry) const {
        auto found = rows_.find(entry);
        return found == rows_.end() ? std::nullopt : std::optional<size_t>(found->second);
    }

private:
    std::map<std::vector<int32_t>, size_t> rows_;
};

/// Compares row `row` of `actual` (values or a gradient) with row
/// `expected_row` of `expected`, matching the properties by label; a missing
/// expected row (or property) stands for zeros
void compare_rows(Mismatches& mismatches, const PlainValues& actual, size_t row, const PlainValues* expected,
                  std::optional<size_t> expected_row, Tolerance tolerance, const std::string& where) {
    const size_t size = actual.row_size();
    const size_t properties = actual.properties.count();
    const size_t inner = properties == 0 ? 0 : size / properties;
    for (size_t p = 0; p < properties; p++) {
        std::optional<size_t> q;
        if (expected != nullptr && expected_row) {
            q = expected->properties.position(actual.properties.row(p));
        }
        for (size_t k = 0; k < inner; k++) {
            double reference = 0.0;
            if (q) {
                reference = expected->values[*expected_row * expected->row_size() + k * expected->properties.count() + *q];
            }
            mismatches.check(actual.values[row * size + k * properties + p], reference, tolerance,
                             where + ", property " + text(actual.properties.row(p)) + ", element " + std::to_string(k));
        }
    }
}

/// Every value and gradient entry of `actual` equals the entry of `expected`
/// with the same key, sample, component and property labels, or 0 where
/// `expected` has no such key or sample. `systems` maps the "system" values
/// of `actual` to those of `expected` (identity when empty). Returns the
/// number of value rows compared.
size_t expect_same_entries(const PlainTensor& actual, const PlainTensor& expected, Tolerance tolerance,
                           const std::string& what, const std::vector<int32_t>& systems = {}) {
    Mismatches mismatches(what);
    auto map_system = [&](int32_t s) { return systems.empty() ? s : systems.at(static_cast<size_t>(s)); };
    size_t rows = 0;
    for (size_t b = 0; b < actual.blocks.size(); b++) {
        const auto& block = actual.blocks[b];
        const auto key = actual.keys.row(b);
        const auto* reference = expected.block(key);
        const auto reference_samples = reference ? RowIndex(reference->samples) : RowIndex();
        std::vector<std::optional<size_t>> sample_rows;
        for (size_t s = 0; s < block.samples.count(); s++) {
            auto sample = std::vector<int32_t>(block.samples.row(s).begin(), block.samples.row(s).end());
            sample[0] = map_system(sample[0]);
            std::optional<size_t> row = reference_samples.find(sample);
            sample_rows.push_back(row);
            compare_rows(mismatches, block, s, reference, row, tolerance,
                         "key " + text(key) + ", sample " + text(block.samples.row(s)));
            rows += 1;
        }
        for (const auto& [parameter, gradient]: block.gradients) {
            const PlainValues* other = nullptr;
            RowIndex other_samples;
            if (reference != nullptr) {
                auto found = reference->gradients.find(parameter);
                EXPECT_NE(found, reference->gradients.end()) << what << ": no " << parameter << " gradient to compare with";
                if (found != reference->gradients.end()) {
                    other = &found->second;
                    other_samples = RowIndex(other->samples);
                }
            }
            for (size_t g = 0; g < gradient.samples.count(); g++) {
                auto entry = std::vector<int32_t>(gradient.samples.row(g).begin(), gradient.samples.row(g).end());
                std::optional<size_t> row;
                const auto sample = sample_rows.at(static_cast<size_t>(entry[0]));
                if (other != nullptr && sample) {
                    entry[0] = static_cast<int32_t>(*sample);
                    if (entry.size() == 3) {
                        entry[1] = map_system(entry[1]);
                    }
                    row = other_samples.find(entry);
                }
                compare_rows(mismatches, gradient, g, other, row, tolerance,
                             "key " + text(key) + ", " + parameter + " gradient row " + text(gradient.samples.row(g)));
            }
        }
    }
    return rows;
}

PlainTensor without_gradients(PlainTensor tensor) {
    for (auto& block: tensor.blocks) {
        block.gradients.clear();
    }
    return tensor;
}

/// Number of value rows of the system `system` over all blocks
size_t rows_of_system(const PlainTensor& tensor, int32_t system) {
    size_t count = 0;
    for (const auto& block: tensor.blocks) {
        for (size_t s = 0; s < block.samples.count(); s++) {
            count += block.samples.row(s)[0] == system ? 1 : 0;
        }
    }
    return count;
}

// ---------------------------------------------------------------- computing

struct Request {
    std::vector<const char*> gradients;
    bool use_simple_system = false;
    const omx_labels_t* keys = nullptr;
    const omx_labels_t* samples = nullptr;
    const omx_labels_t* properties = nullptr;
};

const std::vector<const char*> ALL_GRADIENTS = {"positions", "cell", "strain"};

Request with_gradients(std::vector<const char*> gradients) {
    Request request;
    request.gradients = std::move(gradients);
    return request;
}

/// One call of `sphx_calculator_compute` on the structures given as
/// caller-side records
PlainTensor compute(sphx_calculator_t* calculator, const std::vector<Structure>& structures, const Request& request = {}) {
    std::vector<CSystem> systems;
    for (const auto& structure: structures) {
        systems.push_back(CSystem::from(structure));
    }
    std::vector<sphx_system_t> records;
    for (auto& system: systems) {
        records.push_back(system.as_c());
    }
    auto options = default_options();
    options.gradients = request.gradients.empty() ? nullptr : request.gradients.data();
    options.gradients_count = request.gradients.size();
    options.use_simple_system = request.use_simple_system;
    options.selected_keys = request.keys;
    options.selected_samples.subset = request.samples;
    options.selected_properties.subset = request.properties;
    TensorHandle result;
    auto status = sphx_calculator_compute(calculator, &result.ptr, records.data(), records.size(), options);
    EXPECT_EQ(status, SPHX_SUCCESS) << sphx_last_error();
    if (status != SPHX_SUCCESS) {
        return {};
    }
    return plain(result.ptr);
}

/// Labels given to a selection: names and entries owned by the caller
struct SelectionLabels {
    std::vector<const char*> names;
    std::vector<int32_t> values;
    omx_labels_t labels;

    SelectionLabels(std::vector<const char*> names_, const std::vector<std::vector<int32_t>>& entries)
        : names(std::move(names_)) {
        for (const auto& entry: entries) {
            values.insert(values.end(), entry.begin(), entry.end());
        }
        std::memset(&labels, 0, sizeof(labels));
        labels.names = names.data();
        labels.values = values.data();
        labels.size = names.size();
        labels.count = entries.size();
    }
    SelectionLabels(const SelectionLabels&) = delete;
    SelectionLabels& operator=(const SelectionLabels&) = delete;
};

// ---------------------------------------------------------------- references

using CoefficientKey = std::tuple<std::string, std::string, int, int, int, int>;

/// The quadrature table: parameter sets, structures and the coefficients of
/// (parameters, structure, centre atom, neighbour type, l, m) for n = 0, 1, ...
struct Reference {
    std::map<std::string, std::string> parameters;
    std::map<std::string, Structure> structures;
    std::map<CoefficientKey, std::vector<double>> coefficients;
};

const Reference& reference() {
    static const Reference data = [] {
        Reference result;
        const std::string path = std::string(SPHERAXIS_TEST_DATA_DIR) + "/spherical_expansion.txt";
        std::ifstream file(path);
        EXPECT_TRUE(file.good()) << "could not open " << path;
        std::string line;
        while (std::getline(file, line)) {
            if (line.empty() || line[0] == '#') {
                continue;
            }
            std::istringstream fields(line);
            std::string kind, name;
            fields >> kind >> name;
            if (kind == "parameters") {
                fields >> result.parameters[name];
            } else if (kind == "cell") {
                for (auto& vector: result.structures[name].cell) {
                    fields >> vector[0] >> vector[1] >> vector[2];
                }
            } else if (kind == "atom") {
                int32_t type = 0;
                Vec3 position = {0, 0, 0};
                fields >> type >> position[0] >> position[1] >> position[2];
                result.structures[name].types.push_back(type);
                result.structures[name].positions.push_back(position);
            } else if (kind == "coefficients") {
                std::string structure;
                int atom = 0, type = 0, l = 0, m = 0;
                fields >> structure >> atom >> type >> l >> m;
                std::vector<double> values;
                std::string value;
                while (fields >> value) {
                    values.push_back(std::strtod(value.c_str(), nullptr));
                }
                result.coefficients[{name, structure, atom, type, l, m}] = values;
            } else {
                ADD_FAILURE() << "unknown line in " << path << ": " << line;
            }
        }
        return result;
    }();
    return data;
}

std::vector<Structure> structures(const std::vector<std::string>& names) {
    std::vector<Structure> result;
    for (const auto& name: names) {
        result.push_back(reference().structures.at(name));
    }
    return result;
}

/// The reference parameters with the default (splined) radial integral
std::string splined(std::string parameters) {
    const std::string analytic = "{\"Gto\":{\"splined_radial_integral\":false}}";
    auto position = parameters.find(analytic);
    EXPECT_NE(position, std::string::npos) << parameters;
    if (position != std::string::npos) {
        parameters.replace(position, analytic.size(), "{\"Gto\":{}}");
    }
    return parameters;
}

bool is_periodic(const Structure& structure) {
    for (const auto& vector: structure.cell) {
        for (double v: vector) {
            if (v != 0.0) {
                return true;
            }
        }
    }
    return false;
}

// The table's values (of order 1) are good to a few 1e-14: the generator
// reports the largest change on a finer quadrature grid, and its quadrature
// agrees with the closed form of the radial integral (in 40 digits) to a few
// 1e-14. The library's analytic radial integral, in double precision, lands
// within 4e-14 of them with 3 or 4 radial functions, and within 5e-12 with 6
// functions and Gaussians of width 0.3 (the "narrow" set, whose crystal has
// neighbours at up to 14 widths, where the confluent hypergeometric function
// is evaluated at arguments of 80 to 95).
Tolerance reference_tolerance(const std::string& parameters) {
    return parameters == "narrow" ? Tolerance{1e-11, 0.0} : Tolerance{3e-13, 1e-12};
}

} // namespace

// ---------------------------------------------------------------- values

TEST(SphericalExpansionCApi, ValuesMatchTheQuadratureOfTheNeighbourDensity) {
    const auto& ref = reference();
    const std::vector<std::string> names = {"molecule", "crystal"};
    for (const auto& [name, parameters]: ref.parameters) {
        for (bool simple: {false, true}) {
            SCOPED_TRACE(name + (simple ? " with the library's systems" : " with the caller's systems"));
            CalculatorHandle calculator("spherical_expansion", parameters.c_str());
            Request request;
            request.use_simple_system = simple;
            auto result = compute(calculator.ptr, structures(names), request);

            Mismatches mismatches("spherical expansion against the quadrature");
            std::set<std::tuple<int, int, int, int>> seen;  // system, atom, neighbour type, l
            for (size_t b = 0; b < result.blocks.size(); b++) {
                const auto& block = result.blocks[b];
                const auto key = result.keys.row(b);
                ASSERT_EQ(key.size(), 4u);
                const int l = key[0];
                EXPECT_EQ(key[1], 1);
                ASSERT_EQ(block.components.size(), 1u);
                ASSERT_EQ(block.components[0].names, std::vector<std::string>{"o3_mu"});
                ASSERT_EQ(block.components[0].count(), static_cast<size_t>(2 * l + 1));
                for (int m = -l; m <= l; m++) {
                    EXPECT_EQ(block.components[0].row(static_cast<size_t>(m + l))[0], m);
                }
                const size_t max_radial = block.properties.count();
                for (size_t p = 0; p < max_radial; p++) {
                    EXPECT_EQ(block.properties.row(p)[0], static_cast<int32_t>(p));
                }
                for (size_t s = 0; s < block.samples.count(); s++) {
                    const auto sample = block.samples.row(s);
                    const auto& structure = ref.structures.at(names.at(static_cast<size_t>(sample[0])));
                    EXPECT_EQ(structure.types.at(static_cast<size_t>(sample[1])), key[2]);
                    seen.insert({sample[0], sample[1], key[3], l});
                    for (int m = -l; m <= l; m++) {
                        const auto& expected = ref.coefficients.at(
                            {name, names[static_cast<size_t>(sample[0])], sample[1], key[3], l, m});
                        ASSERT_EQ(expected.size(), max_radial);
                        for (size_t p = 0; p < max_radial; p++) {
                            const auto value = block.values[(s * static_cast<size_t>(2 * l + 1) + static_cast<size_t>(m + l)) * max_radial + p];
                            mismatches.check(value, expected[p], reference_tolerance(name),
                                             "key " + text(key) + ", sample " + text(sample) + ", m " + std::to_string(m)
                                                 + ", n " + std::to_string(p));
                        }
                    }
                }
            }
            // every non-zero reference has its row
            for (const auto& [entry, values]: ref.coefficients) {
                const auto& [parameters_name, structure, atom, type, l, m] = entry;
                bool non_zero = false;
                for (double v: values) {
                    non_zero = non_zero || v != 0.0;
                }
                if (parameters_name == name && non_zero) {
                    const int system = structure == names[0] ? 0 : 1;
                    EXPECT_EQ(seen.count({system, atom, type, l}), 1u)
                        << "no row for " << structure << " atom " << atom << ", neighbour type " << type << ", l " << l;
                }
            }
            EXPECT_FALSE(seen.empty());
        }
    }
}

TEST(SphericalExpansionCApi, RotationKeepsTheScalarProductsOfEachAngularOrder) {
    // Gram matrix over m of every (sample, n, n') of every block, as a
    // tensor of the same keys and samples with [samples, n, n'] values
    auto invariants = [](const PlainTensor& tensor) {
        PlainTensor result;
        result.keys = tensor.keys;
        for (const auto& block: tensor.blocks) {
            PlainBlock gram;
            gram.samples = block.samples;
            gram.components = {block.properties};
            gram.properties = block.properties;
            const size_t components = block.components.at(0).count();
            const size_t properties = block.properties.count();
            for (size_t s = 0; s < block.samples.count(); s++) {
                for (size_t n = 0; n < properties; n++) {
                    for (size_t k = 0; k < properties; k++) {
                        double sum = 0.0;
                        for (size_t m = 0; m < components; m++) {
                            sum += block.values[(s * components + m) * properties + n] * block.values[(s * components + m) * properties + k];
                        }
                        gram.values.push_back(sum);
                    }
                }
            }
            result.blocks.push_back(std::move(gram));
        }
        return result;
    };

    for (const auto& [name, parameters]: reference().parameters) {
        SCOPED_TRACE(name);
        CalculatorHandle calculator("spherical_expansion", parameters.c_str());
        auto original = structures({"molecule", "crystal"});
        auto turned = original;
        const auto rotation = random_rotation(7);
        for (auto& structure: turned) {
            structure = rotated(structure, rotation);
        }
        auto expected = compute(calculator.ptr, original);
        auto actual = compute(calculator.ptr, turned);
        // the library's own neighbour search in the rotated (general) cell
        Request simple;
        simple.use_simple_system = true;
        EXPECT_TRUE(tensors_close(invariants(compute(calculator.ptr, turned, simple)), invariants(expected), {1e-12, 1e-10}));
        ASSERT_EQ(actual.keys.values, expected.keys.values);
        EXPECT_TRUE(tensors_close(invariants(actual), invariants(expected), {1e-12, 1e-10}));

        // the coefficients themselves change: the check is not empty
        double change = 0.0;
        for (size_t b = 0; b < expected.blocks.size(); b++) {
            if (expected.keys.row(b)[0] == 1) {
                for (size_t i = 0; i < expected.blocks[b].values.size(); i++) {
                    change = std::max(change, std::abs(expected.blocks[b].values[i] - actual.blocks[b].values[i]));
                }
            }
        }
        EXPECT_GT(change, 1e-3);
    }
}

// ---------------------------------------------------------------- gradients

TEST(SphericalExpansionCApi, GradientsMatchFiniteDifferences) {
    struct Case {
        const char* calculator;
        const char* parameters;
        const char* structure;
    };
    const Case cases[] = {
        {"spherical_expansion", "cosine", "molecule"},
        {"spherical_expansion", "cosine", "crystal"},
        {"spherical_expansion", "scaled", "crystal"},
        {"spherical_expansion", "narrow", "molecule"},
        {"spherical_expansion_by_pair", "cosine", "crystal"},
    };
    // central differences with a step of 1e-6 on values of order 1 that vary
    // on the scale of the Gaussian width (0.3 to 0.5): the truncation error
    // (h^2/6 times the third derivative) and the rounding error (1e-16/h)
    // both stay near 1e-10; the largest difference seen is below 3e-9
    const FiniteDifferences differences = {1e-6, {1e-8, 1e-8}};
    for (const auto& test: cases) {
        SCOPED_TRACE(std::string(test.calculator) + ", " + test.parameters + ", " + test.structure);
        const auto& parameters = reference().parameters.at(test.parameters);
        const auto structure = reference().structures.at(test.structure);
        auto compute = compute_through_c(test.calculator, parameters);
        check_positions_gradient(compute, {structure}, differences);
        check_strain_gradient(compute, {structure}, differences);
        if (is_periodic(structure)) {
            check_cell_gradient(compute, {structure}, differences);
        }

        auto result = compute({structure}, {"positions", "cell", "strain"});
        ASSERT_FALSE(result.blocks.empty());
        Mismatches mismatches("gradient invariants");
        for (size_t b = 0; b < result.blocks.size(); b++) {
            const auto& block = result.blocks[b];
            const auto where = "key " + text(result.keys.row(b));
            // the order of the extra gradient axes
            const auto& positions = block.gradients.at("positions");
            const auto& cell = block.gradients.at("cell");
            const auto& strain = block.gradients.at("strain");
            EXPECT_EQ(positions.components.at(0).names, std::vector<std::string>{"xyz"});
            EXPECT_EQ(cell.components.at(0).names, std::vector<std::string>{"xyz"});
            EXPECT_EQ(cell.components.at(1).names, std::vector<std::string>{"abc"});
            EXPECT_EQ(strain.components.at(0).names, std::vector<std::string>{"xyz_2"});
            EXPECT_EQ(strain.components.at(1).names, std::vector<std::string>{"xyz_1"});
            // a structure without cell has no cell gradient
            if (!is_periodic(structure)) {
                for (double v: cell.values) {
                    mismatches.check(v, 0.0, EXACT, "cell gradient of " + where);
                }
            }
            // moving every atom together changes nothing: the positions
            // gradient rows of one sample sum to zero
            const size_t size = positions.row_size();
            std::map<int32_t, std::vector<double>> sums;
            double scale = 0.0;
            for (size_t g = 0; g < positions.samples.count(); g++) {
                auto& sum = sums[positions.samples.row(g)[0]];
                sum.resize(size, 0.0);
                for (size_t k = 0; k < size; k++) {
                    sum[k] += positions.values[g * size + k];
                    scale = std::max(scale, std::abs(positions.values[g * size + k]));
                }
            }
            for (const auto& [sample, sum]: sums) {
                for (size_t k = 0; k < size; k++) {
                    mismatches.check(sum[k], 0.0, {1e-13 * (1.0 + scale), 0.0},
                                     "sum of the positions gradient rows of " + where + ", sample " + std::to_string(sample));
                }
            }
        }
    }
}

// ---------------------------------------------------------------- pairs

TEST(SphericalExpansionCApi, PairsSummedOverTheSecondAtomGiveTheCentres) {
    // the two smaller parameter sets: the "narrow" one runs the same code on
    // four times as many entries
    for (const auto& name: {"cosine", "scaled"}) {
        SCOPED_TRACE(name);
        const auto& parameters = reference().parameters.at(name);
        CalculatorHandle per_centre("spherical_expansion", parameters.c_str());
        CalculatorHandle per_pair("spherical_expansion_by_pair", parameters.c_str());
        auto systems = structures({"molecule", "crystal"});
        auto centres = compute(per_centre.ptr, systems, with_gradients(ALL_GRADIENTS));
        auto pairs = compute(per_pair.ptr, systems, with_gradients(ALL_GRADIENTS));
        ASSERT_FALSE(pairs.blocks.empty());

        // the library's own neighbour search gives the same pair samples
        // (once: the search does not depend on the parameters beyond the
        // cutoff)
        if (std::string(name) == "cosine") {
            auto simple = with_gradients(ALL_GRADIENTS);
            simple.use_simple_system = true;
            auto library_pairs = compute(per_pair.ptr, systems, simple);
            EXPECT_EQ(expect_same_entries(library_pairs, pairs, ROUNDING, "pairs of the library's systems"),
                      expect_same_entries(pairs, library_pairs, ROUNDING, "pairs of the caller's systems"));
        }

        // the pair blocks summed into blocks of the per-centre layout:
        // samples (system, first_atom), positions gradient rows (sample,
        // system, atom), one cell and one strain row per sample
        PlainTensor summed;
        summed.keys = pairs.keys;
        for (const auto& block: pairs.blocks) {
            ASSERT_EQ(block.samples.names, (std::vector<std::string>{"system", "first_atom", "second_atom", "cell_shift_a",
                                                                     "cell_shift_b", "cell_shift_c"}));
            PlainBlock sum;
            sum.samples.names = {"system", "atom"};
            sum.components = block.components;
            sum.properties = block.properties;
            const size_t size = block.row_size();
            std::vector<size_t> target;
            RowIndex centres_index;
            for (size_t s = 0; s < block.samples.count(); s++) {
                const std::vector<int32_t> centre = {block.samples.row(s)[0], block.samples.row(s)[1]};
                auto row = centres_index.find(centre);
                if (!row) {
                    row = sum.samples.count();
                    centres_index.add(centre, *row);
                    sum.samples.values.insert(sum.samples.values.end(), centre.begin(), centre.end());
                    sum.values.resize(sum.values.size() + size, 0.0);
                }
                target.push_back(*row);
                for (size_t k = 0; k < size; k++) {
                    sum.values[*row * size + k] += block.values[s * size + k];
                }
            }
            for (const auto& [parameter, gradient]: block.gradients) {
                PlainValues g;
                g.samples.names = gradient.samples.names;
                g.components = gradient.components;
                g.properties = gradient.properties;
                const size_t gradient_size = gradient.row_size();
                RowIndex rows_index;
                for (size_t r = 0; r < gradient.samples.count(); r++) {
                    auto entry = std::vector<int32_t>(gradient.samples.row(r).begin(), gradient.samples.row(r).end());
                    entry[0] = static_cast<int32_t>(target.at(static_cast<size_t>(entry[0])));
                    auto row = rows_index.find(entry);
                    if (!row) {
                        row = g.samples.count();
                        rows_index.add(entry, *row);
                        g.samples.values.insert(g.samples.values.end(), entry.begin(), entry.end());
                        g.values.resize(g.values.size() + gradient_size, 0.0);
                    }
                    for (size_t k = 0; k < gradient_size; k++) {
                        g.values[*row * gradient_size + k] += gradient.values[r * gradient_size + k];
                    }
                }
                sum.gradients[parameter] = std::move(g);
            }
            summed.blocks.push_back(std::move(sum));
        }

        // every per-centre entry is the sum, and every sum has its entry
        expect_same_entries(centres, summed, ROUNDING, "per-centre expansion against the summed pairs");
        expect_same_entries(summed, centres, ROUNDING, "summed pairs against the per-centre expansion");
    }
}

// ---------------------------------------------------------------- the same rows

TEST(SphericalExpansionCApi, SameRowsAloneInABatchOnAnyNumberOfWorkers) {
    const auto& parameters = reference().parameters.at("cosine");
    // four structures, each a little different, so that several workers take
    // part, and one without atoms
    auto batch_structures = structures({"molecule", "crystal", "molecule", "crystal"});
    for (size_t s = 2; s < batch_structures.size(); s++) {
        batch_structures[s].positions[1][s % 3] += 0.02 * static_cast<double>(s);
    }
    batch_structures.insert(batch_structures.begin() + 2, Structure{});

    const auto request = with_gradients(ALL_GRADIENTS);
    CalculatorHandle calculator("spherical_expansion", parameters.c_str());
    auto batch = compute(calculator.ptr, batch_structures, request);
    ASSERT_FALSE(batch.blocks.empty());

    // each system alone: the same rows, to the last bit
    for (int32_t s = 0; s < static_cast<int32_t>(batch_structures.size()); s++) {
        SCOPED_TRACE("system " + std::to_string(s) + " alone");
        auto alone = compute(calculator.ptr, {batch_structures[static_cast<size_t>(s)]}, request);
        EXPECT_EQ(expect_same_entries(alone, batch, EXACT, "alone against the batch", {s}), rows_of_system(batch, s));
    }

    // one worker, on a fresh calculator
    {
        tbb::global_control single(tbb::global_control::max_allowed_parallelism, 1);
        CalculatorHandle fresh("spherical_expansion", parameters.c_str());
        EXPECT_TRUE(tensors_close(compute(fresh.ptr, batch_structures, request), batch, EXACT));
    }

    // no gradient, or two of the three: the same values and gradients (the
    // finite-difference test computes each gradient alone)
    for (const auto& gradients: std::vector<std::vector<const char*>>{{}, {"strain", "positions"}}) {
        auto result = compute(calculator.ptr, batch_structures, with_gradients(gradients));
        EXPECT_EQ(expect_same_entries(result, batch, ROUNDING, "fewer gradients against all three"),
                  expect_same_entries(without_gradients(batch), result, ROUNDING, "values with all three against fewer gradients"));
        for (const auto& block: result.blocks) {
            EXPECT_EQ(block.gradients.size(), gradients.size());
        }
    }

    // the library's own copies of the systems find the same pairs, in
    // another order
    {
        auto simple = request;
        simple.use_simple_system = true;
        auto result = compute(calculator.ptr, batch_structures, simple);
        EXPECT_EQ(expect_same_entries(result, batch, ROUNDING, "the library's systems against the caller's"),
                  expect_same_entries(batch, result, ROUNDING, "the caller's systems against the library's"));
    }

    // from inside the caller's own parallel loop, one calculator per
    // iteration
    {
        constexpr size_t count = 3;
        std::vector<PlainTensor> results(count);
        tbb::parallel_for(size_t{0}, count, [&](size_t i) {
            CalculatorHandle own("spherical_expansion", parameters.c_str());
            results[i] = compute(own.ptr, batch_structures, request);
        });
        for (const auto& result: results) {
            EXPECT_TRUE(tensors_close(result, batch, EXACT));
        }
    }
}

TEST(SphericalExpansionCApi, SelectionsGiveTheNumbersOfTheFullCall) {
    const auto& parameters = reference().parameters.at("cosine");
    struct Case {
        const char* name;
        const char* calculator;
        bool keys;
        bool samples;
        bool properties;
    };
    const Case cases[] = {
        {"keys", "spherical_expansion", true, false, false},
        {"samples", "spherical_expansion", false, true, false},
        {"properties", "spherical_expansion", false, false, true},
        {"all three", "spherical_expansion", true, true, true},
        {"pair keys and properties", "spherical_expansion_by_pair", true, false, true},
        {"pair samples", "spherical_expansion_by_pair", false, true, false},
    };
    const std::vector<std::vector<int32_t>> selected_keys = {{2, 1, 1, 8}, {0, 1, 8, 8}, {3, 1, 14, 6}, {1, 1, 8, 14}, {1, 1, 6, 6}};
    for (const auto& test: cases) {
        SCOPED_TRACE(test.name);
        const bool pairs = std::string(test.calculator) == "spherical_expansion_by_pair";
        CalculatorHandle calculator(test.calculator, parameters.c_str());
        auto systems = structures({"molecule", "crystal"});
        auto request = with_gradients(ALL_GRADIENTS);
        auto full = compute(calculator.ptr, systems, request);

        // keys: some of the calculator's and one it does not produce (no
        // oxygen has a silicon neighbour)
        SelectionLabels keys({"o3_lambda", "o3_sigma", pairs ? "first_atom_type" : "center_type",
                              pairs ? "second_atom_type" : "neighbor_type"},
                             selected_keys);
        // samples: the hydrogen 4 without its neighbours 1, 2 and 3, and the
        // carbon of the crystal without the silicon
        SelectionLabels samples({"system", "atom"}, {{0, 0}, {0, 4}, {1, 0}});
        SelectionLabels pair_samples({"first_atom"}, {{0}, {4}});
        // properties: out of order, without n = 0 and 2
        SelectionLabels properties({"n"}, {{3}, {1}});
        request.keys = test.keys ? &keys.labels : nullptr;
        request.samples = test.samples ? (pairs ? &pair_samples.labels : &samples.labels) : nullptr;
        request.properties = test.properties ? &properties.labels : nullptr;
        auto selected = compute(calculator.ptr, systems, request);

        if (test.keys) {
            EXPECT_EQ(selected.keys.entries(), selected_keys);
        } else {
            EXPECT_EQ(selected.keys.values, full.keys.values);
        }
        size_t rows = 0;
        for (const auto& block: selected.blocks) {
            if (test.properties) {
                EXPECT_EQ(block.properties.entries(), (std::vector<std::vector<int32_t>>{{3}, {1}}));
            }
            for (size_t s = 0; s < block.samples.count(); s++) {
                const auto sample = block.samples.row(s);
                if (test.samples && pairs) {
                    EXPECT_TRUE(sample[1] == 0 || sample[1] == 4) << text(sample);
                } else if (test.samples) {
                    EXPECT_TRUE(text(sample) == "(0, 0)" || text(sample) == "(0, 4)" || text(sample) == "(1, 0)") << text(sample);
                }
                rows += 1;
            }
        }
        EXPECT_GT(rows, 0u);
        // the selected entries hold the numbers of the full call; a selected
        // key that the calculator does not produce holds zeros
        expect_same_entries(selected, full, EXACT, "selected against the full call");
    }
}

// ---------------------------------------------------------------- spline

TEST(SphericalExpansionCApi, SplinedRadialIntegralAgreesWithTheAnalyticOne) {
    for (const auto& [name, parameters]: reference().parameters) {
        SCOPED_TRACE(name);
        CalculatorHandle analytic("spherical_expansion", parameters.c_str());
        CalculatorHandle spline("spherical_expansion", splined(parameters).c_str());
        auto systems = structures({"molecule", "crystal"});
        const auto request = with_gradients({"positions", "strain"});
        auto expected = compute(analytic.ptr, systems, request);
        auto actual = compute(spline.ptr, systems, request);
        // the spline is built to a mean error of 1e-8 per radial-integral
        // element over [0, cutoff] (largest difference seen in the values:
        // 8e-9). Its derivative, that of the cubic between two sampled
        // points, is about a hundred times less accurate (largest difference
        // seen in the gradients, of order 1: 1e-6).
        EXPECT_TRUE(tensors_close(without_gradients(actual), without_gradients(expected), {3e-8, 0.0}));
        EXPECT_TRUE(tensors_close(actual, expected, {3e-6, 0.0}));
    }
}

TEST(SphericalExpansionCApi, SelectedKeysOutsideTheAngularOrders) {
    // a selected key with an o3_lambda the expansion does not have: the
    // documented fatal error at once, for the extreme values too (2^31 - 1
    // once built 2^32 components before any check)
    auto box = CSystem::from(Structure{{1, 1}, {{0.0, 0.0, 0.0}, {1.0, 1.0, 1.0}}, cubic_cell(4.0)});
    auto record = box.as_c();
    const std::string common = R"("cutoff": 2.5, "max_radial": 2, "max_angular": 1, "atomic_gaussian_width": 0.3, )"
                               R"("center_atom_weight": 1.0, "radial_basis": {"Gto": {"splined_radial_integral": false}}, )";
    const std::string soap = "{" + common + R"("cutoff_function": {"ShiftedCosine": {"width": 0.5}}})";
    const std::string lode = "{" + common + R"("potential_exponent": 1})";
    struct Named {
        const char* name;
        const std::string& parameters;
        const char* neighbor_names[2];
    };
    const Named calculators[] = {
        {"spherical_expansion", soap, {"center_type", "neighbor_type"}},
        {"spherical_expansion_by_pair", soap, {"first_atom_type", "second_atom_type"}},
        {"lode_spherical_expansion", lode, {"center_type", "neighbor_type"}},
    };
    for (const auto& calculator: calculators) {
        CalculatorHandle handle(calculator.name, calculator.parameters.c_str());
        for (int32_t o3_lambda: {INT32_MAX, INT32_MIN, -1, 2}) {
            SCOPED_TRACE(std::string(calculator.name) + ", o3_lambda = " + std::to_string(o3_lambda));
            SelectionLabels keys({"o3_lambda", "o3_sigma", calculator.neighbor_names[0], calculator.neighbor_names[1]},
                                 {{o3_lambda, 1, 1, 1}});
            auto options = default_options();
            options.selected_keys = &keys.labels;
            TensorHandle result;
            EXPECT_EQ(sphx_calculator_compute(handle.ptr, &result.ptr, &record, 1, options), SPHX_INTERNAL_ERROR);
            EXPECT_EQ(result.ptr, nullptr);
            std::string expected;
            if (std::string(calculator.name) == "lode_spherical_expansion") {
                auto index = o3_lambda < 0 ? std::to_string(SIZE_MAX) : std::to_string(o3_lambda);
                expected = "internal error: index out of range: the len is 2 but the index is " + index;
            } else {
                expected = "internal error: o3_lambda = " + std::to_string(o3_lambda) +
                           " is outside of the angular orders 0 to 1 of this spherical expansion";
            }
            EXPECT_EQ(std::string(sphx_last_error()), expected);
        }
    }
}
