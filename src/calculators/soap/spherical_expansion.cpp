#include "calculators/soap/spherical_expansion.hpp"

#include <array>
#include <map>
#include <utility>

#include <tbb/parallel_for.h>

#include "errors/error.hpp"
#include "labels/checks.hpp"
#include "labels/keys.hpp"
#include "labels/samples.hpp"

namespace spheraxis::soap {

namespace {

void check_key_names(const Labels& keys) {
    check_names(keys, {"o3_lambda", "o3_sigma", "center_type", "neighbor_type"});
}

using TypePair = std::array<int32_t, 2>;

TypePair type_pair_of(const Labels& keys, size_t key) {
    return {keys(key, 2), keys(key, 3)};
}

/// Find the neighbours of every system, in parallel over the systems, with
/// the per-atom lists of pairs, before the key and sample builders walk the
/// systems one after the other (they reuse what is found here). Errors are
/// left for the builders, which report the first one in system order.
void search_neighbors(Systems& systems, double cutoff) {
    if (systems.size() < 2) {
        return;
    }
    tbb::parallel_for(size_t{0}, systems.size(), [&](size_t i) {
        try {
            auto& system = *systems[i];
            system.compute_neighbors(cutoff);
            if (system.size() > 0) {
                static_cast<void>(system.pairs_containing(0));
            }
        } catch (const Error&) {
            // reported again, in order, by the builders
        }
    });
}

/// The samples of the centres of type pair[0] with neighbours of type
/// pair[1] (each centre its own neighbour)
AtomCenteredSamples samples_builder(const TypePair& pair, double cutoff) {
    return {AtomicTypeFilter::Single{pair[0]}, AtomicTypeFilter::Single{pair[1]}, cutoff, true};
}

bool same_entries(const Labels& left, const Labels& right) {
    auto a = left.values();
    auto b = right.values();
    return left.size() == right.size() && std::equal(a.begin(), a.end(), b.begin(), b.end());
}

} // namespace

SphericalExpansion::SphericalExpansion(SphericalExpansionParameters parameters):
    pair_expansion_(std::move(parameters)),
    l_parity_signs_(l_parity_signs(pair_expansion_.record().max_angular)) {
    for (auto sign: l_parity_signs_) {
        reverse_gradient_signs_.push_back(-sign);
    }
}

std::string SphericalExpansion::name() const {
    return "spherical expansion";
}

std::string SphericalExpansion::parameters() const {
    return pair_expansion_.parameters();
}

std::span<const double> SphericalExpansion::cutoffs() const {
    return pair_expansion_.cutoffs();
}

Labels SphericalExpansion::keys(Systems& systems) {
    const auto& parameters = record();
    search_neighbors(systems, parameters.cutoff);
    auto pairs = CenterSingleNeighborsTypesKeys{parameters.cutoff, true}.keys(systems);
    return o3_keys(pairs, parameters.max_angular, {"o3_lambda", "o3_sigma", "center_type", "neighbor_type"});
}

std::vector<std::string> SphericalExpansion::sample_names() const {
    return AtomCenteredSamples::sample_names();
}

std::vector<Labels> SphericalExpansion::samples(const Labels& keys, Systems& systems) {
    check_key_names(keys);
    const auto cutoff = record().cutoff;

    // the samples of one type pair serve all its angular orders
    auto per_pair = std::map<TypePair, Labels>();
    auto results = std::vector<Labels>();
    results.reserve(keys.count());
    for (size_t i = 0; i < keys.count(); i++) {
        auto pair = type_pair_of(keys, i);
        auto found = per_pair.find(pair);
        if (found == per_pair.end()) {
            found = per_pair.emplace(pair, samples_builder(pair, cutoff).samples(systems)).first;
        }
        results.push_back(found->second);
    }
    return results;
}

bool SphericalExpansion::supports_gradient(std::string_view parameter) const {
    return pair_expansion_.supports_gradient(parameter);
}

std::vector<Labels> SphericalExpansion::positions_gradient_samples(
    const Labels& keys, const std::vector<Labels>& samples, Systems& systems
) {
    check_key_names(keys);
    check_equal(keys.count(), samples.size());
    const auto cutoff = record().cutoff;

    // keys of one type pair most often have the same samples: their
    // gradient samples are the same too, and are built once
    struct Built {
        size_t key;
        Labels gradients;
    };
    auto per_pair = std::map<TypePair, Built>();
    auto results = std::vector<Labels>();
    results.reserve(keys.count());
    for (size_t i = 0; i < keys.count(); i++) {
        auto pair = type_pair_of(keys, i);
        auto found = per_pair.find(pair);
        if (found != per_pair.end() && same_entries(samples[found->second.key], samples[i])) {
            results.push_back(found->second.gradients);
            continue;
        }
        auto gradients = samples_builder(pair, cutoff).gradients_for(systems, samples[i]);
        per_pair.insert_or_assign(pair, Built{i, gradients});
        results.push_back(std::move(gradients));
    }
    return results;
}

std::vector<std::vector<Labels>> SphericalExpansion::components(const Labels& keys) {
    check_key_names(keys);
    return o3_mu_components(keys, record().max_angular);
}

std::vector<std::string> SphericalExpansion::property_names() const {
    return pair_expansion_.property_names();
}

std::vector<Labels> SphericalExpansion::properties(const Labels& keys) {
    return std::vector<Labels>(keys.count(), radial_properties(record().max_radial));
}

std::unique_ptr<CalculatorBase> create_spherical_expansion(std::string_view parameters) {
    return std::make_unique<SphericalExpansion>(json::from_str<SphericalExpansionParameters>(parameters));
}

} // namespace spheraxis::soap
