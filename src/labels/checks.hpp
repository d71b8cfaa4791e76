#ifndef SPHERAXIS_LABELS_CHECKS_HPP
#define SPHERAXIS_LABELS_CHECKS_HPP

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "systems/system.hpp"
#include "tensor/labels.hpp"

namespace spheraxis {

/// The diagnostic text of a list of names: ["system", "atom"]
std::string debug_names(const std::vector<std::string>& names);

/// Fatal equality error unless `labels` carries exactly the names `expected`,
/// in this order; the message shows the actual names left, the expected ones
/// right.
void check_names(const Labels& labels, std::initializer_list<std::string_view> expected);
void check_names(const Labels& labels, const std::vector<std::string>& expected);

/// Fatal equality error unless `labels` has `expected` dimensions
void check_dimensions(const Labels& labels, size_t expected);

/// Fatal equality error unless `left == right` (both counts)
void check_equal(size_t left, size_t right);

/// Fatal "assertion failed: self.cutoff > 0.0 && self.cutoff.is_finite()"
/// unless the neighbour cutoff is positive and finite (NaN fails)
void check_cutoff(double cutoff);

/// A label value read as an index: negative values become an index that no
/// bound check accepts
inline size_t as_index(int32_t value) noexcept {
    return value < 0 ? SIZE_MAX : static_cast<size_t>(value);
}

/// Insert `value` into the sorted, duplicate-free `set` unless present
template <typename T>
void insert_sorted(std::vector<T>& set, const T& value) {
    auto it = std::lower_bound(set.begin(), set.end(), value);
    if (it == set.end() || *it != value) {
        set.insert(it, value);
    }
}

/// Is `value` in the sorted `set`?
template <typename T>
bool contains_sorted(const std::vector<T>& set, const T& value) {
    return std::binary_search(set.begin(), set.end(), value);
}

} // namespace spheraxis

#endif
