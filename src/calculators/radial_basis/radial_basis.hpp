#ifndef SPHERAXIS_CALCULATORS_RADIAL_BASIS_RADIAL_BASIS_HPP
#define SPHERAXIS_CALCULATORS_RADIAL_BASIS_RADIAL_BASIS_HPP

#include <optional>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "json/json.hpp"
#include "math/splines.hpp"
#include "types/ndarray.hpp"

namespace spheraxis {

/// One point of a radial integral tabulated by the caller
struct SplinePoint {
    /// the abscissa: a distance (SOAP) or a reciprocal-space norm (LODE)
    double position = 0.0;
    /// the radial integral at `position`, indexed [l][n], of shape
    /// [max_angular + 1, max_radial] (checked by the radial integrals)
    NdArray values;
    /// the derivatives of `values` with respect to `position`, same shape
    NdArray derivatives;
};

/// The caller's points as spline points, in the given order (the arrays are
/// moved, their shapes not checked)
std::vector<math::HermitSplinePoint> hermit_spline_points(std::vector<SplinePoint> points);

/// The function that `HermitCubicSpline::with_accuracy` samples to spline a
/// radial integral: fresh values and derivatives arrays of `shape`, filled by
/// `integral.compute(x, values, &gradients)`. `integral` must outlive the
/// function.
template <typename Integral>
math::HermitCubicSpline::Function sampled_radial_integral(const Integral& integral, std::vector<size_t> shape) {
    return [&integral, shape = std::move(shape)](double x) {
        auto values = NdArray(shape);
        auto gradients = NdArray(shape);
        const auto values_view = values.view();
        const auto gradients_view = gradients.view();
        integral.compute(x, values_view, &gradients_view);
        return std::make_pair(std::move(values), std::move(gradients));
    };
}

/// Gaussian-type orbitals, evaluated analytically or through a spline (the
/// `Gto` variant of `RadialBasis`)
struct GtoBasisOptions {
    /// evaluate the radial integral through a spline built to
    /// `spline_accuracy` instead of analytically at every call
    bool splined_radial_integral = true;
    double spline_accuracy = 1e-8;
};

/// A radial integral tabulated by the caller (the `TabulatedRadialIntegral`
/// variant of `RadialBasis`)
struct TabulatedRadialIntegral {
    std::vector<SplinePoint> points;
    /// the centre contribution per radial index (used by LODE only)
    std::optional<std::vector<double>> center_contribution;
};

/// The radial basis of the SOAP and LODE expansions.
///
/// JSON: {"Gto": {"splined_radial_integral": true, "spline_accuracy": 1e-8}}
/// (both keys optional) or {"TabulatedRadialIntegral": {"points": [...],
/// "center_contribution": [...]}} ("center_contribution" optional or null)
struct RadialBasis {
    // the alternatives are declared outside of this struct: inside, their
    // default member initializers would not be usable by the std::variant
    // (which would not be default-constructible)
    using Gto = GtoBasisOptions;
    using TabulatedRadialIntegral = spheraxis::TabulatedRadialIntegral;

    std::variant<Gto, TabulatedRadialIntegral> kind;

    static RadialBasis gto(bool splined_radial_integral = true, double spline_accuracy = 1e-8) {
        return {Gto{splined_radial_integral, spline_accuracy}};
    }
};

/// The codec of a two-dimensional array in its JSON form {"v": 1, "dim":
/// [rows, columns], "data": [...]}, the data in row-major order (the array
/// [v, dim, data] is accepted too). Unknown keys are errors; a version other
/// than 1 fails with "unknown array version: {}", data of another length
/// than rows × columns with "data and dimension must match in size". The
/// record is described as "struct JsonArray2" in error texts.
struct JsonArray2 {
    static NdArray read(json::Reader& reader);
    /// `array` must be two-dimensional
    static void write(json::Writer& writer, const NdArray& array);
};

} // namespace spheraxis

namespace spheraxis::json {

template <>
struct Record<SplinePoint> {
    static constexpr std::string_view name = "SplinePoint";
    static constexpr auto fields = std::make_tuple(
        field("position", &SplinePoint::position),
        field_with<JsonArray2>("values", &SplinePoint::values),
        field_with<JsonArray2>("derivatives", &SplinePoint::derivatives)
    );
};

template <>
struct Record<RadialBasis::Gto> {
    static constexpr auto fields = std::make_tuple(
        field("splined_radial_integral", &RadialBasis::Gto::splined_radial_integral, true),
        field("spline_accuracy", &RadialBasis::Gto::spline_accuracy, 1e-8)
    );
};

template <>
struct Record<RadialBasis::TabulatedRadialIntegral> {
    static constexpr auto fields = std::make_tuple(
        field("points", &RadialBasis::TabulatedRadialIntegral::points),
        field("center_contribution", &RadialBasis::TabulatedRadialIntegral::center_contribution)
    );
};

template <>
struct Variant<RadialBasis> {
    static constexpr std::string_view name = "RadialBasis";
    static constexpr std::string_view names[] = {"Gto", "TabulatedRadialIntegral"};
    static constexpr auto member = &RadialBasis::kind;
};

} // namespace spheraxis::json

#endif
