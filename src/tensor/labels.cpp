/*
 * Wraps the label records of the tensor library in a value type that owns them. A record comes in
 * by creation, cloning or adoption and is freed by the destructor; a null internal pointer marks a
 * handle with nothing to clone. Failed library calls become exceptions through check_ombrix,
 * except when freeing. The builder gathers rows on the C++ side and hands them over in one
 * creation call.
 */
#include "tensor/labels.hpp"

#include <limits>
#include <utility>

#include "errors/error.hpp"
#include "tensor/tensor.hpp"

namespace spheraxis {

namespace {

/// Create labels from a record pointing at caller-owned names and values
omx_labels_t create_labels(const std::vector<std::string>& names, std::span<const int32_t> values) {
    std::vector<const char*> name_pointers;
    name_pointers.reserve(names.size());
    for (const auto& name: names) {
        name_pointers.push_back(name.c_str());
    }
    size_t count = 0;
    if (names.empty()) {
        SPHX_ASSERT(values.empty());
    } else {
        SPHX_ASSERT(values.size() % names.size() == 0);
        // Six values under two names make three entries; no values at all make zero entries.
        count = values.size() / names.size();
    }

    omx_labels_t raw{nullptr, name_pointers.data(), values.data(), names.size(), count};
    check_ombrix(omx_labels_create(&raw));
    return raw;
}

} // namespace

Labels::Labels(const std::vector<std::string>& names, std::span<const int32_t> values):
    raw_(create_labels(names, values)) {}

Labels::Labels(const std::vector<std::string>& names, std::initializer_list<int32_t> values):
    Labels(names, std::span<const int32_t>(values.begin(), values.size())) {}

Labels Labels::empty(const std::vector<std::string>& names) {
    return Labels(names, std::span<const int32_t>());
}

Labels Labels::adopt(omx_labels_t raw) {
    Labels labels;
    labels.raw_ = raw;
    return labels;
}

Labels Labels::copy_from_caller(const omx_labels_t& labels) {
    if (labels.internal_ptr_ != nullptr) {
        omx_labels_t clone{nullptr, nullptr, nullptr, 0, 0};
        check_ombrix(omx_labels_clone(labels, &clone));
        return adopt(clone);
    }
    // create from a copy, so that the caller's record stays as it is
    omx_labels_t copy = labels;
    check_ombrix(omx_labels_create(&copy));
    return adopt(copy);
}

Labels::Labels(const Labels& other) {
    if (other.raw_.internal_ptr_ != nullptr) {
        // An empty source skips the clone and leaves raw_ at its null default, so the copy is
        // empty too.
        check_ombrix(omx_labels_clone(other.raw_, &raw_));
    }
}

Labels& Labels::operator=(const Labels& other) {
    if (this != &other) {
        // Cloning into a temporary first leaves this object unchanged if the clone throws; after
        // the swap the temporary frees the old record.
        Labels copy(other);
        std::swap(raw_, copy.raw_);
    }
    return *this;
}

Labels::Labels(Labels&& other) noexcept: raw_(other.raw_) {
    other.raw_ = omx_labels_t{nullptr, nullptr, nullptr, 0, 0};
}

Labels& Labels::operator=(Labels&& other) noexcept {
    // The old record moves into other and is freed when that object is destroyed.
    std::swap(raw_, other.raw_);
    return *this;
}

Labels::~Labels() {
    // can only fail for a NULL record
    static_cast<void>(omx_labels_free(&raw_));
}

std::vector<std::string> Labels::names() const {
    std::vector<std::string> result;
    result.reserve(raw_.size);
    for (size_t i = 0; i < raw_.size; i++) {
        result.emplace_back(raw_.names[i]);
    }
    return result;
}

std::optional<size_t> Labels::position(std::span<const int32_t> entry) const {
    int64_t result = -1;
    check_ombrix(omx_labels_position(raw_, entry.data(), entry.size(), &result));
    if (result < 0) {
        return std::nullopt;
    }
    return static_cast<size_t>(result);
}

LabelsBuilder::LabelsBuilder(std::vector<std::string> names): names_(std::move(names)) {}

void LabelsBuilder::add(std::span<const int32_t> entry) {
    // values_ keeps no row boundaries, so one entry of the wrong width would shift all the entries
    // after it.
    if (entry.size() != names_.size()) {
        fatal_not_equal(std::to_string(entry.size()), std::to_string(names_.size()));
    }
    values_.insert(values_.end(), entry.begin(), entry.end());
}

size_t LabelsBuilder::count() const noexcept {
    return names_.empty() ? 0 : values_.size() / names_.size();
}

Labels LabelsBuilder::finish() const {
    // The values are passed as a view, so the builder keeps its rows and can still be added to.
    return Labels(names_, std::span<const int32_t>(values_));
}

int32_t label_value(size_t value) {
    // The maximum itself is refused: 2147483646 is the largest value that passes.
    if (value >= static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        fatal("assertion failed: value < i32::MAX as usize");
    }
    return static_cast<int32_t>(value);
}

} // namespace spheraxis
