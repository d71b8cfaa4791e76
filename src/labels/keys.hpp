#ifndef SPHERAXIS_LABELS_KEYS_HPP
#define SPHERAXIS_LABELS_KEYS_HPP

#include <concepts>

#include "systems/system.hpp"
#include "tensor/labels.hpp"

namespace spheraxis {

/// A recipe building the keys of a calculator from the atomic types found in
/// the systems of one call. The result holds distinct entries, sorted in
/// ascending lexicographic order (first column most significant). Errors of
/// the systems are thrown unchanged. Builders are plain values made in place
/// by their callers and keep no state between calls.
template <typename T>
concept KeysBuilder = requires(const T& builder, Systems& systems) {
    { builder.keys(systems) } -> std::same_as<Labels>;
};

/// One key ("center_type") per atomic type present in any system
struct CenterTypesKeys {
    Labels keys(Systems& systems) const;
};

/// Keys ("center_type", "neighbor_type"): every ordered pair of types that
/// both occur in the same system (a type with itself included)
struct AllTypesPairsKeys {
    Labels keys(Systems& systems) const;
};

/// Keys ("center_type", "neighbor_type"): the types of the two atoms of every
/// pair within `cutoff`, in both orders; with `self_pairs`, (t, t) for every
/// atom type present
struct CenterSingleNeighborsTypesKeys {
    /// neighbour cutoff radius, positive and finite
    double cutoff;
    bool self_pairs;

    Labels keys(Systems& systems) const;
};

/// Keys ("center_type", "neighbor_1_type", "neighbor_2_type"): for every
/// atom, its type and every pair of types among its neighbours within
/// `cutoff` (its own type included with `self_pairs`). With
/// `sorted_neighbor_types`, only pairs with neighbor_1_type <= neighbor_2_type.
struct CenterTwoNeighborsTypesKeys {
    /// neighbour cutoff radius, positive and finite
    double cutoff;
    bool self_pairs;
    bool sorted_neighbor_types;

    Labels keys(Systems& systems) const;
};

static_assert(KeysBuilder<CenterTypesKeys>);
static_assert(KeysBuilder<AllTypesPairsKeys>);
static_assert(KeysBuilder<CenterSingleNeighborsTypesKeys>);
static_assert(KeysBuilder<CenterTwoNeighborsTypesKeys>);

} // namespace spheraxis

#endif
