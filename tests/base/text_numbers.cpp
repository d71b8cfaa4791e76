/*
 * Compares the text made by the number formatters with exact expected strings. Formatters that
 * take a single double share one loop over rows of value and text, while the scientific form with
 * a digit count and the list of sizes have checks of their own. Because whole strings are
 * compared, the tables fix details such as the sign of negative zero, the spelling of NaN and
 * infinity, and the magnitudes where JSON output changes notation.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "text/numbers.hpp"

namespace text = spheraxis::text;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

struct FormatCase {
    double value;
    std::string expected;
};

// The parameter type picks the one-argument overload when format_scientific is passed. NaN can be
// a row like the others, since only the strings are compared and never the doubles.
void check_cases(const std::vector<FormatCase>& cases, std::string (*format)(double)) {
    for (const auto& test: cases) {
        SCOPED_TRACE(test.expected);
        EXPECT_EQ(format(test.value), test.expected);
    }
}

} // namespace

// This form never switches to an exponent: 5e-324 is written with 323 zeros between the point and
// the 5.
TEST(TextNumbers, Plain) {
    check_cases({
        {1e-8, "0.00000001"},
        {-1.0, "-1"},
        {3.5, "3.5"},
        {-0.001, "-0.001"},
        {0.0, "0"},
        {-0.0, "-0"},
        {0.1, "0.1"},
        {1234.5, "1234.5"},
        {123456789.125, "123456789.125"},
        {1e20, "100000000000000000000"},
        {1.5e300, "15" + std::string(299, '0')},
        {5e-324, "0." + std::string(323, '0') + "5"},
        {kNaN, "NaN"},
        {kInfinity, "inf"},
        {-kInfinity, "-inf"},
    }, text::format_plain);
}

TEST(TextNumbers, ScientificShortest) {
    check_cases({
        {1e-8, "1e-8"},
        {1234.5, "1.2345e3"},
        {-2.5e-7, "-2.5e-7"},
        {1.0, "1e0"},
        {0.0, "0e0"},
        {1e100, "1e100"},
        {0.1, "1e-1"},
        {1.7976931348623157e308, "1.7976931348623157e308"},
        {kNaN, "NaN"},
        {kInfinity, "inf"},
        {-kInfinity, "-inf"},
    }, text::format_scientific);
}

// The count is of digits after the point, so 0 digits drops the point too. Rounding can carry into
// the exponent: 9.9996 with 3 digits becomes 10.000, written 1.000e1.
TEST(TextNumbers, ScientificFixedDigits) {
    struct Case {
        double value;
        int digits;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {1e-8, 3, "1.000e-8"},
        {1.0, 3, "1.000e0"},
        {-2.5e-7, 2, "-2.50e-7"},
        // the double nearest to 0.012345 is slightly above it
        {0.012345, 3, "1.235e-2"},
        // and the one nearest to 2.675 slightly below
        {2.675, 2, "2.67e0"},
        // an exact tie rounds to even
        {0.125, 1, "1.2e-1"},
        {9.9996, 3, "1.000e1"},
        {1234.5, 0, "1e3"},
        {1e300, 2, "1.00e300"},
        {0.0, 3, "0.000e0"},
        {kNaN, 3, "NaN"},
        {kInfinity, 3, "inf"},
    };
    for (const auto& test: cases) {
        SCOPED_TRACE(test.expected);
        EXPECT_EQ(text::format_scientific(test.value, test.digits), test.expected);
    }
}

// Whole numbers keep a ".0". The rows place the change of notation between 1e-5 and 1e-6 at the
// small end, and between 1e15 and 1e16 at the large end. JSON has no NaN or infinity, hence null.
TEST(TextNumbers, Json) {
    check_cases({
        {5.0, "5.0"},
        {-1.0, "-1.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {0.1, "0.1"},
        {12.5, "12.5"},
        {0.001, "0.001"},
        {1e-5, "0.00001"},
        {2.5e-5, "0.000025"},
        {1e-6, "1e-6"},
        {1.25e-6, "1.25e-6"},
        {1e-8, "1e-8"},
        {123456789012345.0, "123456789012345.0"},
        {1e15, "1000000000000000.0"},
        {1234567890123456.7, "1234567890123456.8"},
        {1e16, "1e16"},
        {1.5e20, "1.5e20"},
        {-9223372036854775808.0, "-9.223372036854776e18"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e308"},
        {kNaN, "null"},
        {kInfinity, "null"},
        {-kInfinity, "null"},
    }, text::format_json);
}

TEST(TextNumbers, Sizes) {
    EXPECT_EQ(text::format_sizes({}), "[]");
    EXPECT_EQ(text::format_sizes({4}), "[4]");
    EXPECT_EQ(text::format_sizes({4, 8}), "[4, 8]");
    // The middle value is 2^64 - 1, which would come out as -1 if it passed through a signed type.
    EXPECT_EQ(text::format_sizes({0, 18446744073709551615u, 3}), "[0, 18446744073709551615, 3]");
}
