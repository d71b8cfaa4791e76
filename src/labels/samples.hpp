#ifndef SPHERAXIS_LABELS_SAMPLES_HPP
#define SPHERAXIS_LABELS_SAMPLES_HPP

#include <concepts>
#include <cstdint>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "systems/system.hpp"
#include "tensor/labels.hpp"

namespace spheraxis {

/// Which atomic types an atom may have
class AtomicTypeFilter {
public:
    /// every type
    struct Any {};
    /// exactly this type
    struct Single {
        int32_t type;
    };
    /// any of these types (small lists, scanned linearly)
    struct OneOf {
        std::vector<int32_t> types;
    };
    /// every type of the set must occur among the neighbours of a centre;
    /// only understood as the neighbour filter of `AtomCenteredSamples::samples`
    struct AllOf {
        std::set<int32_t> types;
    };

    AtomicTypeFilter(Any filter): filter_(filter) {}
    AtomicTypeFilter(Single filter): filter_(filter) {}
    AtomicTypeFilter(OneOf filter): filter_(std::move(filter)) {}
    AtomicTypeFilter(AllOf filter): filter_(std::move(filter)) {}

    /// Does `type` pass the filter? Fatal "internal error: can not call
    /// `matches` on a `AtomicTypeFilter::AllOf`" for `AllOf`.
    bool matches(int32_t type) const;

    const std::variant<Any, Single, OneOf, AllOf>& variant() const noexcept { return filter_; }

private:
    std::variant<Any, Single, OneOf, AllOf> filter_;
};

/// A recipe building the samples of one key, and the gradient samples
/// ("sample", "system", "atom") of given samples. Errors of the systems are
/// thrown unchanged.
template <typename T>
concept SamplesBuilder = requires(const T& builder, Systems& systems, const Labels& samples) {
    { T::sample_names() } -> std::same_as<std::vector<std::string>>;
    { builder.samples(systems) } -> std::same_as<Labels>;
    { builder.gradients_for(systems, samples) } -> std::same_as<Labels>;
};

/// Samples ("system", "atom") for the centres of type `center_type` with at
/// least one neighbour of type `neighbor_type` within `cutoff`
struct AtomCenteredSamples {
    AtomicTypeFilter center_type;
    AtomicTypeFilter neighbor_type;
    /// neighbour cutoff radius, positive and finite
    double cutoff;
    /// the centre counts as one of its own neighbours
    bool self_pairs;

    /// "system", "atom"
    static std::vector<std::string> sample_names();
    /// The centres of every system, ordered by system then atom index
    Labels samples(Systems& systems) const;
    /// For each sample row k = (s, i), the rows (k, s, a) for the centre and
    /// every neighbour a of type `neighbor_type`, atoms in ascending order
    Labels gradients_for(Systems& systems, const Labels& samples) const;
};

/// Samples ("system", "atom") for long-range descriptors, where every atom of
/// a system is a neighbour of every centre
struct LongRangeSamplesPerAtom {
    AtomicTypeFilter center_type;
    AtomicTypeFilter neighbor_type;
    /// only true is supported
    bool self_pairs;

    /// "system", "atom"
    static std::vector<std::string> sample_names();
    /// The atoms of type `center_type` of every system that holds at least
    /// one atom of type `neighbor_type`
    Labels samples(Systems& systems) const;
    /// For each sample row k = (s, i), the rows (k, s, j) for the centre and
    /// every atom j of type `neighbor_type`, in atom order
    Labels gradients_for(Systems& systems, const Labels& samples) const;
};

static_assert(SamplesBuilder<AtomCenteredSamples>);
static_assert(SamplesBuilder<LongRangeSamplesPerAtom>);

} // namespace spheraxis

#endif
