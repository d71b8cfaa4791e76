// Externally tagged variants: {"Name": content}
#include <string>
#include <vector>

#include "records.hpp"

namespace json = spheraxis::json;
using namespace json_tests;

// Variant content may be an object or an array. Object fields are matched by name in any order,
// and unknown ones are skipped together with their nested values; array elements are matched by
// position.
TEST(JsonVariants, Reading) {
    struct Case {
        std::string text;
        Smoothing expected;
    };
    // The last two cases turn on `degree`: the array `[1]` ends after `width`, so `degree` takes
    // its default of 3, while the object gives 5 and may name it ahead of `width`.
    const std::vector<Case> cases = {
        {"{\"Step\": {}}", {Smoothing::Step{}}},
        {"{\"Step\": []}", {Smoothing::Step{}}},
        {"{\"Step\": {\"width\": 3}}", {Smoothing::Step{}}},
        {"{\"ShiftedCosine\": {\"width\": 0.5}}", {Smoothing::ShiftedCosine{0.5}}},
        {"{\"ShiftedCosine\": {\"width\": 0.5, \"other\": {\"a\": [1]}}}", {Smoothing::ShiftedCosine{0.5}}},
        {"{\"ShiftedCosine\": [0.5]}", {Smoothing::ShiftedCosine{0.5}}},
        {" {\n \"Polynomial\" : [1] \n} ", {Smoothing::Polynomial{1.0, 3}}},
        {"{\"Polynomial\": {\"degree\": 5, \"width\": 1}}", {Smoothing::Polynomial{1.0, 5}}},
    };
    for (const auto& test: cases) {
        SCOPED_TRACE(test.text);
        EXPECT_EQ(json::from_str<Smoothing>(test.text), test.expected);
    }
    // `Decaying` is a struct outside `Weighting`, yet it is read through the same tagged form, and
    // the integer 2 is accepted for a double.
    EXPECT_EQ(json::from_str<Weighting>("{\"Decaying\": [2, 0.5]}"), Weighting(Decaying{2.0, 0.5}));
}

// Messages are compared whole, position included, so a change in how far the reader has advanced
// when it reports an error breaks these cases. Columns count from 1: in `{"step": {}}` the tag
// fills columns 2 to 7, and the unknown name is reported at its closing quote, column 7.
TEST(JsonVariants, Errors) {
    struct Case {
        std::string text;
        std::string message;
    };
    // A second `width` is reported at column 38, the end of the repeated key, before its value is
    // read. A second tag is refused already at the comma, column 12. The empty array for
    // `Polynomial` is told to have 2 elements although `degree` may be left out, because the count
    // includes fields with a default.
    const std::vector<Case> smoothing = {
        {"{\"step\": {}}", "unknown variant `step`, expected one of `Step`, `ShiftedCosine`, `Polynomial` at line 1 column 7"},
        {"\"Other\"", "unknown variant `Other`, expected one of `Step`, `ShiftedCosine`, `Polynomial` at line 1 column 7"},
        {"\"Step\"", "invalid type: unit variant, expected struct variant Smoothing::Step at line 1 column 6"},
        {"{}", "expected value at line 1 column 2"},
        {"{\"Step\": {}, \"ShiftedCosine\": {}}", "expected value at line 1 column 12"},
        {"{\"Step\": {} \"ShiftedCosine\"}", "expected value at line 1 column 13"},
        {"{\"Step\": {}", "EOF while parsing an object at line 1 column 11"},
        {"{\"Step\"", "EOF while parsing an object at line 1 column 7"},
        {"{\"Step\" {}}", "expected `:` at line 1 column 9"},
        {"{", "EOF while parsing a value at line 1 column 1"},
        {"{\"Step\": null}", "invalid type: null, expected struct variant Smoothing::Step at line 1 column 13"},
        {"{\"ShiftedCosine\": 0.5}", "invalid type: floating point `0.5`, expected struct variant Smoothing::ShiftedCosine at line 1 column 21"},
        {"{\"ShiftedCosine\": {}}", "missing field `width` at line 1 column 20"},
        {"{\"ShiftedCosine\": {\"width\": 1, \"width\": 2}}", "duplicate field `width` at line 1 column 38"},
        {"{\"ShiftedCosine\": []}", "invalid length 0, expected struct variant Smoothing::ShiftedCosine with 1 element at line 1 column 20"},
        {"{\"ShiftedCosine\": [0.5, 1]}", "trailing characters at line 1 column 25"},
        {"{\"Step\": [1]}", "trailing characters at line 1 column 11"},
        {"{\"Polynomial\": []}", "invalid length 0, expected struct variant Smoothing::Polynomial with 2 elements at line 1 column 17"},
        {"{\"Polynomial\": [1, 256]}", "invalid value: integer `256`, expected u8 at line 1 column 22"},
        // other values in place of the variant
        {"3", "invalid type: integer `3`, expected variant identifier at line 1 column 1"},
        {"true", "invalid type: boolean `true`, expected variant identifier at line 1 column 4"},
        {"null", "invalid type: null, expected variant identifier at line 1 column 4"},
        {"[\"Step\", {}]", "invalid type: sequence, expected variant identifier at line 1 column 1"},
        {"{3: {}}", "invalid type: integer `3`, expected variant identifier at line 1 column 2"},
        {"{\"Step\": {}} 1", "trailing characters at line 1 column 14"},
    };
    for (const auto& test: smoothing) {
        expect_json_error<Smoothing>(test.text, test.message);
    }
    // Two variant names are joined by `or`, where the three of `Smoothing` follow `one of`.
    expect_json_error<Weighting>("{\"None\": {}}", "unknown variant `None`, expected `Uniform` or `Decaying` at line 1 column 7");
    // `rate` has no default, so a single element is too few here, while `[1]` is enough for
    // `Polynomial`.
    expect_json_error<Weighting>(
        "{\"Decaying\": [1]}", "invalid length 1, expected struct variant Weighting::Decaying with 2 elements at line 1 column 16"
    );
}

TEST(JsonVariants, Writing) {
    // A variant without fields still gets an empty object, since the bare string "Step" is refused
    // on reading.
    EXPECT_EQ(json::to_string(Smoothing{Smoothing::Step{}}), "{\"Step\":{}}");
    EXPECT_EQ(json::to_string(Smoothing{Smoothing::ShiftedCosine{0.5}}), "{\"ShiftedCosine\":{\"width\":0.5}}");
    // `degree` is written even when it equals the default of 3, and a whole double keeps its `.0`.
    EXPECT_EQ(json::to_string(Smoothing{Smoothing::Polynomial{2.0, 3}}), "{\"Polynomial\":{\"width\":2.0,\"degree\":3}}");
    EXPECT_EQ(json::to_string(Weighting(Decaying{2.0, 1e-8})), "{\"Decaying\":{\"scale\":2.0,\"rate\":1e-8}}");

    // what was read from the array form is written as an object
    auto read = json::from_str<Smoothing>("{\"ShiftedCosine\": [0.5]}");
    EXPECT_EQ(json::to_string(read), "{\"ShiftedCosine\":{\"width\":0.5}}");
}
