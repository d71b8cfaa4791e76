// Tensor maps: keys and one block per key entry
#include <algorithm>

#include "internal.hpp"

/// Keys and the blocks, block i for key entry i
struct omx_tensormap_t {
    // Shared, not copied: `omx_tensormap_copy` and `omx_tensormap_keys` hand out further
    // references to the same immutable data.
    ombrix::LabelsPtr keys;
    std::vector<std::unique_ptr<omx_block_t>> blocks;
};

namespace ombrix {

namespace {

// Collects the first name of each component, in axis order, so two blocks with the same components
// in a different order do not match. Each component must have at least one name.
std::vector<std::string> component_names(const omx_block_t& block) {
    std::vector<std::string> names;
    names.reserve(block.components.size());
    for (const auto& component: block.components) {
        names.push_back(component->names[0]);
    }
    return names;
}

std::vector<std::string> sorted_gradients(const omx_block_t& block) {
    std::vector<std::string> names;
    names.reserve(block.gradients.size());
    for (const auto& gradient: block.gradients) {
        names.push_back(gradient->parameter);
    }
    // Gradients are stored in insertion order; sorting makes blocks match when the same gradients
    // were added in a different order.
    std::sort(names.begin(), names.end());
    return names;
}

/// All blocks must share their names and gradient parameters with block 0
void check_consistency(const std::vector<std::unique_ptr<omx_block_t>>& blocks) {
    if (blocks.empty()) {
        return;
    }
    // Comparing with block 0 alone is enough, because equality carries over: blocks that match it
    // also match each other.
    const auto& first = *blocks[0];
    const auto first_components = component_names(first);
    const auto first_gradients = sorted_gradients(first);
    for (size_t i = 1; i < blocks.size(); i++) {
        const auto& block = *blocks[i];
        auto prefix = "invalid tensor map: block " + std::to_string(i) + " has ";
        // Only names are compared. The entries, and so the array shapes, may differ from block to
        // block.
        if (!same_names(*block.samples, *first.samples)) {
            invalid(prefix + "sample names " + join_names(block.samples->names) + ", but block 0 has " +
                    join_names(first.samples->names));
        }
        auto components = component_names(block);
        if (components != first_components) {
            invalid(prefix + "component names " + join_names(components) + ", but block 0 has " +
                    join_names(first_components));
        }
        if (!same_names(*block.properties, *first.properties)) {
            invalid(prefix + "property names " + join_names(block.properties->names) + ", but block 0 has " +
                    join_names(first.properties->names));
        }
        auto gradients = sorted_gradients(block);
        if (gradients != first_gradients) {
            invalid(prefix + "gradients " + join_names(gradients) + ", but block 0 has " + join_names(first_gradients));
        }
    }
}

/// Releases the blocks claimed by one omx_tensormap call unless they were
/// moved into the tensor map. The blocks are chained through
/// `next_claimed`, so that releasing them never reads the caller's array
/// (which may hold the same pointer twice).
class ClaimedBlocks {
public:
    ClaimedBlocks() = default;
    ClaimedBlocks(const ClaimedBlocks&) = delete;
    ClaimedBlocks& operator=(const ClaimedBlocks&) = delete;
    ~ClaimedBlocks() {
        auto* block = head_;
        while (block != nullptr) {
            // The link is stored inside the block, so it has to be read before the block is
            // deleted.
            auto* next = block->next_claimed;
            delete block;
            block = next;
        }
    }

    // Pushes the block at the front of the list, without allocating. The block must not be in a
    // list already, as its link would be overwritten; the `Claimed` mark lets the caller detect
    // that.
    void claim(omx_block_t* block) noexcept {
        block->owner = BlockOwner::Claimed;
        block->next_claimed = head_;
        head_ = block;
    }

    /// The tensor map now owns every claimed block
    void release() noexcept {
        // Clears the links and leaves the list empty, so the destructor has nothing left to
        // delete.
        auto* block = head_;
        while (block != nullptr) {
            auto* next = block->next_claimed;
            block->next_claimed = nullptr;
            block->owner = BlockOwner::TensorMap;
            block = next;
        }
        head_ = nullptr;
    }

private:
    omx_block_t* head_ = nullptr;
};

const omx_tensormap_t& checked_tensor(const omx_tensormap_t* tensor) {
    check_pointer(tensor, "tensor");
    return *tensor;
}

} // namespace

} // namespace ombrix

using namespace ombrix;

// Returns NULL on failure, with the reason in the thread's last error. The blocks that could be
// claimed are consumed either way, so the caller must not use or free them after a failure.
omx_tensormap_t* omx_tensormap(omx_labels_t keys, omx_block_t** blocks, uintptr_t count) {
    omx_tensormap_t* result = nullptr;
    // Declared outside the guarded body, so the claimed blocks are deleted after `guard` has
    // stored the error text.
    ClaimedBlocks claimed;
    guard([&]() {
        if (count != 0) {
            check_pointer(blocks, "blocks");
        }
        // take every block first, so that all of them are released whatever
        // check fails below; this loop does not allocate
        enum class Problem { None, Null, Repeated, Owned };
        auto problem = Problem::None;
        size_t problem_index = 0;
        for (size_t i = 0; i < count; i++) {
            auto* block = blocks[i];
            auto found = Problem::None;
            if (block == nullptr) {
                found = Problem::Null;
            } else if (block->owner == BlockOwner::Claimed) {
                found = Problem::Repeated;
            } else if (block->owner != BlockOwner::Caller) {
                // A block of another tensor map or parent is not claimed, so it stays with its
                // owner when this call fails.
                found = Problem::Owned;
            } else {
                claimed.claim(block);
            }
            // Only the first problem is reported, but the loop goes on: for A, NULL, B the error
            // names index 1, and B is still claimed and released.
            if (found != Problem::None && problem == Problem::None) {
                problem = found;
                problem_index = i;
            }
        }
        switch (problem) {
        case Problem::None:
            break;
        case Problem::Null:
            // `invalid` does not return, so these cases need no `break`.
            invalid("got invalid NULL pointer for blocks[" + std::to_string(problem_index) + "]");
        case Problem::Repeated:
            invalid("invalid tensor map: block " + std::to_string(problem_index) + " is given more than once");
        case Problem::Owned:
            invalid("invalid tensor map: block " + std::to_string(problem_index) +
                    " is already owned by a tensor map or by a parent block");
        }

        auto tensor = std::make_unique<omx_tensormap_t>();
        tensor->keys = labels_from_record(keys, "keys");
        if (tensor->keys->count != count) {
            invalid("invalid tensor map: expected " + std::to_string(tensor->keys->count) +
                    " blocks (one per key entry), got " + std::to_string(count));
        }
        // Reserving may throw, so it happens while `claimed` is still the sole owner.
        tensor->blocks.reserve(count);
        for (size_t i = 0; i < count; i++) {
            // cannot throw: the capacity is reserved
            tensor->blocks.emplace_back(blocks[i]);
        }
        // At this point both `claimed` and the tensor map hold the blocks. One of them has to let
        // go on each path, or the blocks would be deleted twice.
        try {
            check_consistency(tensor->blocks);
        } catch (...) {
            // the blocks are released by `claimed`, not by the tensor map
            for (auto& block: tensor->blocks) {
                static_cast<void>(block.release());
            }
            throw;
        }
        // Ownership changes hands here. Neither this step nor the next one can throw, so no
        // failure can come between them.
        claimed.release();
        result = tensor.release();
    });
    return result;
}

omx_status_t omx_tensormap_free(omx_tensormap_t* tensor) {
    // Deleting NULL does nothing, so a NULL tensor is accepted and gives success.
    return guard([&]() { delete tensor; });
}

omx_tensormap_t* omx_tensormap_copy(const omx_tensormap_t* tensor) {
    omx_tensormap_t* result = nullptr;
    guard([&]() {
        const auto& original = checked_tensor(tensor);
        auto copy = std::make_unique<omx_tensormap_t>();
        // The keys are immutable, so the copy shares them; the blocks are deep copies.
        copy->keys = original.keys;
        copy->blocks.reserve(original.blocks.size());
        for (const auto& block: original.blocks) {
            // If a copy throws, `copy` destroys the blocks made so far and the function returns
            // NULL.
            copy->blocks.push_back(copy_block(*block, BlockOwner::TensorMap));
        }
        result = copy.release();
    });
    return result;
}

omx_status_t omx_tensormap_keys(const omx_tensormap_t* tensor, omx_labels_t* keys) {
    return guard([&]() {
        const auto& map = checked_tensor(tensor);
        check_pointer(keys, "keys");
        // The caller gets a handle of its own, to be released with `omx_labels_free`; it stays
        // valid after the tensor map is freed.
        labels_to_record(map.keys, keys);
    });
}

// The block still belongs to the tensor map: the pointer is valid until the map is freed, and its
// `TensorMap` owner mark makes `omx_tensormap` refuse it.
omx_status_t omx_tensormap_block_by_id(omx_tensormap_t* tensor, omx_block_t** block, uintptr_t index) {
    return guard([&]() {
        const auto& map = checked_tensor(tensor);
        check_pointer(block, "block");
        if (index >= map.blocks.size()) {
            invalid("block index " + std::to_string(index) + " is out of range for a tensor map with " +
                    std::to_string(map.blocks.size()) + " blocks");
        }
        *block = map.blocks[index].get();
    });
}

omx_status_t omx_tensormap_blocks_count(const omx_tensormap_t* tensor, uintptr_t* count) {
    return guard([&]() {
        const auto& map = checked_tensor(tensor);
        check_pointer(count, "count");
        *count = map.blocks.size();
    });
}

// `count` goes both ways: on input the room in `block_indexes`, on output the number of matches.
omx_status_t omx_tensormap_blocks_matching(const omx_tensormap_t* tensor, uintptr_t* block_indexes,
                                           uintptr_t* count, omx_labels_t selection) {
    return guard([&]() {
        const auto& map = checked_tensor(tensor);
        check_pointer(count, "count");
        const auto& selected = labels_from_record(selection, "selection");
        if (selected->count != 1) {
            invalid("invalid selection: expected exactly one entry, got " + std::to_string(selected->count));
        }
        const auto& keys = *map.keys;
        // column of the keys for each selection name
        std::vector<size_t> columns(selected->size);
        for (size_t i = 0; i < selected->size; i++) {
            auto found = std::find(keys.names.begin(), keys.names.end(), selected->names[i]);
            if (found == keys.names.end()) {
                invalid("invalid selection: '" + selected->names[i] + "' is not one of the key names " +
                        join_names(keys.names));
            }
            // The selection may name its columns in any order: with keys (a, b, c) and a selection
            // on (c, a), `columns` becomes {2, 0}.
            columns[i] = static_cast<size_t>(found - keys.names.begin());
        }

        const int32_t* wanted = selected->row(0);
        auto matches = [&](size_t entry) {
            const int32_t* key = keys.row(entry);
            for (size_t i = 0; i < columns.size(); i++) {
                if (key[columns[i]] != wanted[i]) {
                    return false;
                }
            }
            return true;
        };

        // Matches are counted in a first pass, so nothing is written to `block_indexes` when the
        // room is too small.
        size_t found = 0;
        for (size_t entry = 0; entry < keys.count; entry++) {
            found += matches(entry) ? 1 : 0;
        }
        // `count` is updated before the failure, so a caller can pass 0 to learn the size needed
        // and then call again. With no match at all, the same call succeeds.
        if (found > *count) {
            auto capacity = *count;
            *count = found;
            throw Failure(OMX_BUFFER_SIZE_ERROR, "the array of block indexes is too small: " + std::to_string(found) +
                                                     " blocks match the selection, but there is room for " +
                                                     std::to_string(capacity));
        }
        if (found != 0) {
            check_pointer(block_indexes, "block_indexes");
        }
        size_t written = 0;
        for (size_t entry = 0; entry < keys.count; entry++) {
            if (matches(entry)) {
                // Block i belongs to key entry i, so the entry position is also the block index.
                // The indexes come out in increasing order.
                block_indexes[written] = entry;
                written++;
            }
        }
        *count = found;
    });
}
