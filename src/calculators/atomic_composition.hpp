#ifndef SPHERAXIS_CALCULATORS_ATOMIC_COMPOSITION_HPP
#define SPHERAXIS_CALCULATORS_ATOMIC_COMPOSITION_HPP

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "calculator/calculator_base.hpp"
#include "json/json.hpp"

namespace spheraxis {

/// The parameters of the "atomic_composition" calculator
struct AtomicCompositionParameters {
    /// one sample per system (the number of atoms of each type), else one
    /// sample per atom (a constant 1)
    bool per_system = false;
};

} // namespace spheraxis

/// The JSON form of the parameters: an object with every key (or an array of
/// the values in this order); error texts name it "struct AtomicComposition"
template <>
struct spheraxis::json::Record<spheraxis::AtomicCompositionParameters> {
    static constexpr std::string_view name = "AtomicComposition";
    static constexpr auto fields = std::make_tuple(
        json::field("per_system", &spheraxis::AtomicCompositionParameters::per_system)
    );
};

namespace spheraxis {

/// Counts atoms by type, in blocks keyed by "center_type", with the one
/// property "count" = 0. Its values do not depend on positions or cell: all
/// gradients are supported and stay zero.
class AtomicComposition final: public CalculatorBase {
public:
    explicit AtomicComposition(bool per_system): AtomicComposition(AtomicCompositionParameters{per_system}) {}
    explicit AtomicComposition(AtomicCompositionParameters parameters): parameters_(parameters) {}

    const AtomicCompositionParameters& record() const noexcept { return parameters_; }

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
    AtomicCompositionParameters parameters_;
};

/// Create an "atomic_composition" calculator from its JSON parameters
std::unique_ptr<CalculatorBase> create_atomic_composition(std::string_view parameters);

} // namespace spheraxis

#endif
