// Internal declarations shared by the translation units of ombrix. Nothing
// here is exported: only the functions of ombrix.h are visible outside.
#ifndef OMBRIX_SRC_INTERNAL_HPP
#define OMBRIX_SRC_INTERNAL_HPP

#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <ombrix.h>

namespace ombrix {

/// A failure of an ombrix function: the status to return and the text that
/// becomes the thread's last error
class Failure: public std::exception {
public:
    Failure(omx_status_t status, std::string message): status_(status), message_(std::move(message)) {}
    omx_status_t status() const noexcept { return status_; }
    const std::string& message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    omx_status_t status_;
    std::string message_;
};

[[noreturn]] inline void invalid(std::string message) {
    throw Failure(OMX_INVALID_PARAMETER_ERROR, std::move(message));
}

[[noreturn]] inline void internal_failure(std::string message) {
    throw Failure(OMX_INTERNAL_ERROR, std::move(message));
}

inline void check_pointer(const void* pointer, const char* argument) {
    if (pointer == nullptr) {
        invalid(std::string("got invalid NULL pointer for ") + argument);
    }
}

/// Report a failing array callback
void check_callback(omx_status_t status, const char* callback);

/// Store the text of the last failure of this thread; never throws (falls
/// back to a fixed text when the copy can not be allocated)
void set_last_error(std::string_view message) noexcept;

/// Run the body of an exported function: every exception becomes a status
/// and the thread's last error text
template <typename Function>
omx_status_t guard(Function&& function) noexcept {
    try {
        function();
        return OMX_SUCCESS;
    } catch (const Failure& failure) {
        set_last_error(failure.message());
        return failure.status();
    } catch (const std::bad_alloc&) {
        set_last_error("out of memory");
        return OMX_INTERNAL_ERROR;
    } catch (const std::exception& error) {
        try {
            set_last_error(std::string("internal error: ") + error.what());
        } catch (...) {
            set_last_error("internal error");
        }
        return OMX_INTERNAL_ERROR;
    } catch (...) {
        set_last_error("internal error: unknown exception");
        return OMX_INTERNAL_ERROR;
    }
}

/// "[a, b, c]"
std::string join_names(const std::vector<std::string>& names);

/*----------------------------------------------------------------------------*/

/// Immutable labels data, shared between every record, block and tensor map
/// that refers to it (copies of labels are copies of the shared pointer)
struct LabelsData {
    std::vector<std::string> names;
    /// pointers to `names[i].c_str()`, exposed in `omx_labels_t::names`
    std::vector<const char*> name_pointers;
    /// count x size values, row-major
    std::vector<int32_t> values;
    size_t size = 0;
    size_t count = 0;
    /// open-addressing hash table with linear probing: each slot holds an
    /// entry position in its low 32 bits and the high 32 bits of the entry's
    /// hash in its high 32 bits (so that most mismatches are rejected
    /// without reading the entry), or EMPTY_INDEX_SLOT; its size is a power
    /// of two, at least twice the number of entries (empty when there is no
    /// entry)
    std::vector<uint64_t> slots;

    /// largest number of entries plus one: entry positions are below it
    static constexpr uint32_t EMPTY_SLOT = UINT32_MAX;
    /// a slot without entry (its low 32 bits are EMPTY_SLOT, which no entry
    /// position reaches)
    static constexpr uint64_t EMPTY_INDEX_SLOT = UINT64_MAX;

    const int32_t* row(size_t entry) const noexcept { return values.data() + entry * size; }
    /// position of the entry (`size` values), or -1
    int64_t position(const int32_t* entry) const noexcept;
    /// "(name=value, ...)"
    std::string entry_text(const int32_t* entry) const;
};

using LabelsPtr = std::shared_ptr<const LabelsData>;

/// What `omx_labels_t::internal_ptr_` points to
struct LabelsHandle {
    LabelsPtr data;
};

/// The labels of a created record, after checking that the record is
/// created and unchanged since; `argument` names it in error texts
const LabelsPtr& labels_from_record(const omx_labels_t& labels, const char* argument);
/// Fill `record` with a new handle to `data` (previous content overwritten)
void labels_to_record(LabelsPtr data, omx_labels_t* record);

bool same_names(const LabelsData& first, const LabelsData& second) noexcept;
bool same_labels(const LabelsData& first, const LabelsData& second) noexcept;

/*----------------------------------------------------------------------------*/

/// Who owns a block: the caller, a tensor map, or a parent block; `Claimed`
/// is only used while omx_tensormap takes the blocks of its caller
enum class BlockOwner { Caller, Claimed, TensorMap, Parent };

struct Gradient;

} // namespace ombrix

/// The values array with labels on each axis, plus gradients
struct omx_block_t {
    omx_block_t() = default;
    omx_block_t(const omx_block_t&) = delete;
    omx_block_t& operator=(const omx_block_t&) = delete;
    /// destroys the array (once) and the gradients
    ~omx_block_t();

    /// owned; `destroy` is NULL until the array is attached
    omx_array_t data{};
    ombrix::LabelsPtr samples;
    std::vector<ombrix::LabelsPtr> components;
    ombrix::LabelsPtr properties;
    /// in insertion order
    std::vector<std::unique_ptr<ombrix::Gradient>> gradients;
    /// gradient names, `gradients[i]->parameter.c_str()`
    std::vector<const char*> gradient_names;

    ombrix::BlockOwner owner = ombrix::BlockOwner::Caller;
    /// intrusive list of the blocks claimed by one omx_tensormap call
    omx_block_t* next_claimed = nullptr;

    /// the gradient with this name, or NULL
    omx_block_t* gradient(std::string_view parameter) const noexcept;
};

namespace ombrix {

struct Gradient {
    std::string parameter;
    std::unique_ptr<omx_block_t> block;
};

/// Shape of an array, through its `shape` callback
std::vector<uintptr_t> array_shape(const omx_array_t& array);

/// Deep copy of a block (labels shared, array through `copy`, gradients
/// recursively), owned by `owner`
std::unique_ptr<omx_block_t> copy_block(const omx_block_t& block, BlockOwner owner);

} // namespace ombrix

#endif
