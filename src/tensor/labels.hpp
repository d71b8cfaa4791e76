#ifndef SPHERAXIS_TENSOR_LABELS_HPP
#define SPHERAXIS_TENSOR_LABELS_HPP

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <ombrix.h>

namespace spheraxis {

/// Owning C++ handle of tensor-library labels (`omx_labels_t` after
/// `omx_labels_create`): named columns of 32-bit integers, with a hash index
/// in the tensor library. Copying clones the labels.
///
/// A refusal of the tensor library (duplicated entries, invalid names) is
/// an `Ombrix` `Error` carrying `omx_last_error()` and the status.
class Labels {
public:
    /// Create labels from names and row-major values (values.size() must be
    /// a multiple of names.size(); with no names there is no entry)
    Labels(const std::vector<std::string>& names, std::span<const int32_t> values);
    Labels(const std::vector<std::string>& names, std::initializer_list<int32_t> values);
    /// Labels with the given names and no entry
    static Labels empty(const std::vector<std::string>& names);
    /// Take ownership of labels created by the tensor library (for example
    /// by `omx_block_labels` or `omx_tensormap_keys`)
    static Labels adopt(omx_labels_t raw);
    /// An independent copy of labels owned by a caller: cloned when they
    /// already carry their handle, created from a copy of the record
    /// otherwise (the caller's record is never modified)
    static Labels copy_from_caller(const omx_labels_t& labels);

    Labels(const Labels& other);
    Labels& operator=(const Labels& other);
    Labels(Labels&& other) noexcept;
    Labels& operator=(Labels&& other) noexcept;
    ~Labels();

    /// number of names (dimensions)
    size_t size() const noexcept { return raw_.size; }
    /// number of entries
    size_t count() const noexcept { return raw_.count; }
    std::vector<std::string> names() const;
    /// the name of dimension `i`
    const char* name(size_t i) const noexcept { return raw_.names[i]; }

    /// entry `i`, `size()` values
    std::span<const int32_t> row(size_t i) const noexcept {
        return {raw_.values + i * raw_.size, raw_.size};
    }
    int32_t operator()(size_t entry, size_t dimension) const noexcept {
        return raw_.values[entry * raw_.size + dimension];
    }
    std::span<const int32_t> values() const noexcept { return {raw_.values, raw_.count * raw_.size}; }

    /// Position of an entry, if present (O(1) on average)
    std::optional<size_t> position(std::span<const int32_t> entry) const;
    std::optional<size_t> position(std::initializer_list<int32_t> entry) const {
        return position(std::span<const int32_t>(entry.begin(), entry.size()));
    }

    const omx_labels_t& raw() const noexcept { return raw_; }

private:
    Labels() = default;
    omx_labels_t raw_{nullptr, nullptr, nullptr, 0, 0};
};

/// Accumulates the entries of new labels, then creates them. Entries must
/// be unique (the tensor library rejects duplicates).
class LabelsBuilder {
public:
    explicit LabelsBuilder(std::vector<std::string> names);

    void add(std::span<const int32_t> entry);
    void add(std::initializer_list<int32_t> entry) {
        add(std::span<const int32_t>(entry.begin(), entry.size()));
    }
    /// number of entries added so far
    size_t count() const noexcept;
    size_t size() const noexcept { return names_.size(); }
    void reserve(size_t entries) { values_.reserve(entries * names_.size()); }

    Labels finish() const;

private:
    std::vector<std::string> names_;
    std::vector<int32_t> values_;
};

/// Check a size or index written into a label value (below 2^31 - 1) and
/// convert it; fatal "assertion failed: value < i32::MAX as usize" otherwise
int32_t label_value(size_t value);

} // namespace spheraxis

#endif
