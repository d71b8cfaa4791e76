#ifndef SPHERAXIS_CALCULATOR_REGISTRY_HPP
#define SPHERAXIS_CALCULATOR_REGISTRY_HPP

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "calculator/calculator_base.hpp"

namespace spheraxis {

/// A creator reads the whole parameter text as one JSON value of the
/// calculator's parameter record, then builds the calculator
using CalculatorCreator = std::unique_ptr<CalculatorBase> (*)(std::string_view parameters);

/// The process-wide table from registry name to creator, built once on first
/// use and read-only afterwards
const std::map<std::string, CalculatorCreator, std::less<>>& registered_calculators();

} // namespace spheraxis

#endif
