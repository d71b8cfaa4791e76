/*
 * Implements the C functions that create, query, run and free a calculator. Each one runs its body
 * inside `capi::catch_unwind`, and all but the creating function return the status it gives. The
 * handle from `sphx_calculator` is passed to the other calls and ends with `sphx_calculator_free`.
 * A computation first turns the caller's records, strings and selections into C++ objects, then
 * runs the calculator and hands the resulting tensor map over to the caller.
 */
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "spheraxis.h"

#include "status.hpp"
#include "systems.hpp"

#include "calculator/calculator.hpp"
#include "logging/log.hpp"
#include "text/utf8.hpp"

// These structs cross the C boundary, one of them by value, so callers built separately depend on
// this exact layout. With 8-byte pointers the flag at 16 is padded up to 24, the two 16-byte
// selections start at 24 and 40, and the keys pointer at 56 brings the total to 64. Moving or
// adding a member stops the build here.
static_assert(sizeof(sphx_labels_selection_t) == 16);
static_assert(offsetof(sphx_labels_selection_t, subset) == 0);
static_assert(offsetof(sphx_labels_selection_t, predefined) == 8);
static_assert(sizeof(sphx_compute_options_t) == 64);
static_assert(offsetof(sphx_compute_options_t, gradients) == 0);
static_assert(offsetof(sphx_compute_options_t, gradients_count) == 8);
static_assert(offsetof(sphx_compute_options_t, use_simple_system) == 16);
static_assert(offsetof(sphx_compute_options_t, selected_samples) == 24);
static_assert(offsetof(sphx_compute_options_t, selected_properties) == 40);
static_assert(offsetof(sphx_compute_options_t, selected_keys) == 56);

/// The opaque handle of the C interface owns one `Calculator`
struct sphx_calculator_t {
    spheraxis::Calculator calculator;
};

using namespace spheraxis;

namespace {

/// Copies of the caller's selections, alive for the duration of one call
struct SelectionStorage {
    std::optional<TensorMap> predefined;
};

// A subset is copied into the returned selection, but a predefined map is copied into `storage`
// and the selection only points there. `storage` must therefore outlive the selection and not be
// filled again while it is in use. With both pointers null, everything is selected.
EntrySelection translate_selection(const sphx_labels_selection_t& selection, SelectionStorage& storage) {
    if (selection.subset != nullptr && selection.predefined != nullptr) {
        throw Error::invalid_parameter("can not have both global and predefined non-NULL in sphx_labels_selection_t");
    }
    if (selection.subset != nullptr) {
        return EntrySelection{EntrySelection::Subset{Labels::copy_from_caller(*selection.subset)}};
    }
    if (selection.predefined != nullptr) {
        storage.predefined.emplace(TensorMap::copy_from(selection.predefined));
        return EntrySelection{EntrySelection::Predefined{&*storage.predefined}};
    }
    return EntrySelection{EntrySelection::All{}};
}

} // namespace

extern "C" sphx_calculator_t* sphx_calculator(const char* name, const char* parameters) {
    // Stays null when anything in the body throws, so a null handle is how the caller learns that
    // creation failed.
    sphx_calculator_t* result = nullptr;
    capi::catch_unwind([&]() {
        auto location = SPHX_CHECKS_LOCATION();
        capi::check_pointer(name, "name", location);
        capi::check_pointer(parameters, "parameters", location);
        auto decoded_name = text::decode_utf8(name);
        auto decoded_parameters = text::decode_utf8(parameters);
        auto calculator = Calculator::create(decoded_name, std::string(decoded_parameters));
        result = new sphx_calculator_t{std::move(calculator)};
    });
    return result;
}

extern "C" sphx_status_t sphx_calculator_free(sphx_calculator_t* calculator) {
    return capi::catch_unwind([&]() {
        // Deleting null does nothing, so the null handle of a failed creation may be passed here.
        delete calculator;
    });
}

extern "C" sphx_status_t sphx_calculator_name(const sphx_calculator_t* calculator, char* name, uintptr_t buffer_size) {
    return capi::catch_unwind([&]() {
        auto location = SPHX_CHECKS_LOCATION();
        capi::check_pointer(calculator, "calculator", location);
        capi::check_pointer(name, "name", location);
        capi::write_to_buffer(calculator->calculator.name(), name, buffer_size);
    });
}

extern "C" sphx_status_t sphx_calculator_parameters(const sphx_calculator_t* calculator, char* parameters, uintptr_t buffer_size) {
    return capi::catch_unwind([&]() {
        auto location = SPHX_CHECKS_LOCATION();
        capi::check_pointer(calculator, "calculator", location);
        capi::check_pointer(parameters, "parameters", location);
        capi::write_to_buffer(calculator->calculator.parameters(), parameters, buffer_size);
    });
}

// For an empty list the count is 0 and the pointer refers to a static placeholder, so callers must
// go by the count and not read the value as a cutoff.
extern "C" sphx_status_t sphx_calculator_cutoffs(const sphx_calculator_t* calculator, const double** cutoffs, uintptr_t* cutoffs_count) {
    return capi::catch_unwind([&]() {
        auto location = SPHX_CHECKS_LOCATION();
        capi::check_pointer(calculator, "calculator", location);
        capi::check_pointer(cutoffs, "cutoffs", location);
        capi::check_pointer(cutoffs_count, "cutoffs_count", location);
        auto list = calculator->calculator.cutoffs();
        // never hand out NULL on success, even for an empty list
        static const double NO_CUTOFF = 0.0;
        *cutoffs = list.empty() ? &NO_CUTOFF : list.data();
        *cutoffs_count = list.size();
    });
}

extern "C" sphx_status_t sphx_calculator_compute(
    sphx_calculator_t* calculator,
    omx_tensormap_t** descriptor,
    sphx_system_t* systems,
    uintptr_t systems_count,
    sphx_compute_options_t options
) {
    return capi::catch_unwind([&]() {
        // This comes before the pointer checks: with no systems the call succeeds even with null
        // arguments and leaves `*descriptor` as the caller set it.
        if (systems_count == 0) {
            SPHX_LOG_WARN("spheraxis::calculator", "0 systems given to sphx_calculator_compute, nothing to do");
            return;
        }

        auto location = SPHX_CHECKS_LOCATION();
        capi::check_pointer(calculator, "calculator", location);
        capi::check_pointer(descriptor, "descriptor", location);
        capi::check_pointer(systems, "systems", location);

        Systems wrapped;
        wrapped.reserve(systems_count);
        for (uintptr_t i = 0; i < systems_count; i++) {
            wrapped.push_back(std::make_unique<capi::CSystem>(&systems[i]));
        }

        ComputeOptions compute_options;
        // With a count of zero the pointer is not looked at and may be null, as it can be when it
        // comes from the `data()` of an empty vector.
        if (options.gradients_count != 0) {
            SPHX_ASSERT(options.gradients != nullptr);
            compute_options.gradients.reserve(options.gradients_count);
            for (uintptr_t i = 0; i < options.gradients_count; i++) {
                // a NULL entry is the caller's mistake: report it, never follow it
                auto argument = "options.gradients[" + std::to_string(i) + "]";
                capi::check_pointer(options.gradients[i], argument.c_str(), location);
                compute_options.gradients.emplace_back(text::decode_utf8(options.gradients[i]));
            }
        }
        compute_options.use_simple_system = options.use_simple_system;

        // One storage per selection, since a second predefined map would replace the first and
        // leave its selection pointing at the wrong one. Both live until the end of this body,
        // past the computation that reads them.
        SelectionStorage samples_storage;
        SelectionStorage properties_storage;
        compute_options.selected_samples = translate_selection(options.selected_samples, samples_storage);
        compute_options.selected_properties = translate_selection(options.selected_properties, properties_storage);
        // A null pointer here means no choice of keys, and leaves the default of `ComputeOptions`
        // in place.
        if (options.selected_keys != nullptr) {
            compute_options.selected_keys = Labels::copy_from_caller(*options.selected_keys);
        }

        // `*descriptor` is written only after the computation has returned, so a failure leaves it
        // untouched. `release` then gives up ownership, and the caller has to free the tensor map
        // with `omx_tensormap_free`.
        auto result = calculator->calculator.compute(wrapped, compute_options);
        *descriptor = result.release();
    });
}
