// The LODE spherical expansion calculator: parameters and their texts, keys,
// samples and components, errors, and the behaviours of its compute step
// that do not depend on the numbers (work-memory chunks, nested parallel
// callers, checks of label-derived indexes)
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "calculator/thread_pool.hpp"
#include "calculators/lode/potential.hpp"
#include "calculators/lode/spherical_expansion.hpp"
#include "math/k_vectors.hpp"
#include "support/errors.hpp"
#include "support/internal.hpp"
#include "support/tolerance.hpp"

using namespace spheraxis;
using namespace spheraxis::testing;

namespace {

/// A valid object, with `extra` appended inside the braces
std::string lode_json(const std::string& extra = "", const std::string& radial_basis = R"({"Gto": {}})") {
    // extra follows the last field, so it has to bring its own leading comma. That also lets a
    // test repeat a field already present, as the duplicate max_radial case does. The columns
    // expected in the Errors test count the characters of this text, 155 with the default
    // arguments, so even a changed space moves them.
    return R"({"cutoff": 4, "max_radial": 6, "max_angular": 4, "atomic_gaussian_width": 1, )"
           R"("center_atom_weight": 1, "radial_basis": )" + radial_basis + R"(, "potential_exponent": 1)" + extra + "}";
}

/// The tabulated radial integral of a constant 1 on [0, k_cutoff], of shape
/// [max_angular + 1, max_radial], with `center_contribution` (JSON text, or
/// empty for none)
std::string tabulated_json(size_t max_angular, size_t max_radial, double k_cutoff, const std::string& center_contribution) {
    // Fills a whole table with one value. For max_angular 4 and max_radial 6 the dimensions are
    // [5, 6] and data lists 30 numbers.
    auto array = [&](double value) {
        std::string data;
        for (size_t i = 0; i < (max_angular + 1) * max_radial; i++) {
            data += (i == 0 ? "" : ",") + std::to_string(value);
        }
        return R"({"v": 1, "dim": [)" + std::to_string(max_angular + 1) + ", " + std::to_string(max_radial) +
               R"(], "data": [)" + data + "]}";
    };
    // std::to_string writes six decimals, so position is rounded to that; the cutoffs passed in
    // this file, 3.0 and 4.0, come through exactly. The derivatives are zero because the tabulated
    // function is constant.
    auto point = [&](double position) {
        return R"({"position": )" + std::to_string(position) + R"(, "values": )" + array(1.0) +
               R"(, "derivatives": )" + array(0.0) + "}";
    };
    // Two points are enough for a constant, and they also set the range the table covers: the last
    // one has to reach the k_cutoff of the calculator that reads the text.
    auto text = R"({"TabulatedRadialIntegral": {"points": [)" + point(0.0) + ", " + point(k_cutoff) + "]";
    // With an empty text the field is left out altogether, which is the state the missing
    // center_contribution case in Errors depends on.
    if (!center_contribution.empty()) {
        text += R"(, "center_contribution": )" + center_contribution;
    }
    return text + "}}";
}

// k_cutoff stays at its default unless a test assigns one. The sizes chosen here return as numbers
// further down: n and o3_lambda both have 3 possible values, and a k-vector needs (2 + 1)^2 * 3 =
// 27 table entries.
LodeSphericalExpansionParameters small_parameters(size_t potential_exponent = 1) {
    auto parameters = LodeSphericalExpansionParameters();
    parameters.cutoff = 3.0;
    parameters.max_radial = 3;
    parameters.max_angular = 2;
    parameters.atomic_gaussian_width = 1.0;
    parameters.center_atom_weight = 0.5;
    parameters.radial_basis = RadialBasis::gto();
    parameters.potential_exponent = potential_exponent;
    return parameters;
}

/// A periodic, triclinic system with types 1 and 8
Structure water_like() {
    // Atoms 0 and 3 have type 8 and the other four type 1. Later tests rely on this:
    // WorkMemoryChunks passes 6 atoms and 2 types by hand, and LabelIndexChecks needs atom 0 to be
    // an 8 and atom 1 to be a 1.
    auto structure = Structure();
    structure.types = {8, 1, 1, 8, 1, 1};
    structure.positions = {{0.1, 0.2, 0.3}, {0.9, 0.5, 0.2}, {-0.2, 1.0, 0.4},
                           {2.1, 2.4, 1.9}, {2.9, 2.2, 2.5}, {1.7, 3.1, 2.0}};
    structure.cell = {{{4.0, 0.0, 0.0}, {0.3, 4.2, 0.0}, {0.0, -0.4, 3.9}}};
    return structure;
}

// Runs a calculator that the test keeps, so it can be configured beforehand and used again
// afterwards. The options go to Calculator::compute, which brings selections and gradient requests
// into play; calling the implementation's own compute would bypass them. The pointer is
// dereferenced without a check and must not be null.
TensorMap compute(LodeSphericalExpansion* calculator, Systems& systems, const ComputeOptions& options) {
    // the Calculator owns its implementation; this one lends it
    struct Borrowed final: CalculatorBase {
        explicit Borrowed(LodeSphericalExpansion* inner): inner(inner) {}
        std::string name() const override { return inner->name(); }
        std::string parameters() const override { return inner->parameters(); }
        std::span<const double> cutoffs() const override { return inner->cutoffs(); }
        Labels keys(Systems& s) override { return inner->keys(s); }
        std::vector<std::string> sample_names() const override { return inner->sample_names(); }
        std::vector<Labels> samples(const Labels& k, Systems& s) override { return inner->samples(k, s); }
        bool supports_gradient(std::string_view p) const override { return inner->supports_gradient(p); }
        std::vector<Labels> positions_gradient_samples(const Labels& k, const std::vector<Labels>& samples, Systems& s) override {
            return inner->positions_gradient_samples(k, samples, s);
        }
        std::vector<std::vector<Labels>> components(const Labels& k) override { return inner->components(k); }
        std::vector<std::string> property_names() const override { return inner->property_names(); }
        std::vector<Labels> properties(const Labels& k) override { return inner->properties(k); }
        void compute(Systems& s, TensorMap& d) override { inner->compute(s, d); }
        // Not owned: destroying the adapter leaves the lent calculator untouched. The calculator
        // has to outlive the adapter, which itself lasts for a single call of the function above.
        LodeSphericalExpansion* inner;
    };
    // A new Calculator for each call, so concurrent calls share the lent implementation but not
    // the object wrapped around it.
    auto calculator_object = Calculator(std::make_unique<Borrowed>(calculator), "{}");
    return calculator_object.compute(systems, options);
}

ComputeOptions with_gradients(std::vector<std::string> names) {
    auto options = ComputeOptions();
    options.gradients = std::move(names);
    return options;
}

} // namespace

// Reads a text, writes the record back and compares it with one canonical form: fixed field order,
// floating-point fields with a decimal point (4 becomes 4.0) and radial basis defaults filled in.
// Several inputs can therefore share one expected text.
TEST(LodeParameters, ReadAndWrite) {
    const std::string gto_written = R"("radial_basis":{"Gto":{"splined_radial_integral":true,"spline_accuracy":1e-8}})";
    const std::string default_written = R"({"cutoff":4.0,"k_cutoff":null,"max_radial":6,"max_angular":4,)"
                                        R"("atomic_gaussian_width":1.0,"center_atom_weight":1.0,)" + gto_written +
                                        R"(,"potential_exponent":1})";
    struct Case {
        std::string text;
        std::string written;
        // The effective cutoff, compared without tolerance. When k_cutoff is null it is
        // 3.7699111843077517, that is 1.2 * pi at a Gaussian width of 1, while the written text
        // still says null. A given value such as 2.5 is used as it stands.
        double k_cutoff;
    };
    auto cases = std::vector<Case>{
        {lode_json(), default_written, 3.7699111843077517},
        {lode_json(R"(, "k_cutoff": null)"), default_written, 3.7699111843077517},
        // unknown keys are read and ignored
        {lode_json(R"(, "other": [1, {"a": null}])"), default_written, 3.7699111843077517},
        {lode_json(R"(, "k_cutoff": 2.5)"),
         R"({"cutoff":4.0,"k_cutoff":2.5,"max_radial":6,"max_angular":4,"atomic_gaussian_width":1.0,)"
         R"("center_atom_weight":1.0,)" + gto_written + R"(,"potential_exponent":1})",
         2.5},
        // the array form, k_cutoff null; 9 is the largest exponent
        {R"([4, null, 6, 4, 1, 1, {"Gto": {}}, 9])",
         R"({"cutoff":4.0,"k_cutoff":null,"max_radial":6,"max_angular":4,"atomic_gaussian_width":1.0,)"
         R"("center_atom_weight":1.0,)" + gto_written + R"(,"potential_exponent":9})",
         3.7699111843077517},
        // nothing else is validated: any weight, max_angular 0
        {R"([2.5, 1.5, 2, 0, 0.5, -3, {"Gto": {"splined_radial_integral": false}}, 0])",
         R"({"cutoff":2.5,"k_cutoff":1.5,"max_radial":2,"max_angular":0,"atomic_gaussian_width":0.5,)"
         R"("center_atom_weight":-3.0,"radial_basis":{"Gto":{"splined_radial_integral":false,"spline_accuracy":1e-8}},)"
         R"("potential_exponent":0})",
         1.5},
    };
    for (const auto& test: cases) {
        SCOPED_TRACE(test.text);
        auto calculator = create_lode_spherical_expansion(test.text);
        EXPECT_EQ(calculator->parameters(), test.written);
        // record() is reached through the concrete type. The reference form of the cast throws
        // std::bad_cast if the factory returned something else, so the test fails there instead of
        // going on with a null pointer.
        const auto& record = dynamic_cast<LodeSphericalExpansion&>(*calculator).record();
        EXPECT_EQ(record.effective_k_cutoff(), test.k_cutoff);
        // The default has to be resolved before it reaches the radial integral, so that both work
        // with the same range of k.
        EXPECT_EQ(record.radial_integral_parameters().k_cutoff, test.k_cutoff);
        EXPECT_EQ(calculator->name(), "lode spherical expansion");
    }
}

// Two kinds of failure are kept apart: unusable input raises an Error whose message is compared,
// while a broken invariant goes through expect_fatal.
TEST(LodeParameters, Errors) {
    struct Case {
        std::string text;
        std::string error;
    };
    // The first text is wrong in two ways, exponent 10 and max_radial 0, to pin down which check
    // comes first. The counts 25 and 23 given to replace are the lengths of the searched text with
    // and without its leading comma and space, and must change along with it. Removing those 25
    // characters from the 155 leaves 130, so the missing field is noticed at the closing brace.
    auto cases = std::vector<Case>{
        // the exponent is checked before the radial basis
        {R"({"cutoff": 4, "max_radial": 0, "max_angular": 4, "atomic_gaussian_width": 1, "center_atom_weight": 1, )"
         R"("radial_basis": {"Gto": {}}, "potential_exponent": 10})",
         "invalid parameter: LODE is only implemented for potential_exponent < 10"},
        {R"({"cutoff": 4, "max_radial": 0, "max_angular": 4, "atomic_gaussian_width": 1, "center_atom_weight": 1, )"
         R"("radial_basis": {"Gto": {}}, "potential_exponent": 1})",
         "invalid parameter: max_radial must be at least 1 for GTO radial integral"},
        {R"({"cutoff": 0, "max_radial": 2, "max_angular": 4, "atomic_gaussian_width": 1, "center_atom_weight": 1, )"
         R"("radial_basis": {"Gto": {}}, "potential_exponent": 1})",
         "invalid parameter: cutoff must be a positive number for GTO radial integral"},
        {R"({"cutoff": 4, "max_radial": 2, "max_angular": 4, "atomic_gaussian_width": -1, "center_atom_weight": 1, )"
         R"("radial_basis": {"Gto": {}}, "potential_exponent": 1, "k_cutoff": 2})",
         "invalid parameter: atomic_gaussian_width must be a positive number for GTO radial integral"},
        {lode_json("", R"({"Gto": {"spline_accuracy": -1e-3}})"),
         "invalid parameter: got invalid accuracy in spline (-0.001), it must be positive"},
        {lode_json("", tabulated_json(4, 6, 4.0, "")),
         "invalid parameter: For a tabulated radial integral with LODE please provide the\n"
         "                    `center_contribution`."},
        {lode_json("", tabulated_json(4, 6, 4.0, "[1, 2, 3, 4, 5]")),
         "invalid parameter: wrong length of center_contribution, expected 6 elements but got 5"},
        {lode_json().replace(lode_json().find(R"(, "potential_exponent": 1)"), 25, ""),
         "json error: missing field `potential_exponent` at line 1 column 130"},
        {R"({"max_radial": 6, "atomic_gaussian_width": 1, "center_atom_weight": 1, "radial_basis": {"Gto": {}}, )"
         R"("potential_exponent": 1})",
         "json error: missing field `cutoff` at line 1 column 124"},
        {lode_json(R"(, "max_radial": 3)"), "json error: duplicate field `max_radial` at line 1 column 168"},
        {lode_json().replace(lode_json().find(R"("potential_exponent": 1)"), 23, R"("potential_exponent": -1)"),
         "json error: invalid value: integer `-1`, expected usize at line 1 column 155"},
        {lode_json().replace(lode_json().find(R"("potential_exponent": 1)"), 23, R"("potential_exponent": 1.5)"),
         "json error: invalid type: floating point `1.5`, expected usize at line 1 column 156"},
        {R"([4, null, 6, 4, 1, 1, {"Gto": {}}])",
         "json error: invalid length 7, expected struct LodeSphericalExpansionParameters with 8 elements at line 1 column 34"},
        {"4", "json error: invalid type: integer `4`, expected struct LodeSphericalExpansionParameters at line 1 column 1"},
    };
    for (const auto& test: cases) {
        SCOPED_TRACE(test.text);
        expect_error([&] { create_lode_spherical_expansion(test.text); }, test.error);
    }

    // a ninth array element is a reading error
    try {
        create_lode_spherical_expansion(R"([4, null, 6, 4, 1, 1, {"Gto": {}}, 1, 2])");
        // Without this line a call that accepts the text would pass unnoticed, because the check
        // of the error kind sits in the handler.
        ADD_FAILURE() << "expected an error";
    } catch (const Error& error) {
        EXPECT_EQ(error.kind(), ErrorKind::Json);
    }

    // a table that does not reach the reciprocal cutoff is a broken invariant
    auto short_table = lode_json(R"(, "k_cutoff": 5)", tabulated_json(4, 6, 4.0, "[1, 2, 3, 4, 5, 6]"));
    // The table ends at 4.0 while k_cutoff is 5. Its six center contributions match max_radial, so
    // the length check is satisfied and the range check is the one that fires.
    expect_fatal([&] { create_lode_spherical_expansion(short_table); },
                 "assertion failed: last_position >= parameters.stop");
}

TEST(LodeSphericalExpansion, KeysSamplesComponents) {
    auto calculator = LodeSphericalExpansion(small_parameters());
    auto structure = Structure();
    structure.types = {8, 1, 8};
    structure.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    structure.cell = cubic_cell(3.0);
    // With types 8, 1, 8 in the first system and 1, 1, 1 in the second, type 8 exists in system 0
    // alone. That decides which systems appear in the samples of a key below.
    auto only_ones = structure;
    only_ones.types = {1, 1, 1};
    auto systems = systems_from({structure, only_ones});

    // The expansion is summed over k-vectors, so there is no neighbour cutoff to announce even
    // though parameters.cutoff is 3.0.
    EXPECT_TRUE(calculator.cutoffs().empty());
    EXPECT_TRUE(calculator.supports_gradient("positions"));
    EXPECT_FALSE(calculator.supports_gradient("cell"));
    EXPECT_FALSE(calculator.supports_gradient("strain"));

    auto parameters = small_parameters();
    // Lowered to shorten the list: o3_lambda 0 and 1 for four pairs of types make 2 * 4 = 8 keys.
    parameters.max_angular = 1;
    auto keys = LodeSphericalExpansion(parameters).keys(systems);
    EXPECT_EQ(plain(keys).names, (std::vector<std::string>{"o3_lambda", "o3_sigma", "center_type", "neighbor_type"}));
    // Four numbers per key, with o3_lambda changing fastest, then neighbor_type, then center_type.
    // The pairs (1, 8) and (8, 1) are separate keys. Counting from 0, key 2 is (0, 1, 1, 8) and
    // key 4 is (0, 1, 8, 1), the ones indexed below.
    EXPECT_EQ(plain(keys).values, (std::vector<int32_t>{
        0, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 8, 1, 1, 1, 8, 0, 1, 8, 1, 1, 1, 8, 1, 0, 1, 8, 8, 1, 1, 8, 8,
    }));

    auto samples = calculator.samples(keys, systems);
    ASSERT_EQ(samples.size(), 8u);
    // (1, 1): the atoms of type 1 of both systems; (1, 8): only the first
    // system holds an 8
    EXPECT_EQ(plain(samples[0]).values, (std::vector<int32_t>{0, 1, 1, 0, 1, 1, 1, 2}));
    EXPECT_EQ(plain(samples[2]).values, (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(plain(samples[3]).values, (std::vector<int32_t>{0, 1}));
    // The centres are now the atoms of type 8, numbers 0 and 2 of system 0; the second system has
    // none and adds no row.
    EXPECT_EQ(plain(samples[4]).values, (std::vector<int32_t>{0, 0, 0, 2}));

    // A row holds the sample, the system and the atom moved, where the sample is a position in the
    // samples of the same key and not an atom number. Key 2 has the single sample (0, 1), so its
    // rows all start with 0.
    auto gradient_samples = calculator.positions_gradient_samples(keys, samples, systems);
    ASSERT_EQ(gradient_samples.size(), 8u);
    // the centre and every atom of the neighbour type
    EXPECT_EQ(plain(gradient_samples[2]).values, (std::vector<int32_t>{0, 0, 0, 0, 0, 1, 0, 0, 2}));

    // o3_lambda 2 gives the five values of o3_mu from -2 to 2. The properties are n from 0 to
    // max_radial - 1, here 0 to 2.
    auto l2 = Labels({"o3_lambda", "o3_sigma", "center_type", "neighbor_type"}, {2, 1, 1, 8});
    auto components = calculator.components(l2);
    ASSERT_EQ(components.size(), 1u);
    ASSERT_EQ(components[0].size(), 1u);
    EXPECT_EQ(plain(components[0][0]).names, (std::vector<std::string>{"o3_mu"}));
    EXPECT_EQ(plain(components[0][0]).values, (std::vector<int32_t>{-2, -1, 0, 1, 2}));
    EXPECT_EQ(plain(calculator.properties(l2)[0]).values, (std::vector<int32_t>{0, 1, 2}));

    // This key has no o3_sigma. Comparing with "<no error>" asks for some fatal failure without
    // fixing its wording.
    auto wrong = Labels({"o3_lambda", "center_type", "neighbor_type"}, {0, 1, 1});
    EXPECT_NE(fatal_message([&] { calculator.samples(wrong, systems); }), "<no error>");
    EXPECT_NE(fatal_message([&] { calculator.components(wrong); }), "<no error>");
}

TEST(LodeSphericalExpansion, SystemErrors) {
    auto calculator = LodeSphericalExpansion(small_parameters());
    auto structure = water_like();

    auto free = structure;
    free.cell = {};
    // The periodic system comes first, so a single free system after a valid one must be enough to
    // refuse the call.
    auto systems = systems_from({structure, free});
    expect_error([&] { compute(&calculator, systems, ComputeOptions()); },
                 "invalid parameter: LODE can only be used with periodic systems");

    auto parameters = small_parameters();
    parameters.k_cutoff = 1.0;  // the shortest reciprocal vector is 2 pi / 4.2
    // 2 pi / 4.2 is about 1.5, above the cutoff of 1.0, so no k-vector is left. This has to be
    // reported as an error rather than end in a tensor of zeros.
    auto no_k = LodeSphericalExpansion(parameters);
    systems = systems_from({structure});
    expect_error([&] { compute(&no_k, systems, ComputeOptions()); },
                 "invalid parameter: No k-vectors for current combination of hyper parameters.");

    // systems still holds the valid periodic structure, so the gradient request is the one thing
    // left to refuse.
    for (const char* name: {"cell", "strain"}) {
        expect_error([&] { compute(&calculator, systems, with_gradients({name})); },
                     std::string("invalid parameter: the lode spherical expansion calculator does not support "
                                 "gradients with respect to ") + name);
    }
}

TEST(LodeSphericalExpansion, PotentialKernelLimits) {
    auto k_vectors = math::compute_k_vectors(UnitCell::from(Matrix3(cubic_cell(3.0))), 4.0);
    // An empty list would let the loops below pass without looking at a single value.
    ASSERT_FALSE(k_vectors.empty());
    for (size_t p = 0; p < 10; p++) {
        SCOPED_TRACE(p);
        for (double value: lode::potential_kernel(k_vectors, std::nan(""), p)) {
            EXPECT_TRUE(std::isnan(value));
        }
    }
    // Called directly, the kernel treats exponent 10 as a fatal failure, whereas creating a
    // calculator with it gives an ordinary invalid parameter error.
    expect_fatal([&] { lode::potential_kernel(k_vectors, 1.0, 10); }, "potential_exponent = 10 is not implemented");

    // a NaN width reaches the output (a tabulated basis does not look at it)
    auto parameters = small_parameters(0);
    parameters.atomic_gaussian_width = std::nan("");
    // Set to the position where the table below ends, since a table that stops short of the cutoff
    // is refused. The table has shape [3, 3] and three center contributions, matching max_angular
    // 2 and max_radial 3.
    parameters.k_cutoff = 3.0;
    parameters.radial_basis = json::from_str<RadialBasis>(tabulated_json(2, 3, 3.0, "[1, 2, 3]"));
    auto calculator = LodeSphericalExpansion(parameters);
    auto systems = systems_from({water_like()});
    auto tensor = compute(&calculator, systems, ComputeOptions());
    for (size_t b = 0; b < tensor.blocks_count(); b++) {
        for (double value: plain_values(tensor.block(b)).values) {
            EXPECT_TRUE(std::isnan(value));
        }
    }
}

// Chunks of k-vectors bounded by the work memory give the same results to
// rounding, with one k-vector per chunk and with a few
TEST(LodeSphericalExpansion, WorkMemoryChunks) {
    auto structure = water_like();
    auto reference_calculator = LodeSphericalExpansion(small_parameters());
    auto systems = systems_from({structure});
    // 1.2 * pi is the default cutoff at a Gaussian width of 1, so this counts the k-vectors the
    // calculator will work with.
    const auto n_k = math::compute_k_vectors(UnitCell::from(Matrix3(structure.cell)), 1.2 * 3.141592653589793).size();
    // Of the doubles per k-vector, 27 belong to the table and 36 to the sums. If they did not fit
    // the default budget for all k-vectors, the reference itself would be split by it and chunks
    // would be compared with chunks.
    ASSERT_LT(n_k * 8 * (9 * 3 + 2 * 6 * 3), reference_calculator.work_memory());
    auto reference = plain(compute(&reference_calculator, systems, with_gradients({"positions"})));

    // doubles per k-vector: table (l + 1)^2 N, cos/sin and per-type sums
    // 2 n_atoms (1 + n_types), 3 for k itself
    const size_t per_k = 9 * 3 + 2 * 6 * 3 + 3;
    // One k-vector takes 27 + 36 + 3 = 66 doubles, or 528 bytes. A budget of 1 byte holds none,
    // yet the chunk size must not fall below one. The other budget is 5 * 528 + 7 = 2647 bytes,
    // which holds five k-vectors with 7 bytes to spare, so the division has to round down.
    for (size_t budget: {size_t{1}, 5 * per_k * 8 + 7}) {
        SCOPED_TRACE(budget);
        auto calculator = LodeSphericalExpansion(small_parameters());
        calculator.set_work_memory(budget);
        EXPECT_EQ(calculator.k_vectors_per_chunk(6, 2), budget == 1 ? 1u : 5u);
        auto chunked = plain(compute(&calculator, systems, with_gradients({"positions"})));
        // Chunking may change how the terms are grouped when they are added, which can alter the
        // last digits of a floating-point sum; hence ROUNDING and not EXACT.
        EXPECT_TRUE(tensors_close(chunked, reference, ROUNDING));
    }

    // the 6144-atom water box of the benchmarks: each chunk fits the budget
    auto large = LodeSphericalExpansion(small_parameters());
    // Here the sums over atoms dominate: 27 + 2 * 6144 * 3 + 3 = 36894 doubles, or 295152 bytes
    // per k-vector. More than 100 of them in a chunk thus needs a default budget of nearly 30
    // million bytes.
    const size_t chunk = large.k_vectors_per_chunk(6144, 2);
    EXPECT_LE(chunk * (9 * 3 + 2 * 6144 * 3 + 3) * 8, LodeSphericalExpansion::kDefaultWorkMemory);
    EXPECT_GT(chunk, 100u);
    // a single atom: the budget alone would allow millions of k-vectors
    EXPECT_EQ(large.k_vectors_per_chunk(1, 1), LodeSphericalExpansion::kMaxKVectorsPerChunk);
}

// One lattice given by bases sheared by any amount, c -> c + K a: the values
// and gradients of its reduced cell, whose k-vectors are the same
TEST(LodeSphericalExpansion, ShearedBasesOfOneLattice) {
    auto parameters = small_parameters(1);
    parameters.cutoff = 2.5;
    parameters.k_cutoff = 3.0;
    parameters.max_radial = 2;
    parameters.atomic_gaussian_width = 0.5;
    parameters.center_atom_weight = 1.0;
    auto calculator = LodeSphericalExpansion(parameters);

    auto structure = Structure();
    structure.types = {1, 6, 1};
    structure.positions = {{0, 0, 0}, {1, 1, 0.01}, {4, 7, 0.03}};
    // Along the short axis the reciprocal vectors start at 2 pi / 0.05, about 126, far above the
    // cutoff of 3.0. The k-vectors in use therefore lie in the plane of the two long axes, where
    // the step is 2 pi / 10, about 0.63.
    structure.cell = {{{10, 0, 0}, {0, 10, 0}, {0, 0, 0.05}}};
    auto systems = systems_from({structure});
    const auto reference = plain(compute(&calculator, systems, with_gradients({"positions"})));

    // The shears are all whole numbers, which keeps c + K a a vector of the same lattice; a
    // fraction would describe a different one.
    for (double shear: {3.0, 3000.0, 1e5, 3e5, 2.4e6, 1e8, -2.4e6}) {
        SCOPED_TRACE(shear);
        auto sheared = structure;
        // For a shear of 3 the third vector becomes (30, 0, 0.05), and the volume stays 10 * 10 *
        // 0.05 = 5. The positions are left alone, so gradients can be compared atom by atom.
        sheared.cell[2] = {10 * shear, 0, 0.05};
        systems = systems_from({sheared});
        auto tensor = plain(compute(&calculator, systems, with_gradients({"positions"})));
        EXPECT_TRUE(tensors_close(tensor, reference, Tolerance{1e-9, 1e-10}));
    }
}

// A caller computing from inside its own parallel loop: the workers waiting
// inside the calculator's loops take no unrelated task holding the same
// per-thread objects
TEST(LodeSphericalExpansion, ComputeInsideCallerParallelFor) {
    // All tasks below share this one calculator, so compute must not leave state in it that
    // another call running at the same time could disturb.
    auto calculator = LodeSphericalExpansion(small_parameters());
    auto one = std::vector<Structure>{water_like()};
    // more systems than workers: systems in parallel
    auto many = std::vector<Structure>(worker_threads() + 1, water_like());
    // Moves atom 0 of system i by 0.01 * i along x. The systems then differ, and a result stored
    // for the wrong one would show.
    for (size_t i = 0; i < many.size(); i++) {
        many[i].positions[0][0] += 0.01 * static_cast<double>(i);
    }

    // The references come from calls made outside the parallel loop, one for the single system and
    // one for the long list.
    auto systems = systems_from(one);
    const auto reference_one = plain(compute(&calculator, systems, with_gradients({"positions"})));
    systems = systems_from(many);
    const auto reference_many = plain(compute(&calculator, systems, with_gradients({"positions"})));

    // Sized in advance, so a task writes to its own slot without a lock and the vector is not
    // reallocated during the loop.
    std::vector<PlainTensor> results(24);
    tbb::parallel_for(size_t{0}, results.size(), [&](size_t i) {
        // compute takes the systems by non-const reference, so they are not shared between tasks.
        // Even i uses the single system and odd i the list longer than the worker count, which
        // lets both ways of dividing the work overlap in time.
        auto own = systems_from(i % 2 == 0 ? one : many);
        results[i] = plain(compute(&calculator, own, with_gradients({"positions"})));
    });
    for (size_t i = 0; i < results.size(); i++) {
        SCOPED_TRACE(i);
        // EXACT means that the scheduling of nested tasks may not change even the last digit of a
        // sum.
        EXPECT_TRUE(tensors_close(results[i], i % 2 == 0 ? reference_one : reference_many, EXACT));
    }
}

// Indexes read from labels (a caller's selections) are checked before use
TEST(LodeSphericalExpansion, LabelIndexChecks) {
    auto calculator = LodeSphericalExpansion(small_parameters(0));
    auto structure = water_like();
    auto systems = systems_from({structure});

    // Builds a one-block map that serves for its labels, not for the numbers in its array. The
    // flat lists are cut into rows by the number of names: samples {0, 1, 0, 0} become (0, 1) and
    // (0, 0). The block has no components, although the computed block does have o3_mu.
    auto predefined = [](std::vector<int32_t> key, std::vector<int32_t> samples, std::vector<int32_t> properties) {
        auto keys = Labels({"o3_lambda", "o3_sigma", "center_type", "neighbor_type"}, key);
        auto sample_labels = Labels({"system", "atom"}, samples);
        auto property_labels = Labels({"n"}, properties);
        auto blocks = std::vector<Block>();
        blocks.emplace_back(make_array({sample_labels.count(), property_labels.count()}), sample_labels,
                            std::vector<Labels>{}, property_labels);
        return TensorMap(keys, std::move(blocks));
    };

    struct Case {
        const char* what;
        std::vector<int32_t> key;
        std::vector<int32_t> samples;
        std::vector<int32_t> properties;
        std::string message;
    };
    // The lengths follow from the set-up: max_radial is 3, max_angular + 1 is 3 and the system has
    // 6 atoms. The label -1 becomes the largest size_t when converted to an unsigned index, so it
    // too lies beyond the upper bound.
    auto cases = std::vector<Case>{
        {"n = max_radial", {0, 1, 8, 8}, {0, 0}, {0, 3}, "index out of range: the len is 3 but the index is 3"},
        {"negative n", {1, 1, 8, 1}, {0, 0}, {-1}, "index out of range: the len is 3 but the index is " +
                                                     std::to_string(std::numeric_limits<size_t>::max())},
        {"o3_lambda > max_angular", {3, 1, 8, 1}, {0, 0}, {0}, "index out of range: the len is 3 but the index is 3"},
        {"atom beyond the system", {1, 1, 1, 8}, {0, 6}, {0}, "index out of range: the len is 6 but the index is 6"},
    };
    for (const auto& test: cases) {
        SCOPED_TRACE(test.what);
        auto selection = predefined(test.key, test.samples, test.properties);
        auto options = ComputeOptions();
        // Selecting the key by hand is how o3_lambda 3 gets as far as the compute step, although
        // the calculator's max_angular is 2.
        options.selected_keys = selection.keys();
        // Predefined stores the address of selection, so the map has to stay alive until compute
        // has returned.
        options.selected_samples.selection = EntrySelection::Predefined{&selection};
        options.selected_properties.selection = EntrySelection::Predefined{&selection};
        expect_fatal([&] { compute(&calculator, systems, options); }, test.message);
    }

    // a centre of another type than the block's keeps its (zero) values
    auto selection = predefined({1, 1, 8, 1}, {0, 1, 0, 0}, {0, 2});
    // The block has center_type 8. Its first sample is atom 1, which has type 1, and its second is
    // atom 0, which has type 8.
    auto options = ComputeOptions();
    options.selected_keys = selection.keys();
    options.selected_samples.selection = EntrySelection::Predefined{&selection};
    options.selected_properties.selection = EntrySelection::Predefined{&selection};
    auto tensor = plain(compute(&calculator, systems, options));
    ASSERT_EQ(tensor.blocks.size(), 1u);
    const auto& values = tensor.blocks[0].values;
    // Two samples, three values of o3_mu for o3_lambda 1 and the two properties n = 0 and n = 2
    // make twelve values. The sample changes slowest, so indexes 0 to 5 belong to atom 1 and index
    // 6 opens atom 0.
    ASSERT_EQ(values.size(), 2u * 3u * 2u);
    for (size_t i = 0; i < 6; i++) {
        EXPECT_EQ(values[i], 0.0);
    }
    // Shows that the matching centre was computed; without it, a block left entirely at zero would
    // pass.
    EXPECT_NE(values[6], 0.0);
}
