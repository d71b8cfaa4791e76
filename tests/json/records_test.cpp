// Reading and writing records declared as field lists
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "records.hpp"

namespace json = spheraxis::json;
using namespace json_tests;

namespace {

// An input and the value it must give; T needs an equality operator, and one that can be printed
// helps on failure.
template <typename T>
struct ReadCase {
    std::string text;
    T expected;
};

// T has to be named at the call, because it cannot be deduced from nested braces.
template <typename T>
void check_reads(const std::vector<ReadCase<T>>& cases) {
    for (const auto& test: cases) {
        SCOPED_TRACE(test.text);
        EXPECT_EQ(json::from_str<T>(test.text), test.expected);
    }
}

// An input and the complete message expected for it, position included.
struct ErrorCase {
    std::string text;
    std::string message;
};

} // namespace

TEST(JsonRecords, ObjectAndArrayForms) {
    // An object may hold keys the record does not know, which are skipped. The array form gives
    // the values alone, in the order of the field list.
    check_reads<AtomicComposition>({
        {"{\"per_system\": true}", {true}},
        {"{\"per_system\": false, \"other\": 3}", {false}},
        {"[true]", {true}},
        {" [ false ] ", {false}},
    });
    // Keys may come in a different order than the fields, and an integer such as 2 is accepted for
    // a double.
    check_reads<NeighborList>({
        {"{\"cutoff\": 3.5, \"full_neighbor_list\": false, \"self_pairs\": true}", {3.5, false, true}},
        {"{\"self_pairs\": false, \"cutoff\": 2, \"full_neighbor_list\": true}", {2.0, true, false}},
        {"[3.5, true, true]", {3.5, true, true}},
    });
    // Both ends of the signed 64-bit range must be read exactly. The lower one is written with
    // numeric_limits because C++ parses a minus sign and 9223372036854775808 separately, and that
    // literal does not fit a signed 64-bit type.
    check_reads<DummyCalculator>({
        {"{\"cutoff\": 1e-3, \"delta\": -2, \"name\": \"run\"}", {0.001, -2, "run"}},
        {"[3, 9223372036854775807, \"\"]", {3.0, 9223372036854775807, ""}},
        {"[0, -9223372036854775808, \"x\"]", {0.0, std::numeric_limits<int64_t>::min(), "x"}},
    });
    // 18446744073709551615 is 2^64 - 1, the largest value of a 64-bit `size_t`, and must not pass
    // through a double on the way.
    check_reads<SortedDistances>({
        {"{\"cutoff\": 4.0, \"max_neighbors\": 6, \"separate_neighbor_types\": true}", {4.0, 6, true}},
        {"[4.5, 18446744073709551615, false]", {4.5, 18446744073709551615u, false}},
    });
}

TEST(JsonRecords, RecordErrors) {
    // A scalar of the wrong type is reported at its last byte, but a list or an object at its
    // opening bracket: `[true]` starts at column 16 and is rejected there, before its contents are
    // read. Strings are quoted in the message with their escapes put back. An array that is too
    // long gives trailing characters at the first extra value, while one that is too short gives
    // an invalid length at the closing bracket.
    const std::vector<ErrorCase> composition = {
        {"{}", "missing field `per_system` at line 1 column 2"},
        {"{\"per_system\": true, \"per_system\": false}", "duplicate field `per_system` at line 1 column 33"},
        {"[]", "invalid length 0, expected struct AtomicComposition with 1 element at line 1 column 2"},
        {"[true, false]", "trailing characters at line 1 column 8"},
        {"[true false]", "expected `,` or `]` at line 1 column 7"},
        {"[true,]", "trailing comma at line 1 column 7"},
        {"true", "invalid type: boolean `true`, expected struct AtomicComposition at line 1 column 4"},
        {"null", "invalid type: null, expected struct AtomicComposition at line 1 column 4"},
        {"\"abc\"", "invalid type: string \"abc\", expected struct AtomicComposition at line 1 column 5"},
        {"\"a\\\"b\\n\"", "invalid type: string \"a\\\"b\\n\", expected struct AtomicComposition at line 1 column 8"},
        {"12", "invalid type: integer `12`, expected struct AtomicComposition at line 1 column 2"},
        {"{\"per_system\": 1}", "invalid type: integer `1`, expected a boolean at line 1 column 16"},
        {"{\"per_system\": -1}", "invalid type: integer `-1`, expected a boolean at line 1 column 17"},
        {"{\"per_system\": 5.0}", "invalid type: floating point `5.0`, expected a boolean at line 1 column 18"},
        {"{\"per_system\": \"yes\"}", "invalid type: string \"yes\", expected a boolean at line 1 column 20"},
        {"{\"per_system\": null}", "invalid type: null, expected a boolean at line 1 column 19"},
        {"{\"per_system\": [true]}", "invalid type: sequence, expected a boolean at line 1 column 16"},
        {"{\"per_system\": {}}", "invalid type: map, expected a boolean at line 1 column 16"},
        // a duplicate is reported before its value is looked at
        {"{\"per_system\": true, \"per_system\": @}", "duplicate field `per_system` at line 1 column 33"},
    };
    for (const auto& test: composition) {
        expect_json_error<AtomicComposition>(test.text, test.message);
    }

    // In the array form the reported length is the number of values found, so `[3.5, true]` gives
    // 2 of 3 at column 11. A newline before the closing bracket moves the error to that line.
    const std::vector<ErrorCase> neighbors = {
        // the first missing field in declaration order
        {"{\"self_pairs\": true}", "missing field `cutoff` at line 1 column 20"},
        {"{\"cutoff\": 3, \"other\": [1, 2]}", "missing field `full_neighbor_list` at line 1 column 30"},
        {"[3.5, true]", "invalid length 2, expected struct NeighborList with 3 elements at line 1 column 11"},
        {"[\n  3.5\n]", "invalid length 1, expected struct NeighborList with 3 elements at line 3 column 1"},
        {"[3.5, true, true, 4]", "trailing characters at line 1 column 19"},
        {"[]", "invalid length 0, expected struct NeighborList with 3 elements at line 1 column 2"},
        {"{\"cutoff\": \"5\"}", "invalid type: string \"5\", expected f64 at line 1 column 14"},
        {"{\"cutoff\": true}", "invalid type: boolean `true`, expected f64 at line 1 column 15"},
        {"3.5", "invalid type: floating point `3.5`, expected struct NeighborList at line 1 column 3"},
    };
    for (const auto& test: neighbors) {
        expect_json_error<NeighborList>(test.text, test.message);
    }
}

TEST(JsonRecords, Integers) {
    // A number with a fraction or an exponent counts as floating point even when it is whole, so
    // `1e3` is refused and shown as `1000.0`. 9223372036854775808 is one too large for `i64` but
    // still fits an unsigned 64-bit integer, so it is an invalid value. One below the minimum fits
    // neither integer type, becomes a double, and is therefore an invalid type.
    const std::vector<ErrorCase> dummy = {
        {"{\"cutoff\": 3.5, \"delta\": 2.5, \"name\": \"a\"}", "invalid type: floating point `2.5`, expected i64 at line 1 column 28"},
        {"{\"cutoff\": 3.5, \"delta\": 1e3, \"name\": \"a\"}", "invalid type: floating point `1000.0`, expected i64 at line 1 column 28"},
        {"{\"cutoff\": 3.5, \"delta\": 9223372036854775808, \"name\": \"a\"}", "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 44"},
        {"{\"cutoff\": 3.5, \"delta\": -9223372036854775809, \"name\": \"a\"}", "invalid type: floating point `-9.223372036854776e18`, expected i64 at line 1 column 45"},
        {"{\"cutoff\": 3.5, \"delta\": 2, \"name\": 5}", "invalid type: integer `5`, expected a string at line 1 column 37"},
    };
    for (const auto& test: dummy) {
        expect_json_error<DummyCalculator>(test.text, test.message);
    }

    // The same split for unsigned fields: -1 is an integer outside the range, while
    // 18446744073709551616, which is 2^64, fits no 64-bit integer and is treated as a double. `-0`
    // is also a floating point number, as an integer could not keep its sign.
    const std::vector<ErrorCase> sorted = {
        {"[4, -1, true]", "invalid value: integer `-1`, expected usize at line 1 column 6"},
        {"[4, 6.5, true]", "invalid type: floating point `6.5`, expected usize at line 1 column 7"},
        {"[4, -0, true]", "invalid type: floating point `-0.0`, expected usize at line 1 column 6"},
        {"[4, 18446744073709551616, true]", "invalid type: floating point `1.8446744073709552e19`, expected usize at line 1 column 24"},
        {"[4, \"6\", true]", "invalid type: string \"6\", expected usize at line 1 column 7"},
    };
    for (const auto& test: sorted) {
        expect_json_error<SortedDistances>(test.text, test.message);
    }

    // 300 is above 255, the largest `u8`. The error comes as soon as the value is read, before the
    // fields after it.
    expect_json_error<Grid>("{\"v\": 300, \"dim\": [1, 1], \"data\": [1]}", "invalid value: integer `300`, expected u8 at line 1 column 9");
    expect_json_error<Grid>("{\"v\": -3, \"dim\": [1, 1], \"data\": [1]}", "invalid value: integer `-3`, expected u8 at line 1 column 8");
}

TEST(JsonRecords, FloatingPointNumbers) {
    struct Case {
        std::string number;
        double expected;
    };
    // The expected values are C++ literals compared without a tolerance, so the reader must round
    // exactly as the compiler does. 9007199254740993 is 2^53 + 1, halfway between two doubles, and
    // goes to the even one, 2^53. 5e-324 is the smallest positive double, and the long line of
    // zeros must reach zero without help from an exponent.
    const std::vector<Case> cases = {
        {"5", 5.0},
        {"5.0", 5.0},
        {"-0", -0.0},
        {"0.1", 0.1},
        {"1E2", 100.0},
        {"1e+2", 100.0},
        {"2.5e-7", 2.5e-7},
        {"1.7976931348623157e308", 1.7976931348623157e308},
        {"2.2250738585072014e-308", 2.2250738585072014e-308},
        {"5e-324", 5e-324},
        // halfway cases must round to even
        {"9007199254740993", 9007199254740992.0},
        {"9007199254740993.0", 9007199254740992.0},
        {"123456789012345678901234567890", 1.2345678901234568e29},
        {"0.30000000000000004", 0.30000000000000004},
        // too small numbers are zero, with their sign
        {"1e-400", 0.0},
        {"-1e-400", -0.0},
        {"0.000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000001", 0.0},
        {"-9223372036854775808", -9223372036854775808.0},
    };
    for (const auto& test: cases) {
        SCOPED_TRACE(test.number);
        auto value = json::from_str<double>(test.number);
        EXPECT_EQ(value, test.expected);
        // Needed because -0.0 == 0.0 is true: the comparison above would accept a zero with the
        // wrong sign.
        EXPECT_EQ(std::signbit(value), std::signbit(test.expected));
    }
    // Too large is an error while too small is not: above, `1e-400` quietly becomes zero.
    expect_json_error<double>("1e309", "number out of range at line 1 column 5");
    // The same limit reached through digits alone, without an exponent. The error is placed at the
    // last digit.
    expect_json_error<double>("1000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000", "number out of range at line 1 column 310");
}

TEST(JsonRecords, Strings) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"\"plain\"", "plain"},
        {"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", "\"\\/\b\f\n\r\t"},
        {"\"\\u00e9\\u20AC\"", "\xC3\xA9\xE2\x82\xAC"},
        {"\"\\ud83d\\ude00\"", "\xF0\x9F\x98\x80"},
        {"\"\\udbff\\udfff\"", "\xF4\x8F\xBF\xBF"},
        {"\"a\\u0000b\"", std::string("a\0b", 3)},
        {"\"\xC3\xA9t\xC3\xA9\"", "\xC3\xA9t\xC3\xA9"},
        {"\"\"", ""},
    };
    for (const auto& test: cases) {
        SCOPED_TRACE(test.text);
        EXPECT_EQ(json::from_str<std::string>(test.text), test.expected);
    }
}

TEST(JsonRecords, NestedRecordsOptionalsAndDefaults) {
    // Sets each optional part to something other than its default, so a value that was lost on the
    // way would show up in the comparison.
    auto full = Expansion{5.0, 6, 2.5, Smoothing{Smoothing::ShiftedCosine{0.5}}, {{3.5, false, true}}, Decaying{2.0, 1.0}};
    // Holds what the reader must fill in when `k_cutoff` and `weighting` are absent: no value, and
    // the Uniform alternative.
    auto defaults = Expansion{5.0, 6, std::nullopt, Smoothing{Smoothing::Step{}}, {}, Uniform{}};
    // The same two records are written in several ways, with objects and arrays mixed freely at
    // different levels. `{"Step": {}}` and `{"Step": []}` are the same, as are a null `k_cutoff`
    // and an absent one.
    check_reads<Expansion>({
        {"{\"cutoff\": 5, \"max_radial\": 6, \"k_cutoff\": 2.5, \"smoothing\": {\"ShiftedCosine\": {\"width\": 0.5}},"
         " \"lists\": [[3.5, false, true]], \"weighting\": {\"Decaying\": {\"scale\": 2, \"rate\": 1}}}", full},
        // missing optional and defaulted fields
        {"{\"lists\": [], \"smoothing\": {\"Step\": {}}, \"max_radial\": 6, \"cutoff\": 5}", defaults},
        {"{\"lists\": [], \"smoothing\": {\"Step\": []}, \"max_radial\": 6, \"cutoff\": 5, \"k_cutoff\": null}", defaults},
        // the array form: the optional field must be there, the defaulted one may be left out
        {"[5, 6, 2.5, {\"ShiftedCosine\": [0.5]}, [{\"cutoff\": 3.5, \"full_neighbor_list\": false, \"self_pairs\": true}], {\"Decaying\": [2, 1]}]", full},
        {"[5, 6, null, {\"Step\": {}}, []]", defaults},
    });

    // In the array form only the trailing defaulted field may be dropped: `[5, 6]` stops at
    // `k_cutoff` with length 2, though the same key may be missing from an object. The expected
    // count is still 6, as it includes the defaulted field. Errors in nested records name the
    // inner struct, and a wrong type under an optional names the type it wraps, `f64`. The last
    // case fails on that value before the missing fields are looked for.
    const std::vector<ErrorCase> errors = {
        {"[5, 6, null, {\"Step\": {}}]", "invalid length 4, expected struct Expansion with 6 elements at line 1 column 26"},
        {"[5, 6]", "invalid length 2, expected struct Expansion with 6 elements at line 1 column 6"},
        {"[5, 6, null, {\"Step\": {}}, [], {\"Uniform\": {}}, 1]", "trailing characters at line 1 column 49"},
        {"{\"cutoff\": 5, \"max_radial\": 6, \"smoothing\": {\"Step\": {}}}", "missing field `lists` at line 1 column 57"},
        {"{\"cutoff\": 5, \"max_radial\": 6, \"smoothing\": {\"Step\": {}}, \"lists\": {}}", "invalid type: map, expected a sequence at line 1 column 68"},
        {"{\"cutoff\": 5, \"max_radial\": 6, \"smoothing\": {\"Step\": {}}, \"lists\": [[1, true]]}", "invalid length 2, expected struct NeighborList with 3 elements at line 1 column 77"},
        {"{\"cutoff\": 5, \"max_radial\": 6, \"smoothing\": {\"Step\": {}}, \"lists\": [2]}", "invalid type: integer `2`, expected struct NeighborList at line 1 column 69"},
        {"{\"cutoff\": 5, \"max_radial\": 6, \"k_cutoff\": \"x\"}", "invalid type: string \"x\", expected f64 at line 1 column 46"},
    };
    for (const auto& test: errors) {
        expect_json_error<Expansion>(test.text, test.message);
    }
}

TEST(JsonRecords, UnknownFieldsRejected) {
    // The array form has no keys, so rejecting unknown ones does not affect it.
    check_reads<Grid>({
        {"{\"v\": 1, \"dim\": [2, 1], \"data\": [1, 2]}", {1, {2, 1}, {1.0, 2.0}}},
        {"[1, [2, 1], [1, 2]]", {1, {2, 1}, {1.0, 2.0}}},
    });
    // The unknown key is reported at its closing quote, column 12, before its value is read. The
    // fixed-size array wants exactly two values: with one it fails at the closing bracket, and
    // with three at the extra value. Repeating `v` with the same value is still a duplicate.
    const std::vector<ErrorCase> errors = {
        {"{\"v\": 1, \"x\": 1}", "unknown field `x`, expected one of `v`, `dim`, `data` at line 1 column 12"},
        {"{\"v\": 1, \"dim\": [1], \"data\": []}", "invalid length 1, expected an array of length 2 at line 1 column 19"},
        {"{\"v\": 1, \"dim\": [1, 2, 3], \"data\": []}", "trailing characters at line 1 column 24"},
        {"{\"v\": 1, \"dim\": 2, \"data\": []}", "invalid type: integer `2`, expected an array of length 2 at line 1 column 17"},
        {"{\"v\": 1, \"dim\": [1, 2], \"data\": [], \"v\": 1}", "duplicate field `v` at line 1 column 39"},
    };
    for (const auto& test: errors) {
        expect_json_error<Grid>(test.text, test.message);
    }
}

TEST(JsonRecords, ExpectedNames) {
    // The second argument is how many names to use, counted from the front, so one array serves
    // the three wordings: a single name, two joined with `or`, and a list from three on.
    const std::string_view names[] = {"A", "B", "C"};
    EXPECT_EQ(json::expected_names(names, 1), "`A`");
    EXPECT_EQ(json::expected_names(names, 2), "`A` or `B`");
    EXPECT_EQ(json::expected_names(names, 3), "one of `A`, `B`, `C`");
}
