/*
 * Runs decode_utf8 over C strings, first with well-formed text and then with broken sequences.
 * Valid input has to come back as the same bytes at the same address, and broken input has to
 * throw an Error whose kind, message and displayed text all match. The tables sit on the edges of
 * the encoding: the surrogate gap, overlong forms and the largest code point.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "errors/error.hpp"
#include "text/utf8.hpp"

using spheraxis::Error;
using spheraxis::ErrorKind;
using spheraxis::text::decode_utf8;

TEST(TextUtf8, ValidTextsComeBackWhole) {
    const std::vector<std::string> texts = {
        "",
        "plain ascii {\"a\": 1}",
        "\xC3\xA9t\xC3\xA9",            // U+00E9
        "\xE2\x82\xAC",                  // U+20AC
        "\xED\x9F\xBF",                  // U+D7FF, just below the surrogates
        "\xEE\x80\x80",                  // U+E000, just above them
        "\xF0\x9F\x98\x80",              // U+1F600
        "\xF4\x8F\xBF\xBF",              // U+10FFFF, the largest code point
        "\x7F",
    };
    for (const auto& text: texts) {
        SCOPED_TRACE(text);
        auto decoded = decode_utf8(text.c_str());
        // This compares addresses, not characters: the result has to refer to the caller's bytes
        // instead of a copy, so it is usable only as long as they are.
        EXPECT_EQ(decoded.data(), text.c_str());
        EXPECT_EQ(decoded.size(), text.size());
    }
}

// A byte that can't continue the sequence gives "invalid", with the count of good bytes before it;
// running out of text gives "incomplete". In "ab\xF0\x9F\x98x" three bytes starting at index 2 are
// good before the x breaks them.
TEST(TextUtf8, InvalidSequences) {
    struct Case {
        std::string text;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"\xFF", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"a\x80", "invalid utf-8 sequence of 1 bytes from index 1"},
        {"\xF5\x80\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        // overlong forms
        {"\xC0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"\xC1\xBF", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"\xE0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"\xF0\x8F\xBF\xBF", "invalid utf-8 sequence of 1 bytes from index 0"},
        // a surrogate, and a code point above U+10FFFF
        {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        // the length is that of the valid start of the sequence
        {"\xC3x", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"\xE2\x82x", "invalid utf-8 sequence of 2 bytes from index 0"},
        {"ab\xF0\x9F\x98x", "invalid utf-8 sequence of 3 bytes from index 2"},
        {"\xC3\xA9\xFF", "invalid utf-8 sequence of 1 bytes from index 2"},
        // a bad second byte is reported even at the end of the text
        {"\xE0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"\xC3", "incomplete utf-8 byte sequence from index 0"},
        {"a\xE2\x82", "incomplete utf-8 byte sequence from index 1"},
        {"\xF0\x9F\x98", "incomplete utf-8 byte sequence from index 0"},
    };
    for (const auto& test: cases) {
        SCOPED_TRACE(test.message);
        try {
            decode_utf8(test.text.c_str());
            // Reached only when nothing was thrown. The failure is recorded and the loop goes on
            // to the next row.
            ADD_FAILURE() << "no error";
        } catch (const Error& error) {
            EXPECT_EQ(error.kind(), ErrorKind::Utf8);
            EXPECT_EQ(error.message(), test.message);
            EXPECT_EQ(error.display(), "utf8 decoding error: " + test.message);
        }
    }
}
