#include "types/vector3d.hpp"

#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

namespace spheraxis {

namespace {

// Shortest text that reads back to the same double: plain decimal for
// magnitudes in [1e-4, 1e16), with ".0" for whole numbers, and the
// mantissa-exponent form ("1e20", "2.5e-7") outside of that range.
void append_debug_number(std::string& out, double value) {
    if (std::isnan(value)) {
        out += "NaN";
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-inf" : "inf";
        return;
    }

    char buffer[64];
    auto magnitude = std::abs(value);
    if (magnitude == 0.0 || (magnitude >= 1e-4 && magnitude < 1e16)) {
        auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed);
        auto text = std::string_view(buffer, static_cast<size_t>(result.ptr - buffer));
        out += text;
        if (text.find('.') == std::string_view::npos) {
            out += ".0";
        }
        return;
    }

    // "d.ddde+XX" -> "d.ddde" + "XX" without the plus sign or leading zeros
    auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::scientific);
    auto text = std::string_view(buffer, static_cast<size_t>(result.ptr - buffer));
    auto e = text.find('e');
    out += text.substr(0, e + 1);
    auto exponent = text.substr(e + 1);
    if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
        if (exponent[0] == '-') {
            out += '-';
        }
        exponent.remove_prefix(1);
    }
    while (exponent.size() > 1 && exponent[0] == '0') {
        exponent.remove_prefix(1);
    }
    out += exponent;
}

} // namespace

std::string Vector3D::debug() const {
    std::string result = "Vector3D([";
    append_debug_number(result, data_[0]);
    result += ", ";
    append_debug_number(result, data_[1]);
    result += ", ";
    append_debug_number(result, data_[2]);
    result += "])";
    return result;
}

} // namespace spheraxis
