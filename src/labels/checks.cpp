/*
 * Compares label names, dimension counts and cutoffs with what a calculation requires, and raises
 * a fatal error on a mismatch; the name and count checks turn both sides into text only once they
 * differ.
 */
#include "labels/checks.hpp"

#include <cmath>

#include "errors/error.hpp"

namespace spheraxis {

std::string debug_names(const std::vector<std::string>& names) {
    std::string result = "[";
    for (size_t i = 0; i < names.size(); i++) {
        // The separator goes before each name but the first, so an empty list gives "[]".
        if (i != 0) {
            result += ", ";
        }
        result += debug_quote(names[i]);
    }
    result += "]";
    return result;
}

void check_names(const Labels& labels, std::initializer_list<std::string_view> expected) {
    bool equal = labels.size() == expected.size();
    if (equal) {
        // Equal sizes keep `labels.name(i)` within range for each expected name.
        size_t i = 0;
        for (auto name: expected) {
            if (name != labels.name(i)) {
                equal = false;
                break;
            }
            i += 1;
        }
    }
    if (!equal) {
        // Strings are built only on this failing path; the vector overload compares again and
        // reports both lists.
        check_names(labels, std::vector<std::string>(expected.begin(), expected.end()));
    }
}

void check_names(const Labels& labels, const std::vector<std::string>& expected) {
    auto names = labels.names();
    if (names != expected) {
        fatal_not_equal(debug_names(names), debug_names(expected));
    }
}

void check_dimensions(const Labels& labels, size_t expected) {
    // The actual count goes left, as `fatal_not_equal` receives the sides in this order.
    check_equal(labels.size(), expected);
}

void check_equal(size_t left, size_t right) {
    if (left != right) {
        fatal_not_equal(std::to_string(left), std::to_string(right));
    }
}

void check_cutoff(double cutoff) {
    // Infinity passes the first test, so `isfinite` is needed to reject it.
    if (!(cutoff > 0.0 && std::isfinite(cutoff))) {
        fatal("assertion failed: self.cutoff > 0.0 && self.cutoff.is_finite()");
    }
}

} // namespace spheraxis
