// Test helpers using only the C API of ombrix
#ifndef OMBRIX_TESTS_HELPERS_HPP
#define OMBRIX_TESTS_HELPERS_HPP

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <ombrix.h>

namespace ombrix_tests {

/// Tracks the arrays of one test: every array must be destroyed exactly once
struct ArrayCounter {
    std::set<const void*> live;
    int created = 0;
    int destroyed = 0;
    /// destroy called on an array that is not alive (twice, or never made)
    int bad_destroys = 0;
    /// number of successful `copy` calls before `copy` starts failing; -1
    /// never fails
    int copies_before_failure = -1;
    /// make the `shape` callback throw a C++ exception
    bool throw_in_shape = false;
};

/// A minimal array of doubles implementing the callbacks
struct TestArray {
    std::vector<uintptr_t> shape;
    std::vector<double> values;
    ArrayCounter* counter;
};

omx_data_origin_t test_origin();
omx_array_t make_test_array(std::vector<uintptr_t> shape, ArrayCounter& counter);
/// the values of a block's array (which must be a TestArray)
std::vector<double>& test_values(omx_block_t* block);

/// Labels created through the C API and released at the end of the scope
class OwnedLabels {
public:
    OwnedLabels(const std::vector<std::string>& names, const std::vector<int32_t>& values);
    explicit OwnedLabels(omx_labels_t raw): raw_(raw) {}
    OwnedLabels(const OwnedLabels&) = delete;
    OwnedLabels& operator=(const OwnedLabels&) = delete;
    ~OwnedLabels() { omx_labels_free(&raw_); }

    const omx_labels_t& raw() const { return raw_; }
    omx_labels_t* ptr() { return &raw_; }

private:
    omx_labels_t raw_{nullptr, nullptr, nullptr, 0, 0};
};

/// Names and rows of labels, for comparisons
struct PlainLabels {
    std::vector<std::string> names;
    std::vector<int32_t> values;
    bool operator==(const PlainLabels&) const = default;
};
PlainLabels plain(const omx_labels_t& labels);
/// the labels of one axis of a block, released after reading
PlainLabels block_labels(const omx_block_t* block, uintptr_t axis);

/// A block of a TestArray with samples ["system", "atom"] of `samples`
/// entries (0, i), one component "xyz" of 3 entries when `with_component`,
/// and properties ["n"] 0..properties-1
omx_block_t* simple_block(ArrayCounter& counter, int32_t samples, int32_t properties, bool with_component = false);

/// A gradient block for `simple_block(counter, parent_samples, properties,
/// with_component)`: samples ["sample", "atom"] with the given parent
/// samples, components ["direction"] (3) then the parent's ones
omx_block_t* simple_gradient(ArrayCounter& counter, const std::vector<int32_t>& parent_samples, int32_t properties,
                             bool with_component = false);

} // namespace ombrix_tests

#endif
