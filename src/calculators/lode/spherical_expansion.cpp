/*
 * Derives the labels of a long-range spherical expansion from atomic systems, and computes its k =
 * 0 term. Keys combine each type pair with each l up to max_angular; samples, components and
 * properties then return one entry for each key, in key order, and the position gradients take the
 * samples back in that order. The constructor stores factories for the working arrays and builds
 * one radial integral at once, so that bad basis parameters fail there.
 */
#include "calculators/lode/spherical_expansion.hpp"

#include <map>
#include <utility>

#include "calculators/lode/potential.hpp"
#include "errors/error.hpp"
#include "labels/checks.hpp"
#include "labels/keys.hpp"
#include "labels/samples.hpp"

namespace spheraxis {

namespace {

/// 1.2 pi
constexpr double kDefaultKCutoffFactor = 3.7699111843077517;

// Key columns are read by position further down: 0 is l, 2 and 3 are the center and neighbor
// types. keys() writes the same names out again, so the two lists must change together.
const std::initializer_list<std::string_view> KEY_NAMES = {"o3_lambda", "o3_sigma", "center_type", "neighbor_type"};

/// The long-range samples of one (center type, neighbor type) key
LongRangeSamplesPerAtom samples_builder(int32_t center_type, int32_t neighbor_type) {
    return LongRangeSamplesPerAtom{
        AtomicTypeFilter::Single{center_type},
        AtomicTypeFilter::Single{neighbor_type},
        true,
    };
}

} // namespace

double LodeSphericalExpansionParameters::effective_k_cutoff() const noexcept {
    if (k_cutoff.has_value()) {
        return *k_cutoff;
    }
    // k sigma is then 1.2 pi for any width, where the kernel's exp(-k^2 sigma^2 / 2) has fallen to
    // about 8e-4. A width of 0.3 gives 12.57.
    return kDefaultKCutoffFactor / atomic_gaussian_width;
}

lode::LodeRadialIntegralParameters LodeSphericalExpansionParameters::radial_integral_parameters() const noexcept {
    // Filled by position, so the order must follow the fields of the struct: max_radial and
    // max_angular would swap without a compile error.
    return lode::LodeRadialIntegralParameters{
        max_radial,
        max_angular,
        atomic_gaussian_width,
        potential_exponent,
        cutoff,
        effective_k_cutoff(),
    };
}

// The factories read `parameters_`, not the argument, which has been moved from. The radial one
// captures `this`, so the object must stay at one address while that factory can still run.
LodeSphericalExpansion::LodeSphericalExpansion(LodeSphericalExpansionParameters parameters):
    parameters_(std::move(parameters)),
    spherical_harmonics_cache_([max_angular = parameters_.max_angular] {
        return math::SphericalHarmonicsCache(max_angular);
    }),
    radial_integral_cache_([this] {
        try {
            return lode::LodeRadialIntegralCache(parameters_.radial_basis, parameters_.radial_integral_parameters());
        } catch (const Error& error) {
            // The constructor body builds the same cache outside this handler, so a bad basis
            // throws a normal `Error` there; one that appears here is treated as an internal
            // failure.
            fatal("could not create a radial integral: " + error.diagnostic());
        }
    }),
    k_vector_to_m_n_([max_angular = parameters_.max_angular] {
        return std::vector<std::vector<double>>(max_angular + 1);
    }),
    k_coefficients_([] { return std::vector<double>(); })
{
    // Exponent 9 is the last one accepted. Stopping here gives the caller an `Error` instead of
    // the fatal one of `PotentialKernel`; the GTO integral does not examine the exponent.
    if (parameters_.potential_exponent >= 10) {
        throw Error::invalid_parameter("LODE is only implemented for potential_exponent < 10");
    }
    // validate the radial basis: its errors surface at creation
    auto validation = lode::LodeRadialIntegralCache(parameters_.radial_basis, parameters_.radial_integral_parameters());
}

std::string LodeSphericalExpansion::name() const {
    return "lode spherical expansion";
}

std::string LodeSphericalExpansion::parameters() const {
    return json::to_string(parameters_);
}

std::span<const double> LodeSphericalExpansion::cutoffs() const {
    return {};
}

Labels LodeSphericalExpansion::keys(Systems& systems) {
    auto pairs = AllTypesPairsKeys{}.keys(systems);
    auto builder = LabelsBuilder({"o3_lambda", "o3_sigma", "center_type", "neighbor_type"});
    builder.reserve(pairs.count() * (parameters_.max_angular + 1));
    for (size_t pair = 0; pair < pairs.count(); pair++) {
        for (size_t l = 0; l <= parameters_.max_angular; l++) {
            // l varies fastest: 4 type pairs and max_angular = 2 give 12 keys, the first three
            // being l = 0, 1, 2 of the first pair.
            builder.add({label_value(l), 1, pairs(pair, 0), pairs(pair, 1)});
        }
    }
    return builder.finish();
}

std::vector<std::string> LodeSphericalExpansion::sample_names() const {
    return LongRangeSamplesPerAtom::sample_names();
}

std::vector<Labels> LodeSphericalExpansion::samples(const Labels& keys, Systems& systems) {
    check_names(keys, KEY_NAMES);

    // every l of one type pair has the same samples
    auto by_pair = std::map<std::pair<int32_t, int32_t>, Labels>();
    auto results = std::vector<Labels>();
    results.reserve(keys.count());
    for (size_t key = 0; key < keys.count(); key++) {
        auto pair = std::make_pair(keys(key, 2), keys(key, 3));
        auto found = by_pair.find(pair);
        if (found == by_pair.end()) {
            auto samples = samples_builder(pair.first, pair.second).samples(systems);
            found = by_pair.emplace(pair, std::move(samples)).first;
        }
        results.push_back(found->second);
    }
    return results;
}

bool LodeSphericalExpansion::supports_gradient(std::string_view parameter) const {
    return parameter == "positions";
}

std::vector<Labels> LodeSphericalExpansion::positions_gradient_samples(
    const Labels& keys, const std::vector<Labels>& samples, Systems& systems
) {
    check_names(keys, KEY_NAMES);
    check_equal(keys.count(), samples.size());

    auto results = std::vector<Labels>();
    results.reserve(keys.count());
    for (size_t key = 0; key < keys.count(); key++) {
        // Not shared between the l of one pair as in samples(): `samples[key]` comes from the
        // caller and may differ between two such keys.
        results.push_back(samples_builder(keys(key, 2), keys(key, 3)).gradients_for(systems, samples[key]));
    }
    return results;
}

std::vector<std::vector<Labels>> LodeSphericalExpansion::components(const Labels& keys) {
    check_names(keys, KEY_NAMES);
    // every key is checked before any component is built: a selected key
    // with a huge o3_lambda would otherwise build billions of entries
    for (size_t key = 0; key < keys.count(); key++) {
        check_index(as_index(keys(key, 0)), parameters_.max_angular + 1);
    }

    auto by_l = std::map<int32_t, Labels>();
    auto results = std::vector<std::vector<Labels>>();
    results.reserve(keys.count());
    for (size_t key = 0; key < keys.count(); key++) {
        auto l = keys(key, 0);
        auto found = by_l.find(l);
        if (found == by_l.end()) {
            auto builder = LabelsBuilder({"o3_mu"});
            // 2 l + 1 entries in rising order: l = 2 gives -2, -1, 0, 1, 2, and l = 0 the single
            // entry 0.
            for (int32_t m = -l; m <= l; m++) {
                builder.add({m});
            }
            found = by_l.emplace(l, builder.finish()).first;
        }
        results.push_back({found->second});
    }
    return results;
}

std::vector<std::string> LodeSphericalExpansion::property_names() const {
    return {"n"};
}

std::vector<Labels> LodeSphericalExpansion::properties(const Labels& keys) {
    auto builder = LabelsBuilder({"n"});
    for (size_t n = 0; n < parameters_.max_radial; n++) {
        builder.add({label_value(n)});
    }
    return std::vector<Labels>(keys.count(), builder.finish());
}

std::vector<double> LodeSphericalExpansion::compute_k0_contributions() {
    const double factor = lode::k0_factor(parameters_.atomic_gaussian_width, parameters_.potential_exponent);

    auto cache = radial_integral_cache_.exclusive();
    // `values` below refers to an array inside the cache, so `cache` must stay in scope, with no
    // further compute, until the loop has read it.
    cache->compute(0.0, false);
    const auto& values = cache->values();

    auto result = std::vector<double>(parameters_.max_radial, 0.0);
    for (size_t n = 0; n < parameters_.max_radial; n++) {
        // Row l = 0 is enough, since j_l(0) = 0 for every l > 0. `factor` already holds the
        // harmonic 1/sqrt(4 pi) but not the cell volume; for p = 1, 2, 3 it is 0 and so is the
        // result.
        result[n] = factor * values(0, n);
    }
    return result;
}

std::unique_ptr<CalculatorBase> create_lode_spherical_expansion(std::string_view parameters) {
    return std::make_unique<LodeSphericalExpansion>(json::from_str<LodeSphericalExpansionParameters>(parameters));
}

} // namespace spheraxis
