#ifndef SPHERAXIS_CALCULATORS_SOAP_CUTOFF_HPP
#define SPHERAXIS_CALCULATORS_SOAP_CUTOFF_HPP

#include <string_view>
#include <tuple>
#include <variant>

#include "json/json.hpp"

namespace spheraxis::soap {

/// The function that takes the contribution of a neighbour to zero at the
/// cutoff radius, as a function of the pair distance r. The cutoff radius
/// itself belongs to the calculator's parameters and is passed in.
///
/// JSON: {"Step": {}} or {"ShiftedCosine": {"width": 0.5}} (see json.hpp for
/// the array forms and the error texts)
struct CutoffFunction {
    /// 1 below the cutoff, 0 from the cutoff on
    struct Step {
        bool operator==(const Step&) const = default;
    };
    /// 1 up to `cutoff - width`, then a half cosine down to 0 at the cutoff
    struct ShiftedCosine {
        double width = 0.0;
        bool operator==(const ShiftedCosine&) const = default;
    };

    std::variant<Step, ShiftedCosine> kind;

    static constexpr CutoffFunction step() { return {Step{}}; }
    static constexpr CutoffFunction shifted_cosine(double width) { return {ShiftedCosine{width}}; }

    /// The value f_c(r) for the given cutoff radius
    double compute(double r, double cutoff) const noexcept;
    /// The derivative of f_c with respect to r
    double derivative(double r, double cutoff) const noexcept;

    bool operator==(const CutoffFunction&) const = default;
};

/// An optional weight that lowers the contribution of distant neighbours,
/// as a function of the pair distance r.
///
/// JSON: {"None": {}} or {"Willatt2018": {"scale": 2.0, "rate": 1.0,
/// "exponent": 4.0}}
struct RadialScaling {
    /// a constant weight of 1
    struct None {
        bool operator==(const None&) const = default;
    };
    /// rate / (rate + (r / scale)^exponent)
    struct Willatt2018 {
        double scale = 0.0;
        double rate = 0.0;
        double exponent = 0.0;
        bool operator==(const Willatt2018&) const = default;
    };

    std::variant<None, Willatt2018> kind;

    static constexpr RadialScaling none() { return {None{}}; }
    static constexpr RadialScaling willatt2018(double scale, double rate, double exponent) {
        return {Willatt2018{scale, rate, exponent}};
    }

    /// Check the parameters: `scale`, `rate` and `exponent` of
    /// `Willatt2018`, in this order, must not be less than or equal to 0
    /// (NaN passes). Throws an `InvalidParameter` error naming the first
    /// failing field.
    void validate() const;

    /// The value s(r)
    double compute(double r) const noexcept;
    /// The derivative of s with respect to r
    double derivative(double r) const noexcept;

    bool operator==(const RadialScaling&) const = default;
};

} // namespace spheraxis::soap

namespace spheraxis::json {

template <>
struct Record<soap::CutoffFunction::Step> {
    static constexpr auto fields = std::make_tuple();
};

template <>
struct Record<soap::CutoffFunction::ShiftedCosine> {
    static constexpr auto fields = std::make_tuple(field("width", &soap::CutoffFunction::ShiftedCosine::width));
};

template <>
struct Variant<soap::CutoffFunction> {
    static constexpr std::string_view name = "CutoffFunction";
    static constexpr std::string_view names[] = {"Step", "ShiftedCosine"};
    static constexpr auto member = &soap::CutoffFunction::kind;
};

template <>
struct Record<soap::RadialScaling::None> {
    static constexpr auto fields = std::make_tuple();
};

template <>
struct Record<soap::RadialScaling::Willatt2018> {
    static constexpr auto fields = std::make_tuple(
        field("scale", &soap::RadialScaling::Willatt2018::scale),
        field("rate", &soap::RadialScaling::Willatt2018::rate),
        field("exponent", &soap::RadialScaling::Willatt2018::exponent)
    );
};

template <>
struct Variant<soap::RadialScaling> {
    static constexpr std::string_view name = "RadialScaling";
    static constexpr std::string_view names[] = {"None", "Willatt2018"};
    static constexpr auto member = &soap::RadialScaling::kind;
};

} // namespace spheraxis::json

#endif
