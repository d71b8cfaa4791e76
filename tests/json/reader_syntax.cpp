// Syntax errors of the reader, with their positions, read through the
// smallest record (unknown keys are parsed and skipped, so any JSON can be
// placed under "other")
#include <string>
#include <vector>

#include "records.hpp"

using json_tests::AtomicComposition;
using json_tests::expect_json_error;

namespace {

// An input and the complete text of its error, line and column included.
struct ErrorCase {
    std::string text;
    std::string message;
};

// Uses the record with a single boolean, so a text reaches the error through very little other
// parsing. The checks inside do not abort, so one wrong message does not hide the cases after it.
void check_errors(const std::vector<ErrorCase>& cases) {
    for (const auto& test: cases) {
        expect_json_error<AtomicComposition>(test.text, test.message);
    }
}

} // namespace

TEST(JsonSyntax, EndOfText) {
    check_errors({
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"\n\n", "EOF while parsing a value at line 3 column 0"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"{\n\"per_system\": true\n", "EOF while parsing an object at line 3 column 0"},
        {"{\"per_system\"", "EOF while parsing an object at line 1 column 13"},
        {"{\"per_system\":", "EOF while parsing a value at line 1 column 14"},
        {"{\"per_system\": true,", "EOF while parsing a value at line 1 column 20"},
        {"{\"per_system\": tr", "EOF while parsing a value at line 1 column 17"},
        {"{\"other\": [1", "EOF while parsing a list at line 1 column 12"},
        {"{\"other\": [1,", "EOF while parsing a value at line 1 column 13"},
        {"{\"other\": \"abc", "EOF while parsing a string at line 1 column 14"},
        {"{\"other\": \"abc\\", "EOF while parsing a string at line 1 column 15"},
        {"{\"other\": \"\\u12", "EOF while parsing a string at line 1 column 15"},
        {"{\"other\": -", "EOF while parsing a value at line 1 column 11"},
        {"{\"other\": 1.", "EOF while parsing a value at line 1 column 12"},
        {"{\"other\": 1e+", "EOF while parsing a value at line 1 column 13"},
        {"[", "EOF while parsing a list at line 1 column 1"},
    });
}

// These errors point at the first byte that does not fit. In `{"per_system": tru}` the word starts
// at column 16 and the `}` standing where `e` should be is column 19. Blanks are passed over
// first, so a space before the closing brace moves the trailing comma error from column 21 to 22.
TEST(JsonSyntax, Structure) {
    check_errors({
        {"@", "expected value at line 1 column 1"},
        {"{\"per_system\": }", "expected value at line 1 column 16"},
        {"{\"other\": @, \"per_system\": true}", "expected value at line 1 column 11"},
        {"{\"per_system\" true}", "expected `:` at line 1 column 15"},
        {"{\"per_system\": true \"other\": 1}", "expected `,` or `}` at line 1 column 21"},
        {"{\"per_system\": true,}", "trailing comma at line 1 column 21"},
        {"{\"per_system\": true, }", "trailing comma at line 1 column 22"},
        {"{1: true}", "key must be a string at line 1 column 2"},
        {"{\"per_system\": true, null: 1}", "key must be a string at line 1 column 22"},
        {"{\"other\": [1 2], \"per_system\": true}", "expected `,` or `]` at line 1 column 14"},
        {"{\"other\": [1, 2,], \"per_system\": true}", "trailing comma at line 1 column 17"},
        {"{\"other\": [,], \"per_system\": true}", "expected value at line 1 column 12"},
        {"{\"per_system\": tru}", "expected ident at line 1 column 19"},
        {"{\"per_system\": fals3}", "expected ident at line 1 column 20"},
        {"{\"other\": nul, \"per_system\": true}", "expected ident at line 1 column 14"},
        {"{\"per_system\": true} {}", "trailing characters at line 1 column 22"},
        {"{\"per_system\": true}\n  x", "trailing characters at line 2 column 3"},
        {"{\"per_system\": true}}", "trailing characters at line 1 column 21"},
    });
}

// A malformed number is reported at the byte that breaks it: in `{"other": 01}` the 0 is column 11
// and the digit after it column 12. A number out of range is reported at its last byte, and before
// the type mismatch with the boolean field. Those two cases use `per_system` because the range of
// a skipped number is not checked.
TEST(JsonSyntax, Numbers) {
    check_errors({
        {"{\"other\": 01}", "invalid number at line 1 column 12"},
        {"{\"other\": -x}", "invalid number at line 1 column 12"},
        {"{\"other\": 1.}", "invalid number at line 1 column 13"},
        {"{\"other\": 1.e5}", "invalid number at line 1 column 13"},
        {"{\"other\": 1e}", "invalid number at line 1 column 13"},
        {"{\"other\": 1e+}", "invalid number at line 1 column 14"},
        {"{\"other\": +1}", "expected value at line 1 column 11"},
        {"{\"other\": .5}", "expected value at line 1 column 11"},
        {"{\"per_system\": 1e400}", "number out of range at line 1 column 20"},
        {"{\"per_system\": -1.8e308}", "number out of range at line 1 column 23"},
        // digits after the number end it; what follows is then out of place
        {"{\"other\": 1x}", "expected `,` or `}` at line 1 column 12"},
    });
}

TEST(JsonSyntax, Strings) {
    check_errors({
        {"{\"other\": \"a\\qb\"}", "invalid escape at line 1 column 14"},
        {"{\"other\": \"\\u00zz\"}", "invalid escape at line 1 column 16"},
        {"{\"other\": \"a\x01\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 13"},
        {"{\"other\": \"a\nb\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {"{\"other\": \"\\ud800x\"}", "unexpected end of hex escape at line 1 column 18"},
        {"{\"other\": \"\\ud800\\n\"}", "unexpected end of hex escape at line 1 column 19"},
        {"{\"other\": \"\\ud800\\u0041\"}", "lone leading surrogate in hex escape at line 1 column 23"},
        {"{\"other\": \"\\udc00\"}", "invalid unicode code point at line 1 column 17"},
        {"{\"p\\u0065r_system\": 1}", "invalid type: integer `1`, expected a boolean at line 1 column 21"},
    });
}

// Only `\n` starts a new line; `\r` is blank space. A duplicate is placed at the closing quote of
// the second key (2 spaces + 12 bytes = column 14), and a missing field at the closing brace.
TEST(JsonSyntax, MultiLinePositions) {
    check_errors({
        {"{\n  \"per_system\": 1\n}", "invalid type: integer `1`, expected a boolean at line 2 column 17"},
        {"{\r\n  \"per_system\": true,\r\n  \"per_system\": false\r\n}", "duplicate field `per_system` at line 3 column 14"},
        {"{\n  \"other\": [\n    1,\n    2,\n  ]\n}", "trailing comma at line 5 column 3"},
        {"{\n}", "missing field `per_system` at line 2 column 1"},
        // columns count bytes: the two-byte "é" counts twice
        {"{\"\xC3\xA9\": 1, \"per_system\": 2}", "invalid type: integer `2`, expected a boolean at line 1 column 25"},
    });
}

TEST(JsonSyntax, RecursionLimit) {
    // the record's object is the first level
    auto nested = [](size_t depth) {
        return "{\"other\": " + std::string(depth, '[') + std::string(depth, ']') + ", \"per_system\": true}";
    };
    // The object and 127 arrays make 128 levels, which is accepted. One more fails at its opening
    // bracket: 10 bytes of prefix + 128 = column 138.
    EXPECT_EQ(spheraxis::json::from_str<AtomicComposition>(nested(127)), AtomicComposition{true});
    expect_json_error<AtomicComposition>(nested(128), "recursion limit exceeded at line 1 column 138");
    auto objects = std::string("{\"other\": ");
    // The objects are left unclosed; the limit is hit long before the text ends, so no end of text
    // error appears.
    for (int i = 0; i < 200; i++) {
        objects += "{\"a\": ";
    }
    // The prefix takes 10 bytes and each level 6. The 128th inner object goes over the limit, and
    // its brace comes right after 127 whole pieces: 10 + 762 + 1 = column 773.
    expect_json_error<AtomicComposition>(objects, "recursion limit exceeded at line 1 column " + std::to_string(10 + 127 * 6 + 1));
}

// The member starts as false, so getting true shows that reading went on correctly past the
// skipped values. The huge exponent is accepted since a skipped number is only checked for syntax.
// The last text has blanks around each token and at both ends.
TEST(JsonSyntax, SkippedValuesAreParsedWhole) {
    const std::vector<std::string> accepted = {
        "{\"other\": {\"a\": [1, {\"b\": null}, \"x\\ty\", -0.5e-3], \"c\": {}}, \"per_system\": true}",
        "{\"other\": [], \"per_system\": true, \"more\": [[], {}, true, false, null, 1e400000000000000000]}",
        " \t\r\n{\"per_system\"\n:\ttrue\r\n} \n\t ",
    };
    for (const auto& text: accepted) {
        SCOPED_TRACE(text);
        EXPECT_EQ(spheraxis::json::from_str<AtomicComposition>(text), AtomicComposition{true});
    }
}
