#ifndef SPHERAXIS_CALCULATOR_CALCULATOR_BASE_HPP
#define SPHERAXIS_CALCULATOR_CALCULATOR_BASE_HPP

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "systems/system.hpp"
#include "tensor/labels.hpp"
#include "tensor/tensor.hpp"

namespace spheraxis {

/// The interface every calculator implements. Errors are thrown as `Error`;
/// broken invariants as `InternalError`.
class CalculatorBase {
public:
    virtual ~CalculatorBase() = default;

    /// a human-readable description of the calculator and its settings
    virtual std::string name() const = 0;
    /// the parameters written back as compact JSON, keys in declaration order
    virtual std::string parameters() const = 0;
    /// every cutoff radius at which the calculator asks for neighbours; the
    /// list is owned by the calculator and lives as long as it
    virtual std::span<const double> cutoffs() const = 0;

    virtual Labels keys(Systems& systems) = 0;
    virtual std::vector<std::string> sample_names() const = 0;
    /// one samples labels per key entry, named `sample_names()`
    virtual std::vector<Labels> samples(const Labels& keys, Systems& systems) = 0;
    /// asked for "positions", "cell" and "strain"
    virtual bool supports_gradient(std::string_view parameter) const = 0;
    /// one labels per key entry, named "sample", "system", "atom"
    virtual std::vector<Labels> positions_gradient_samples(
        const Labels& keys, const std::vector<Labels>& samples, Systems& systems) = 0;
    /// for each key entry, the list of its component labels
    virtual std::vector<std::vector<Labels>> components(const Labels& keys) = 0;
    virtual std::vector<std::string> property_names() const = 0;
    /// one properties labels per key entry, named `property_names()`
    virtual std::vector<Labels> properties(const Labels& keys) = 0;

    /// Fill the values and gradients of the prepared (zero-filled) tensor map
    virtual void compute(Systems& systems, TensorMap& descriptor) = 0;
};

} // namespace spheraxis

#endif
