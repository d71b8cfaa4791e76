// Blocks and their gradients
#include <algorithm>
#include <cstddef>

#include "internal.hpp"

// Builds, validates, copies and releases blocks, and lets callers read their labels, array and
// gradients. Each entry point runs its checks inside guard, so a failed check becomes a status, or
// a NULL result from omx_block. Ownership follows the owner field: only a block marked Caller can
// be freed, extended or attached, and attaching it changes the mark to Parent. A block holds its
// gradients through owning pointers, so deleting one tears down the whole tree, gradients before
// the block's own array. A block that never received an array has no destroy callback, and that
// step is skipped.
omx_block_t::~omx_block_t() {
    gradients.clear();
    if (data.destroy != nullptr) {
        try {
            data.destroy(data.ptr);
        } catch (...) {
            // a destructor can not report anything; the array is gone anyway
        }
    }
}

// Linear search in insertion order; nullptr means the name is absent. check_gradient relies on
// that to refuse duplicates, so at most one entry can match. The returned pointer is borrowed from
// the entry.
omx_block_t* omx_block_t::gradient(std::string_view parameter) const noexcept {
    for (const auto& gradient: gradients) {
        if (gradient->parameter == parameter) {
            return gradient->block.get();
        }
    }
    return nullptr;
}

namespace ombrix {

namespace {

// Used only for error texts: dimensions 4, 3 and 2 give "[4, 3, 2]", and an empty shape gives
// "[]".
std::string shape_text(const std::vector<uintptr_t>& shape) {
    std::string result = "[";
    for (size_t i = 0; i < shape.size(); i++) {
        if (i != 0) {
            result += ", ";
        }
        result += std::to_string(shape[i]);
    }
    result += "]";
    return result;
}

/// Every callback that ombrix or the owners of arrays rely on
void check_callbacks(const omx_array_t& array, const char* argument) {
    // Builds the message from the argument and callback names, so a missing copy callback on data
    // is reported as "data.copy".
    auto check = [&](bool present, const char* callback) {
        if (!present) {
            invalid(std::string("got invalid NULL pointer for ") + argument + "." + callback);
        }
    };
    check(array.origin != nullptr, "origin");
    check(array.data != nullptr, "data");
    check(array.shape != nullptr, "shape");
    check(array.reshape != nullptr, "reshape");
    check(array.swap_axes != nullptr, "swap_axes");
    check(array.create != nullptr, "create");
    check(array.copy != nullptr, "copy");
    check(array.destroy != nullptr, "destroy");
}

/// Destroys an array unless it was handed over to a block
class ArrayGuard {
public:
    // Copies only the callback table and the pointer, not the elements, so the guard and the
    // caller's table refer to the same array. Copying the guard is disabled because two guards
    // would destroy that array twice.
    explicit ArrayGuard(const omx_array_t& array) noexcept: array_(array) {}
    ArrayGuard(const ArrayGuard&) = delete;
    ArrayGuard& operator=(const ArrayGuard&) = delete;
    ~ArrayGuard() {
        if (!released_ && array_.destroy != nullptr) {
            try {
                array_.destroy(array_.ptr);
            } catch (...) {
                // nothing else can be done with a failing destroy
            }
        }
    }
    // Call this only once another owner has stored the array; from then on the guard's destructor
    // does nothing.
    void release() noexcept { released_ = true; }

private:
    omx_array_t array_;
    bool released_ = false;
};

// Reads names[0] without a check, which relies on omx_block refusing any component that does not
// have exactly one name.
std::vector<std::string> all_names(const std::vector<LabelsPtr>& labels) {
    std::vector<std::string> names;
    names.reserve(labels.size());
    for (const auto& label: labels) {
        names.push_back(label->names[0]);
    }
    return names;
}

/// Check a new gradient against its parent block
void check_gradient(const omx_block_t& parent, const std::string& parameter, const omx_block_t& gradient) {
    if (parameter.empty()) {
        invalid("invalid gradient: the parameter name can not be empty");
    }
    if (parent.gradient(parameter) != nullptr) {
        invalid("gradient with respect to '" + parameter + "' already exists in this block");
    }

    const auto& samples = *gradient.samples;
    // The size test must come first, since labels without names have no names[0] to read.
    if (samples.size == 0 || samples.names[0] != "sample") {
        invalid("invalid gradient with respect to '" + parameter + "': the sample names must start with 'sample', got " +
                join_names(samples.names));
    }

    if (!same_labels(*gradient.properties, *parent.properties)) {
        invalid("invalid gradient with respect to '" + parameter +
                "': its properties must be the same as the properties of the block");
    }

    const auto& own = parent.components;
    const auto& extended = gradient.components;
    if (extended.size() < own.size()) {
        invalid("invalid gradient with respect to '" + parameter + "': expected at least " +
                std::to_string(own.size()) + " components, got " + std::to_string(extended.size()));
    }
    // Components are aligned from the end, because a gradient adds its own in front. With 1 parent
    // component and 3 gradient components the offset is 2, so extended[2] is compared with own[0]
    // while extended[0] and extended[1] are free.
    const size_t offset = extended.size() - own.size();
    for (size_t i = 0; i < own.size(); i++) {
        if (!same_labels(*extended[offset + i], *own[i])) {
            auto trailing = all_names(extended);
            // Drops the gradient's own leading components so that the message shows just the part
            // that was compared.
            trailing.erase(trailing.begin(), trailing.begin() + static_cast<std::ptrdiff_t>(offset));
            invalid("invalid gradient with respect to '" + parameter + "': its last components " +
                    join_names(trailing) + " must be the same as the components of the block " +
                    join_names(all_names(own)));
        }
    }

    const auto parent_samples = parent.samples->count;
    for (size_t entry = 0; entry < samples.count; entry++) {
        auto sample = samples.row(entry)[0];
        // Negative values are refused before the cast to the unsigned size_t. For a parent with 3
        // samples, 0 to 2 pass and 3 fails; for a parent with no samples, only a gradient without
        // entries passes.
        if (sample < 0 || static_cast<size_t>(sample) >= parent_samples) {
            invalid("invalid gradient with respect to '" + parameter + "': entry " + std::to_string(entry) +
                    " refers to sample " + std::to_string(sample) + ", but the block has " +
                    std::to_string(parent_samples) + " samples");
        }
    }
}

} // namespace

std::vector<uintptr_t> array_shape(const omx_array_t& array) {
    const uintptr_t* shape = nullptr;
    uintptr_t count = 0;
    check_callback(array.shape(array.ptr, &shape, &count), "shape");
    // A NULL shape is accepted with a count of 0, where it yields an empty vector.
    if (shape == nullptr && count != 0) {
        internal_failure("array callback 'shape' returned a NULL shape");
    }
    // The result is a copy because the callback's pointer is only valid until the array changes.
    return std::vector<uintptr_t>(shape, shape + count);
}

std::unique_ptr<omx_block_t> copy_block(const omx_block_t& block, BlockOwner owner) {
    auto copy = std::make_unique<omx_block_t>();
    copy->samples = block.samples;
    copy->components = block.components;
    copy->properties = block.properties;
    // The name and gradient counts are known here, so reserving once avoids reallocation in the
    // loop below.
    copy->gradient_names.reserve(block.gradients.size());
    copy->gradients.reserve(block.gradients.size());

    // Zero-initialised so that a callback the copy function leaves unset reads as NULL in the
    // checks below.
    omx_array_t array{};
    check_callback(block.data.copy(block.data.ptr, &array), "copy");
    // from here on the copy's destructor releases the new array
    copy->data = array;
    if (array.destroy == nullptr) {
        internal_failure("array callback 'copy' returned an array without 'destroy' callback");
    }
    // This must precede the shape comparison, which calls the new array's shape callback.
    if (array.origin == nullptr || array.data == nullptr || array.shape == nullptr || array.reshape == nullptr ||
        array.swap_axes == nullptr || array.create == nullptr || array.copy == nullptr) {
        internal_failure("array callback 'copy' returned an array with a NULL callback");
    }
    if (array_shape(array) != array_shape(block.data)) {
        internal_failure("array callback 'copy' returned an array with a different shape");
    }

    for (const auto& gradient: block.gradients) {
        auto entry = std::make_unique<Gradient>();
        entry->parameter = gradient->parameter;
        // Recursion copies gradients of gradients too. If a nested copy fails, unwinding destroys
        // the arrays copied so far through the block destructor.
        entry->block = copy_block(*gradient->block, BlockOwner::Parent);
        copy->gradients.push_back(std::move(entry));
        // The name pointer is taken from the string inside the heap-allocated Gradient, so it
        // stays valid when the vectors move their elements.
        copy->gradient_names.push_back(copy->gradients.back()->parameter.c_str());
    }
    copy->owner = owner;
    return copy;
}

} // namespace ombrix

using namespace ombrix;

omx_block_t* omx_block(omx_array_t data, omx_labels_t samples, const omx_labels_t* components,
                       uintptr_t components_count, omx_labels_t properties) {
    // Built before guard runs, so any failure below, even in the first check, still destroys the
    // array.
    ArrayGuard array_guard(data);
    omx_block_t* result = nullptr;
    // The status is dropped because the function returns a pointer; result stays NULL unless the
    // last step is reached.
    guard([&]() {
        check_callbacks(data, "data");
        if (components_count != 0) {
            check_pointer(components, "components");
        }

        auto block = std::make_unique<omx_block_t>();
        block->samples = labels_from_record(samples, "samples");
        block->components.reserve(components_count);
        for (size_t i = 0; i < components_count; i++) {
            auto argument = "components[" + std::to_string(i) + "]";
            const auto& component = labels_from_record(components[i], argument.c_str());
            if (component->size != 1) {
                invalid("invalid block: component labels must have exactly one name, " + argument + " has " +
                        std::to_string(component->size));
            }
            block->components.push_back(component);
        }
        block->properties = labels_from_record(properties, "properties");

        // The shape is derived from the labels: 4 samples, one component with 3 entries and 2
        // properties require [4, 3, 2].
        std::vector<uintptr_t> expected;
        expected.reserve(components_count + 2);
        expected.push_back(block->samples->count);
        for (const auto& component: block->components) {
            expected.push_back(component->count);
        }
        expected.push_back(block->properties->count);
        auto shape = array_shape(data);
        if (shape != expected) {
            invalid("invalid block: the values array has shape " + shape_text(shape) +
                    ", but the labels require " + shape_text(expected));
        }

        // Nothing between storing the array and releasing the guard can throw, so exactly one of
        // the two owns it. All checks come before this point; until then the block has no array to
        // destroy.
        block->data = data;
        array_guard.release();
        result = block.release();
    });
    return result;
}

omx_status_t omx_block_free(omx_block_t* block) {
    return guard([&]() {
        if (block == nullptr) {
            return;
        }
        // Deleting an owned block here would leave its tensor map or parent with a dangling
        // pointer and lead to a second delete. Owners delete their blocks directly and do not pass
        // through this check.
        if (block->owner != BlockOwner::Caller) {
            invalid("can not free a block owned by a tensor map or by a parent block");
        }
        delete block;
    });
}

omx_status_t omx_block_labels(const omx_block_t* block, uintptr_t axis, omx_labels_t* labels) {
    return guard([&]() {
        check_pointer(block, "block");
        check_pointer(labels, "labels");
        const size_t components = block->components.size();
        if (axis == 0) {
            labels_to_record(block->samples, labels);
        } else if (axis <= components) {
            // Axis 0 is the samples, so components are shifted by one: with 2 components, axes 1
            // and 2 read components[0] and components[1], axis 3 is the properties and 4 is
            // refused.
            labels_to_record(block->components[axis - 1], labels);
        } else if (axis == components + 1) {
            labels_to_record(block->properties, labels);
        } else {
            invalid("axis " + std::to_string(axis) + " is out of range for a block with " +
                    std::to_string(components + 2) + " dimensions");
        }
    });
}

omx_status_t omx_block_data(omx_block_t* block, omx_array_t* data) {
    return guard([&]() {
        check_pointer(block, "block");
        check_pointer(data, "data");
        *data = block->data;
    });
}

omx_status_t omx_block_add_gradient(omx_block_t* block, const char* parameter, omx_block_t* gradient) {
    // the parent owns the gradient from here on, even if a check fails, as
    // long as it was the caller's to give
    std::unique_ptr<omx_block_t> owned;
    // A block passed as its own gradient, or one that already has an owner, is not adopted, so the
    // failure paths below leave it alone.
    if (gradient != nullptr && gradient != block && gradient->owner == BlockOwner::Caller) {
        owned.reset(gradient);
    }
    return guard([&]() {
        check_pointer(block, "block");
        check_pointer(parameter, "parameter");
        check_pointer(gradient, "gradient");
        if (gradient == block) {
            invalid("can not add a block as its own gradient");
        }
        if (block->owner != BlockOwner::Caller) {
            invalid("can not add a gradient to a block owned by a tensor map or by a parent block");
        }
        // Reached with a gradient that is neither NULL nor the block itself, so an empty pointer
        // can only mean that another owner holds it.
        if (!owned) {
            invalid("the gradient block is already owned by a tensor map or by another block");
        }

        std::string name = parameter;
        check_gradient(*block, name, *owned);

        auto entry = std::make_unique<Gradient>();
        entry->parameter = std::move(name);
        // Both vectors have the same length, so one size serves for both. Reserving while owned
        // still holds the gradient means a failed allocation changes neither list and the gradient
        // is still released.
        block->gradients.reserve(block->gradients.size() + 1);
        block->gradient_names.reserve(block->gradients.size() + 1);
        entry->block = std::move(owned);
        entry->block->owner = BlockOwner::Parent;
        // no allocation from here on: both vectors have room
        block->gradient_names.push_back(entry->parameter.c_str());
        block->gradients.push_back(std::move(entry));
    });
}

omx_status_t omx_block_gradient(omx_block_t* block, const char* parameter, omx_block_t** gradient) {
    return guard([&]() {
        check_pointer(block, "block");
        check_pointer(parameter, "parameter");
        check_pointer(gradient, "gradient");
        // The output is written only after the search succeeds, which keeps it untouched on
        // failure.
        auto* found = block->gradient(parameter);
        if (found == nullptr) {
            invalid(std::string("no gradient with respect to '") + parameter + "' in this block");
        }
        *gradient = found;
    });
}

omx_status_t omx_block_gradients_list(const omx_block_t* block, const char* const** parameters, uintptr_t* count) {
    // Hands out the block's own pointer table without copying. Adding a gradient may reallocate
    // that table, which is why an earlier list must not be used afterwards.
    return guard([&]() {
        check_pointer(block, "block");
        check_pointer(parameters, "parameters");
        check_pointer(count, "count");
        *parameters = block->gradient_names.data();
        *count = block->gradient_names.size();
    });
}
