#ifndef SPHERAXIS_TEXT_NUMBERS_HPP
#define SPHERAXIS_TEXT_NUMBERS_HPP

#include <cstddef>
#include <string>
#include <vector>

namespace spheraxis::text {

/// Plain decimal with the shortest digits that read back to the same double,
/// never an exponent and no fraction for whole numbers: 1e-8 -> "0.00000001",
/// -1.0 -> "-1", 3.5 -> "3.5", NaN -> "NaN", infinities -> "inf" / "-inf".
std::string format_plain(double value);

/// Scientific form with the shortest digits: 1e-8 -> "1e-8", 1234.5 ->
/// "1.2345e3" (no plus sign, no leading zeros in the exponent).
std::string format_scientific(double value);

/// Scientific form with a fixed number of digits after the point:
/// (1e-8, 3) -> "1.000e-8", (2.675, 2) -> "2.67e0" (the double just below
/// 2.675, rounded to nearest).
std::string format_scientific(double value, int digits);

/// The JSON form of a double: shortest round-trip digits, always with a
/// fractional part or an exponent ("5.0", "0.001", "1e-8", "1.5e20"); plain
/// decimal for decimal exponents from -5 to 15, scientific otherwise.
/// NaN and infinities give "null".
std::string format_json(double value);

/// A list of sizes, as "[4, 8]"
std::string format_sizes(const std::vector<size_t>& sizes);

} // namespace spheraxis::text

#endif
