/*
 * Computes what one atom pair adds to a spherical expansion, and builds or checks the labels that
 * describe the result. For a pair, `evaluate` fills the leased scratch arrays and returns pointers
 * into them, then `write_values` and `write_gradients` multiply the radial, angular and cutoff
 * parts into the caller's arrays. The lease therefore has to be held until the last write is done.
 * Angular rows are stored flat: order l takes rows l^2 to (l + 1)^2 - 1, so orders 0 to L take (L
 * + 1)^2 rows.
 */
#include "calculators/soap/pair_contribution.hpp"

#include <map>
#include <string>
#include <string_view>

#include "calculators/soap/spherical_expansion_by_pair.hpp"
#include "errors/error.hpp"
#include "labels/checks.hpp"

namespace spheraxis::soap {

GradientFlags GradientFlags::of_block(const BlockRef& block) {
    auto flags = GradientFlags();
    flags.positions = block.gradient("positions").has_value();
    flags.cell = block.gradient("cell").has_value();
    flags.strain = block.gradient("strain").has_value();
    return flags;
}

PairContribution::PairContribution(size_t max_radial, size_t max_angular, bool do_gradients):
    values({(max_angular + 1) * (max_angular + 1), max_radial}) {
    // Without gradients the optional stays empty, and the other methods take that as the sign to
    // skip them.
    if (do_gradients) {
        gradients = NdArray({3, (max_angular + 1) * (max_angular + 1), max_radial});
    }
}

// Turns the contribution of a pair, in place, into that of the same pair seen from its other atom.
// Reversing the vector multiplies harmonics of order l by (-1)^l. The derivatives take one more
// minus sign, because the vector they refer to is reversed too: for l = 1 the values change sign
// and the gradients do not. Orders beyond the length of `l_parity_signs` are left as they are.
void PairContribution::inverse_pair(std::span<const double> l_parity_signs) {
    const auto& shape = values.shape();
    SPHX_ASSERT(shape.size() == 2);
    const size_t rows = shape[0];
    const size_t columns = shape[1];
    // An empty span has no last row to check, and `orders * orders - 1` would wrap around to the
    // largest size_t. With 3 orders the index checked is 8, the last row of l = 2.
    if (!l_parity_signs.empty()) {
        // the last row of the last angular order must exist
        auto orders = l_parity_signs.size();
        check_index(orders * orders - 1, rows);
    }
    if (gradients) {
        SPHX_ASSERT(gradients->shape().size() == 3 && gradients->shape()[0] == 3 && gradients->shape()[1] == rows &&
                    gradients->shape()[2] == columns);
    }

    for (size_t l = 0; l < l_parity_signs.size(); l++) {
        const double sign = l_parity_signs[l];
        // Bounds in entries, not rows: for l = 2 and 4 columns they are 16 and 36, which covers
        // rows 4 to 8. The same bounds serve each of the three gradient directions, once
        // `gradient` is moved to the start of that direction.
        const size_t begin = l * l * columns;
        const size_t end = (l + 1) * (l + 1) * columns;
        double* data = values.data();
        for (size_t i = begin; i < end; i++) {
            data[i] *= sign;
        }
        if (gradients) {
            for (size_t d = 0; d < 3; d++) {
                double* gradient = gradients->data() + d * rows * columns;
                for (size_t i = begin; i < end; i++) {
                    gradient[i] *= -sign;
                }
            }
        }
    }
}

// One sign per order, starting at l = 0: max_angular = 3 gives 1, -1, 1, -1.
std::vector<double> l_parity_signs(size_t max_angular) {
    auto signs = std::vector<double>(max_angular + 1);
    for (size_t l = 0; l <= max_angular; l++) {
        signs[l] = l % 2 == 0 ? 1.0 : -1.0;
    }
    return signs;
}

size_t checked_o3_lambda(int32_t o3_lambda, size_t max_angular) {
    // The sign is tested before the cast, which would turn a negative value into a huge size_t.
    if (o3_lambda < 0 || static_cast<size_t>(o3_lambda) > max_angular) {
        fatal("o3_lambda = " + std::to_string(o3_lambda) + " is outside of the angular orders 0 to " +
              std::to_string(max_angular) + " of this spherical expansion");
    }
    return static_cast<size_t>(o3_lambda);
}

// The result follows the order of the properties, so entry p is the radial column that property p
// reads: properties n = 0, 2, 3 give {0, 2, 3}. Each n is checked here because it is used later as
// an array index.
std::vector<size_t> radial_indexes(const Labels& properties, size_t max_radial) {
    check_names(properties, {"n"});
    auto result = std::vector<size_t>(properties.count());
    for (size_t p = 0; p < properties.count(); p++) {
        auto n = properties(p, 0);
        if (n < 0 || static_cast<size_t>(n) >= max_radial) {
            // The bound is computed as a signed number so that max_radial = 0 is reported with an
            // upper limit of -1 instead of a wrapped unsigned value.
            fatal("n = " + std::to_string(n) + " is outside of the radial indexes 0 to " +
                  std::to_string(static_cast<int64_t>(max_radial) - 1) + " of this spherical expansion");
        }
        result[p] = static_cast<size_t>(n);
    }
    return result;
}

// Expands each type pair into one key per angular order, with l varying fastest and the second
// column fixed at 1. For max_angular = 1, the pairs (1, 6) and (1, 8) become (0, 1, 1, 6), (1, 1,
// 1, 6), (0, 1, 1, 8), (1, 1, 1, 8). `names` has to supply four names to match.
Labels o3_keys(const Labels& type_pairs, size_t max_angular, std::vector<std::string> names) {
    check_dimensions(type_pairs, 2);
    auto builder = LabelsBuilder(std::move(names));
    builder.reserve(type_pairs.count() * (max_angular + 1));
    for (size_t i = 0; i < type_pairs.count(); i++) {
        for (size_t l = 0; l <= max_angular; l++) {
            builder.add({label_value(l), 1, type_pairs(i, 0), type_pairs(i, 1)});
        }
    }
    return builder.finish();
}

std::vector<std::vector<Labels>> o3_mu_components(const Labels& keys, size_t max_angular) {
    // The keys need at least one dimension for `name(0)` and `keys(i, 0)` to exist. Having no
    // entries is fine and gives an empty result.
    SPHX_ASSERT(keys.size() > 0);
    if (std::string_view(keys.name(0)) != "o3_lambda") {
        fatal_not_equal(debug_quote(keys.name(0)), debug_quote("o3_lambda"));
    }
    // every key is checked before any component is built: a selected key
    // with a huge o3_lambda would otherwise build billions of entries
    for (size_t i = 0; i < keys.count(); i++) {
        checked_o3_lambda(keys(i, 0), max_angular);
    }
    // Many keys share an o3_lambda and differ in their types only, so the labels of each order are
    // built once and reused.
    auto per_lambda = std::map<int32_t, Labels>();
    auto results = std::vector<std::vector<Labels>>();
    results.reserve(keys.count());
    for (size_t i = 0; i < keys.count(); i++) {
        auto o3_lambda = keys(i, 0);
        auto found = per_lambda.find(o3_lambda);
        if (found == per_lambda.end()) {
            auto builder = LabelsBuilder({"o3_mu"});
            // An order gives 2 * o3_lambda + 1 entries in increasing mu: o3_lambda = 2 gives -2,
            // -1, 0, 1, 2.
            for (int32_t mu = -o3_lambda; mu <= o3_lambda; mu++) {
                builder.add({mu});
            }
            found = per_lambda.emplace(o3_lambda, builder.finish()).first;
        }
        results.push_back({found->second});
    }
    return results;
}

Labels radial_properties(size_t max_radial) {
    auto builder = LabelsBuilder({"n"});
    builder.reserve(max_radial);
    for (size_t n = 0; n < max_radial; n++) {
        builder.add({label_value(n)});
    }
    return builder.finish();
}

// ========================================================================= //
//                               the pair kernel                              //
// ========================================================================= //

PairKernelScratch::PairKernelScratch(size_t max_radial, size_t max_angular):
    radial_values({max_angular + 1, max_radial}),
    radial_gradients({max_angular + 1, max_radial}),
    spherical_harmonics(max_angular),
    work(8 * max_radial, 0.0) {
    // the views point into the arrays, whose storage moves with them
    radial_values_view = radial_values.view();
    radial_gradients_view = radial_gradients.view();
}

SphericalExpansionByPair::Lease SphericalExpansionByPair::lease() const {
    return scratch_.exclusive();
}

// Checks the shapes before going to raw pointers, as the overload it calls gets no sizes and
// cannot check them itself.
void SphericalExpansionByPair::compute_for_pair(
    double distance, Vector3D direction, GradientFlags flags, PairContribution& contribution
) const {
    const size_t angular = (parameters_.max_angular + 1) * (parameters_.max_angular + 1);
    const auto expected = std::vector<size_t>{angular, parameters_.max_radial};
    SPHX_ASSERT(contribution.values.shape() == expected);
    double* gradients = nullptr;
    if (contribution.gradients) {
        SPHX_ASSERT(contribution.gradients->shape() == (std::vector<size_t>{3, angular, parameters_.max_radial}));
        gradients = contribution.gradients->data();
    }
    auto held = lease();
    compute_for_pair(held, distance, direction, flags, contribution.values.data(), gradients);
}

// `flags` decides whether derivatives are evaluated, while `gradients` decides whether they are
// written. A caller that passes a gradients array must therefore also set at least one flag.
void SphericalExpansionByPair::compute_for_pair(
    const Lease& lease, double distance, Vector3D direction, GradientFlags flags, double* values, double* gradients
) const {
    const auto parts = evaluate(lease, distance, direction, flags.any());
    write_values(parts, values);
    if (gradients != nullptr) {
        write_gradients(lease, parts, gradients);
    }
}

// The returned pointers refer to the scratch of `lease`, so they hold until the next evaluation
// with that scratch or the end of the lease. Without `derivatives` the gradient pointers are still
// set, but what they point to does not belong to this pair and must not be read.
SphericalExpansionByPair::PairParts SphericalExpansionByPair::evaluate(
    const Lease& lease, double distance, Vector3D direction, bool derivatives
) const {
    auto& scratch = *lease;
    auto& harmonics = scratch.spherical_harmonics;

    // too short to be divided by: the direction is arbitrary, take z
    if (distance < 1e-6) {
        direction = Vector3D(0.0, 0.0, 1.0);
    }

    radial_integral_->integral().compute(
        distance, scratch.radial_values_view, derivatives ? &scratch.radial_gradients_view : nullptr);
    harmonics.compute(direction, derivatives);

    const double fc = parameters_.cutoff_function.compute(distance, parameters_.cutoff);
    const double dfc = parameters_.cutoff_function.derivative(distance, parameters_.cutoff);
    const double s = parameters_.radial_scaling.compute(distance);
    const double ds = parameters_.radial_scaling.derivative(distance);

    // The cutoff and the scaling depend on the distance alone, so they are merged into one factor
    // f = fc s, with its derivative from the product rule. For fc = 0.5, dfc = -2, s = 0.8 and ds
    // = -0.1, f is 0.4 and df is -0.05 - 1.6 = -1.65.
    return PairParts{
        distance,
        direction,
        fc * s,
        fc * ds + dfc * s,
        scratch.radial_values.data(),
        scratch.radial_gradients.data(),
        harmonics.values.data(),
        {harmonics.gradients[0].data(), harmonics.gradients[1].data(), harmonics.gradients[2].data()},
    };
}

// Entry [lm, n] becomes Y_lm f R_ln. Entries are assigned, not added to, so the buffer need not be
// zeroed first. The 2l + 1 rows of one order share the same radial row.
void SphericalExpansionByPair::write_values(const PairParts& parts, double* values) const noexcept {
    const size_t max_angular = parameters_.max_angular;
    const size_t max_radial = parameters_.max_radial;
    for (size_t l = 0; l <= max_angular; l++) {
        const double* r_l = parts.radial + l * max_radial;
        for (size_t lm = l * l; lm < (l + 1) * (l + 1); lm++) {
            const double yf = parts.harmonics[lm] * parts.f;
            double* output = values + lm * max_radial;
            for (size_t n = 0; n < max_radial; n++) {
                output[n] = yf * r_l[n];
            }
        }
    }
}

// Differentiates f(r) R(r) Y(u) with respect to component d of the pair vector, where u is the
// unit direction. The three terms are u_d f R' Y, f' u_d R Y and f R (dY)_d / r. Like the values,
// the entries are overwritten.
void SphericalExpansionByPair::write_gradients(const Lease& lease, const PairParts& parts, double* gradients) const noexcept {
    // The first two terms do not depend on m: they are computed once per
    // (d, l) into `work` (rows 0-2: u_d f dR, rows 3-5: (df u_d) R, row 6:
    // f R)
    const size_t max_angular = parameters_.max_angular;
    const size_t max_radial = parameters_.max_radial;
    const size_t angular = (max_angular + 1) * (max_angular + 1);
    const double f = parts.f;
    // The harmonics are differentiated at the unit direction, so the chain rule brings in 1 / r
    // for a derivative along the real pair vector.
    const double inverse_distance = 1.0 / parts.distance;
    double* work = lease->work.data();
    double* f_r = work + 6 * max_radial;
    for (size_t l = 0; l <= max_angular; l++) {
        const double* r_l = parts.radial + l * max_radial;
        const double* dr_l = parts.radial_gradients + l * max_radial;
        for (size_t n = 0; n < max_radial; n++) {
            f_r[n] = f * r_l[n];
        }
        for (size_t d = 0; d < 3; d++) {
            const double u_d = parts.direction[d];
            const double df_u = parts.df * u_d;
            double* radial_term = work + d * max_radial;
            double* scaling_term = work + (3 + d) * max_radial;
            for (size_t n = 0; n < max_radial; n++) {
                radial_term[n] = u_d * (f * dr_l[n]);
                scaling_term[n] = df_u * r_l[n];
            }
        }
        // This has to stay inside the loop over l, because `work` holds the terms of the current
        // order only and the next order overwrites them.
        for (size_t d = 0; d < 3; d++) {
            const double* radial_term = work + d * max_radial;
            const double* scaling_term = work + (3 + d) * max_radial;
            const double* g_values = parts.harmonics_gradients[d];
            for (size_t lm = l * l; lm < (l + 1) * (l + 1); lm++) {
                const double y = parts.harmonics[lm];
                const double g = g_values[lm];
                // The directions are stored one after the other, each with `angular` rows. For
                // max_angular = 1 there are 4 rows per direction, so d = 2 and lm = 3 give row 11,
                // the last of 12.
                double* output = gradients + (d * angular + lm) * max_radial;
                for (size_t n = 0; n < max_radial; n++) {
                    output[n] = radial_term[n] * y + scaling_term[n] * y + (g * f_r[n]) * inverse_distance;
                }
            }
        }
    }
}

// The contribution of a centre to its own density, taken at distance 0 and weighted by
// `center_atom_weight`. Unlike the contribution of a pair, its values are indexed [l, n] and not
// [lm, n], and it is created without computing gradients.
PairContribution SphericalExpansionByPair::self_contribution() const {
    auto held = lease();
    auto& scratch = *held;
    auto& harmonics = scratch.spherical_harmonics;

    radial_integral_->integral().compute(0.0, scratch.radial_values_view, nullptr);
    harmonics.compute(Vector3D(0.0, 0.0, 1.0), false);

    const double fc = parameters_.cutoff_function.compute(0.0, parameters_.cutoff);
    const double s = parameters_.radial_scaling.compute(0.0);
    // Only the l = 0 harmonic is used. It is the same in all directions, so the z axis passed
    // above does not affect the result.
    const double factor = ((fc * s) * parameters_.center_atom_weight) * harmonics.values.data()[0];

    auto& values = scratch.radial_values;
    for (auto& value: values.storage()) {
        value *= factor;
    }
    // `values` is passed without a move because the scratch must keep its storage, which
    // `radial_values_view` points into.
    return PairContribution(values);
}

} // namespace spheraxis::soap
