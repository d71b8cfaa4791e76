#ifndef SPHERAXIS_CALCULATORS_SOAP_SPHERICAL_EXPANSION_HPP
#define SPHERAXIS_CALCULATORS_SOAP_SPHERICAL_EXPANSION_HPP

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "calculator/calculator_base.hpp"
#include "calculator/per_thread.hpp"
#include "calculators/soap/parameters.hpp"
#include "calculators/soap/spherical_expansion_by_pair.hpp"
#include "calculators/soap/values_gather.hpp"

namespace spheraxis::soap {

/// The per-centre SOAP spherical expansion ("spherical_expansion"): for
/// every centre atom, the expansion of the smeared density of its
/// neighbours of one type on radial functions n and real spherical
/// harmonics (l, m), in blocks keyed by ("o3_lambda", "o3_sigma",
/// "center_type", "neighbor_type"), samples ("system", "atom"), component
/// "o3_mu" and properties "n". The centre's own Gaussian is in the
/// o3_lambda = 0 blocks of equal types. Gradients: "positions", "cell" and
/// "strain". Systems are computed in parallel on the worker pool, and the
/// centres of a system in parallel groups when it has threads to spare.
class SphericalExpansion final: public CalculatorBase {
public:
    /// Validate `parameters` (its `Error` is thrown) and build the
    /// calculator
    explicit SphericalExpansion(SphericalExpansionParameters parameters);

    const SphericalExpansionParameters& record() const noexcept { return pair_expansion_.record(); }
    const SphericalExpansionByPair& pair_expansion() const noexcept { return pair_expansion_; }
    /// (-1)^l for l = 0 ... max_angular
    const std::vector<double>& parity_signs() const noexcept { return l_parity_signs_; }

    std::string name() const override;
    std::string parameters() const override;
    std::span<const double> cutoffs() const override;

    Labels keys(Systems& systems) override;
    std::vector<std::string> sample_names() const override;
    std::vector<Labels> samples(const Labels& keys, Systems& systems) override;
    bool supports_gradient(std::string_view parameter) const override;
    std::vector<Labels> positions_gradient_samples(
        const Labels& keys, const std::vector<Labels>& samples, Systems& systems) override;
    std::vector<std::vector<Labels>> components(const Labels& keys) override;
    std::vector<std::string> property_names() const override;
    std::vector<Labels> properties(const Labels& keys) override;

    void compute(Systems& systems, TensorMap& descriptor) override;

private:
    /// The neighbour-pair loop of the system at `system_index` (of
    /// `systems_count` in the call), adding every pair into the rows of its
    /// centres (`rows[block][system]`) in the output `blocks`
    void compute_system(System& system, size_t system_index, size_t systems_count,
                        const std::vector<OutputBlock>& blocks, const std::vector<std::vector<SystemRows>>& rows,
                        GradientFlags flags) const;

    /// The pairs of one group of centres of a system, added into the rows
    /// of those centres only
    void compute_group(std::span<const Pair> pairs, const PairAccumulationResult& result, const CenterGroups& groups,
                       size_t group) const;

    SphericalExpansionByPair pair_expansion_;
    std::vector<double> l_parity_signs_;
    /// -(-1)^l: the factor of the gradients of a pair seen from its second
    /// atom
    std::vector<double> reverse_gradient_signs_;
    /// the per-thread scratch of the pair loops
    mutable PerThread<ValuesGather> gathers_{[] { return ValuesGather(); }};
};

/// Create a "spherical_expansion" calculator from its JSON parameters
std::unique_ptr<CalculatorBase> create_spherical_expansion(std::string_view parameters);

} // namespace spheraxis::soap

#endif
