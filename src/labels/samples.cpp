/*
 * Selects the atoms that become ("system", "atom") rows and, for given rows, the atoms whose
 * displacement yields gradient rows. The cutoff-based code asks the systems for neighbour pairs,
 * while the long-range code works from atom types alone. Type filters are turned into small
 * comparison functions before the loops start, and accepted rows are collected in one flat integer
 * buffer that becomes labels at the end. Gradient rows refer back to samples by row number, so
 * they are tied to the exact labels passed in. Sample rows come out by system then atom, gradient
 * rows by sample then atom.
 */
#include "labels/samples.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "errors/error.hpp"
#include "labels/checks.hpp"
#include "labels/sample_rows.hpp"
#include "systems/system_types.hpp"

namespace spheraxis {

namespace {

// Merges several lambdas into one visitor for `std::visit`. A lambda naming the exact alternative
// wins over one taking `const auto&`, which lets the generic one act as the fallback.
template <typename... Ts>
struct Overloaded: Ts... {
    using Ts::operator()...;
};
// Deduces the base types from the lambdas listed between the braces.
template <typename... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

void check_samples_cutoff(double cutoff) {
    // Written as a negated condition so that NaN is refused too: `NaN > 0.0` is false, hence the
    // negation is true. A plain `cutoff <= 0.0` would let it through.
    if (!(cutoff > 0.0 && std::isfinite(cutoff))) {
        fatal("cutoff must be positive for AtomCenteredSamples");
    }
}

/// The neighbour of `center` in `pair`: the first atom, unless that is the
/// centre itself (which covers pairs of the centre with its own image)
size_t neighbor_of(const Pair& pair, size_t center) {
    // For the pair (3, 7), centre 7 gives 3 and centre 3 gives 7; for (3, 3), centre 3 gives 3.
    return pair.first == center ? pair.second : pair.first;
}

/// Calls `body(matches)`, where `matches(type)` answers `filter.matches(type)`:
/// the filter's variant is looked at once here instead of once per atom, so
/// that the loops of `body` compare types directly
template <typename Body>
decltype(auto) with_type_matcher(const AtomicTypeFilter& filter, Body&& body) {
    // `body` is instantiated once per matcher, and its return type must be the same for all of
    // them. `OneOf` and `AllOf` take the last branch, whose matcher refers to `filter`, so it must
    // not outlive the filter. With `AllOf` the fatal error comes when a type is first tested, not
    // when the matcher is made.
    return std::visit(Overloaded{
        [&](const AtomicTypeFilter::Any&) { return body([](int32_t) { return true; }); },
        [&](const AtomicTypeFilter::Single& single) {
            return body([wanted = single.type](int32_t type) { return type == wanted; });
        },
        [&](const auto&) { return body([&filter](int32_t type) { return filter.matches(type); }); },
    }, filter.variant());
}

/// Label values of one row after the other, made into labels at the end: a
/// row is appended in place, without the per-entry checks and calls of
/// `LabelsBuilder`. The values grow with `realloc`, which for large arrays
/// can move the pages instead of copying them (and so does not touch new
/// memory twice).
class LabelRows {
public:
    explicit LabelRows(std::vector<std::string> names): names_(std::move(names)) {}

    // The number of values added must equal the number of names given to the constructor, because
    // the buffer stores no row boundaries.
    void add(int32_t first, int32_t second) {
        auto* row = room(2);
        row[0] = first;
        row[1] = second;
    }
    void add(int32_t first, int32_t second, int32_t third) {
        auto* row = room(3);
        row[0] = first;
        row[1] = second;
        row[2] = third;
    }

    // Without any row this passes an empty span over a null pointer, which is valid.
    Labels finish() const { return Labels(names_, std::span<const int32_t>(values_.get(), size_)); }

private:
    // Memory from `realloc` has to go back through `free`; the default `delete` would be undefined
    // behaviour.
    struct Free {
        void operator()(int32_t* pointer) const noexcept { std::free(pointer); }
    };

    /// Room for `count` more values, counted as used
    int32_t* room(size_t count) {
        if (size_ + count > capacity_) {
            // Grows from 0 to 1024 values, then doubles. With three values per row, 341 rows fill
            // 1023 places and the next one (1023 + 3 > 1024) grows the buffer to 2048. One step is
            // enough because a row is far smaller than 1024 values.
            auto capacity = std::max<size_t>(2 * capacity_, 1024);
            if (capacity > std::numeric_limits<size_t>::max() / sizeof(int32_t)) {
                throw std::bad_alloc();
            }
            auto* grown = static_cast<int32_t*>(std::realloc(values_.get(), capacity * sizeof(int32_t)));
            // A failed `realloc` leaves the old block untouched and still owned by `values_`, so
            // throwing here neither leaks nor loses rows.
            if (grown == nullptr) {
                throw std::bad_alloc();
            }
            // `realloc` has already disposed of the old block. Ownership is dropped without
            // freeing, otherwise `reset` would free it a second time.
            static_cast<void>(values_.release());
            values_.reset(grown);
            capacity_ = capacity;
        }
        // Valid until the next call, which may move the buffer.
        auto* row = values_.get() + size_;
        size_ += count;
        return row;
    }

    std::vector<std::string> names_;
    std::unique_ptr<int32_t, Free> values_;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

} // namespace

bool AtomicTypeFilter::matches(int32_t type) const {
    return std::visit(Overloaded{
        [](const Any&) { return true; },
        [type](const Single& filter) { return filter.type == type; },
        [type](const OneOf& filter) {
            return std::find(filter.types.begin(), filter.types.end(), type) != filter.types.end();
        },
        [](const AllOf&) -> bool {
            // The lambda spells out `-> bool` since it has no return statement, and `std::visit`
            // needs one common return type.
            fatal("internal error: can not call `matches` on a `AtomicTypeFilter::AllOf`");
        },
    }, filter_);
}

std::vector<std::string> AtomCenteredSamples::sample_names() {
    return {"system", "atom"};
}

Labels AtomCenteredSamples::samples(Systems& systems) const {
    check_samples_cutoff(cutoff);

    auto rows = LabelRows(sample_names());
    auto types = std::vector<int32_t>();
    // neighbour types of the current centre, sorted (for `AllOf` only)
    auto neighbor_types = std::vector<int32_t>();
    const auto* all_of = std::get_if<AtomicTypeFilter::AllOf>(&neighbor_type.variant());
    const bool any_neighbor = std::holds_alternative<AtomicTypeFilter::Any>(neighbor_type.variant());

    with_type_matcher(center_type, [&](auto center_matches) {
        for (size_t system_i = 0; system_i < systems.size(); system_i++) {
            auto& system = *systems[system_i];
            system.compute_neighbors(cutoff);
            copy_types(system, types);

            for (size_t center = 0; center < types.size(); center++) {
                auto type = types[center];
                if (!center_matches(type)) {
                    continue;
                }

                bool is_sample = false;
                // Every centre is kept here, even an isolated one and whatever `self_pairs` says.
                if (any_neighbor) {
                    is_sample = true;
                } else if (all_of != nullptr) {
                    neighbor_types.clear();
                    for (const auto& pair: system.pairs_containing(center)) {
                        auto neighbor = neighbor_of(pair, center);
                        check_index(neighbor, types.size());
                        insert_sorted(neighbor_types, types[neighbor]);
                    }
                    if (self_pairs) {
                        insert_sorted(neighbor_types, type);
                    }
                    // With wanted types {1, 8}, a centre of type 8 having only neighbours of type
                    // 1 passes when `self_pairs` is set and fails otherwise. An empty set accepts
                    // every centre.
                    is_sample = std::all_of(all_of->types.begin(), all_of->types.end(), [&](int32_t wanted) {
                        return contains_sorted(neighbor_types, wanted);
                    });
                } else {
                    // The centre's own type may settle the question without reading its pairs;
                    // otherwise the scan below stops at the first match.
                    is_sample = self_pairs && neighbor_type.matches(type);
                    if (!is_sample) {
                        is_sample = with_type_matcher(neighbor_type, [&](auto neighbor_matches) {
                            for (const auto& pair: system.pairs_containing(center)) {
                                auto neighbor = neighbor_of(pair, center);
                                check_index(neighbor, types.size());
                                if (neighbor_matches(types[neighbor])) {
                                    return true;
                                }
                            }
                            return false;
                        });
                    }
                }

                if (is_sample) {
                    rows.add(label_value(system_i), label_value(center));
                }
            }
        }
    });

    return rows.finish();
}

Labels AtomCenteredSamples::gradients_for(Systems& systems, const Labels& samples) const {
    check_samples_cutoff(cutoff);
    check_names(samples, {"system", "atom"});

    auto rows = LabelRows({"sample", "system", "atom"});
    // neighbours of the current sample with respect to which it has a
    // gradient, then the sample's gradient atoms, sorted without repeats
    auto atoms = std::vector<size_t>();

    with_type_matcher(neighbor_type, [&](auto matches) {
        for_each_sample_row(systems, samples, cutoff, [&](const SampleRow& row) {
            const auto center = row.atom;
            // The centre gets a gradient row if it counts as its own matching neighbour, or once
            // any neighbour matches. If neither happens, the sample has no gradient rows.
            bool with_center = self_pairs && matches(row.types[center]);
            atoms.clear();
            for (const auto& pair: row.system.pairs_containing(center)) {
                auto neighbor = neighbor_of(pair, center);
                check_index(neighbor, row.types.size());
                if (matches(row.types[neighbor])) {
                    atoms.push_back(neighbor);
                    with_center = true;
                }
            }
            // lists sorted by pair give the neighbours in ascending order
            if (!std::is_sorted(atoms.begin(), atoms.end())) {
                std::sort(atoms.begin(), atoms.end());
            }
            if (with_center) {
                auto position = std::lower_bound(atoms.begin(), atoms.end(), center);
                // The centre is already listed when it is paired with its own periodic image. For
                // centre 2 and neighbours 5, 1, 5, the list becomes 1, 2, 5, 5 and the rows
                // written are for atoms 1, 2 and 5.
                if (position == atoms.end() || *position != center) {
                    atoms.insert(position, center);
                }
            }

            auto sample = label_value(row.sample);
            auto system_value = label_value(row.system_index);
            // No atom index can equal this start value, so the first atom is always written.
            size_t previous = SIZE_MAX;
            for (auto atom: atoms) {
                // several images of one neighbour
                if (atom != previous) {
                    rows.add(sample, system_value, label_value(atom));
                    previous = atom;
                }
            }
        });
    });

    return rows.finish();
}

std::vector<std::string> LongRangeSamplesPerAtom::sample_names() {
    return {"system", "atom"};
}

Labels LongRangeSamplesPerAtom::samples(Systems& systems) const {
    if (!self_pairs) {
        fatal("self.self_pairs = false is not implemented");
    }

    auto rows = LabelRows(sample_names());
    for (size_t system_i = 0; system_i < systems.size(); system_i++) {
        auto types = systems[system_i]->types();
        if (types.empty()) {
            continue;
        }

        // One matching atom serves the whole system, and it may be the centre itself. With centre
        // type 1 and neighbour type 8, types [1, 1, 8] give atoms 0 and 1, while [1, 1] gives
        // nothing.
        auto has_neighbor = std::any_of(types.begin(), types.end(), [&](int32_t type) {
            return neighbor_type.matches(type);
        });
        if (!has_neighbor) {
            continue;
        }

        for (size_t atom = 0; atom < types.size(); atom++) {
            if (center_type.matches(types[atom])) {
                rows.add(label_value(system_i), label_value(atom));
            }
        }
    }
    return rows.finish();
}

Labels LongRangeSamplesPerAtom::gradients_for(Systems& systems, const Labels& samples) const {
    check_names(samples, {"system", "atom"});

    auto rows = LabelRows({"sample", "system", "atom"});
    with_type_matcher(neighbor_type, [&](auto matches) {
        // Without a cutoff the walk skips the neighbour search and just provides the types.
        for_each_sample_row(systems, samples, std::nullopt, [&](const SampleRow& row) {
            auto sample = label_value(row.sample);
            auto system_value = label_value(row.system_index);
            for (size_t atom = 0; atom < row.types.size(); atom++) {
                // the filter is asked first, so that `AllOf` fails on any atom
                if (matches(row.types[atom]) || atom == row.atom) {
                    // A single condition covers both cases, so a centre that also matches the
                    // filter is written once. For types [1, 8, 1], sample atom 0 and neighbour
                    // type 8, the rows are for atoms 0 and 1.
                    rows.add(sample, system_value, label_value(atom));
                }
            }
        });
    });
    return rows.finish();
}

} // namespace spheraxis
