#ifndef SPHERAXIS_TESTS_MATH_SPECIAL_REFERENCE_TABLE_HPP
#define SPHERAXIS_TESTS_MATH_SPECIAL_REFERENCE_TABLE_HPP

// Reader of the high-precision reference tables in tests/data (the special
// functions of special_functions.txt, written by
// generate_special_functions.py, and the LODE radial integrals and kernels
// of lode_radial_integrals.txt, written by generate_lode_references.py), and
// the relative-error bookkeeping shared by the tests that use them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace spheraxis_tests {

/// One line of the table: a function name, its arguments, and one or more
/// reference values
struct ReferenceCase {
    std::string function;
    std::vector<double> arguments;
    std::vector<double> references;
    size_t line = 0;
};

/// Number of arguments of each function in the table (the remaining fields
/// are reference values)
inline size_t reference_argument_count(const std::string& function) {
    if (function == "hyp1f1") {
        return 3;
    }
    if (function == "hyp2f1") {
        return 4;
    }
    if (function == "dr1f1") {
        return 3;
    }
    if (function == "lode_radial" || function == "lode_center") {
        return 4;
    }
    if (function == "lode_kernel") {
        return 3;
    }
    if (function == "lode_k0") {
        return 2;
    }
    return 1;
}

/// Every line of the table in tests/data/`table`, read once
inline const std::vector<ReferenceCase>& reference_table(const std::string& table) {
    static std::map<std::string, std::vector<ReferenceCase>> tables;
    auto found = tables.find(table);
    if (found != tables.end()) {
        return found->second;
    }
    auto& cases = tables[table];
    const std::string path = std::string(SPHERAXIS_TEST_DATA_DIR) + "/" + table;
    std::ifstream file(path);
    if (!file) {
        ADD_FAILURE() << "could not open " << path;
        return cases;
    }
    std::string text;
    size_t line_number = 0;
    while (std::getline(file, text)) {
        line_number += 1;
        if (text.empty() || text[0] == '#') {
            continue;
        }
        std::istringstream fields(text);
        ReferenceCase entry;
        entry.line = line_number;
        fields >> entry.function;
        const size_t count = reference_argument_count(entry.function);
        std::string field;
        while (fields >> field) {
            // strtod reads values below the double range as 0 (or a
            // subnormal), which is what the functions return there
            const double value = std::strtod(field.c_str(), nullptr);
            if (entry.arguments.size() < count) {
                entry.arguments.push_back(value);
            } else {
                entry.references.push_back(value);
            }
        }
        cases.push_back(std::move(entry));
    }
    return cases;
}

/// All the cases of `function` in the table tests/data/`table`
inline std::vector<ReferenceCase> reference_cases(const std::string& function,
                                                  const std::string& table = "special_functions.txt") {
    const auto& all = reference_table(table);
    std::vector<ReferenceCase> result;
    std::copy_if(all.begin(), all.end(), std::back_inserter(result),
                 [&](const ReferenceCase& entry) { return entry.function == function; });
    return result;
}

/// Relative error of `value` against `reference`, measured against
/// max(|reference|, floor) so that values the double range cannot hold do
/// not count
inline double relative_error(double value, double reference, double floor = 0.0) {
    if (value == reference) {
        return 0.0;
    }
    return std::abs(value - reference) / std::max(std::abs(reference), floor);
}

/// The largest relative error over one range of one function, checked
/// against a named tolerance. The largest error is printed so that the
/// accuracy can be followed over time.
class ErrorTracker {
public:
    ErrorTracker(std::string name, double tolerance): name_(std::move(name)), tolerance_(tolerance) {}
    ErrorTracker(const ErrorTracker&) = delete;
    ErrorTracker& operator=(const ErrorTracker&) = delete;

    ~ErrorTracker() {
        std::printf("[ accuracy ] %-44s %4zu cases, largest relative error %.2e (tolerance %.0e)\n",
                    name_.c_str(), count_, largest_, tolerance_);
    }

    /// Check one value; `description` names the case in a failure
    void check(double value, double reference, const std::string& description, double floor = 0.0) {
        count_ += 1;
        const double error = relative_error(value, reference, floor);
        if (!(error <= tolerance_)) {
            ADD_FAILURE() << name_ << ": " << description << ": got " << value << ", expected " << reference
                          << " (relative error " << error << ", tolerance " << tolerance_ << ")";
        }
        if (std::isnan(error)) {
            largest_ = error;
        } else if (!std::isnan(largest_)) {
            largest_ = std::max(largest_, error);
        }
    }

    size_t count() const noexcept { return count_; }

private:
    std::string name_;
    double tolerance_;
    size_t count_ = 0;
    double largest_ = 0.0;
};

/// "f(a, b, c) [table line N]" for failure messages
inline std::string describe(const ReferenceCase& entry) {
    std::ostringstream output;
    output.precision(17);
    output << entry.function << "(";
    for (size_t i = 0; i < entry.arguments.size(); i++) {
        output << (i == 0 ? "" : ", ") << entry.arguments[i];
    }
    output << ") [table line " << entry.line << "]";
    return output.str();
}

} // namespace spheraxis_tests

#endif
