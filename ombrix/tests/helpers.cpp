/*
 * Builds the arrays, labels and blocks shared by the tests, and records what happens to each
 * array. new_test_array allocates a TestArray and enters it in the live set of its counter; wrap
 * then turns it into an omx_array_t whose callbacks reach their state only through the array
 * pointer. The destroy callback takes the array off the set and deletes it, so a counter must
 * outlive the arrays made with it. simple_block and simple_gradient combine these pieces so that,
 * given matching sizes, the gradient fits the block.
 */
#include "helpers.hpp"

#include <stdexcept>

namespace ombrix_tests {

namespace {

// Multiplies the axes, so {2, 3, 4} gives 24. An empty shape gives 1, and an axis of 0 gives 0.
size_t element_count(const std::vector<uintptr_t>& shape) {
    size_t result = 1;
    for (auto n: shape) {
        result *= n;
    }
    return result;
}

// Some callbacks receive a const pointer. Casting it away is valid because new_test_array creates
// the objects as non-const.
TestArray* as_test(const void* array) {
    return static_cast<TestArray*>(const_cast<void*>(array));
}

omx_array_t wrap(TestArray* array);

TestArray* new_test_array(std::vector<uintptr_t> shape, ArrayCounter& counter) {
    auto* array = new TestArray{shape, std::vector<double>(element_count(shape), 0.0), &counter};
    counter.live.insert(array);
    counter.created += 1;
    return array;
}

omx_array_t wrap(TestArray* array) {
    omx_array_t result;
    // Any callback that is not assigned below is then NULL and not an indeterminate value.
    std::memset(&result, 0, sizeof(result));
    result.ptr = array;
    result.origin = [](const void*, omx_data_origin_t* origin) -> omx_status_t {
        *origin = test_origin();
        return 0;
    };
    // The pointer leads into the vector of the array, so it is valid only until the array is
    // destroyed.
    result.data = [](void* array, double** data) -> omx_status_t {
        *data = as_test(array)->values.data();
        return 0;
    };
    result.shape = [](const void* array, const uintptr_t** shape, uintptr_t* count) -> omx_status_t {
        auto* test = as_test(array);
        if (test->counter->throw_in_shape) {
            throw std::runtime_error("shape exploded");
        }
        *shape = test->shape.data();
        *count = test->shape.size();
        return 0;
    };
    // Reshaping and swapping axes are not supported: both report failure with a nonzero status.
    result.reshape = [](void*, const uintptr_t*, uintptr_t) -> omx_status_t { return 1; };
    result.swap_axes = [](void*, uintptr_t, uintptr_t) -> omx_status_t { return 1; };
    // The new array shares the counter of its source, so arrays created by the library are tracked
    // as well.
    result.create = [](const void* array, const uintptr_t* shape, uintptr_t count, omx_array_t* created) -> omx_status_t {
        *created = wrap(new_test_array(std::vector<uintptr_t>(shape, shape + count), *as_test(array)->counter));
        return 0;
    };
    result.copy = [](const void* array, omx_array_t* copy) -> omx_status_t {
        auto* test = as_test(array);
        auto& counter = *test->counter;
        // With a starting value of 2, two copies succeed and bring it down to 0, and later ones
        // return 42. A value of -1 passes both tests and is never decremented.
        if (counter.copies_before_failure == 0) {
            return 42;
        }
        if (counter.copies_before_failure > 0) {
            counter.copies_before_failure -= 1;
        }
        auto* copied = new_test_array(test->shape, counter);
        copied->values = test->values;
        *copy = wrap(copied);
        return 0;
    };
    result.destroy = [](void* array) {
        auto* test = as_test(array);
        auto& counter = *test->counter;
        if (counter.live.erase(test) == 0) {
            counter.bad_destroys += 1;
            return;
        }
        counter.destroyed += 1;
        delete test;
    };
    // Unlike copy, this callback may be NULL when a block is created.
    result.move_samples_from = nullptr;
    return result;
}

} // namespace

omx_data_origin_t test_origin() {
    // The static runs the registration once, on first use, so all test arrays report the same
    // origin.
    static omx_data_origin_t origin = []() {
        omx_data_origin_t result = 0;
        EXPECT_EQ(omx_register_data_origin("ombrix_tests::TestArray", &result), 0) << omx_last_error();
        return result;
    }();
    return origin;
}

omx_array_t make_test_array(std::vector<uintptr_t> shape, ArrayCounter& counter) {
    return wrap(new_test_array(std::move(shape), counter));
}

std::vector<double>& test_values(omx_block_t* block) {
    omx_array_t array;
    EXPECT_EQ(omx_block_data(block, &array), 0) << omx_last_error();
    // The reference leads into the array the block still owns, so it must not be used after the
    // block is freed.
    return static_cast<TestArray*>(array.ptr)->values;
}

// raw_ first borrows the local pointers and the arguments; omx_labels_create replaces them with
// its own copies, so temporaries can be passed.
OwnedLabels::OwnedLabels(const std::vector<std::string>& names, const std::vector<int32_t>& values) {
    std::vector<const char*> pointers;
    for (const auto& name: names) {
        pointers.push_back(name.c_str());
    }
    raw_.names = pointers.data();
    raw_.values = values.data();
    raw_.size = names.size();
    // Avoids dividing by zero without names. Otherwise four values under two names, for example,
    // make 2 entries.
    raw_.count = names.empty() ? 0 : values.size() / names.size();
    EXPECT_EQ(omx_labels_create(&raw_), 0) << omx_last_error();
}

PlainLabels plain(const omx_labels_t& labels) {
    PlainLabels result;
    for (uintptr_t i = 0; i < labels.size; i++) {
        result.names.emplace_back(labels.names[i]);
    }
    result.values.assign(labels.values, labels.values + labels.size * labels.count);
    return result;
}

PlainLabels block_labels(const omx_block_t* block, uintptr_t axis) {
    omx_labels_t labels{nullptr, nullptr, nullptr, 0, 0};
    EXPECT_EQ(omx_block_labels(block, axis, &labels), 0) << omx_last_error();
    auto result = plain(labels);
    omx_labels_free(&labels);
    return result;
}

namespace {

std::vector<int32_t> range(int32_t count) {
    std::vector<int32_t> result;
    for (int32_t i = 0; i < count; i++) {
        result.push_back(i);
    }
    return result;
}

} // namespace

omx_block_t* simple_block(ArrayCounter& counter, int32_t samples, int32_t properties, bool with_component) {
    std::vector<int32_t> sample_values;
    for (int32_t i = 0; i < samples; i++) {
        sample_values.push_back(0);
        sample_values.push_back(i);
    }
    OwnedLabels sample_labels({"system", "atom"}, sample_values);
    OwnedLabels xyz({"xyz"}, {0, 1, 2});
    OwnedLabels property_labels({"n"}, range(properties));

    std::vector<uintptr_t> shape = {static_cast<uintptr_t>(samples)};
    if (with_component) {
        shape.push_back(3);
    }
    shape.push_back(static_cast<uintptr_t>(properties));
    // The xyz record is passed in both cases, but with a count of 0 it is not used.
    auto* block = omx_block(make_test_array(shape, counter), sample_labels.raw(), &xyz.raw(),
                            with_component ? 1 : 0, property_labels.raw());
    EXPECT_NE(block, nullptr) << omx_last_error();
    return block;
}

omx_block_t* simple_gradient(ArrayCounter& counter, const std::vector<int32_t>& parent_samples, int32_t properties,
                             bool with_component) {
    // The second column is a running index, which keeps entries unique when a parent sample
    // repeats: {0, 0} gives (0, 0) and (0, 1).
    std::vector<int32_t> sample_values;
    for (size_t i = 0; i < parent_samples.size(); i++) {
        sample_values.push_back(parent_samples[i]);
        sample_values.push_back(static_cast<int32_t>(i));
    }
    OwnedLabels sample_labels({"sample", "atom"}, sample_values);
    OwnedLabels direction({"direction"}, {0, 1, 2});
    OwnedLabels xyz({"xyz"}, {0, 1, 2});
    OwnedLabels property_labels({"n"}, range(properties));

    // "direction" has to come first, because the last components of a gradient must equal those of
    // its parent. The shape grows in the same order.
    std::vector<omx_labels_t> components = {direction.raw()};
    std::vector<uintptr_t> shape = {parent_samples.size(), 3};
    if (with_component) {
        components.push_back(xyz.raw());
        shape.push_back(3);
    }
    shape.push_back(static_cast<uintptr_t>(properties));
    auto* block = omx_block(make_test_array(shape, counter), sample_labels.raw(), components.data(),
                            components.size(), property_labels.raw());
    EXPECT_NE(block, nullptr) << omx_last_error();
    return block;
}

} // namespace ombrix_tests
