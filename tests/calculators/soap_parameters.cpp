/*
 * Reads SphericalExpansionParameters from JSON text, writes them back and validates them,
 * comparing exact strings for both results and errors. Reading and validating are separate steps:
 * a record with a zero width or no radial functions is read without complaint and refused only by
 * validate(). The read tests therefore cover syntax, types, missing or repeated keys and array
 * lengths, while the validation test covers the ranges of the values. Because texts are compared
 * whole, a change in key order, number format, default value or message wording makes these tests
 * fail.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calculators/helpers.hpp"
#include "calculators/soap/parameters.hpp"

using namespace spheraxis;
using namespace spheraxis::testing;
using spheraxis::soap::SphericalExpansionParameters;

namespace {

// the analytic basis keeps validation fast (no spline to build)
constexpr const char* kBasis = R"({"Gto": {"splined_radial_integral": false}})";
// What kBasis turns into once read and written: the spaces go, and the accuracy that was left out
// appears with its default, even though no spline is used.
constexpr const char* kBasisWritten = R"({"Gto":{"splined_radial_integral":false,"spline_accuracy":1e-8}})";

// Adds the braces, so that cases can join fragments of fields freely. In the error cases the
// opening brace counts as column 1.
std::string object(const std::string& fields) {
    return "{" + fields + "}";
}

struct ReadCase {
    std::string text;
    /// the record written back, or the error text
    std::string expected;
};

} // namespace

// Input may vary in key order, spacing and form, but the output has one fixed shape: keys in
// declaration order, real numbers with a decimal point or exponent (5 becomes 5.0, 1e-3 becomes
// 0.001) and counts as plain integers. A radial scaling that is left out is written as None.
TEST(SphericalExpansionParameters, ReadAndWrite) {
    auto cases = std::vector<ReadCase>{
        {R"({"cutoff": 5, "max_radial": 6, "max_angular": 4, "atomic_gaussian_width": 0.3,
            "center_atom_weight": 1, "radial_basis": {"Gto": {}},
            "cutoff_function": {"ShiftedCosine": {"width": 0.5}}})",
         R"({"cutoff":5.0,"max_radial":6,"max_angular":4,"atomic_gaussian_width":0.3,"center_atom_weight":1.0,)"
         R"("radial_basis":{"Gto":{"splined_radial_integral":true,"spline_accuracy":1e-8}},)"
         R"("cutoff_function":{"ShiftedCosine":{"width":0.5}},"radial_scaling":{"None":{}}})"},
        // any key order, unknown keys of any value ignored, Willatt2018 kept
        {std::string(R"({"radial_scaling": {"Willatt2018": {"scale": 2, "rate": 1, "exponent": 4}},)") +
             R"("other": [1, {"a": null}], "cutoff_function": {"Step": {}}, "radial_basis": )" + kBasis +
             R"(, "center_atom_weight": -0.5, "atomic_gaussian_width": 1e-3, "max_angular": 0,)"
             R"( "more": {"x": [true]}, "max_radial": 1, "cutoff": 5.0})",
         std::string(R"({"cutoff":5.0,"max_radial":1,"max_angular":0,"atomic_gaussian_width":0.001,)") +
             R"("center_atom_weight":-0.5,"radial_basis":)" + kBasisWritten +
             R"(,"cutoff_function":{"Step":{}},"radial_scaling":{"Willatt2018":{"scale":2.0,"rate":1.0,"exponent":4.0}}})"},
        // array forms of seven and eight elements
        {std::string("[3.5, 2, 1, 0.5, 1.0, ") + kBasis + R"(, {"Step": {}}])",
         std::string(R"({"cutoff":3.5,"max_radial":2,"max_angular":1,"atomic_gaussian_width":0.5,)") +
             R"("center_atom_weight":1.0,"radial_basis":)" + kBasisWritten +
             R"(,"cutoff_function":{"Step":{}},"radial_scaling":{"None":{}}})"},
        {std::string("[3.5, 2, 1, 0.5, 1.0, ") + kBasis +
             R"(, {"Step": {}}, {"Willatt2018": {"scale": 1.5, "rate": 2, "exponent": 3}}])",
         std::string(R"({"cutoff":3.5,"max_radial":2,"max_angular":1,"atomic_gaussian_width":0.5,)") +
             R"("center_atom_weight":1.0,"radial_basis":)" + kBasisWritten +
             R"(,"cutoff_function":{"Step":{}},"radial_scaling":{"Willatt2018":{"scale":1.5,"rate":2.0,"exponent":3.0}}})"},
    };
    for (const auto& test: cases) {
        SCOPED_TRACE(test.text);
        auto parameters = json::from_str<SphericalExpansionParameters>(test.text);
        EXPECT_EQ(json::to_string(parameters), test.expected);
        // what is written reads back to the same record
        EXPECT_EQ(json::to_string(json::from_str<SphericalExpansionParameters>(test.expected)), test.expected);
    }
}

TEST(SphericalExpansionParameters, ReadErrors) {
    // The fields shared by most cases. Cutoff, max_radial and radial_scaling are absent, so using
    // it alone leaves two required keys missing, of which the error names only cutoff.
    const auto rest = std::string(R"("max_angular": 4, "atomic_gaussian_width": 0.3, "center_atom_weight": 1, )") +
                      R"("radial_basis": {"Gto": {}}, "cutoff_function": {"Step": {}})";
    // Columns count from 1 and mark the last character read when the error is raised. In the
    // max_radial -1 case the number fills columns 29 and 30, so 30 is reported. The duplicate key
    // is reported at the end of its name, before its value is read. Arrays of seven elements are
    // accepted, so the short ones here fail for lacking required fields, although the message
    // speaks of 8.
    auto cases = std::vector<ReadCase>{
        // the first missing key in declaration order is named
        {object(rest), "json error: missing field `cutoff` at line 1 column 135"},
        {object(R"("cutoff": 5, "max_radial": 6, )" + rest + R"(, "max_angular": 4)"),
         "json error: duplicate field `max_angular` at line 1 column 179"},
        {R"([5, 6, 4, 0.3, 1])",
         "json error: invalid length 5, expected struct SphericalExpansionParameters with 8 elements at line 1 column 17"},
        {R"([])", "json error: invalid length 0, expected struct SphericalExpansionParameters with 8 elements at line 1 column 2"},
        {R"([5, 6, 4, 0.3, 1, {"Gto": {}}, {"Step": {}}, {"None": {}}, 1])",
         "json error: trailing characters at line 1 column 60"},
        {object(R"("cutoff": 5, "max_radial": -1, )" + rest),
         "json error: invalid value: integer `-1`, expected usize at line 1 column 30"},
        {object(R"("cutoff": 5, "max_radial": 6.5, )" + rest),
         "json error: invalid type: floating point `6.5`, expected usize at line 1 column 31"},
        {R"("spherical")",
         "json error: invalid type: string \"spherical\", expected struct SphericalExpansionParameters at line 1 column 11"},
        {object(R"("cutoff": 5, "max_radial": 6, )" + rest) + " 1", "json error: trailing characters at line 1 column 167"},
    };
    for (const auto& test: cases) {
        SCOPED_TRACE(test.text);
        expect_error([&] { json::from_str<SphericalExpansionParameters>(test.text); }, test.expected);
    }
}

TEST(SphericalExpansionParameters, Validate) {
    // Goes through JSON, so every case also shows that reading accepts what validate() later
    // refuses. The analytic basis is fixed here, which leaves the width, the scaling and
    // max_radial as the sources of error.
    auto make = [](const std::string& cutoff_function, const std::string& radial_scaling, size_t max_radial,
                   size_t max_angular) {
        return json::from_str<SphericalExpansionParameters>(
            R"({"cutoff": 5, "max_radial": )" + std::to_string(max_radial) + R"(, "max_angular": )" +
            std::to_string(max_angular) + R"(, "atomic_gaussian_width": 0.3, "center_atom_weight": 1, "radial_basis": )" +
            kBasis + R"(, "cutoff_function": )" + cutoff_function + R"(, "radial_scaling": )" + radial_scaling + "}"
        );
    };
    // A scale of 0 is refused because it must be positive. Combined with a bad width and
    // max_radial 0 it shows the order of the checks: three faults report the width, two report the
    // scale, and the last one alone reports max_radial.
    const auto bad_scaling = std::string(R"({"Willatt2018": {"scale": 0, "rate": 1, "exponent": 4}})");
    const auto no_scaling = std::string(R"({"None": {}})");

    struct Case {
        std::string cutoff_function;
        std::string radial_scaling;
        size_t max_radial;
        /// empty when valid
        std::string error;
    };
    auto cases = std::vector<Case>{
        {R"({"ShiftedCosine": {"width": 0.5}})", no_scaling, 6, ""},
        {R"({"ShiftedCosine": {"width": 0}})", no_scaling, 6,
         "invalid parameter: expected positive width for shifted cosine cutoff function, got 0"},
        {R"({"ShiftedCosine": {"width": -0.5}})", no_scaling, 6,
         "invalid parameter: expected positive width for shifted cosine cutoff function, got -0.5"},
        // the checks come in order: width, radial scaling, radial basis
        {R"({"ShiftedCosine": {"width": -1}})", bad_scaling, 0,
         "invalid parameter: expected positive width for shifted cosine cutoff function, got -1"},
        {R"({"Step": {}})", bad_scaling, 0,
         "invalid parameter: expected positive scale for Willatt2018 radial scaling function, got 0"},
        {R"({"Step": {}})", no_scaling, 0, "invalid parameter: max_radial must be at least 1 for GTO radial integral"},
    };
    for (const auto& test: cases) {
        SCOPED_TRACE(test.cutoff_function + " " + test.radial_scaling);
        auto parameters = make(test.cutoff_function, test.radial_scaling, test.max_radial, 4);
        // validate() must leave the record as it was, whether it returns or throws. The text taken
        // here is compared again after both outcomes.
        auto before = json::to_string(parameters);
        if (test.error.empty()) {
            EXPECT_NO_THROW(parameters.validate());
        } else {
            expect_error([&] { parameters.validate(); }, test.error);
        }
        EXPECT_EQ(json::to_string(parameters), before);
    }

    // a NaN width passes the width check, max_angular 0 is valid
    auto nan_width = make(R"({"ShiftedCosine": {"width": 0.5}})", no_scaling, 3, 0);
    std::get<soap::CutoffFunction::ShiftedCosine>(nan_width.cutoff_function.kind).width = std::nan("");
    EXPECT_NO_THROW(nan_width.validate());

    // the default splined basis reports its spline's accuracy errors
    auto splined = make(R"({"Step": {}})", no_scaling, 3, 2);
    // make() always yields the analytic basis, so the splined one is put in afterwards. An
    // accuracy of -1.0 must be refused and 1e-6 accepted. Only the error type is checked here, not
    // its text.
    splined.radial_basis = RadialBasis::gto(true, -1.0);
    EXPECT_THROW(splined.validate(), Error);
    splined.radial_basis = RadialBasis::gto(true, 1e-6);
    EXPECT_NO_THROW(splined.validate());
}
