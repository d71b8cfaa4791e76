/*
 * Checks how a RadialBasis and the arrays nested in it are read from JSON and written back. Valid
 * texts are parsed, compared field by field, then serialised and compared with an exact compact
 * string. Invalid texts sit in tables next to the full message they must produce, and go through
 * one helper that catches the error and compares its kind and text. The messages contain line and
 * column, so changing even a space in an input moves the expected column.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calculators/radial_basis/radial_basis.hpp"
#include "errors/error.hpp"
#include "json/json.hpp"

using spheraxis::JsonArray2;
using spheraxis::NdArray;
using spheraxis::RadialBasis;
using spheraxis::SplinePoint;
namespace json = spheraxis::json;

namespace {

// Six different values, so that mixed-up rows and columns would show. The text is 53 characters
// long and is pasted into larger inputs below, whose expected columns depend on that length.
const std::string kArray23 = "{\"v\": 1, \"dim\": [2, 3], \"data\": [1, 2, 3, 4, 5, 6.5]}";

// Reads an array with no basis around it, so the columns in its error messages count from the
// first character of the array itself.
NdArray read_array(const std::string& text) {
    json::Reader reader(text);
    auto array = JsonArray2::read(reader);
    reader.finish();
    return array;
}

std::string write_array(const NdArray& array) {
    std::string output;
    json::Writer writer(output);
    JsonArray2::write(writer, array);
    return output;
}

/// `read` must fail with the Json error `message`
template <typename Function>
void expect_json_error(const std::string& text, const std::string& message, Function read) {
    // The tables run many inputs through the same lines, so the trace is what tells which input
    // failed.
    SCOPED_TRACE(text);
    try {
        read(text);
        // Recorded without stopping, so the remaining rows of a table still run. An exception of
        // another type is not caught here and ends the test as failed.
        ADD_FAILURE() << "no error";
    } catch (const spheraxis::Error& error) {
        EXPECT_EQ(error.kind(), spheraxis::ErrorKind::Json);
        EXPECT_EQ(error.message(), message);
    }
}

// The lambda picks the RadialBasis version of from_str; its result is dropped because only the
// exception matters.
void expect_basis_error(const std::string& text, const std::string& message) {
    expect_json_error(text, message, [](const std::string& text) { return json::from_str<RadialBasis>(text); });
}

} // namespace

// The variant can be given as a map or as a sequence. In both forms a missing entry takes its
// default, true for the splining and 1e-8 for the accuracy. Unknown keys are skipped together with
// their value, and a negative accuracy is accepted at this stage.
TEST(RadialBasisJson, Gto) {
    struct Case {
        std::string text;
        bool splined;
        double accuracy;
    };
    // The sequence form is positional: [false] sets only the splining flag and leaves the accuracy
    // at 1e-8.
    const std::vector<Case> cases = {
        {"{\"Gto\": {}}", true, 1e-8},
        {"{\"Gto\": []}", true, 1e-8},
        {"{\"Gto\": {\"splined_radial_integral\": false}}", false, 1e-8},
        {"{\"Gto\": {\"spline_accuracy\": 1e-4, \"other\": {\"a\": 1}}}", true, 1e-4},
        {"{\"Gto\": [false]}", false, 1e-8},
        {"{\"Gto\": [true, 1e-6]}", true, 1e-6},
        {"{\"Gto\": {\"spline_accuracy\": -1}}", true, -1.0},
    };
    for (const auto& test: cases) {
        SCOPED_TRACE(test.text);
        auto basis = json::from_str<RadialBasis>(test.text);
        const auto* gto = std::get_if<RadialBasis::Gto>(&basis.kind);
        // Has to be an ASSERT, since the next lines dereference the pointer.
        ASSERT_NE(gto, nullptr);
        EXPECT_EQ(gto->splined_radial_integral, test.splined);
        EXPECT_EQ(gto->spline_accuracy, test.accuracy);
    }
    // Both fields are written out, so defaults filled in while reading become explicit in the
    // output.
    EXPECT_EQ(json::to_string(json::from_str<RadialBasis>("{\"Gto\": {}}")),
        "{\"Gto\":{\"splined_radial_integral\":true,\"spline_accuracy\":1e-8}}");
    EXPECT_EQ(json::to_string(RadialBasis::gto(false, 0.5)),
        "{\"Gto\":{\"splined_radial_integral\":false,\"spline_accuracy\":0.5}}");
}

// A missing `center_contribution` reads as an empty optional and is written as null, while
// `points` has to be present even if it is an empty list.
TEST(RadialBasisJson, Tabulated) {
    auto basis = json::from_str<RadialBasis>("{\"TabulatedRadialIntegral\": {\"points\": []}}");
    const auto* tabulated = std::get_if<RadialBasis::TabulatedRadialIntegral>(&basis.kind);
    ASSERT_NE(tabulated, nullptr);
    EXPECT_TRUE(tabulated->points.empty());
    EXPECT_FALSE(tabulated->center_contribution.has_value());
    EXPECT_EQ(json::to_string(basis), "{\"TabulatedRadialIntegral\":{\"points\":[],\"center_contribution\":null}}");

    // Mixes the accepted forms on purpose: fields out of order, a point as a map and one as a
    // sequence, arrays in both forms, and line breaks between tokens. The second point has zero
    // rows, so it carries no data but must still keep its 3 columns.
    const auto text = "{\"TabulatedRadialIntegral\": {\"center_contribution\": [1, -0.5], \"points\": [\n"
        "  {\"position\": 0.5, \"values\": " + kArray23 + ", \"derivatives\": [1, [2, 3], [0, 0, 0, 0, 0, 1e-8]]},\n"
        "  [1.5, {\"data\": [], \"dim\": [0, 3], \"v\": 1}, {\"v\": 1, \"dim\": [0, 3], \"data\": []}]\n"
        "]}}";
    basis = json::from_str<RadialBasis>(text);
    // Assigning to `basis` replaced the object the old pointer referred to, so the pointer has to
    // be fetched again.
    tabulated = std::get_if<RadialBasis::TabulatedRadialIntegral>(&basis.kind);
    ASSERT_NE(tabulated, nullptr);
    ASSERT_EQ(tabulated->points.size(), 2u);
    const auto& point = tabulated->points[0];
    EXPECT_EQ(point.position, 0.5);
    EXPECT_EQ(point.values.shape(), (std::vector<size_t>{2, 3}));
    // row-major: all of row 0, then row 1
    EXPECT_EQ(point.values(0, 2), 3.0);
    EXPECT_EQ(point.values(1, 0), 4.0);
    EXPECT_EQ(point.values(1, 2), 6.5);
    // Row 1, column 2 is flat index 1 * 3 + 2 = 5, the last of the six entries.
    EXPECT_EQ(point.derivatives(1, 2), 1e-8);
    EXPECT_EQ(tabulated->points[1].values.shape(), (std::vector<size_t>{0, 3}));
    // Comparing the optional with a plain vector also fails when the optional is empty.
    EXPECT_EQ(tabulated->center_contribution, (std::vector<double>{1.0, -0.5}));

    const auto written = json::to_string(basis);
    // Whichever form was read, points and arrays are written as maps in a fixed field order. Data
    // entries keep a decimal point or an exponent, while `v` and `dim` stay integers.
    EXPECT_EQ(written,
        "{\"TabulatedRadialIntegral\":{\"points\":["
        "{\"position\":0.5,\"values\":{\"v\":1,\"dim\":[2,3],\"data\":[1.0,2.0,3.0,4.0,5.0,6.5]},"
        "\"derivatives\":{\"v\":1,\"dim\":[2,3],\"data\":[0.0,0.0,0.0,0.0,0.0,1e-8]}},"
        "{\"position\":1.5,\"values\":{\"v\":1,\"dim\":[0,3],\"data\":[]},\"derivatives\":{\"v\":1,\"dim\":[0,3],\"data\":[]}}],"
        "\"center_contribution\":[1.0,-0.5]}}");
    // The written text must survive another read and write unchanged.
    EXPECT_EQ(json::to_string(json::from_str<RadialBasis>(written)), written);

    // the array form of the variant needs both entries
    basis = json::from_str<RadialBasis>("{\"TabulatedRadialIntegral\": [[], null]}");
    EXPECT_EQ(json::to_string(basis), "{\"TabulatedRadialIntegral\":{\"points\":[],\"center_contribution\":null}}");
}

// The column is that of the last character consumed when the error is raised. In the first row the
// opening brace of the inner map is character 29 and the closing one 30, which is where the
// missing field is noticed. A duplicate field is reported at the closing quote of the second key.
TEST(RadialBasisJson, BasisErrors) {
    struct Case {
        std::string text;
        std::string message;
    };
    // Sequences with too few entries give "invalid length" at the closing bracket, those with too
    // many give "trailing characters" at the first surplus entry. For the points built from
    // kArray23, 44 characters come before the array, so it ends at 44 + 53 = 97 and the bracket is
    // at 98.
    const std::vector<Case> cases = {
        {"{\"TabulatedRadialIntegral\": {}}", "missing field `points` at line 1 column 30"},
        {"{\"TabulatedRadialIntegral\": [[]]}", "invalid length 1, expected struct variant RadialBasis::TabulatedRadialIntegral with 2 elements at line 1 column 32"},
        {"{\"TabulatedRadialIntegral\": \"x\"}", "invalid type: string \"x\", expected struct variant RadialBasis::TabulatedRadialIntegral at line 1 column 31"},
        {"{\"TabulatedRadialIntegral\": {\"points\": [], \"points\": []}}", "duplicate field `points` at line 1 column 51"},
        {"{\"TabulatedRadialIntegral\": {\"points\": {}}}", "invalid type: map, expected a sequence at line 1 column 40"},
        {"{\"TabulatedRadialIntegral\": {\"points\": [], \"center_contribution\": 1}}", "invalid type: integer `1`, expected a sequence at line 1 column 67"},
        {"{\"Gto\": {\"spline_accuracy\": 1, \"spline_accuracy\": 2}}", "duplicate field `spline_accuracy` at line 1 column 48"},
        {"{\"Gto\": [true, 1e-8, 3]}", "trailing characters at line 1 column 22"},
        {"{\"Gto\": {\"splined_radial_integral\": 1}}", "invalid type: integer `1`, expected a boolean at line 1 column 37"},
        {"{\"Gto\": 1}", "invalid type: integer `1`, expected struct variant RadialBasis::Gto at line 1 column 9"},
        {"{\"Other\": {}}", "unknown variant `Other`, expected `Gto` or `TabulatedRadialIntegral` at line 1 column 8"},
        {"\"Gto\"", "invalid type: unit variant, expected struct variant RadialBasis::Gto at line 1 column 5"},
        {"\"TabulatedRadialIntegral\"", "invalid type: unit variant, expected struct variant RadialBasis::TabulatedRadialIntegral at line 1 column 25"},
        {"{\"Gto\": {}, \"x\": 1}", "expected value at line 1 column 11"},
        {"[{\"Gto\": {}}]", "invalid type: sequence, expected variant identifier at line 1 column 1"},
        {"null", "invalid type: null, expected variant identifier at line 1 column 4"},
        // errors inside a point
        {"{\"TabulatedRadialIntegral\": {\"points\": [5]}}", "invalid type: integer `5`, expected struct SplinePoint at line 1 column 41"},
        {"{\"TabulatedRadialIntegral\": {\"points\": [{\"position\": 0}]}}", "missing field `values` at line 1 column 55"},
        {"{\"TabulatedRadialIntegral\": {\"points\": [[0, " + kArray23 + "]]}}", "invalid length 2, expected struct SplinePoint with 3 elements at line 1 column 98"},
        {"{\"TabulatedRadialIntegral\": {\"points\": [[0, " + kArray23 + ", " + kArray23 + ", 1]]}}", "trailing characters at line 1 column 155"},
        {"{\"TabulatedRadialIntegral\": {\"points\": [{\"position\": 0, \"values\": [1]}]}}", "invalid length 1, expected struct JsonArray2 with 3 elements at line 1 column 69"},
        {"{\"TabulatedRadialIntegral\": {\"points\": [{\"position\": 0, \"values\": 1}]}}", "invalid type: integer `1`, expected struct JsonArray2 at line 1 column 67"},
    };
    for (const auto& test: cases) {
        expect_basis_error(test.text, test.message);
    }
}

TEST(RadialBasisJson, Arrays) {
    auto array = read_array("[1, [1, 2], [0.5, -1]]");
    EXPECT_EQ(array.shape(), (std::vector<size_t>{1, 2}));
    // storage() exposes the flat row-major data, so this checks the order of the entries as well
    // as their values.
    EXPECT_EQ(array.storage(), (std::vector<double>{0.5, -1.0}));
    EXPECT_EQ(write_array(array), "{\"v\":1,\"dim\":[1,2],\"data\":[0.5,-1.0]}");
    EXPECT_EQ(write_array(read_array(kArray23)), "{\"v\":1,\"dim\":[2,3],\"data\":[1.0,2.0,3.0,4.0,5.0,6.5]}");

    struct Case {
        std::string text;
        std::string message;
    };
    // The version is checked as soon as it is read, hence column 7 when it comes first and 34 when
    // it comes last. The sizes are compared only at the end of the array, once both are known. In
    // the row with 9223372036854775808, which is 2^63, doubling wraps to 0 in 64 bits and would
    // wrongly match the empty data. Unlike in the Gto variant, an unknown key is an error.
    const std::vector<Case> cases = {
        {"{\"v\": 2, \"dim\": [2, 3], \"data\": []}", "unknown array version: 2 at line 1 column 7"},
        {"{\"dim\": [2, 3], \"data\": [], \"v\": 0}", "unknown array version: 0 at line 1 column 34"},
        {"{\"v\": 256, \"dim\": [2, 3], \"data\": []}", "invalid value: integer `256`, expected u8 at line 1 column 9"},
        {"{\"v\": 1.0, \"dim\": [2, 3], \"data\": []}", "invalid type: floating point `1.0`, expected u8 at line 1 column 9"},
        {"{\"v\": 1, \"dim\": [2, 3], \"data\": [1, 2, 3, 4, 5]}", "data and dimension must match in size at line 1 column 48"},
        {"[1, [2, 3], [1, 2, 3, 4, 5, 6, 7]]", "data and dimension must match in size at line 1 column 34"},
        // a product of the sizes that does not fit in 64 bits matches no data
        {"{\"v\": 1, \"dim\": [9223372036854775808, 2], \"data\": []}", "data and dimension must match in size at line 1 column 53"},
        {"{\"v\": 1, \"dim\": [2, 3], \"data\": [], \"x\": 1}", "unknown field `x`, expected one of `v`, `dim`, `data` at line 1 column 39"},
        {"{\"v\": 1, \"dim\": [2, 3]}", "missing field `data` at line 1 column 23"},
        {"{\"v\": 1, \"v\": 1}", "duplicate field `v` at line 1 column 12"},
        {"{\"v\": 1, \"dim\": [2], \"data\": []}", "invalid length 1, expected an array of length 2 at line 1 column 19"},
        {"{\"v\": 1, \"dim\": [2, 3, 1], \"data\": []}", "trailing characters at line 1 column 24"},
        {"{\"v\": 1, \"dim\": [2, -3], \"data\": []}", "invalid value: integer `-3`, expected usize at line 1 column 22"},
        {"{\"v\": 1, \"dim\": [0, 0], \"data\": [\"a\"]}", "invalid type: string \"a\", expected f64 at line 1 column 36"},
        {"[1, [0, 0]]", "invalid length 2, expected struct JsonArray2 with 3 elements at line 1 column 11"},
    };
    for (const auto& test: cases) {
        // read_array can be passed directly because it takes the text and throws on failure, which
        // is all the helper needs.
        expect_json_error(test.text, test.message, read_array);
    }

    // only two-dimensional arrays can be written
    EXPECT_THROW(write_array(NdArray({2})), spheraxis::InternalError);
}
