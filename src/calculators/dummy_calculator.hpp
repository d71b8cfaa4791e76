#ifndef SPHERAXIS_CALCULATORS_DUMMY_CALCULATOR_HPP
#define SPHERAXIS_CALCULATORS_DUMMY_CALCULATOR_HPP

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "calculator/calculator_base.hpp"
#include "json/json.hpp"
#include "labels/samples.hpp"

namespace spheraxis {

/// The parameters of the "dummy_calculator" calculator
struct DummyCalculatorParameters {
    /// neighbour cutoff radius
    double cutoff = 0.0;
    /// offset added to atom indexes in the "index_delta" values
    int64_t delta = 0;
    /// free text shown in `name`; "log-test-info:" or "log-test-warn:" in it
    /// make `compute` log it
    std::string name;
};

} // namespace spheraxis

/// The JSON form of the parameters: an object with every key (or an array of
/// the values in this order); error texts name it "struct DummyCalculator"
template <>
struct spheraxis::json::Record<spheraxis::DummyCalculatorParameters> {
    static constexpr std::string_view name = "DummyCalculator";
    static constexpr auto fields = std::make_tuple(
        json::field("cutoff", &spheraxis::DummyCalculatorParameters::cutoff),
        json::field("delta", &spheraxis::DummyCalculatorParameters::delta),
        json::field("name", &spheraxis::DummyCalculatorParameters::name)
    );
};

namespace spheraxis {

/// A calculator for testing the library from the outside: predictable values
/// (property (1, 0): delta + atom index; property (0, 1): the coordinate sum
/// of the centre plus those of its neighbours), logging on request, and
/// checks that the neighbour list of each system agrees with its positions
/// and cell. Supports positions gradients.
class DummyCalculator final: public CalculatorBase {
public:
    DummyCalculator(double cutoff, int64_t delta, std::string name):
        DummyCalculator(DummyCalculatorParameters{cutoff, delta, std::move(name)}) {}
    explicit DummyCalculator(DummyCalculatorParameters parameters): parameters_(std::move(parameters)) {}

    const DummyCalculatorParameters& record() const noexcept { return parameters_; }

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
    /// The samples recipe of the key with this centre type
    AtomCenteredSamples samples_builder(int32_t center_type) const;

    DummyCalculatorParameters parameters_;
};

/// Create a "dummy_calculator" calculator from its JSON parameters
std::unique_ptr<CalculatorBase> create_dummy_calculator(std::string_view parameters);

} // namespace spheraxis

#endif
