// The parameter records of the power and radial spectra: object and array
// forms, the texts written back, and the reader's error texts naming each
// record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calculators/helpers.hpp"
#include "support/errors.hpp"
#include "calculators/soap/power_spectrum.hpp"
#include "calculators/soap/radial_spectrum.hpp"

using namespace spheraxis;
using namespace spheraxis::testing;

namespace {

// One text for the reader together with the outcome it must have.
struct Case {
    std::string text;
    /// the record written back, or the display text of the error
    std::string expected;
    // False by default, so rows that expect a successful read can leave it out.
    bool error = false;
};

// Runs the cases for one record type. The type must be named by the caller, since it appears in no
// argument.
template <typename Record>
void check_cases(const std::vector<Case>& cases) {
    for (const auto& test: cases) {
        SCOPED_TRACE(test.text);
        if (test.error) {
            // The whole message is compared, position included, so editing the text of an error
            // case usually means counting its column again.
            expect_error([&] { json::from_str<Record>(test.text); }, test.expected);
            continue;
        }
        auto parameters = json::from_str<Record>(test.text);
        // The written form is normalised: no spaces, keys in declaration order, 5 as 5.0 and
        // left-out options filled in. This is why the expected text generally differs from the
        // input.
        EXPECT_EQ(json::to_string(parameters), test.expected);
        // what is written reads back to the same record
        EXPECT_EQ(json::to_string(json::from_str<Record>(test.expected)), test.expected);
    }
}

// What a bare {"Gto": {}} is written back as, with both of its options at their defaults. Cases
// that use it thereby check those defaults too.
const std::string GTO_WRITTEN = R"({"Gto":{"splined_radial_integral":true,"spline_accuracy":1e-8}})";

} // namespace

TEST(PowerSpectrumParameters, ReadWriteAndErrors) {
    // Holds all the required keys except cutoff and max_radial, so the error cases can leave those
    // out, repeat a key or give a bad value. It is 133 characters long, and the columns expected
    // below depend on that.
    const auto rest = std::string(R"("max_angular": 4, "atomic_gaussian_width": 0.3, "center_atom_weight": 1, )") +
                      R"("radial_basis": {"Gto": {}}, "cutoff_function": {"Step": {}})";
    // A missing key is reported at the closing brace: 133 characters and two braces give column
    // 135. A duplicate is reported where the repeated key ends: 31 characters before the rest, 133
    // in it and 15 up to the closing quote give 179. In the array form only the last element,
    // radial_scaling, may be left out, yet the length error names the full eight.
    check_cases<soap::PowerSpectrumParameters>({
        {R"({"cutoff": 5, "max_radial": 6, "max_angular": 4, "atomic_gaussian_width": 0.3,
            "center_atom_weight": 1, "radial_basis": {"Gto": {}},
            "cutoff_function": {"ShiftedCosine": {"width": 0.5}}})",
         R"({"cutoff":5.0,"max_radial":6,"max_angular":4,"atomic_gaussian_width":0.3,"center_atom_weight":1.0,)"
         R"("radial_basis":)" + GTO_WRITTEN + R"(,"cutoff_function":{"ShiftedCosine":{"width":0.5}},)"
         R"("radial_scaling":{"None":{}}})"},
        // keys in any order, unknown keys of any value ignored
        {R"({"radial_scaling": {"Willatt2018": {"scale": 2, "rate": 1, "exponent": 4}}, "extra": [1, {"a": null}],)"
         R"( "cutoff_function": {"Step": {}}, "radial_basis": {"Gto": {}}, "center_atom_weight": 0,)"
         R"( "atomic_gaussian_width": 0.5, "max_angular": 0, "max_radial": 1, "cutoff": 3.5})",
         R"({"cutoff":3.5,"max_radial":1,"max_angular":0,"atomic_gaussian_width":0.5,"center_atom_weight":0.0,)"
         R"("radial_basis":)" + GTO_WRITTEN + R"(,"cutoff_function":{"Step":{}},)"
         R"("radial_scaling":{"Willatt2018":{"scale":2.0,"rate":1.0,"exponent":4.0}}})"},
        // array forms of seven and eight elements
        {R"([3.5, 2, 1, 0.5, 1.0, {"Gto": {}}, {"Step": {}}])",
         R"({"cutoff":3.5,"max_radial":2,"max_angular":1,"atomic_gaussian_width":0.5,"center_atom_weight":1.0,)"
         R"("radial_basis":)" + GTO_WRITTEN + R"(,"cutoff_function":{"Step":{}},"radial_scaling":{"None":{}}})"},
        {R"([3.5, 2, 1, 0.5, 1.0, {"Gto": {}}, {"Step": {}}, {"Willatt2018": {"scale": 1.5, "rate": 2, "exponent": 3}}])",
         R"({"cutoff":3.5,"max_radial":2,"max_angular":1,"atomic_gaussian_width":0.5,"center_atom_weight":1.0,)"
         R"("radial_basis":)" + GTO_WRITTEN + R"(,"cutoff_function":{"Step":{}},)"
         R"("radial_scaling":{"Willatt2018":{"scale":1.5,"rate":2.0,"exponent":3.0}}})"},
        // the first missing key in declaration order is named
        {"{" + rest + "}", "json error: missing field `cutoff` at line 1 column 135", true},
        {R"({"cutoff": 5, "max_radial": 6, )" + rest + R"(, "max_angular": 4})",
         "json error: duplicate field `max_angular` at line 1 column 179", true},
        {"[5, 6, 4, 0.3, 1]",
         "json error: invalid length 5, expected struct PowerSpectrumParameters with 8 elements at line 1 column 17", true},
        {R"("soap")", "json error: invalid type: string \"soap\", expected struct PowerSpectrumParameters at line 1 column 6",
         true},
        {R"({"cutoff": 5, "max_radial": -1, )" + rest + "}",
         "json error: invalid value: integer `-1`, expected usize at line 1 column 30", true},
    });
}

// The same checks for the record without max_angular, whose array forms are therefore one element
// shorter.
TEST(RadialSpectrumParameters, ReadWriteAndErrors) {
    // Lacks cutoff and max_radial like its counterpart above, and is 115 characters long. The
    // missing cutoff is thus found at 18 + 115 + 1 = column 134.
    const auto rest = std::string(R"("atomic_gaussian_width": 0.3, "center_atom_weight": 1, )") +
                      R"("radial_basis": {"Gto": {}}, "cutoff_function": {"Step": {}})";
    // Shared by three inputs, the object, the object with an extra key and the six-element array,
    // which must all be read as the same record.
    const auto written = std::string(R"({"cutoff":4.5,"max_radial":8,"atomic_gaussian_width":0.3,"center_atom_weight":1.0,)") +
                         R"("radial_basis":)" + GTO_WRITTEN + R"(,"cutoff_function":{"ShiftedCosine":{"width":0.5}},)"
                         R"("radial_scaling":{"None":{}}})";
    // Left without its closing brace, so that a case can either close it or add another key first.
    const auto object = std::string(R"({"cutoff": 4.5, "max_radial": 8, "atomic_gaussian_width": 0.3,)") +
                        R"( "center_atom_weight": 1.0, "radial_basis": {"Gto": {}},)"
                        R"( "cutoff_function": {"ShiftedCosine": {"width": 0.5}})";
    // Too few and too many elements fail differently. Five elements give a length error at the
    // closing bracket, while an eighth is reported as trailing characters at its own column, 59,
    // after seven have been read.
    check_cases<soap::RadialSpectrumParameters>({
        {object + "}", written},
        // there is no max_angular: the key is ignored like any other
        {object + R"(, "max_angular": 6})", written},
        // array forms of six and seven elements
        {R"([4.5, 8, 0.3, 1, {"Gto": {}}, {"ShiftedCosine": {"width": 0.5}}])", written},
        {R"([2, 1, 0.5, -1, {"Gto": {}}, {"Step": {}}, {"Willatt2018": {"scale": 1, "rate": 2, "exponent": 3}}])",
         R"({"cutoff":2.0,"max_radial":1,"atomic_gaussian_width":0.5,"center_atom_weight":-1.0,)"
         R"("radial_basis":)" + GTO_WRITTEN + R"(,"cutoff_function":{"Step":{}},)"
         R"("radial_scaling":{"Willatt2018":{"scale":1.0,"rate":2.0,"exponent":3.0}}})"},
        {R"({"max_radial": 8, )" + rest + "}", "json error: missing field `cutoff` at line 1 column 134", true},
        {R"({"cutoff": 4.5, "max_radial": 8, )" + rest + R"(, "cutoff": 5})",
         "json error: duplicate field `cutoff` at line 1 column 158", true},
        {R"([4.5, 8, 0.3, 1, {"Gto": {}}])",
         "json error: invalid length 5, expected struct RadialSpectrumParameters with 7 elements at line 1 column 29", true},
        {R"([4.5, 8, 0.3, 1, {"Gto": {}}, {"Step": {}}, {"None": {}}, 2])",
         "json error: trailing characters at line 1 column 59", true},
        {"3", "json error: invalid type: integer `3`, expected struct RadialSpectrumParameters at line 1 column 1", true},
    });
}
