#include "text/numbers.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace spheraxis::text {

namespace {

/// The shortest decimal digits that read back to a finite double: the value
/// is (-1)^negative × d1.d2...dn × 10^exponent
struct Decimal {
    bool negative = false;
    std::string digits;
    int exponent = 0;
};

/// Split the scientific text of `to_chars` ("-1.2345e+03", "1e-08") into its
/// sign, digits and exponent
Decimal split_scientific(std::string_view text) {
    Decimal decimal;
    size_t i = 0;
    if (text[i] == '-') {
        decimal.negative = true;
        i++;
    }
    for (; i < text.size() && text[i] != 'e'; i++) {
        if (text[i] != '.') {
            decimal.digits += text[i];
        }
    }
    // skip 'e' and the sign, which `to_chars` always writes
    bool negative_exponent = text[i + 1] == '-';
    int exponent = 0;
    for (i += 2; i < text.size(); i++) {
        exponent = exponent * 10 + (text[i] - '0');
    }
    decimal.exponent = negative_exponent ? -exponent : exponent;
    return decimal;
}

Decimal shortest(double value) {
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::scientific);
    return split_scientific(std::string_view(buffer, static_cast<size_t>(result.ptr - buffer)));
}

/// The digits written out without exponent, with a fraction only when
/// needed: 0.00000001, 1234.5, 100000000000000000000
std::string plain_digits(const Decimal& decimal) {
    std::string result = decimal.negative ? "-" : "";
    // number of digits before the decimal point
    auto integer_digits = static_cast<long>(decimal.exponent) + 1;
    auto count = static_cast<long>(decimal.digits.size());
    if (integer_digits <= 0) {
        result += "0.";
        result.append(static_cast<size_t>(-integer_digits), '0');
        result += decimal.digits;
    } else if (integer_digits < count) {
        result.append(decimal.digits, 0, static_cast<size_t>(integer_digits));
        result += '.';
        result.append(decimal.digits, static_cast<size_t>(integer_digits));
    } else {
        result += decimal.digits;
        result.append(static_cast<size_t>(integer_digits - count), '0');
    }
    return result;
}

/// d1.d2...dn e exponent, without ".0" for a single digit: 1e-8, 1.2345e3
std::string scientific_digits(const Decimal& decimal) {
    std::string result = decimal.negative ? "-" : "";
    result += decimal.digits[0];
    if (decimal.digits.size() > 1) {
        result += '.';
        result.append(decimal.digits, 1);
    }
    result += 'e';
    result += std::to_string(decimal.exponent);
    return result;
}

/// NaN and infinities in messages
std::string non_finite(double value) {
    if (std::isnan(value)) {
        return "NaN";
    }
    return value < 0 ? "-inf" : "inf";
}

} // namespace

std::string format_plain(double value) {
    if (!std::isfinite(value)) {
        return non_finite(value);
    }
    return plain_digits(shortest(value));
}

std::string format_scientific(double value) {
    if (!std::isfinite(value)) {
        return non_finite(value);
    }
    return scientific_digits(shortest(value));
}

std::string format_scientific(double value, int digits) {
    if (!std::isfinite(value)) {
        return non_finite(value);
    }
    if (digits < 0) {
        digits = 0;
    }
    // the largest mantissa is 1 + '.' + digits, and digits beyond 767 can
    // not change the correctly rounded text
    if (digits > 767) {
        digits = 767;
    }
    char buffer[800];
    auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::scientific, digits);
    auto text = std::string_view(buffer, static_cast<size_t>(result.ptr - buffer));

    auto e = text.find('e');
    std::string output(text.substr(0, e));
    output += 'e';
    output += std::to_string(std::atoi(std::string(text.substr(e + 1)).c_str()));
    return output;
}

std::string format_json(double value) {
    if (!std::isfinite(value)) {
        return "null";
    }
    auto decimal = shortest(value);
    // the value is 0.d1...dn × 10^position
    auto position = decimal.exponent + 1;
    if (position > 0 && position <= 16) {
        auto result = plain_digits(decimal);
        if (position >= static_cast<int>(decimal.digits.size())) {
            result += ".0";
        }
        return result;
    }
    if (position > -5 && position <= 0) {
        return plain_digits(decimal);
    }
    return scientific_digits(decimal);
}

std::string format_sizes(const std::vector<size_t>& sizes) {
    std::string result = "[";
    for (size_t i = 0; i < sizes.size(); i++) {
        if (i != 0) {
            result += ", ";
        }
        result += std::to_string(sizes[i]);
    }
    result += ']';
    return result;
}

} // namespace spheraxis::text
