#ifndef SPHERAXIS_TESTS_SUPPORT_PLAIN_TENSOR_HPP
#define SPHERAXIS_TESTS_SUPPORT_PLAIN_TENSOR_HPP

// A calculator's output copied into plain vectors, and its comparison within
// a tolerance. Plain C++ (GoogleTest only): `support/internal.hpp` fills it
// from a `TensorMap`, `support/c_api.hpp` from an `omx_tensormap_t`, so that
// the comparator and the finite-difference checks serve both kinds of tests.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "support/tolerance.hpp"

namespace spheraxis::testing {

/// Labels: `names.size()` columns, `values` row-major [count, names.size()]
struct PlainLabels {
    std::vector<std::string> names;
    std::vector<int32_t> values;

    size_t size() const { return names.size(); }
    size_t count() const { return names.empty() ? 0 : values.size() / names.size(); }
    std::span<const int32_t> row(size_t i) const { return {values.data() + i * size(), size()}; }
    /// Every entry as its own vector
    std::vector<std::vector<int32_t>> entries() const {
        auto result = std::vector<std::vector<int32_t>>();
        for (size_t i = 0; i < count(); i++) {
            result.emplace_back(row(i).begin(), row(i).end());
        }
        return result;
    }
    /// Index of the column `name`, if there is one
    std::optional<size_t> column(const std::string& name) const {
        for (size_t i = 0; i < names.size(); i++) {
            if (names[i] == name) {
                return i;
            }
        }
        return std::nullopt;
    }
    /// Index of the entry equal to `entry` (linear search), if there is one
    std::optional<size_t> position(std::span<const int32_t> entry) const {
        if (entry.size() != size()) {
            return std::nullopt;
        }
        for (size_t i = 0; i < count(); i++) {
            if (std::equal(entry.begin(), entry.end(), row(i).begin())) {
                return i;
            }
        }
        return std::nullopt;
    }
};

/// The data of a block or of one of its gradients: `values` row-major
/// [samples, components..., properties]
struct PlainValues {
    PlainLabels samples;
    std::vector<PlainLabels> components;
    PlainLabels properties;
    std::vector<double> values;

    /// Number of values of one sample: product of the components' and the
    /// properties' counts
    size_t row_size() const {
        size_t size = properties.count();
        for (const auto& component: components) {
            size *= component.count();
        }
        return size;
    }
};

/// A block with its gradients by parameter ("positions", "cell", "strain")
struct PlainBlock: PlainValues {
    std::map<std::string, PlainValues> gradients;
};

/// A whole tensor: `blocks[i]` belongs to the entry i of `keys`
struct PlainTensor {
    PlainLabels keys;
    std::vector<PlainBlock> blocks;

    /// The block of `key`, or null
    const PlainBlock* block(std::span<const int32_t> key) const {
        auto position = keys.position(key);
        return position ? &blocks[*position] : nullptr;
    }
};

namespace detail {

inline std::string entry_text(std::span<const int32_t> entry) {
    std::ostringstream text;
    text << "(";
    for (size_t i = 0; i < entry.size(); i++) {
        text << (i == 0 ? "" : ", ") << entry[i];
    }
    text << ")";
    return text.str();
}

inline ::testing::AssertionResult same_labels(const PlainLabels& actual, const PlainLabels& expected,
                                              const std::string& what) {
    if (actual.names != expected.names || actual.values != expected.values) {
        auto result = ::testing::AssertionFailure() << what << " differ:";
        for (const auto* labels: {&actual, &expected}) {
            result << (labels == &actual ? " actual [" : "; expected [");
            for (const auto& name: labels->names) {
                result << name << " ";
            }
            result << "] " << labels->count() << " entries";
            for (size_t i = 0; i < labels->count() && i < 8; i++) {
                result << " " << entry_text(labels->row(i));
            }
        }
        return result;
    }
    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult values_close(const PlainValues& actual, const PlainValues& expected,
                                               Tolerance tolerance, const std::string& what) {
    if (auto same = same_labels(actual.samples, expected.samples, what + ": samples"); !same) {
        return same;
    }
    if (actual.components.size() != expected.components.size()) {
        return ::testing::AssertionFailure() << what << ": " << actual.components.size() << " components, expected "
                                             << expected.components.size();
    }
    for (size_t c = 0; c < actual.components.size(); c++) {
        auto same = same_labels(actual.components[c], expected.components[c], what + ": component " + std::to_string(c));
        if (!same) {
            return same;
        }
    }
    if (auto same = same_labels(actual.properties, expected.properties, what + ": properties"); !same) {
        return same;
    }
    if (actual.values.size() != expected.values.size()) {
        return ::testing::AssertionFailure() << what << ": " << actual.values.size() << " values, expected "
                                             << expected.values.size();
    }
    auto row_size = expected.row_size();
    for (size_t i = 0; i < expected.values.size(); i++) {
        if (!is_close(actual.values[i], expected.values[i], tolerance)) {
            return ::testing::AssertionFailure()
                << what << ": sample " << entry_text(expected.samples.row(i / row_size)) << ", entry " << i % row_size
                << " of the sample: " << actual.values[i] << ", expected " << expected.values[i] << " (difference "
                << actual.values[i] - expected.values[i] << ", atol " << tolerance.atol << ", rtol " << tolerance.rtol
                << ")";
        }
    }
    return ::testing::AssertionSuccess();
}

} // namespace detail

/// Element-wise |actual - expected| <= atol + rtol |expected| over arrays of
/// the same length; the failure names the first index that differs
inline ::testing::AssertionResult arrays_close(std::span<const double> actual, std::span<const double> expected,
                                               Tolerance tolerance) {
    if (actual.size() != expected.size()) {
        return ::testing::AssertionFailure() << actual.size() << " values, expected " << expected.size();
    }
    for (size_t i = 0; i < expected.size(); i++) {
        if (!is_close(actual[i], expected[i], tolerance)) {
            return ::testing::AssertionFailure() << "index " << i << ": " << actual[i] << ", expected " << expected[i];
        }
    }
    return ::testing::AssertionSuccess();
}

/// The two tensors have the same keys, and block by block the same samples,
/// components, properties and gradient parameters (all in the same order),
/// with values and gradient values within `tolerance` of `expected`'s.
/// Use as `EXPECT_TRUE(tensors_close(actual, expected, ROUNDING))`; the
/// failure names the first block, sample and entry that differ.
inline ::testing::AssertionResult tensors_close(const PlainTensor& actual, const PlainTensor& expected,
                                                Tolerance tolerance) {
    if (auto same = detail::same_labels(actual.keys, expected.keys, "keys"); !same) {
        return same;
    }
    for (size_t b = 0; b < expected.blocks.size(); b++) {
        auto what = "block " + detail::entry_text(expected.keys.row(b));
        const auto& actual_block = actual.blocks[b];
        const auto& expected_block = expected.blocks[b];
        if (auto close = detail::values_close(actual_block, expected_block, tolerance, what); !close) {
            return close;
        }
        if (actual_block.gradients.size() != expected_block.gradients.size()) {
            return ::testing::AssertionFailure() << what << ": " << actual_block.gradients.size()
                                                 << " gradients, expected " << expected_block.gradients.size();
        }
        for (const auto& [parameter, gradient]: expected_block.gradients) {
            auto found = actual_block.gradients.find(parameter);
            if (found == actual_block.gradients.end()) {
                return ::testing::AssertionFailure() << what << ": missing the \"" << parameter << "\" gradient";
            }
            auto close = detail::values_close(found->second, gradient, tolerance, what + ", \"" + parameter + "\" gradient");
            if (!close) {
                return close;
            }
        }
    }
    return ::testing::AssertionSuccess();
}

} // namespace spheraxis::testing

#endif
