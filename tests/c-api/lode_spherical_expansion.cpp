// The LODE spherical expansion through the C interface, against references
// built without reciprocal-space sums of the library's kind: the expansion
// of the periodic Gaussian density summed over images in real space (p = 0)
// and of the periodic potentials by an Ewald split (p = 1, 2, 3, 4, 6, 9), from
// tests/data/lode_periodic.txt (tests/data/generate_lode_references.py).
// Then the properties that hold whatever the numbers: gradients against
// finite differences, translation invariance of the gradient rows, equivalent
// descriptions of one periodic system, thread counts and both parallel
// schemes, calls from inside the caller's own parallel loop, and selections.
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "support/c_api.hpp"

using namespace spheraxis::testing;

namespace {

/// One case of tests/data/lode_periodic.txt
struct PeriodicCase {
    std::string name;
    std::string parameters;
    Structure structure;
    /// the centre contribution per radial index, by quadrature
    std::vector<double> center;
    /// (o3_lambda, center_type, neighbor_type, atom) -> values [o3_mu][n]
    std::map<std::array<int32_t, 4>, std::vector<double>> coefficients;
};

/// The table of lode_periodic.txt: the cases, and the radial integrals of
/// their basis on a grid of k, each point as k, values [l][n], derivatives
/// [l][n]
struct PeriodicReferences {
    std::vector<PeriodicCase> cases;
    std::vector<std::vector<double>> points;
};

PeriodicReferences read_periodic_references() {
    const std::string path = std::string(SPHERAXIS_TEST_DATA_DIR) + "/lode_periodic.txt";
    std::ifstream file(path);
    EXPECT_TRUE(file.good()) << "could not open " << path;
    auto references = PeriodicReferences();
    auto& cases = references.cases;
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream fields(line);
        std::string word;
        fields >> word;
        if (word == "case") {
            cases.emplace_back();
            fields >> cases.back().name;
            continue;
        }
        if (word == "point") {
            auto& point = references.points.emplace_back();
            double value = 0.0;
            while (fields >> value) {
                point.push_back(value);
            }
            continue;
        }
        if (cases.empty() || word == "end") {
            continue;
        }
        auto& current = cases.back();
        if (word == "parameters") {
            std::getline(fields >> std::ws, current.parameters);
        } else if (word == "cell") {
            for (auto& row: current.structure.cell) {
                for (auto& value: row) {
                    fields >> value;
                }
            }
        } else if (word == "atom") {
            int32_t type = 0;
            Vec3 position = {};
            fields >> type >> position[0] >> position[1] >> position[2];
            current.structure.types.push_back(type);
            current.structure.positions.push_back(position);
        } else if (word == "center") {
            double value = 0.0;
            while (fields >> value) {
                current.center.push_back(value);
            }
        } else if (word == "coefficients") {
            std::array<int32_t, 4> key = {};
            fields >> key[0] >> key[1] >> key[2] >> key[3];
            auto& values = current.coefficients[key];
            double value = 0.0;
            while (fields >> value) {
                values.push_back(value);
            }
        } else {
            ADD_FAILURE() << "unknown line in " << path << ": " << line;
        }
    }
    EXPECT_EQ(cases.size(), 7u);
    EXPECT_GE(references.points.size(), 2u);
    return references;
}

std::vector<PeriodicCase> periodic_cases() {
    return read_periodic_references().cases;
}

/// `text` with the first `from` replaced by `to`
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    auto position = text.find(from);
    EXPECT_NE(position, std::string::npos) << from << " not in " << text;
    if (position != std::string::npos) {
        text.replace(position, from.size(), to);
    }
    return text;
}

/// Parameters of a small, fast analytic expansion
std::string lode_parameters(int potential_exponent, int max_angular = 3, const std::string& extra = "") {
    return "{\"cutoff\": 2.5, \"max_radial\": 3, \"max_angular\": " + std::to_string(max_angular) +
           ", \"atomic_gaussian_width\": 0.7, \"center_atom_weight\": 1.0, "
           "\"radial_basis\": {\"Gto\": {\"splined_radial_integral\": false}}, \"potential_exponent\": " +
           std::to_string(potential_exponent) + extra + "}";
}

/// A triclinic cell with two types and an atom outside the cell
Structure small_structure() {
    auto structure = Structure();
    structure.cell = {{{3.6, 0.0, 0.0}, {0.7, 3.3, 0.0}, {-0.4, 0.5, 3.9}}};
    structure.types = {1, 8, 1};
    structure.positions = {{{0.1, 0.2, 0.3}}, {{1.9, 1.1, 2.0}}, {{4.5, -0.6, 1.0}}};
    return structure;
}

/// Values of one sample of a block, [components..., properties]
std::vector<double> sample_values(const PlainValues& values, size_t sample) {
    const size_t size = values.row_size();
    return {values.values.begin() + static_cast<ptrdiff_t>(sample * size),
            values.values.begin() + static_cast<ptrdiff_t>((sample + 1) * size)};
}

/// Compare every block row of `tensor` with the references of `test`, each
/// reference row found once; `adjust(key, atom, values)` may change the
/// expected values first
void check_against_references(const PlainTensor& tensor, const PeriodicCase& test, Tolerance tolerance,
                              const std::function<void(std::span<const int32_t>, int32_t, std::vector<double>&)>&
                                  adjust = {}) {
    size_t rows = 0;
    double largest_difference = 0.0;
    for (size_t b = 0; b < tensor.blocks.size(); b++) {
        const auto key = tensor.keys.row(b);
        const auto& block = tensor.blocks[b];
        ASSERT_EQ(key[1], 1);
        const auto atom_column = block.samples.column("atom");
        ASSERT_TRUE(atom_column);
        for (size_t s = 0; s < block.samples.count(); s++) {
            const int32_t atom = block.samples.row(s)[*atom_column];
            auto found = test.coefficients.find({key[0], key[2], key[3], atom});
            ASSERT_NE(found, test.coefficients.end()) << detail::entry_text(key) << ", atom " << atom;
            auto expected = found->second;
            if (adjust) {
                adjust(key, atom, expected);
            }
            const auto actual = sample_values(block, s);
            ASSERT_EQ(actual.size(), expected.size());
            for (size_t i = 0; i < expected.size(); i++) {
                largest_difference = std::max(largest_difference, std::abs(actual[i] - expected[i]));
            }
            EXPECT_TRUE(arrays_close(actual, expected, tolerance))
                << test.name << ", block " << detail::entry_text(key) << ", atom " << atom;
            rows += 1;
        }
    }
    EXPECT_EQ(rows, test.coefficients.size()) << test.name;
    std::printf("[ accuracy ] %s: largest difference from the reference %.2e\n", test.name.c_str(), largest_difference);
}

} // namespace

// The analytic integrals summed up to a cutoff where exp(-k^2 sigma^2 / 2)
// is below 1e-16: what is left is rounding. The references agree with their
// second route (reciprocal sum for p = 0, another Ewald width for p >= 1) to
// 6e-15; the expansion sums ~800 k-vectors of terms up to ~1, so 1e-11 is a
// wide margin, while a wrong sign, factor or k = 0 term is visible at 1e-3.
TEST(LodeExpansionReferences, MatchesRealSpaceAndEwaldReferences) {
    for (const auto& test: periodic_cases()) {
        SCOPED_TRACE(test.name);
        const auto tensor = compute_through_c("lode_spherical_expansion", test.parameters)({test.structure}, {});
        check_against_references(tensor, test, {1e-11, 0.0});
    }
}

// The default spline over [0, k_cutoff] (accuracy 1e-8 in mean) in place of
// the analytic integral: each of the ~800 terms changes by ~1e-8 of its size
TEST(LodeExpansionReferences, SplinedIntegralMatchesTheReferences) {
    for (const auto& test: periodic_cases()) {
        if (test.name != "p0" && test.name != "p1") {
            continue;
        }
        SCOPED_TRACE(test.name);
        const auto parameters = replaced(test.parameters, "{\"Gto\": {\"splined_radial_integral\": false}}", "{\"Gto\": {}}");
        const auto tensor = compute_through_c("lode_spherical_expansion", parameters)({test.structure}, {});
        check_against_references(tensor, test, {1e-7, 0.0});
    }
}

// center_atom_weight w removes (1 - w) times the centre's own contribution,
// the projection of its own field, from the l = 0 entry of its own type's
// block only
namespace {

/// The parameters of `test` with another center_atom_weight
std::string with_center_atom_weight(const PeriodicCase& test, double weight) {
    std::ostringstream text;
    text << "\"center_atom_weight\": " << weight;
    return replaced(test.parameters, "\"center_atom_weight\": 1.0", text.str());
}

/// The change of the references for a center_atom_weight w: (1 - w) times
/// the centre contribution removed from the l = 0 entry of each centre in
/// its own type's block
std::function<void(std::span<const int32_t>, int32_t, std::vector<double>&)> own_field_removed(
    const PeriodicCase& test, double weight) {
    return [&test, weight](std::span<const int32_t> key, int32_t atom, std::vector<double>& values) {
        const int32_t type = test.structure.types[static_cast<size_t>(atom)];
        if (key[0] == 0 && key[2] == type && key[3] == type) {
            for (size_t n = 0; n < test.center.size(); n++) {
                values[n] -= (1.0 - weight) * test.center[n];
            }
        }
    };
}

} // namespace

TEST(LodeExpansionReferences, CenterAtomWeightRemovesTheOwnField) {
    for (const auto& test: periodic_cases()) {
        SCOPED_TRACE(test.name);
        for (double weight: {0.0, 0.3, -1.5}) {
            SCOPED_TRACE("center_atom_weight " + std::to_string(weight));
            const auto tensor = compute_through_c("lode_spherical_expansion", with_center_atom_weight(test, weight))(
                {test.structure}, {});
            check_against_references(tensor, test, {1e-11, 1e-12}, own_field_removed(test, weight));
        }
    }
}

namespace {

/// A two-dimensional array in its JSON form, row-major
void write_array(std::ostringstream& json, const double* data, size_t rows, size_t columns) {
    json << "{\"v\": 1, \"dim\": [" << rows << ", " << columns << "], \"data\": [";
    for (size_t i = 0; i < rows * columns; i++) {
        json << (i == 0 ? "" : ", ") << data[i];
    }
    json << "]}";
}

} // namespace

// A caller's table of the radial integrals (the quadrature references on a
// grid of step h = 0.2 in k) and its centre contribution: the cubic Hermite
// spline through it is good to ~h^4 |d^4R/dk^4| / 384 ~ 1e-5, and the
// expansion, weight 0.3, follows the references to that order
TEST(LodeExpansionReferences, TabulatedIntegralMatchesTheReferences) {
    const auto references = read_periodic_references();
    const size_t n_angular = 4;
    const size_t max_radial = 3;
    for (const auto& test: references.cases) {
        if (test.name != "p0" && test.name != "p1" && test.name != "p4") {
            continue;
        }
        SCOPED_TRACE(test.name);
        std::ostringstream json;
        json.precision(17);
        json << "{\"TabulatedRadialIntegral\": {\"points\": [";
        for (size_t i = 0; i < references.points.size(); i++) {
            const auto& point = references.points[i];
            ASSERT_EQ(point.size(), 1 + 2 * n_angular * max_radial);
            json << (i == 0 ? "" : ", ") << "{\"position\": " << point[0] << ", \"values\": ";
            write_array(json, point.data() + 1, n_angular, max_radial);
            json << ", \"derivatives\": ";
            write_array(json, point.data() + 1 + n_angular * max_radial, n_angular, max_radial);
            json << "}";
        }
        json << "], \"center_contribution\": [";
        for (size_t n = 0; n < test.center.size(); n++) {
            json << (n == 0 ? "" : ", ") << test.center[n];
        }
        json << "]}}";
        const auto parameters = replaced(with_center_atom_weight(test, 0.3),
                                         "{\"Gto\": {\"splined_radial_integral\": false}}", json.str());
        const auto tensor = compute_through_c("lode_spherical_expansion", parameters)({test.structure}, {});
        check_against_references(tensor, test, {2e-4, 0.0}, own_field_removed(test, 0.3));
    }
}

TEST(LodeExpansionReferences, PositionsGradientsMatchFiniteDifferences) {
    const auto structure = small_structure();
    // an atom type present once and a cell that is not much larger than the
    // Gaussians, so that the neighbour sums over images matter
    auto crowded = Structure();
    crowded.cell = {{{2.2, 0.0, 0.0}, {0.3, 2.4, 0.0}, {0.2, -0.3, 2.6}}};
    crowded.types = {6, 6};
    crowded.positions = {{{0.2, 0.1, 0.0}}, {{1.3, 1.0, 1.4}}};
    for (int p: {0, 1, 3, 6}) {
        SCOPED_TRACE("potential_exponent " + std::to_string(p));
        check_positions_gradient(compute_through_c("lode_spherical_expansion", lode_parameters(p)),
                                 {structure, crowded});
    }
}

// The field around a centre moves with the atoms as a whole: the positions
// gradient rows of one sample add up to zero
TEST(LodeExpansionReferences, GradientRowsOfOneSampleSumToZero) {
    for (int p: {0, 1, 2, 4, 9}) {
        SCOPED_TRACE("potential_exponent " + std::to_string(p));
        const auto tensor = compute_through_c("lode_spherical_expansion", lode_parameters(p))({small_structure()},
                                                                                            {"positions"});
        ASSERT_FALSE(tensor.blocks.empty());
        for (size_t b = 0; b < tensor.blocks.size(); b++) {
            const auto& gradient = tensor.blocks[b].gradients.at("positions");
            const size_t size = gradient.row_size();
            ASSERT_EQ(gradient.samples.names, (std::vector<std::string>{"sample", "system", "atom"}));
            std::map<int32_t, std::vector<double>> sums;
            std::map<int32_t, double> scales;
            for (size_t row = 0; row < gradient.samples.count(); row++) {
                auto& sum = sums[gradient.samples.row(row)[0]];
                sum.resize(size, 0.0);
                for (size_t i = 0; i < size; i++) {
                    const double value = gradient.values[row * size + i];
                    sum[i] += value;
                    scales[gradient.samples.row(row)[0]] = std::max(scales[gradient.samples.row(row)[0]], std::abs(value));
                }
            }
            EXPECT_EQ(sums.size(), tensor.blocks[b].samples.count());
            for (const auto& [sample, sum]: sums) {
                for (size_t i = 0; i < size; i++) {
                    EXPECT_NEAR(sum[i], 0.0, 1e-12 * std::max(scales[sample], 1.0))
                        << "block " << detail::entry_text(tensor.keys.row(b)) << ", sample " << sample << ", entry " << i;
                }
            }
        }
    }
}

// One periodic system described in several ways: with two cell vectors
// swapped (a left-handed cell), with another basis of the same lattice
// (a2 + a1, a3 - a1), with an atom moved by a lattice vector. The k-vectors
// are the same up to their sign and order, so values and gradients agree
// to rounding.
TEST(LodeExpansionReferences, EquivalentCellsGiveTheSameResults) {
    const auto base = small_structure();
    const auto& a = base.cell;

    auto swapped = base;
    std::swap(swapped.cell[0], swapped.cell[1]);

    auto sheared = base;
    for (size_t i = 0; i < 3; i++) {
        sheared.cell[1][i] = a[1][i] + a[0][i];
        sheared.cell[2][i] = a[2][i] - a[0][i];
    }

    auto shifted = base;
    for (size_t i = 0; i < 3; i++) {
        shifted.positions[1][i] += a[0][i] - 2.0 * a[2][i];
    }

    const std::vector<std::pair<std::string, Structure>> variants = {
        {"left-handed cell", swapped}, {"another basis of the lattice", sheared}, {"atom moved by a lattice vector", shifted}};
    for (int p: {0, 1, 6}) {
        SCOPED_TRACE("potential_exponent " + std::to_string(p));
        // a cutoff that is not exactly at a shell of the lattice
        const auto compute = compute_through_c("lode_spherical_expansion", lode_parameters(p, 3, ", \"k_cutoff\": 6.1"));
        const auto expected = compute({base}, {"positions"});
        for (const auto& [name, structure]: variants) {
            SCOPED_TRACE(name);
            EXPECT_TRUE(tensors_close(compute({structure}, {"positions"}), expected, ROUNDING));
        }
    }
}

// Without k_cutoff the reciprocal cutoff is 1.2 pi / atomic_gaussian_width,
// for the k-vectors and the range of the spline alike
TEST(LodeExpansionReferences, DefaultReciprocalCutoff) {
    std::ostringstream explicit_cutoff;
    explicit_cutoff.precision(17);
    explicit_cutoff << ", \"k_cutoff\": " << 3.7699111843077517 / 0.7;
    for (const auto* basis: {"{\"Gto\": {\"splined_radial_integral\": false}}", "{\"Gto\": {}}"}) {
        SCOPED_TRACE(basis);
        auto parameters = [&](const std::string& extra) {
            return replaced(lode_parameters(1, 2, extra), "{\"Gto\": {\"splined_radial_integral\": false}}", basis);
        };
        const auto structures = std::vector<Structure>{small_structure()};
        const auto by_default = compute_through_c("lode_spherical_expansion", parameters(""))(structures, {"positions"});
        const auto given = compute_through_c("lode_spherical_expansion", parameters(explicit_cutoff.str()))(structures,
                                                                                                       {"positions"});
        EXPECT_TRUE(tensors_close(by_default, given, EXACT));
        // a smaller cutoff leaves k-vectors out
        const auto other = compute_through_c("lode_spherical_expansion", parameters(", \"k_cutoff\": 4.6"))(structures,
                                                                                                       {"positions"});
        EXPECT_FALSE(tensors_close(by_default, other, ROUNDING));
    }
}

namespace {

/// Periodic structures of different sizes and cells (so that the number of
/// k-vectors goes up and down from one system to the next)
std::vector<Structure> several_structures(size_t count) {
    std::vector<Structure> structures;
    for (size_t s = 0; s < count; s++) {
        auto structure = small_structure();
        const double scale = 1.0 + 0.1 * static_cast<double>((3 * s) % 4);
        for (auto& vector: structure.cell) {
            for (auto& value: vector) {
                value *= scale;
            }
        }
        for (size_t i = 0; i < structure.positions.size(); i++) {
            structure.positions[i][0] += 0.13 * static_cast<double>(s) + 0.05 * static_cast<double>(i);
            structure.positions[i][2] -= 0.07 * static_cast<double>(s * i);
        }
        if (s % 2 == 1) {
            structure.types.push_back(8);
            structure.positions.push_back({1.0, 2.9, 3.1 - 0.1 * static_cast<double>(s)});
        }
        // five centres of type 1: a block has more rows than one group of
        // rows that the expansion computes together
        structure.types.insert(structure.types.end(), {1, 1, 1});
        structure.positions.push_back({2.2, 0.4, 0.9});
        structure.positions.push_back({0.6, 2.3, 1.7 + 0.05 * static_cast<double>(s)});
        structure.positions.push_back({3.1, 2.0, 3.3});
        structures.push_back(structure);
    }
    return structures;
}

/// `compute` inside an arena of `threads` threads (the pool size the
/// calculator sees) and under a global limit of the same count
PlainTensor with_threads(int threads, const std::function<PlainTensor()>& compute) {
    auto limit = tbb::global_control(tbb::global_control::max_allowed_parallelism, static_cast<size_t>(threads));
    auto arena = tbb::task_arena(threads);
    PlainTensor result;
    arena.execute([&] { result = compute(); });
    return result;
}

} // namespace

// Every row is computed by the same operations in the same order whichever
// thread takes it: rows split among the workers of one system when there
// are at least as many threads as systems, systems split among the workers
// otherwise
TEST(LodeExpansionReferences, ThreadCountsAndParallelSchemesGiveIdenticalResults) {
    const auto compute = compute_through_c("lode_spherical_expansion", lode_parameters(1, 2));
    for (size_t count: {1, 5}) {
        SCOPED_TRACE(std::to_string(count) + " systems");
        const auto structures = several_structures(count);
        const auto expected = with_threads(1, [&] { return compute(structures, {"positions"}); });
        ASSERT_FALSE(expected.blocks.empty());
        for (int threads: {2, 3, 8}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            const auto actual = with_threads(threads, [&] { return compute(structures, {"positions"}); });
            EXPECT_TRUE(tensors_close(actual, expected, EXACT));
        }
    }
}

// A caller computing from inside its own parallel loop, with one calculator
// shared by all its tasks: a worker waiting inside the library's row loop
// may take another of the caller's tasks, which then uses the same thread's
// scratch objects
TEST(LodeExpansionReferences, ComputeFromInsideTheCallersParallelLoop) {
    const auto parameters = lode_parameters(1, 2);
    auto calculator = CalculatorHandle("lode_spherical_expansion", parameters.c_str());
    const auto structures = several_structures(6);

    // status, error text and output of one system
    struct Outcome {
        sphx_status_t status = SPHX_SUCCESS;
        std::string error;
        PlainTensor tensor;
    };
    auto compute_one = [&](size_t s) {
        auto system = CSystem::from(structures[s]);
        auto record = system.as_c();
        const char* gradients[] = {"positions"};
        auto options = default_options();
        options.gradients = gradients;
        options.gradients_count = 1;
        auto result = TensorHandle();
        auto outcome = Outcome();
        outcome.status = sphx_calculator_compute(calculator.ptr, &result.ptr, &record, 1, options);
        if (outcome.status == SPHX_SUCCESS) {
            outcome.tensor = plain(result.ptr);
        } else {
            outcome.error = sphx_last_error();
        }
        return outcome;
    };

    std::vector<PlainTensor> expected;
    for (size_t s = 0; s < structures.size(); s++) {
        auto outcome = compute_one(s);
        ASSERT_EQ(outcome.status, SPHX_SUCCESS) << outcome.error;
        expected.push_back(std::move(outcome.tensor));
    }

    // a few rounds: whether a waiting worker steals one of the caller's
    // tasks depends on the timing
    const size_t tasks = 48;
    for (size_t round = 0; round < 4; round++) {
        std::vector<Outcome> outcomes(tasks);
        tbb::parallel_for(size_t{0}, tasks, [&](size_t task) { outcomes[task] = compute_one(task % structures.size()); });
        for (size_t task = 0; task < tasks; task++) {
            ASSERT_EQ(outcomes[task].status, SPHX_SUCCESS) << "round " << round << ", task " << task << ": "
                                                           << outcomes[task].error;
            EXPECT_TRUE(tensors_close(outcomes[task].tensor, expected[task % structures.size()], EXACT))
                << "round " << round << ", task " << task;
        }
    }
}

namespace {

/// Labels over caller-owned storage, for the selections of one call
struct BareLabels {
    std::vector<std::string> names;
    std::vector<const char*> name_pointers;
    std::vector<int32_t> values;
    omx_labels_t labels;

    BareLabels(std::vector<std::string> names_, std::vector<int32_t> values_):
        names(std::move(names_)), values(std::move(values_)) {
        for (const auto& name: names) {
            name_pointers.push_back(name.c_str());
        }
        std::memset(&labels, 0, sizeof(labels));
        labels.names = name_pointers.data();
        labels.values = values.data();
        labels.size = names.size();
        labels.count = values.size() / names.size();
    }
    BareLabels(const BareLabels&) = delete;
    BareLabels& operator=(const BareLabels&) = delete;
};

/// The rows of `actual` equal the rows of `full` with the same sample labels,
/// property by property value (values and positions gradients). With
/// `system` >= 0, the rows of `actual` (of one system) are those of that
/// system in `full`.
void expect_rows_of(const PlainTensor& actual, const PlainTensor& full, const std::string& what, int32_t system = -1) {
    for (size_t b = 0; b < actual.blocks.size(); b++) {
        const auto key = actual.keys.row(b);
        const auto* reference = full.block(key);
        ASSERT_NE(reference, nullptr) << what << ": block " << detail::entry_text(key);
        const auto& block = actual.blocks[b];
        auto compare = [&](const PlainValues& values, const PlainValues& expected, const std::string& part) {
            ASSERT_EQ(values.components.size(), expected.components.size());
            size_t components = 1;
            for (const auto& component: values.components) {
                components *= component.count();
            }
            const size_t n_properties = values.properties.count();
            for (size_t s = 0; s < values.samples.count(); s++) {
                auto sample = std::vector<int32_t>(values.samples.row(s).begin(), values.samples.row(s).end());
                // "system" is the first column of the samples, the second of
                // the gradient samples
                const size_t system_column = part == "gradient" ? 1 : 0;
                if (system >= 0) {
                    sample[system_column] = system;
                }
                if (part == "gradient") {
                    // the "sample" column indexes the block's samples: compare
                    // through the sample it designates
                    auto designated = std::vector<int32_t>(block.samples.row(static_cast<size_t>(sample[0])).begin(),
                                                           block.samples.row(static_cast<size_t>(sample[0])).end());
                    if (system >= 0) {
                        designated[0] = system;
                    }
                    auto position = reference->samples.position(designated);
                    ASSERT_TRUE(position) << what;
                    sample[0] = static_cast<int32_t>(*position);
                }
                auto row = expected.samples.position(sample);
                ASSERT_TRUE(row) << what << ": block " << detail::entry_text(key) << ", " << part << " sample "
                                 << detail::entry_text(sample);
                for (size_t j = 0; j < n_properties; j++) {
                    auto column = expected.properties.position(values.properties.row(j));
                    ASSERT_TRUE(column) << what;
                    for (size_t c = 0; c < components; c++) {
                        EXPECT_EQ(values.values[(s * components + c) * n_properties + j],
                                  expected.values[(*row * components + c) * expected.properties.count() + *column])
                            << what << ": block " << detail::entry_text(key) << ", " << part << " sample "
                            << detail::entry_text(sample) << ", component entry " << c << ", property " << j;
                    }
                }
            }
        };
        compare(block, *reference, "value");
        if (block.gradients.count("positions") != 0) {
            compare(block.gradients.at("positions"), reference->gradients.at("positions"), "gradient");
        }
    }
}

} // namespace

// Several systems in one call, processed one after the other (rows split
// among 8 threads) or side by side (2 threads), give each system the rows
// it has when computed alone: nothing of one system's step (k-vectors, the
// per-thread table, structure factors) leaks into the next
TEST(LodeExpansionReferences, SeveralSystemsInOneCallMatchSingleCalls) {
    const auto compute = compute_through_c("lode_spherical_expansion", lode_parameters(4, 2));
    const auto structures = several_structures(5);
    std::vector<PlainTensor> alone;
    for (const auto& structure: structures) {
        alone.push_back(compute({structure}, {"positions"}));
    }
    for (int threads: {2, 8}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const auto together = with_threads(threads, [&] { return compute(structures, {"positions"}); });
        for (size_t s = 0; s < structures.size(); s++) {
            expect_rows_of(alone[s], together, "system " + std::to_string(s), static_cast<int32_t>(s));
        }
    }
}

// What a selection removes is skipped (the k = 0 term and the centre
// correction included); what it keeps is computed as in the full output
TEST(LodeExpansionReferences, SelectionsSkipWhatTheyRemove) {
    // p = 6 has a k = 0 term, weight 0.4 a centre correction, both on l = 0
    const auto parameters = replaced(lode_parameters(6, 2), "\"center_atom_weight\": 1.0", "\"center_atom_weight\": 0.4");
    auto calculator = CalculatorHandle("lode_spherical_expansion", parameters.c_str());
    auto structures = several_structures(2);
    std::vector<CSystem> systems;
    for (const auto& structure: structures) {
        systems.push_back(CSystem::from(structure));
    }
    std::vector<sphx_system_t> records;
    for (auto& system: systems) {
        records.push_back(system.as_c());
    }
    const char* gradients[] = {"positions"};

    auto run = [&](sphx_compute_options_t options) {
        options.gradients = gradients;
        options.gradients_count = 1;
        auto result = TensorHandle();
        EXPECT_EQ(sphx_calculator_compute(calculator.ptr, &result.ptr, records.data(), records.size(), options),
                  SPHX_SUCCESS)
            << sphx_last_error();
        return result.ptr == nullptr ? PlainTensor() : plain(result.ptr);
    };
    const auto full = run(default_options());
    ASSERT_EQ(full.keys.names, (std::vector<std::string>{"o3_lambda", "o3_sigma", "center_type", "neighbor_type"}));

    {
        SCOPED_TRACE("keys without some l = 0 blocks");
        auto keys = BareLabels({"o3_lambda", "o3_sigma", "center_type", "neighbor_type"},
                               {1, 1, 1, 8, /**/ 0, 1, 8, 1, /**/ 2, 1, 1, 1, /**/ 0, 1, 1, 1});
        auto options = default_options();
        options.selected_keys = &keys.labels;
        const auto selected = run(options);
        EXPECT_EQ(selected.keys.values, keys.values);
        expect_rows_of(selected, full, "key selection");
    }
    {
        SCOPED_TRACE("samples of two atoms, in another order");
        auto samples = BareLabels({"atom"}, {5, 2});
        auto options = default_options();
        options.selected_samples.subset = &samples.labels;
        const auto selected = run(options);
        size_t rows = 0;
        for (const auto& block: selected.blocks) {
            rows += block.samples.count();
            for (size_t s = 0; s < block.samples.count(); s++) {
                EXPECT_TRUE(block.samples.row(s)[1] == 2 || block.samples.row(s)[1] == 5);
            }
        }
        EXPECT_GT(rows, 0u);
        expect_rows_of(selected, full, "sample selection");
    }
    {
        SCOPED_TRACE("properties, out of order");
        auto properties = BareLabels({"n"}, {2, 0});
        auto options = default_options();
        options.selected_properties.subset = &properties.labels;
        const auto selected = run(options);
        ASSERT_FALSE(selected.blocks.empty());
        EXPECT_EQ(selected.blocks[0].properties.count(), 2u);
        expect_rows_of(selected, full, "property selection");
    }
}
