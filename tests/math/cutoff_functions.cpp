/*
 * Checks the cutoff and radial scaling functions used to weight neighbours by distance: their
 * values, their derivatives, the validation of parameters and the JSON form. Values come from
 * closed formulas, and a second test compares the derivatives with finite differences, so that a
 * mistake shared by a formula and its expected number would show. Reading JSON and validating are
 * separate steps: `from_str` accepts parameters that `validate` then refuses, and code that needs
 * usable parameters has to call both, in that order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "calculators/soap/cutoff.hpp"
#include "errors/error.hpp"
#include "json/json.hpp"

using spheraxis::soap::CutoffFunction;
using spheraxis::soap::RadialScaling;
namespace json = spheraxis::json;

namespace {

// Used to pin what happens when comparisons are false whichever way they are written.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// π/2, the steepest slope of a shifted cosine of width 1, reached in the middle of its band.
constexpr double kHalfPi = 1.5707963267948966;
// Absolute, and enough for rounding because the values compared are of order one.
constexpr double kTolerance = 1e-14;

/// `text` must fail to read as `T` with the Json error `message`
template <typename T>
void expect_json_error(const std::string& text, const std::string& message) {
    SCOPED_TRACE(text);
    try {
        // The value is not used. If the call returns, the next line marks the test as failed
        // without throwing, so the handler below is not entered by mistake.
        json::from_str<T>(text);
        ADD_FAILURE() << "no error";
    } catch (const spheraxis::Error& error) {
        EXPECT_EQ(error.kind(), spheraxis::ErrorKind::Json);
        // The whole text is compared, position included, so a change in how far the parser reads
        // before it gives up shows here.
        EXPECT_EQ(error.message(), message);
    }
}

} // namespace

TEST(CutoffFunction, ValuesAndDerivatives) {
    struct Case {
        CutoffFunction function;
        double cutoff;
        double r;
        double value;
        double derivative;
    };
    // The step is 0 from r = cutoff on, and NaN gives 1 because `r >= cutoff` is false for it. The
    // shifted cosine is 1 up to cutoff - width, then (1 + cos(πx)) / 2 with x = (r - cutoff +
    // width) / width. For r = 4.5, x = 0.5, so the value is 0.5 and the slope -π/2. The slope
    // carries a factor 1 / width, hence the halved value in the last case, where x = (0 - 1 + 2) /
    // 2 = 0.5.
    const std::vector<Case> cases = {
        {CutoffFunction::step(), 5.0, 4.999, 1.0, 0.0},
        {CutoffFunction::step(), 5.0, 5.0, 0.0, 0.0},
        {CutoffFunction::step(), 5.0, 0.0, 1.0, 0.0},
        {CutoffFunction::step(), 5.0, 7.0, 0.0, 0.0},
        {CutoffFunction::step(), 5.0, kNaN, 1.0, 0.0},
        {CutoffFunction::shifted_cosine(1.0), 5.0, 3.0, 1.0, 0.0},
        {CutoffFunction::shifted_cosine(1.0), 5.0, 4.0, 1.0, 0.0},
        {CutoffFunction::shifted_cosine(1.0), 5.0, 4.5, 0.5, -kHalfPi},
        // (1 + cos(3π/4)) / 2 and -π/2 sin(3π/4)
        {CutoffFunction::shifted_cosine(1.0), 5.0, 4.75, 0.14644660940672624, -1.1107207345395915},
        {CutoffFunction::shifted_cosine(1.0), 5.0, 5.0, 0.0, 0.0},
        {CutoffFunction::shifted_cosine(1.0), 5.0, 6.0, 0.0, 0.0},
        // a band wider than the cutoff starts below r = 0
        {CutoffFunction::shifted_cosine(2.0), 1.0, 0.0, 0.5, -kHalfPi / 2.0},
    };
    for (const auto& test: cases) {
        SCOPED_TRACE("cutoff " + std::to_string(test.cutoff) + ", r " + std::to_string(test.r));
        EXPECT_NEAR(test.function.compute(test.r, test.cutoff), test.value, kTolerance);
        EXPECT_NEAR(test.function.derivative(test.r, test.cutoff), test.derivative, kTolerance);
    }
}

TEST(RadialScaling, ValuesAndDerivatives) {
    struct Case {
        RadialScaling scaling;
        double r;
        double value;
        double derivative;
    };
    // The arguments are scale, rate and exponent, and the value is rate / (rate + x^exponent) with
    // x = r / scale. For (2, 1, 2) at r = 2, x = 1: the value is 1 / 2 and the derivative -1 · 2 ·
    // 1 / (2 · 2²) = -0.25. At r = 0 the value is 1 whatever the rate.
    const std::vector<Case> cases = {
        {RadialScaling::none(), 0.0, 1.0, 0.0},
        {RadialScaling::none(), 3.0, 1.0, 0.0},
        {RadialScaling::willatt2018(2.0, 1.0, 2.0), 0.0, 1.0, 0.0},
        {RadialScaling::willatt2018(2.0, 1.0, 2.0), 2.0, 0.5, -0.25},
        // x = 2: s = 3 / (3 + 16), s' = -4 · 3 · 8 / (1 · 19²)
        {RadialScaling::willatt2018(1.0, 3.0, 4.0), 2.0, 3.0 / 19.0, -96.0 / 361.0},
    };
    for (const auto& test: cases) {
        SCOPED_TRACE("r " + std::to_string(test.r));
        EXPECT_NEAR(test.scaling.compute(test.r), test.value, kTolerance);
        EXPECT_NEAR(test.scaling.derivative(test.r), test.derivative, kTolerance);
    }
}

TEST(CutoffFunction, DerivativesMatchFiniteDifferences) {
    // With this step a central difference has a truncation error near 1e-12 and a rounding error
    // near 1e-10, both well under the 1e-8 allowed. A much smaller step would increase the
    // rounding part.
    constexpr double kDelta = 1e-6;
    auto cosine = CutoffFunction::shifted_cosine(1.3);
    auto scaling = RadialScaling::willatt2018(1.7, 0.8, 3.5);
    // The cosine band starts at 5 - 1.3 = 3.7, so these points and their shifted copies stay
    // inside it, away from the two ends where the formula changes.
    for (double r: {3.8, 4.1, 4.5, 4.9}) {
        SCOPED_TRACE(r);
        auto cutoff_difference = (cosine.compute(r + kDelta, 5.0) - cosine.compute(r - kDelta, 5.0)) / (2 * kDelta);
        EXPECT_NEAR(cosine.derivative(r, 5.0), cutoff_difference, 1e-8);
        auto scaling_difference = (scaling.compute(r + kDelta) - scaling.compute(r - kDelta)) / (2 * kDelta);
        EXPECT_NEAR(scaling.derivative(r), scaling_difference, 1e-8);
    }
}

TEST(RadialScaling, Validate) {
    struct Case {
        RadialScaling scaling;
        std::string message;
    };
    // A parameter is refused when it is <= 0, which includes -0, and the first one refused gives
    // the message. NaN is not <= 0, so in the last case the scale passes and the rate is reported.
    // Numbers are printed in plain decimals, with the sign of a negative zero.
    const std::vector<Case> failing = {
        {RadialScaling::willatt2018(2.0, 0.0, 4.0), "expected positive rate for Willatt2018 radial scaling function, got 0"},
        {RadialScaling::willatt2018(-1.5, 1.0, 4.0), "expected positive scale for Willatt2018 radial scaling function, got -1.5"},
        {RadialScaling::willatt2018(2.0, 1.0, -0.0), "expected positive exponent for Willatt2018 radial scaling function, got -0"},
        {RadialScaling::willatt2018(2.0, 1.0, -1e-8), "expected positive exponent for Willatt2018 radial scaling function, got -0.00000001"},
        // the fields are checked in declaration order
        {RadialScaling::willatt2018(0.0, 0.0, 0.0), "expected positive scale for Willatt2018 radial scaling function, got 0"},
        {RadialScaling::willatt2018(kNaN, -2.0, 0.0), "expected positive rate for Willatt2018 radial scaling function, got -2"},
    };
    for (const auto& test: failing) {
        SCOPED_TRACE(test.message);
        try {
            test.scaling.validate();
            ADD_FAILURE() << "no error";
        } catch (const spheraxis::Error& error) {
            // Bad parameters have their own kind, distinct from the Json kind of a text that can't
            // be read.
            EXPECT_EQ(error.kind(), spheraxis::ErrorKind::InvalidParameter);
            EXPECT_EQ(error.message(), test.message);
        }
    }

    EXPECT_NO_THROW(RadialScaling::none().validate());
    EXPECT_NO_THROW(RadialScaling::willatt2018(2.0, 1.0, 4.0).validate());
    // NaN passes for all three parameters. Rewriting the check as `!(x > 0)` would look equivalent
    // and break this.
    EXPECT_NO_THROW(RadialScaling::willatt2018(kNaN, kNaN, kNaN).validate());
}

TEST(CutoffFunction, Json) {
    struct Case {
        std::string text;
        CutoffFunction expected;
        std::string written;
    };
    // The fields of a variant may come as an object or as an array in declaration order, and
    // unknown fields are skipped. Output has one form whatever the input was: an object without
    // spaces, with a decimal point even for a width read as the integer 2.
    const std::vector<Case> cases = {
        {"{\"Step\": {}}", CutoffFunction::step(), "{\"Step\":{}}"},
        {"{\"Step\": []}", CutoffFunction::step(), "{\"Step\":{}}"},
        {"{\"ShiftedCosine\": {\"width\": 0.5}}", CutoffFunction::shifted_cosine(0.5), "{\"ShiftedCosine\":{\"width\":0.5}}"},
        {"{\"ShiftedCosine\": {\"width\": 0.5, \"other\": [1]}}", CutoffFunction::shifted_cosine(0.5), "{\"ShiftedCosine\":{\"width\":0.5}}"},
        {"{\"ShiftedCosine\": [0.5]}", CutoffFunction::shifted_cosine(0.5), "{\"ShiftedCosine\":{\"width\":0.5}}"},
        {"{\"ShiftedCosine\": {\"width\": 2}}", CutoffFunction::shifted_cosine(2.0), "{\"ShiftedCosine\":{\"width\":2.0}}"},
    };
    for (const auto& test: cases) {
        SCOPED_TRACE(test.text);
        auto function = json::from_str<CutoffFunction>(test.text);
        EXPECT_EQ(function, test.expected);
        EXPECT_EQ(json::to_string(function), test.written);
    }

    // Columns count from 1 and give the last character read. Here that is the inner closing brace,
    // in column 20, as a missing field is known only once the object ends.
    expect_json_error<CutoffFunction>("{\"ShiftedCosine\": {}}", "missing field `width` at line 1 column 20");
    expect_json_error<CutoffFunction>("{\"step\": {}}", "unknown variant `step`, expected `Step` or `ShiftedCosine` at line 1 column 7");
    expect_json_error<CutoffFunction>("\"Step\"", "invalid type: unit variant, expected struct variant CutoffFunction::Step at line 1 column 6");
    expect_json_error<CutoffFunction>("{\"ShiftedCosine\": []}", "invalid length 0, expected struct variant CutoffFunction::ShiftedCosine with 1 element at line 1 column 20");
    // Found at the closing quote of the second key, before its value is read.
    expect_json_error<CutoffFunction>("{\"ShiftedCosine\": {\"width\": 0.5, \"width\": 1}}", "duplicate field `width` at line 1 column 40");
    expect_json_error<CutoffFunction>("{\"ShiftedCosine\": null}", "invalid type: null, expected struct variant CutoffFunction::ShiftedCosine at line 1 column 22");
    // An object holds exactly one variant, so the comma after the first one is already an error.
    expect_json_error<CutoffFunction>("{\"Step\": {}, \"ShiftedCosine\": {\"width\": 1}}", "expected value at line 1 column 12");
    expect_json_error<CutoffFunction>("0.5", "invalid type: floating point `0.5`, expected variant identifier at line 1 column 3");
}

TEST(RadialScaling, Json) {
    struct Case {
        std::string text;
        RadialScaling expected;
        std::string written;
    };
    // Object fields are matched by name and written back in declaration order. A rate of 1e-8
    // keeps its exponent here, unlike in the messages of `validate`.
    const std::vector<Case> cases = {
        {"{\"None\": {}}", RadialScaling::none(), "{\"None\":{}}"},
        {"{\"Willatt2018\": {\"scale\": 2.0, \"rate\": 1.0, \"exponent\": 4.0}}", RadialScaling::willatt2018(2.0, 1.0, 4.0),
         "{\"Willatt2018\":{\"scale\":2.0,\"rate\":1.0,\"exponent\":4.0}}"},
        {"{\"Willatt2018\": {\"exponent\": 4, \"rate\": 1e-8, \"scale\": 2}}", RadialScaling::willatt2018(2.0, 1e-8, 4.0),
         "{\"Willatt2018\":{\"scale\":2.0,\"rate\":1e-8,\"exponent\":4.0}}"},
        {"{\"Willatt2018\": [2.0, 1.0, 4.0]}", RadialScaling::willatt2018(2.0, 1.0, 4.0),
         "{\"Willatt2018\":{\"scale\":2.0,\"rate\":1.0,\"exponent\":4.0}}"},
        // reads, but does not validate
        {"{\"Willatt2018\": {\"scale\": 2.0, \"rate\": 0.0, \"exponent\": 4.0}}", RadialScaling::willatt2018(2.0, 0.0, 4.0),
         "{\"Willatt2018\":{\"scale\":2.0,\"rate\":0.0,\"exponent\":4.0}}"},
    };
    for (const auto& test: cases) {
        SCOPED_TRACE(test.text);
        auto scaling = json::from_str<RadialScaling>(test.text);
        EXPECT_EQ(scaling, test.expected);
        EXPECT_EQ(json::to_string(scaling), test.written);
    }

    // The array form has no names to tell which field is absent, so the error speaks of the
    // length.
    expect_json_error<RadialScaling>("{\"Willatt2018\": [2.0, 1.0]}", "invalid length 2, expected struct variant RadialScaling::Willatt2018 with 3 elements at line 1 column 26");
    expect_json_error<RadialScaling>("{\"Willatt2018\": {\"scale\": 2.0, \"rate\": 1.0}}", "missing field `exponent` at line 1 column 43");
    expect_json_error<RadialScaling>("{\"none\": {}}", "unknown variant `none`, expected `None` or `Willatt2018` at line 1 column 7");
    expect_json_error<RadialScaling>("\"None\"", "invalid type: unit variant, expected struct variant RadialScaling::None at line 1 column 6");
    expect_json_error<RadialScaling>("{\"None\": 1}", "invalid type: integer `1`, expected struct variant RadialScaling::None at line 1 column 10");
    expect_json_error<RadialScaling>("{\"None\": [], \"Willatt2018\": []}", "expected value at line 1 column 12");
    expect_json_error<RadialScaling>("[]", "invalid type: sequence, expected variant identifier at line 1 column 1");

    // The same text is read without error in the cases above, so the exception can come only from
    // `validate`.
    EXPECT_THROW(json::from_str<RadialScaling>("{\"Willatt2018\": {\"scale\": 2.0, \"rate\": 0.0, \"exponent\": 4.0}}").validate(), spheraxis::Error);
}
