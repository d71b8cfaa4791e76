// Labels: validation, storage, hash index and the labels functions of the C API
#include <cstring>
#include <limits>
#include <unordered_set>

#include "internal.hpp"

namespace ombrix {

namespace {

/// Hash of one entry of `size` values: a multiply/xor-shift step per value
/// and a final avalanche, so that entries differing in a single value (the
/// usual case: consecutive atoms or systems) spread over the whole table
uint64_t hash_entry(const int32_t* entry, size_t size) noexcept {
    // The low bits of the result pick the first slot and its high 32 bits become the slot tag, so
    // both halves have to be well mixed. `build_index` and `position` must use this same function,
    // or stored entries can no longer be found.
    uint64_t hash = 0x243f6a8885a308d3ULL;
    for (size_t i = 0; i < size; i++) {
        // The cast to `uint32_t` keeps a negative value within the low 32 bits: -1 enters as
        // 0xffffffff, where a direct widening to 64 bits would set the high half as well.
        hash ^= static_cast<uint32_t>(entry[i]);
        hash *= 0x9e3779b97f4a7c15ULL;
        hash ^= hash >> 29;
    }
    hash ^= hash >> 33;
    hash *= 0xff51afd7ed558ccdULL;
    hash ^= hash >> 33;
    hash *= 0xc4ceb9fe1a85ec53ULL;
    hash ^= hash >> 33;
    return hash;
}

bool same_entry(const int32_t* first, const int32_t* second, size_t size) noexcept {
    for (size_t i = 0; i < size; i++) {
        if (first[i] != second[i]) {
            return false;
        }
    }
    return true;
}

/// The high 32 bits of a hash, kept in the slot next to the entry position
uint64_t slot_tag(uint64_t hash) noexcept {
    // The tag stays in its high position, so it can be compared with a masked slot, or combined
    // with an entry position by a plain OR, without any shift.
    return hash & 0xffffffff00000000ULL;
}

uint32_t slot_entry(uint64_t slot) noexcept {
    return static_cast<uint32_t>(slot & 0xffffffffULL);
}

/// Hint that the cache line at `address` will be read soon (no effect
/// where the compiler offers no such hint)
inline void prefetch(const void* address) noexcept {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(address);
#else
    static_cast<void>(address);
#endif
}

bool is_identifier(const char* name) noexcept {
    auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    // An empty name is rejected here, since its first character is the terminator. The ranges are
    // spelled out so that the result does not depend on the locale.
    if (!is_letter(name[0])) {
        return false;
    }
    for (const char* c = name + 1; *c != '\0'; c++) {
        if (!is_letter(*c) && !is_digit(*c)) {
            return false;
        }
    }
    return true;
}

/// Fill `data.slots` with every entry, failing on the first duplicate
void build_index(LabelsData& data) {
    // Without entries `slots` stays empty, a case that `position` has to test before it computes
    // its mask.
    if (data.count == 0) {
        return;
    }
    // Doubling from 8 keeps the size a power of two and the table at most half full: 4 entries get
    // 8 slots, 5 entries get 16. The free slots are what ends the probing loops.
    size_t capacity = 8;
    while (capacity < 2 * data.count) {
        capacity *= 2;
    }
    data.slots.assign(capacity, LabelsData::EMPTY_INDEX_SLOT);
    const size_t mask = capacity - 1;
    const size_t count = data.count;
    const size_t size = data.size;
    uint64_t* slots = data.slots.data();

    // the hashes of the next entries are computed ahead of their insertion,
    // and their first slot fetched meanwhile: the slots are read in random
    // order, the entries in sequence
    constexpr size_t AHEAD = 16;
    // Ring of pending hashes: the one of entry `e` waits at `e % AHEAD` until that entry is
    // inserted.
    uint64_t hashes[AHEAD];
    const size_t first_batch = count < AHEAD ? count : AHEAD;
    for (size_t entry = 0; entry < first_batch; entry++) {
        hashes[entry] = hash_entry(data.row(entry), size);
        prefetch(slots + (static_cast<size_t>(hashes[entry]) & mask));
    }

    for (size_t entry = 0; entry < count; entry++) {
        const uint64_t hash = hashes[entry % AHEAD];
        // The hash of the current entry was read just above, so its place can be reused. With 20
        // entries, step 3 stores the hash of entry 19 in `hashes[3]`, and from step 4 on nothing
        // is left to compute ahead.
        if (entry + AHEAD < count) {
            const uint64_t next = hash_entry(data.row(entry + AHEAD), size);
            hashes[entry % AHEAD] = next;
            prefetch(slots + (static_cast<size_t>(next) & mask));
        }

        const int32_t* values = data.row(entry);
        const uint64_t tag = slot_tag(hash);
        size_t slot = static_cast<size_t>(hash) & mask;
        while (true) {
            const uint64_t existing = slots[slot];
            if (existing == LabelsData::EMPTY_INDEX_SLOT) {
                // The position fits in the low 32 bits because `omx_labels_create` limits the
                // count. It also stays below `EMPTY_SLOT`, so a filled slot can't look like an
                // empty one, even when its tag has every bit set.
                slots[slot] = tag | static_cast<uint64_t>(entry);
                break;
            }
            // Equal tags do not prove equal entries, so the values are compared too. Equal entries
            // share their hash and thus their probe path, which is why a duplicate is met before a
            // free slot.
            if (slot_tag(existing) == tag && same_entry(data.row(slot_entry(existing)), values, size)) {
                invalid("invalid labels: the entry " + data.entry_text(values) + " is present more than once");
            }
            // The mask wraps the probe around: with 8 slots, slot 7 is followed by slot 0.
            slot = (slot + 1) & mask;
        }
    }
}

} // namespace

// `entry` must point to `size` values, as the length is not checked here; `omx_labels_position`
// does that for its callers.
int64_t LabelsData::position(const int32_t* entry) const noexcept {
    // With no slots, `slots.size() - 1` would wrap around to a huge mask and the loop would read
    // outside the table.
    if (count == 0) {
        return -1;
    }
    const size_t mask = slots.size() - 1;
    const uint64_t hash = hash_entry(entry, size);
    const uint64_t tag = slot_tag(hash);
    size_t slot = static_cast<size_t>(hash) & mask;
    while (true) {
        const uint64_t existing = slots[slot];
        // Entries are not removed from the index, so the first free slot on the probe path proves
        // that the entry is absent.
        if (existing == EMPTY_INDEX_SLOT) {
            return -1;
        }
        if (slot_tag(existing) == tag) {
            const uint32_t position = slot_entry(existing);
            if (same_entry(row(position), entry, size)) {
                return static_cast<int64_t>(position);
            }
        }
        slot = (slot + 1) & mask;
    }
}

std::string LabelsData::entry_text(const int32_t* entry) const {
    std::string result = "(";
    for (size_t i = 0; i < size; i++) {
        if (i != 0) {
            result += ", ";
        }
        result += names[i];
        result += "=";
        result += std::to_string(entry[i]);
    }
    result += ")";
    return result;
}

const LabelsPtr& labels_from_record(const omx_labels_t& labels, const char* argument) {
    if (labels.internal_ptr_ == nullptr) {
        invalid(std::string("invalid labels for ") + argument +
                ": they are not created (internal_ptr_ is NULL), call omx_labels_create first");
    }
    // The result refers to the pointer inside the handle, so it is valid as long as the handle is.
    // Callers that need the data for longer copy the `LabelsPtr`.
    const auto& data = static_cast<const LabelsHandle*>(labels.internal_ptr_)->data;
    // Compares the addresses and sizes with those written by `labels_to_record`, without reading
    // the values, so the cost does not grow with the number of entries.
    if (labels.names != data->name_pointers.data() || labels.values != data->values.data() ||
        labels.size != data->size || labels.count != data->count) {
        invalid(std::string("invalid labels for ") + argument +
                ": the record was modified after omx_labels_create");
    }
    return data;
}

void labels_to_record(LabelsPtr data, omx_labels_t* record) {
    // The allocation comes first: if it throws, the record has not been touched yet.
    auto* handle = new LabelsHandle{std::move(data)};
    const auto& stored = *handle->data;
    record->internal_ptr_ = handle;
    record->names = stored.name_pointers.data();
    record->values = stored.values.data();
    record->size = stored.size;
    record->count = stored.count;
}

bool same_names(const LabelsData& first, const LabelsData& second) noexcept {
    return &first == &second || first.names == second.names;
}

bool same_labels(const LabelsData& first, const LabelsData& second) noexcept {
    // Entry order counts: the same entries in another order are different labels. Counts need no
    // test of their own, since equal names and equally long values imply equal counts.
    return &first == &second || (first.names == second.names && first.values == second.values);
}

} // namespace ombrix

using namespace ombrix;

omx_status_t omx_labels_create(omx_labels_t* labels) {
    return guard([&]() {
        check_pointer(labels, "labels");
        if (labels->internal_ptr_ != nullptr) {
            invalid("invalid labels: they are already created (internal_ptr_ is not NULL)");
        }
        const size_t size = labels->size;
        const size_t count = labels->count;
        // From here on `size == 0` implies `count == 0`, which the checks below rely on.
        if (size == 0 && count != 0) {
            invalid("invalid labels: labels without names can not have entries");
        }
        // The first limit keeps entry positions below `EMPTY_SLOT`, so at most 4294967294 entries
        // are accepted. The second keeps `size * count`, and its size in bytes, from overflowing;
        // it is skipped for a zero `size` to avoid dividing by zero.
        if (count >= LabelsData::EMPTY_SLOT || (size != 0 && count > std::numeric_limits<size_t>::max() / size / sizeof(int32_t))) {
            invalid("invalid labels: too many entries (" + std::to_string(count) + ")");
        }
        if (size != 0) {
            check_pointer(labels->names, "labels.names");
        }
        // Labels with names but no entries are valid, and their `values` may be NULL.
        if (size * count != 0) {
            check_pointer(labels->values, "labels.values");
        }

        auto data = std::make_shared<LabelsData>();
        data->size = size;
        data->count = count;
        data->names.reserve(size);
        // The views point into the caller's strings, which outlive this set.
        std::unordered_set<std::string_view> seen;
        for (size_t i = 0; i < size; i++) {
            const char* name = labels->names[i];
            if (name == nullptr) {
                invalid("got invalid NULL pointer for labels.names[" + std::to_string(i) + "]");
            }
            if (!is_identifier(name)) {
                invalid(std::string("invalid labels: '") + name + "' is not a valid label name (expected an ASCII " +
                        "letter or an underscore, then letters, digits or underscores)");
            }
            if (!seen.insert(name).second) {
                invalid(std::string("invalid labels: the name '") + name + "' is used more than once");
            }
            data->names.emplace_back(name);
        }
        // Pointers are taken once every name is in place: a short string can keep its characters
        // inside the object, so moving it would leave its pointer dangling. For the same reason
        // `names` must not change afterwards.
        data->name_pointers.reserve(size);
        for (const auto& name: data->names) {
            data->name_pointers.push_back(name.c_str());
        }
        data->values.assign(labels->values, labels->values + size * count);
        build_index(*data);

        // Last step, after all validation: a failure above leaves the caller's record as it was.
        // On success `names` and `values` point to the internal copies instead of the caller's
        // arrays.
        labels_to_record(std::move(data), labels);
    });
}

omx_status_t omx_labels_clone(omx_labels_t labels, omx_labels_t* clone) {
    return guard([&]() {
        check_pointer(clone, "clone");
        const auto& data = labels_from_record(labels, "labels");
        // labels are immutable: sharing the data gives an independent copy
        labels_to_record(data, clone);
    });
}

omx_status_t omx_labels_free(omx_labels_t* labels) {
    return guard([&]() {
        check_pointer(labels, "labels");
        // A record that was already freed, or not yet created, is accepted and left alone.
        if (labels->internal_ptr_ == nullptr) {
            return;
        }
        // Drops one reference only; the data lives on while a clone, a block or a tensor map still
        // shares it.
        delete static_cast<const LabelsHandle*>(labels->internal_ptr_);
        *labels = omx_labels_t{nullptr, nullptr, nullptr, 0, 0};
    });
}

// An absent entry is not an error: the call succeeds and `result` receives -1.
omx_status_t omx_labels_position(omx_labels_t labels, const int32_t* values, uintptr_t count, int64_t* result) {
    return guard([&]() {
        check_pointer(result, "result");
        if (count != 0) {
            check_pointer(values, "values");
        }
        const auto& data = labels_from_record(labels, "labels");
        // `position` reads `data->size` values from the pointer, so a shorter array must be
        // refused before the lookup.
        if (count != data->size) {
            invalid("expected " + std::to_string(data->size) + " values to look up an entry in these labels, got " +
                    std::to_string(count));
        }
        *result = data->position(values);
    });
}
