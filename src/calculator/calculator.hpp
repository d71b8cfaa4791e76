#ifndef SPHERAXIS_CALCULATOR_CALCULATOR_HPP
#define SPHERAXIS_CALCULATOR_CALCULATOR_HPP

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "calculator/calculator_base.hpp"

namespace spheraxis {

/// A selection of samples or properties
struct EntrySelection {
    /// every entry the calculator produces
    struct All {};
    /// labels naming a subset of the dimensions and the entries to keep,
    /// applied to every key
    struct Subset {
        Labels labels;
    };
    /// a tensor map giving, for each key, a block whose samples (or
    /// properties) are the entries to produce for that key. Held by pointer:
    /// the map is owned by whoever built the options and outlives the call.
    struct Predefined {
        const TensorMap* tensor;
    };

    std::variant<All, Subset, Predefined> selection = All{};
};

/// The options of one call of `Calculator::compute`
struct ComputeOptions {
    /// gradient names to compute ("positions", "cell", "strain")
    std::vector<std::string> gradients;
    /// copy every system into a `SimpleSystem` before computing
    bool use_simple_system = false;
    EntrySelection selected_samples;
    EntrySelection selected_properties;
    /// when present, the keys to compute in place of the calculator's own
    std::optional<Labels> selected_keys;
};

/// A calculator implementation chosen by registry name, with the JSON text
/// it was created from
class Calculator {
public:
    /// Create the calculator registered as `name` from its JSON parameters;
    /// an unknown name is "unknown calculator with name '{}'"
    static Calculator create(std::string_view name, std::string parameters);

    Calculator(std::unique_ptr<CalculatorBase> implementation, std::string parameters):
        implementation_(std::move(implementation)), parameters_(std::move(parameters)) {}

    std::string name() const { return implementation_->name(); }
    /// the parameter text exactly as given at creation
    const std::string& parameters() const noexcept { return parameters_; }
    std::span<const double> cutoffs() const { return implementation_->cutoffs(); }

    /// Run the calculation: optional copy into `SimpleSystem`s, preparation
    /// of the output tensor map, then the implementation's compute step.
    TensorMap compute(Systems& systems, const ComputeOptions& options);

    CalculatorBase& implementation() noexcept { return *implementation_; }
    const CalculatorBase& implementation() const noexcept { return *implementation_; }

private:
    /// Build the zero-filled output tensor map with its gradient blocks
    TensorMap prepare(Systems& systems, const ComputeOptions& options);

    std::unique_ptr<CalculatorBase> implementation_;
    std::string parameters_;
};

} // namespace spheraxis

#endif
