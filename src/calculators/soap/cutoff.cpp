/*
 * Evaluates the cutoff weight and the optional radial weight of a neighbour at distance r, each
 * with its derivative in r. Every method asks the variant for the one alternative that has
 * parameters and otherwise returns the constant of the plain one. A value and its derivative must
 * stay consistent, because the pair kernel joins them by the product rule.
 */
#include "calculators/soap/cutoff.hpp"

#include <cmath>
#include <string>

#include "errors/error.hpp"
#include "text/numbers.hpp"

namespace spheraxis::soap {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kMinusHalfPi = -1.5707963267948966;

} // namespace

double CutoffFunction::compute(double r, double cutoff) const noexcept {
    if (const auto* cosine = std::get_if<ShiftedCosine>(&kind)) {
        auto width = cosine->width;
        // tested in this order: with a band wider than the cutoff the
        // function already falls below r = 0
        if (r <= cutoff - width) {
            return 1.0;
        }
        if (r >= cutoff) {
            return 0.0;
        }
        // With cutoff 5 and width 1, r = 4.5 gives 0.5 * (1 + cos(pi / 2)) = 0.5.
        return 0.5 * (1.0 + std::cos(kPi * (r - cutoff + width) / width));
    }
    // a NaN distance is inside the cutoff
    return r >= cutoff ? 0.0 : 1.0;
}

double CutoffFunction::derivative(double r, double cutoff) const noexcept {
    if (const auto* cosine = std::get_if<ShiftedCosine>(&kind)) {
        auto width = cosine->width;
        // The half cosine is flat at both ends of its band, so returning 0 there keeps the slope
        // continuous.
        if (r <= cutoff - width || r >= cutoff) {
            return 0.0;
        }
        return kMinusHalfPi / width * std::sin(kPi * (r - cutoff + width) / width);
    }
    return 0.0;
}

void RadialScaling::validate() const {
    const auto* willatt = std::get_if<Willatt2018>(&kind);
    if (willatt == nullptr) {
        return;
    }
    auto check = [](double value, const char* name) {
        if (value <= 0.0) {
            throw Error::invalid_parameter(
                std::string("expected positive ") + name + " for Willatt2018 radial scaling function, got " +
                text::format_plain(value)
            );
        }
    };
    check(willatt->scale, "scale");
    check(willatt->rate, "rate");
    check(willatt->exponent, "exponent");
}

double RadialScaling::compute(double r) const noexcept {
    const auto* willatt = std::get_if<Willatt2018>(&kind);
    if (willatt == nullptr) {
        return 1.0;
    }
    auto x = r / willatt->scale;
    // With scale 2, rate 1 and exponent 4, r = 2 gives x = 1 and a weight of 1 / (1 + 1) = 0.5.
    return willatt->rate / (willatt->rate + std::pow(x, willatt->exponent));
}

double RadialScaling::derivative(double r) const noexcept {
    const auto* willatt = std::get_if<Willatt2018>(&kind);
    if (willatt == nullptr) {
        return 0.0;
    }
    auto x = r / willatt->scale;
    auto x_p = std::pow(x, willatt->exponent);
    auto denominator = x_p + willatt->rate;
    // Quotient rule, where the extra division by `scale` comes from x = r / scale. The same
    // parameters at r = 2 give -4 / (2 * 4) = -0.5.
    return -willatt->exponent * willatt->rate * std::pow(x, willatt->exponent - 1.0) /
        (willatt->scale * (denominator * denominator));
}

} // namespace spheraxis::soap
