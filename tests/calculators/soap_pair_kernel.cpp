// The SOAP pair kernel: one pair's coefficients, their reversal and the
// centre's own contribution
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "calculators/helpers.hpp"
#include "calculators/soap/spherical_expansion_by_pair.hpp"

using namespace spheraxis;
using namespace spheraxis::testing;
using namespace spheraxis::soap;

namespace {

/// Y(0, 0) = 1 / sqrt(4 pi)
constexpr double kY00 = 0.28209479177387814;

// Builds the record these tests start from: cutoff 4.0, width 0.4 and the basis without a spline.
// The radial scaling is not assigned, so it keeps its default, and a test that needs one sets it
// on the returned copy.
SphericalExpansionParameters parameters(size_t max_radial, size_t max_angular, CutoffFunction cutoff_function,
                                        double center_atom_weight = 1.0) {
    auto result = SphericalExpansionParameters();
    result.cutoff = 4.0;
    result.max_radial = max_radial;
    result.max_angular = max_angular;
    result.atomic_gaussian_width = 0.4;
    result.center_atom_weight = center_atom_weight;
    result.radial_basis = RadialBasis::gto(false);
    result.cutoff_function = cutoff_function;
    return result;
}

/// The radial integral R[l][n] at `distance`, from a cache of its own
NdArray radial_integral(const SphericalExpansionParameters& parameters, double distance) {
    // The cache is local and its values are returned as an NdArray of their own, so expected
    // numbers never depend on the scratch that a kernel holds.
    auto cache = SoapRadialIntegralCache(parameters.radial_basis, parameters.radial_integral_parameters());
    cache.compute(distance, false);
    return cache.values();
}

// Used with a contribution built with gradients. Calls that pass `{}` instead leave every flag
// false and go with contributions built without them.
constexpr GradientFlags kAll = {true, true, true};

// Returns a copy of the flat storage. The tests rely on that: inverse_pair works in place, so a
// reference taken beforehand would change along with the array.
std::vector<double> all_of(const NdArray& array) {
    return array.storage();
}

} // namespace

TEST(SoapPairKernel, SingleChannel) {
    auto cutoff_function = CutoffFunction::shifted_cosine(1.0);
    auto kernel = SphericalExpansionByPair(parameters(1, 0, cutoff_function));
    auto contribution = PairContribution(1, 0, true);

    // in the cosine band: f = fc(r), no radial scaling
    const double distance = 3.4;
    kernel.compute_for_pair(distance, Vector3D(0.6, 0.0, 0.8), kAll, contribution);
    const double f = cutoff_function.compute(distance, 4.0);
    const double expected = kY00 * f * radial_integral(kernel.record(), distance)(0, 0);
    EXPECT_TRUE(is_close(contribution.values(0, 0), expected, {0.0, 1e-14}));

    // For l = 0 the parity sign is +1, so reversing the pair keeps the value and only flips the
    // gradient. Both are copied first because the call overwrites them.
    auto value = contribution.values(0, 0);
    auto gradients = all_of(*contribution.gradients);
    contribution.inverse_pair(kernel.parity_signs());
    EXPECT_EQ(contribution.values(0, 0), value);
    for (size_t d = 0; d < 3; d++) {
        EXPECT_EQ((*contribution.gradients)(d), -gradients[d]);
    }
}

// Reversing a pair multiplies the values of order l by (-1)^l. The gradients take one more minus
// sign, since the vector they are derived by is reversed too.
TEST(SoapPairKernel, InversePairParity) {
    const size_t max_angular = 3;
    const size_t max_radial = 2;
    auto kernel = SphericalExpansionByPair(parameters(max_radial, max_angular, CutoffFunction::step()));
    auto contribution = PairContribution(max_radial, max_angular, true);
    // The vector (2, -1, 2) has norm 3, so dividing by 3.0 gives a unit direction with three
    // non-zero components.
    kernel.compute_for_pair(2.1, Vector3D(2.0, -1.0, 2.0) / 3.0, kAll, contribution);
    auto values = all_of(contribution.values);
    auto gradients = all_of(*contribution.gradients);

    contribution.inverse_pair(kernel.parity_signs());
    const size_t angular = (max_angular + 1) * (max_angular + 1);
    for (size_t l = 0; l <= max_angular; l++) {
        const double sign = l % 2 == 0 ? 1.0 : -1.0;
        // Order l owns the rows l * l up to (l + 1) * (l + 1) - 1, one for each m; l = 2 covers
        // rows 4 to 8.
        for (size_t lm = l * l; lm < (l + 1) * (l + 1); lm++) {
            for (size_t n = 0; n < max_radial; n++) {
                EXPECT_EQ(contribution.values(lm, n), sign * values[lm * max_radial + n]);
                for (size_t d = 0; d < 3; d++) {
                    // Gradients are stored direction first, then lm, then n. With 16 angular rows
                    // and 2 radial functions, d = 1, lm = 5, n = 1 lands at (16 + 5) * 2 + 1 = 43.
                    auto index = (d * angular + lm) * max_radial + n;
                    EXPECT_EQ(contribution.gradients->data()[index], -sign * gradients[index]);
                }
            }
        }
    }

    // twice gives back the contribution, exactly
    contribution.inverse_pair(kernel.parity_signs());
    // Exact comparison is right here: multiplying by 1 or -1 never rounds.
    EXPECT_EQ(all_of(contribution.values), values);
    EXPECT_EQ(all_of(*contribution.gradients), gradients);

    // the reversed pair is the pair computed along the opposite direction
    auto opposite = PairContribution(max_radial, max_angular, true);
    kernel.compute_for_pair(2.1, Vector3D(-2.0, 1.0, -2.0) / 3.0, kAll, opposite);
    // Two inversions have restored the original pair, so a third is needed before comparing with
    // the opposite direction. That one is evaluated separately, hence the tolerance.
    contribution.inverse_pair(kernel.parity_signs());
    for (size_t i = 0; i < values.size(); i++) {
        EXPECT_TRUE(is_close(contribution.values(i), opposite.values(i), {1e-15, 1e-12}));
    }
    for (size_t i = 0; i < gradients.size(); i++) {
        EXPECT_TRUE(is_close(contribution.gradients->data()[i], opposite.gradients->data()[i], {1e-15, 1e-12}));
    }

    // a sign list longer than the contribution's orders is refused
    auto longer = l_parity_signs(max_angular + 1);
    auto before = all_of(contribution.values);
    // Four orders more than l = 0 give 25 signs against 16 rows. The reported index is the last
    // one, 24, and not 16, the first that does not fit: the length is tested before any row is
    // flipped, which the comparison below confirms.
    expect_fatal([&] { contribution.inverse_pair(longer); }, "index out of range: the len is 16 but the index is 24");
    EXPECT_EQ(all_of(contribution.values), before);
}

// Checks the analytic gradients against central differences. Scaling and a smooth cutoff are both
// enabled, so the derivative of each factor has to be right for the sum to agree.
TEST(SoapPairKernel, GradientsAgainstFiniteDifferences) {
    const size_t max_angular = 4;
    const size_t max_radial = 3;
    auto p = parameters(max_radial, max_angular, CutoffFunction::shifted_cosine(1.5));
    p.radial_scaling = RadialScaling::willatt2018(1.5, 1.0, 3.0);
    auto kernel = SphericalExpansionByPair(p);
    auto contribution = PairContribution(max_radial, max_angular, true);
    auto plus = PairContribution(max_radial, max_angular, false);
    auto minus = PairContribution(max_radial, max_angular, false);

    const size_t angular = (max_angular + 1) * (max_angular + 1);
    // one pair well inside, one in the cosine band
    for (auto vector: {Vector3D(0.7, -1.1, 0.4), Vector3D(1.9, 1.3, -2.0)}) {
        SCOPED_TRACE(vector.norm());
        kernel.compute_for_pair(vector.norm(), vector / vector.norm(), kAll, contribution);
        const double step = 1e-5;
        for (size_t d = 0; d < 3; d++) {
            auto moved = vector;
            moved[d] += step;
            kernel.compute_for_pair(moved.norm(), moved / moved.norm(), {}, plus);
            // `moved` already sits one step ahead, so taking off two steps puts it one step behind
            // the start. Distance and direction are both recomputed from it, because moving one
            // component changes both.
            moved[d] -= 2 * step;
            kernel.compute_for_pair(moved.norm(), moved / moved.norm(), {}, minus);
            for (size_t i = 0; i < angular * max_radial; i++) {
                auto finite = (plus.values(i) - minus.values(i)) / (2 * step);
                // Each direction fills a block of 25 * 3 = 75 entries, in the same order as the
                // values.
                EXPECT_TRUE(is_close(contribution.gradients->data()[d * angular * max_radial + i], finite, {1e-8, 1e-6}))
                    << "direction " << d << ", entry " << i;
            }
        }
    }
}

TEST(SoapPairKernel, ShortDistancesAndCutoff) {
    const size_t max_angular = 2;
    const size_t max_radial = 2;
    auto kernel = SphericalExpansionByPair(parameters(max_radial, max_angular, CutoffFunction::step()));
    auto contribution = PairContribution(max_radial, max_angular, true);

    // below 1e-6 the direction is taken along z: only m = 0 is non-zero
    kernel.compute_for_pair(5e-7, Vector3D(1.0, 0.0, 0.0), kAll, contribution);
    for (size_t l = 0; l <= max_angular; l++) {
        for (size_t lm = l * l; lm < (l + 1) * (l + 1); lm++) {
            for (size_t n = 0; n < max_radial; n++) {
                // m = 0 is the middle row of its order, for example row 6 among rows 4 to 8 for l
                // = 2. Only l = 0 is required to be non-zero, as the higher orders vanish towards
                // zero distance.
                if (lm == l * l + l) {
                    if (l == 0) {
                        EXPECT_NE(contribution.values(lm, n), 0.0);
                    }
                } else {
                    EXPECT_EQ(contribution.values(lm, n), 0.0) << "lm " << lm;
                }
            }
        }
    }

    // two atoms at one place: finite values, gradients that are not
    kernel.compute_for_pair(0.0, Vector3D(0.0, 0.0, 0.0) / 0.0, kAll, contribution);
    for (auto value: contribution.values.storage()) {
        EXPECT_TRUE(std::isfinite(value));
    }
    bool any_not_finite = false;
    for (auto value: contribution.gradients->storage()) {
        any_not_finite = any_not_finite || !std::isfinite(value);
    }
    EXPECT_TRUE(any_not_finite);

    // at and beyond the step cutoff: zeros
    for (double distance: {4.0, 4.5}) {
        kernel.compute_for_pair(distance, Vector3D(0.0, 0.6, 0.8), kAll, contribution);
        for (auto value: contribution.values.storage()) {
            EXPECT_EQ(value, 0.0);
        }
        for (auto value: contribution.gradients->storage()) {
            EXPECT_EQ(value, 0.0);
        }
    }

    // without gradients, only the values are written
    auto values_only = PairContribution(max_radial, max_angular, false);
    kernel.compute_for_pair(1.5, Vector3D(0.0, 0.6, 0.8), {}, values_only);
    EXPECT_FALSE(values_only.gradients.has_value());
    kernel.compute_for_pair(1.5, Vector3D(0.0, 0.6, 0.8), kAll, contribution);
    // Asking for gradients must not alter the values, not even in the last bit.
    EXPECT_EQ(values_only.values.storage(), contribution.values.storage());
}

TEST(SoapPairKernel, SelfContribution) {
    const size_t max_radial = 4;
    for (double weight: {0.0, 1.0, 2.5}) {
        SCOPED_TRACE(weight);
        auto kernel = SphericalExpansionByPair(parameters(max_radial, 2, CutoffFunction::step(), weight));
        auto self = kernel.self_contribution();
        // One row for each l, so 3 for max_angular 2, whereas a pair contribution of this size has
        // 9 rows, one for each lm.
        EXPECT_EQ(self.values.shape(), (std::vector<size_t>{3, max_radial}));
        EXPECT_FALSE(self.gradients.has_value());
        auto radial = radial_integral(kernel.record(), 0.0);
        for (size_t n = 0; n < max_radial; n++) {
            EXPECT_TRUE(is_close(self.values(0, n), weight * kY00 * radial(0, n), {0.0, 1e-14}));
        }
        // the scaled scratch does not leak into the next evaluation
        auto again = kernel.self_contribution();
        EXPECT_EQ(again.values.storage(), self.values.storage());
    }
}

TEST(SoapPairKernel, ContributionShapesAndNestedUse) {
    auto kernel = SphericalExpansionByPair(parameters(3, 2, CutoffFunction::step()));
    // This one has 4 angular rows where the kernel, built for max_angular 2, expects 9.
    auto other = PairContribution(3, 1, false);
    expect_fatal([&] { kernel.compute_for_pair(1.0, Vector3D(0.0, 0.0, 1.0), {}, other); },
                 "assertion failed: contribution.values.shape() == expected");

    // a second use of one thread's scratch while it is held
    auto contribution = PairContribution(3, 2, false);
    // `held` has to stay alive during the next call, which needs the same scratch. The
    // contribution has the right shape, so the failure can only come from the lease.
    auto held = kernel.lease();
    expect_fatal([&] { kernel.compute_for_pair(1.0, Vector3D(0.0, 0.0, 1.0), {}, contribution); },
                 "per-thread storage is already in use on this thread");
}
