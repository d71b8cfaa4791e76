#include "calculators/neighbor_list.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <utility>

#include "errors/error.hpp"
#include "labels/checks.hpp"
#include "logging/profiling.hpp"
#include "text/numbers.hpp"

namespace spheraxis {

namespace {

const std::vector<std::string>& pair_sample_names() {
    static const std::vector<std::string> names = {
        "system", "first_atom", "second_atom", "cell_shift_a", "cell_shift_b", "cell_shift_c",
    };
    return names;
}

using CellShift = std::array<int32_t, 3>;

/// Each component negated; wraps around for the most negative value instead
/// of overflowing
CellShift negate(const CellShift& shift) {
    auto negate_one = [](int32_t value) {
        return static_cast<int32_t>(0u - static_cast<uint32_t>(value));
    };
    return {negate_one(shift[0]), negate_one(shift[1]), negate_one(shift[2])};
}

bool is_zero(const CellShift& shift) {
    return shift[0] == 0 && shift[1] == 0 && shift[2] == 0;
}

/// Sample entry [system, first, second, shift a, shift b, shift c]
std::array<int32_t, 6> pair_sample(int32_t system, size_t first, size_t second, const CellShift& shift) {
    return {system, label_value(first), label_value(second), shift[0], shift[1], shift[2]};
}

int32_t type_of(const std::vector<int32_t>& types, size_t atom) {
    check_index(atom, types.size());
    return types[atom];
}

/// Insert `key` into the sorted, duplicate-free `keys` unless present
void insert_key(std::vector<std::array<int32_t, 2>>& keys, int32_t first, int32_t second) {
    auto less = [](const std::array<int32_t, 2>& key, int32_t first_, int32_t second_) {
        return key[0] < first_ || (key[0] == first_ && key[1] < second_);
    };
    // a system has few types: the keys are short, and a pair most often
    // finds its key already there
    size_t position = 0;
    const size_t count = keys.size();
    while (position < count && less(keys[position], first, second)) {
        position++;
    }
    if (position < count && keys[position][0] == first && keys[position][1] == second) {
        return;
    }
    keys.insert(keys.begin() + static_cast<std::ptrdiff_t>(position), {first, second});
}

/// The keys of a neighbour list: each pair adds its type pair in the given
/// order, `both_orders` adds the reversed one too
Labels neighbor_list_keys(Systems& systems, double cutoff, bool self_pairs, bool both_orders) {
    auto keys = std::vector<std::array<int32_t, 2>>();
    auto types = std::vector<int32_t>();
    for (auto& system: systems) {
        system->compute_neighbors(cutoff);
        copy_types(*system, types);

        // consecutive pairs often have the same types: their keys are
        // already in the set
        bool has_last = false;
        int32_t last_first = 0;
        int32_t last_second = 0;
        for (const auto& pair: system->pairs()) {
            auto first_type = type_of(types, pair.first);
            auto second_type = type_of(types, pair.second);
            if (has_last && first_type == last_first && second_type == last_second) {
                continue;
            }
            has_last = true;
            last_first = first_type;
            last_second = second_type;
            if (both_orders) {
                insert_key(keys, first_type, second_type);
                insert_key(keys, second_type, first_type);
            } else {
                insert_key(keys, std::min(first_type, second_type), std::max(first_type, second_type));
            }
        }

        if (self_pairs) {
            for (auto type: types) {
                insert_key(keys, type, type);
            }
        }
    }

    auto builder = LabelsBuilder({"first_atom_type", "second_atom_type"});
    builder.reserve(keys.size());
    for (const auto& key: keys) {
        builder.add({key[0], key[1]});
    }
    return builder.finish();
}

/// Sample entries [system, first, second, shift a, shift b, shift c],
/// appended in place, with room reserved ahead of the writes
class PairSamples {
public:
    /// make room for `entries` more entries, growing geometrically
    void reserve_more(size_t entries) {
        auto needed = values_.size() + 6 * entries;
        if (needed > values_.capacity()) {
            values_.reserve(std::max(needed, 2 * values_.capacity()));
        }
    }

    void add(int32_t system, size_t first, size_t second, const CellShift& shift) {
        auto entry = pair_sample(system, first, second, shift);
        values_.insert(values_.end(), entry.begin(), entry.end());
    }

    Labels finish() const {
        return Labels(pair_sample_names(), std::span<const int32_t>(values_));
    }

private:
    std::vector<int32_t> values_;
};

/// After the pairs of one system: the self pairs [s, a, a, 0, 0, 0] of every
/// atom of type `type`
void add_self_pairs(PairSamples& samples, System& system, const std::vector<int32_t>& types, int32_t system_i, int32_t type) {
    auto size = system.size();
    size_t matching = 0;
    for (size_t atom = 0; atom < size; atom++) {
        if (type_of(types, atom) == type) {
            matching++;
        }
    }
    samples.reserve_more(matching);
    for (size_t atom = 0; atom < size; atom++) {
        if (types[atom] == type) {
            samples.add(system_i, atom, atom, {0, 0, 0});
        }
    }
}

/// Finds entries of one labels object, expecting them mostly in the order
/// of the labels: the entry following the last one found is compared first,
/// the hash index of the labels is used only when it differs. The entries of
/// labels are unique, so the answer is always the labels' position.
class SequentialFinder {
public:
    explicit SequentialFinder(const Labels& labels):
        labels_(&labels), values_(labels.values().data()), size_(labels.size()), count_(labels.count()) {}

    std::optional<size_t> find(const int32_t* entry) {
        if (next_ < count_) {
            const int32_t* candidate = values_ + next_ * size_;
            bool same = true;
            for (size_t i = 0; i < size_; i++) {
                if (candidate[i] != entry[i]) {
                    same = false;
                    break;
                }
            }
            if (same) {
                return next_++;
            }
        }
        auto position = labels_->position(std::span<const int32_t>(entry, size_));
        if (position) {
            next_ = *position + 1;
        }
        return position;
    }

private:
    const Labels* labels_;
    const int32_t* values_;
    size_t size_;
    size_t count_;
    size_t next_ = 0;
};

/// What `compute` writes into one block, read once before the pairs
struct BlockData {
    BlockData(Labels samples_, ArrayViewMut values_):
        samples(std::move(samples_)), values(std::move(values_)), sample_finder(samples) {}
    BlockData(const BlockData&) = delete;
    BlockData& operator=(const BlockData&) = delete;

    Labels samples;
    ArrayViewMut values;
    /// property columns whose "distance" is 1
    std::vector<size_t> columns;
    std::optional<Labels> gradient_samples;
    ArrayViewMut gradient;
    SequentialFinder sample_finder;
    std::optional<SequentialFinder> gradient_finder;
};

/// The position of type pairs in the keys, remembered for the type pairs
/// already seen (a system has few types)
class KeyFinder {
public:
    explicit KeyFinder(const Labels& keys): keys_(&keys) {}

    std::optional<size_t> find(const std::array<int32_t, 2>& key) {
        for (const auto& known: known_) {
            if (known.key[0] == key[0] && known.key[1] == key[1]) {
                return known.position;
            }
        }
        auto position = keys_->position(std::span<const int32_t>(key.data(), key.size()));
        known_.push_back({key, position});
        return position;
    }

private:
    struct Known {
        std::array<int32_t, 2> key;
        std::optional<size_t> position;
    };
    const Labels* keys_;
    std::vector<Known> known_;
};

/// One entry of a pair to write: the pair seen from `first` to `second`
struct Entry {
    std::array<int32_t, 2> key;
    size_t first;
    size_t second;
    CellShift shift;
    Vector3D vector;
};

void write_entry(const Entry& entry, int32_t system_i, KeyFinder& keys, std::vector<std::unique_ptr<BlockData>>& blocks) {
    auto block_i = keys.find(entry.key);
    if (!block_i) {
        return;
    }
    auto& block = *blocks[*block_i];

    auto sample_entry = pair_sample(system_i, entry.first, entry.second, entry.shift);
    auto sample = block.sample_finder.find(sample_entry.data());
    if (!sample) {
        return;
    }

    for (auto column: block.columns) {
        for (size_t c = 0; c < 3; c++) {
            block.values(*sample, c, column) = entry.vector[c];
        }
    }

    if (block.gradient_samples) {
        auto sample_value = label_value(*sample);
        const int32_t first_entry[3] = {sample_value, system_i, label_value(entry.first)};
        const int32_t second_entry[3] = {sample_value, system_i, label_value(entry.second)};
        auto first_row = block.gradient_finder->find(first_entry);
        auto second_row = block.gradient_finder->find(second_entry);
        if (!first_row || !second_row) {
            fatal("missing gradient sample");
        }
        // values = r_second - r_first: the derivative along d is the identity
        // on the diagonal [d, d], with opposite signs for the two atoms
        for (auto column: block.columns) {
            for (size_t d = 0; d < 3; d++) {
                block.gradient(*first_row, d, d, column) += -1.0;
                block.gradient(*second_row, d, d, column) += 1.0;
            }
        }
    }
}

/// The samples of every key, one list per key: for each system in order,
/// `add_pair(samples, system, pair, type of first, type of second, key types)`
/// adds the entries of every pair (at most `entries_per_pair` of them), then
/// the self pairs follow when asked for and the key's two types are equal
template <typename AddPair>
std::vector<Labels> pair_samples(
    const Labels& keys, Systems& systems, double cutoff, bool self_pairs,
    size_t entries_per_pair, AddPair add_pair
) {
    check_dimensions(keys, 2);

    auto results = std::vector<Labels>();
    results.reserve(keys.count());
    auto types = std::vector<int32_t>();
    for (size_t key_i = 0; key_i < keys.count(); key_i++) {
        auto first_type = keys(key_i, 0);
        auto second_type = keys(key_i, 1);

        auto samples = PairSamples();
        for (size_t system_i = 0; system_i < systems.size(); system_i++) {
            auto& system = *systems[system_i];
            auto system_value = label_value(system_i);
            system.compute_neighbors(cutoff);
            copy_types(system, types);
            auto pairs = system.pairs();
            // the room left unused is never written
            samples.reserve_more(entries_per_pair * pairs.size());

            for (const auto& pair: pairs) {
                auto type_i = type_of(types, pair.first);
                auto type_j = type_of(types, pair.second);
                add_pair(samples, system_value, pair, type_i, type_j, first_type, second_type);
            }

            if (self_pairs && first_type == second_type) {
                add_self_pairs(samples, system, types, system_value, first_type);
            }
        }
        results.push_back(samples.finish());
    }
    return results;
}

} // namespace

Labels FullNeighborList::keys(Systems& systems) const {
    return neighbor_list_keys(systems, cutoff, self_pairs, /*both_orders=*/true);
}

std::vector<Labels> FullNeighborList::samples(const Labels& keys, Systems& systems) const {
    return pair_samples(keys, systems, cutoff, self_pairs, 2,
        [](PairSamples& samples, int32_t system, const Pair& pair, int32_t type_i, int32_t type_j,
           int32_t first_type, int32_t second_type) {
            if (first_type == second_type) {
                if (type_i == first_type && type_j == first_type) {
                    samples.add(system, pair.first, pair.second, pair.cell_shift);
                    samples.add(system, pair.second, pair.first, negate(pair.cell_shift));
                }
            } else if (type_i == first_type && type_j == second_type) {
                samples.add(system, pair.first, pair.second, pair.cell_shift);
            } else if (type_i == second_type && type_j == first_type) {
                samples.add(system, pair.second, pair.first, negate(pair.cell_shift));
            }
        });
}

std::string NeighborList::name() const {
    return "neighbors list";
}

std::string NeighborList::parameters() const {
    return json::to_string(parameters_);
}

std::span<const double> NeighborList::cutoffs() const {
    return {&parameters_.cutoff, 1};
}

Labels NeighborList::keys(Systems& systems) {
    check_cutoff(parameters_.cutoff);
    if (parameters_.full_neighbor_list) {
        return FullNeighborList{parameters_.cutoff, parameters_.self_pairs}.keys(systems);
    }
    return half_neighbor_list_keys(systems);
}

Labels NeighborList::half_neighbor_list_keys(Systems& systems) const {
    return neighbor_list_keys(systems, parameters_.cutoff, parameters_.self_pairs, /*both_orders=*/false);
}

std::vector<std::string> NeighborList::sample_names() const {
    return pair_sample_names();
}

std::vector<Labels> NeighborList::samples(const Labels& keys, Systems& systems) {
    check_cutoff(parameters_.cutoff);
    if (parameters_.full_neighbor_list) {
        return FullNeighborList{parameters_.cutoff, parameters_.self_pairs}.samples(keys, systems);
    }
    return half_neighbor_list_samples(keys, systems);
}

std::vector<Labels> NeighborList::half_neighbor_list_samples(const Labels& keys, Systems& systems) const {
    return pair_samples(keys, systems, parameters_.cutoff, parameters_.self_pairs, 1,
        [](PairSamples& samples, int32_t system, const Pair& pair, int32_t type_i, int32_t type_j,
           int32_t first_type, int32_t second_type) {
            if (std::min(type_i, type_j) != first_type || std::max(type_i, type_j) != second_type) {
                return;
            }
            // the atom of the smaller type comes first; atoms of the same
            // type keep the system's order
            if (type_i <= type_j) {
                samples.add(system, pair.first, pair.second, pair.cell_shift);
            } else {
                samples.add(system, pair.second, pair.first, negate(pair.cell_shift));
            }
        });
}

bool NeighborList::supports_gradient(std::string_view parameter) const {
    return parameter == "positions";
}

std::vector<Labels> pair_positions_gradient_samples(const Labels& keys, const std::vector<Labels>& samples) {
    check_equal(samples.size(), keys.count());

    auto results = std::vector<Labels>();
    results.reserve(samples.size());
    for (const auto& block_samples: samples) {
        check_dimensions(block_samples, 6);

        auto builder = LabelsBuilder({"sample", "system", "atom"});
        builder.reserve(2 * block_samples.count());
        for (size_t sample_i = 0; sample_i < block_samples.count(); sample_i++) {
            auto sample = label_value(sample_i);
            auto system = block_samples(sample_i, 0);
            auto first = block_samples(sample_i, 1);
            auto second = block_samples(sample_i, 2);
            if (first != second) {
                builder.add({sample, system, first});
                builder.add({sample, system, second});
            } else if (block_samples(sample_i, 3) != 0 || block_samples(sample_i, 4) != 0 || block_samples(sample_i, 5) != 0) {
                // an atom with its own periodic image: one row, whose two
                // contributions cancel
                builder.add({sample, system, first});
            }
            // a self pair does not depend on the positions: no row
        }
        results.push_back(builder.finish());
    }
    return results;
}

void check_pair_samples(const Labels& samples, SystemTypes& systems) {
    check_dimensions(samples, 6);
    for (size_t sample = 0; sample < samples.count(); sample++) {
        const auto size = systems.size(as_index(samples(sample, 0)));
        check_index(as_index(samples(sample, 1)), size);
        check_index(as_index(samples(sample, 2)), size);
    }
}

std::vector<Labels> NeighborList::positions_gradient_samples(
    const Labels& keys, const std::vector<Labels>& samples, Systems& systems
) {
    auto system_types = SystemTypes(systems);
    for (const auto& block_samples: samples) {
        check_pair_samples(block_samples, system_types);
    }
    return pair_positions_gradient_samples(keys, samples);
}

std::vector<std::vector<Labels>> NeighborList::components(const Labels& keys) {
    auto pair_xyz = Labels({"pair_xyz"}, {0, 1, 2});
    return std::vector<std::vector<Labels>>(keys.count(), std::vector<Labels>{pair_xyz});
}

std::vector<std::string> NeighborList::property_names() const {
    return {"distance"};
}

std::vector<Labels> NeighborList::properties(const Labels& keys) {
    auto distance = Labels({"distance"}, {1});
    return std::vector<Labels>(keys.count(), distance);
}

void NeighborList::compute(Systems& systems, TensorMap& descriptor) {
    SPHX_PROFILE("NeighborList::compute", "spheraxis::calculators::neighbor_list");

    auto keys = descriptor.keys();
    check_dimensions(keys, 2);

    // each system's size and types, read once for the whole call
    auto system_types = SystemTypes(systems);
    auto blocks = std::vector<std::unique_ptr<BlockData>>();
    blocks.reserve(descriptor.blocks_count());
    for (size_t block_i = 0; block_i < descriptor.blocks_count(); block_i++) {
        auto block = descriptor.block(block_i);
        auto properties = block.properties();
        check_dimensions(properties, 1);

        auto data = std::make_unique<BlockData>(block.samples(), block.values());
        check_pair_samples(data->samples, system_types);
        for (size_t column = 0; column < properties.count(); column++) {
            if (properties(column, 0) == 1) {
                data->columns.push_back(column);
            }
        }
        if (auto gradient = block.gradient("positions")) {
            data->gradient_samples = gradient->samples();
            data->gradient = gradient->values();
            data->gradient_finder.emplace(*data->gradient_samples);
        }
        blocks.push_back(std::move(data));
    }
    auto key_finder = KeyFinder(keys);

    for (size_t system_i = 0; system_i < systems.size(); system_i++) {
        auto& system = *systems[system_i];
        auto system_value = label_value(system_i);
        system.compute_neighbors(parameters_.cutoff);
        const auto& types = system_types.types(system_i);

        for (const auto& pair: system.pairs()) {
            auto type_i = type_of(types, pair.first);
            auto type_j = type_of(types, pair.second);

            auto direct = Entry{{type_i, type_j}, pair.first, pair.second, pair.cell_shift, pair.vector};
            auto reversed = Entry{{type_j, type_i}, pair.second, pair.first, negate(pair.cell_shift), -pair.vector};

            if (parameters_.full_neighbor_list) {
                if (pair.first == pair.second && is_zero(pair.cell_shift)) {
                    fatal("assertion failed: pair.cell_shift != [0, 0, 0]");
                }
                write_entry(direct, system_value, key_finder, blocks);
                write_entry(reversed, system_value, key_finder, blocks);
            } else if (type_i <= type_j) {
                write_entry(direct, system_value, key_finder, blocks);
            } else {
                write_entry(reversed, system_value, key_finder, blocks);
            }
        }
    }
}

std::unique_ptr<CalculatorBase> create_neighbor_list(std::string_view parameters) {
    return std::make_unique<NeighborList>(json::from_str<NeighborListParameters>(parameters));
}

} // namespace spheraxis
