#ifndef SPHERAXIS_CALCULATORS_SOAP_SPHERICAL_EXPANSION_BY_PAIR_HPP
#define SPHERAXIS_CALCULATORS_SOAP_SPHERICAL_EXPANSION_BY_PAIR_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calculator/calculator_base.hpp"
#include "calculator/per_thread.hpp"
#include "calculators/soap/pair_contribution.hpp"
#include "calculators/soap/parameters.hpp"
#include "calculators/soap/radial_integral/cache.hpp"
#include "math/spherical_harmonics.hpp"
#include "types/vector3d.hpp"

namespace spheraxis::soap {

/// The scratch of the pair kernel on one thread: the arrays receiving the
/// radial integral, the spherical harmonics with their arrays, and work
/// arrays of the gradient loops. Used by one kernel call at a time.
struct PairKernelScratch {
    PairKernelScratch(size_t max_radial, size_t max_angular);
    // the views point into the arrays: a move keeps their storage, a copy
    // would not
    PairKernelScratch(const PairKernelScratch&) = delete;
    PairKernelScratch& operator=(const PairKernelScratch&) = delete;
    PairKernelScratch(PairKernelScratch&&) = default;
    PairKernelScratch& operator=(PairKernelScratch&&) = default;

    /// R[l][n] and dR[l][n], [max_angular + 1, max_radial]
    NdArray radial_values;
    NdArray radial_gradients;
    ArrayViewMut radial_values_view;
    ArrayViewMut radial_gradients_view;
    math::SphericalHarmonicsCache spherical_harmonics;
    /// 8 rows of max_radial doubles used while computing gradients
    std::vector<double> work;
};

/// The SOAP pair kernel, and the "spherical_expansion_by_pair" calculator:
/// one sample per directed neighbour pair ("system", "first_atom",
/// "second_atom", "cell_shift_a", "cell_shift_b", "cell_shift_c"), plus one
/// per atom with itself in the o3_lambda = 0 blocks of equal types, in
/// blocks keyed by ("o3_lambda", "o3_sigma", "first_atom_type",
/// "second_atom_type"), component "o3_mu" and properties "n".
///
/// The kernel functions only read the record and may run on many threads
/// at once: they share the radial integral, and each thread uses its own
/// scratch, created on its first call.
class SphericalExpansionByPair final: public CalculatorBase {
public:
    /// Validate `parameters` (its `Error` is thrown) and build the kernel
    explicit SphericalExpansionByPair(SphericalExpansionParameters parameters);

    SphericalExpansionByPair(const SphericalExpansionByPair&) = delete;
    SphericalExpansionByPair& operator=(const SphericalExpansionByPair&) = delete;

    const SphericalExpansionParameters& record() const noexcept { return parameters_; }
    /// (-1)^l for l = 0 ... max_angular
    const std::vector<double>& parity_signs() const noexcept { return l_parity_signs_; }

    /// The calling thread's kernel scratch, held for exclusive use until the
    /// lease is destroyed. The holder must not wait inside a parallel loop:
    /// a task stolen meanwhile could ask for the same scratch.
    using Lease = PerThread<PairKernelScratch>::Exclusive;

    /// Lease the calling thread's scratch, created on its first use
    Lease lease() const;

    /// The contribution of a neighbour at `distance` along the unit
    /// `direction` (from the centre to the neighbour) into `contribution`
    /// (made for this record's max_radial and max_angular): values, and the
    /// gradients with respect to the pair vector when the contribution has
    /// them. Derivatives are only evaluated when a flag is set. Distances
    /// below 1e-6 use the direction (0, 0, 1); at distance 0 the gradients
    /// are not finite.
    void compute_for_pair(double distance, Vector3D direction, GradientFlags flags, PairContribution& contribution) const;

    /// The same with a lease held by the caller, writing into raw arrays:
    /// `values` [(L+1)^2, N] and, when not null, `gradients` [3, (L+1)^2, N]
    void compute_for_pair(const Lease& lease, double distance, Vector3D direction, GradientFlags flags,
                          double* values, double* gradients) const;

    /// The factors of one pair's contribution, as evaluated into the
    /// lease's scratch (valid until its next evaluation)
    struct PairParts {
        /// the distance, and the direction used (z below 1e-6)
        double distance;
        Vector3D direction;
        /// cutoff function times radial scaling, and its derivative
        double f;
        double df;
        /// R[l][n] and, with derivatives, dR[l][n] ([L+1, N])
        const double* radial;
        const double* radial_gradients;
        /// Y[lm] and, with derivatives, the gradients G_x, G_y, G_z ([LM])
        const double* harmonics;
        std::array<const double*, 3> harmonics_gradients;
    };

    /// Evaluate the radial integral, the spherical harmonics, the cutoff
    /// function and the radial scaling of a pair (with their derivatives
    /// when `derivatives`)
    PairParts evaluate(const Lease& lease, double distance, Vector3D direction, bool derivatives) const;

    /// values[lm, n] = (Y[lm] f) R[l][n], [LM, N]
    void write_values(const PairParts& parts, double* values) const noexcept;

    /// gradients[d, lm, n] = (u_d (f dR[l][n])) Y[lm] + ((df u_d) R[l][n]) Y[lm]
    /// + (G_d[lm] (f R[l][n])) / r, [3, LM, N]; `parts` must hold the
    /// derivatives. The division by r is a multiplication by 1 / r.
    void write_gradients(const Lease& lease, const PairParts& parts, double* gradients) const noexcept;

    /// The centre atom's contribution to its own expansion: `values` has
    /// one row per l ([max_angular + 1, max_radial]), of which only row 0
    /// (the (l, m) = (0, 0) channel) is meant to be read; no gradients
    PairContribution self_contribution() const;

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

    /// What `compute` reads and writes in one block of its output
    struct BlockData {
        /// Read the block of angular order `o3_lambda`; radial indexes of
        /// the properties at or above `max_radial` are fatal errors
        BlockData(BlockRef block, size_t o3_lambda, size_t max_radial);

        size_t o3_lambda;
        Labels samples;
        ArrayViewMut values;
        /// the radial index of each property column
        std::vector<size_t> radial_indexes;
        std::optional<Labels> positions_samples;
        ArrayViewMut positions;
        std::optional<Labels> cell_samples;
        ArrayViewMut cell;
        std::optional<Labels> strain_samples;
        ArrayViewMut strain;
    };

    /// Add `contribution` (of the pair seen from the first to the second
    /// atom of `sample` = [system, first, second, shift a, b, c], along
    /// `vector`) into the block's row for `sample`, if the block has one
    static void accumulate_in_block(const BlockData& block, const std::array<int32_t, 6>& sample,
                                    const PairContribution& contribution, GradientFlags flags, const Vector3D& vector);

private:
    SphericalExpansionParameters parameters_;
    std::vector<double> l_parity_signs_;
    /// the radial integral, built once by the validation and only read
    /// afterwards: every thread evaluates it into its own arrays
    std::unique_ptr<const SoapRadialIntegralCache> radial_integral_;
    mutable PerThread<PairKernelScratch> scratch_;
};

/// Create a "spherical_expansion_by_pair" calculator from its JSON parameters
std::unique_ptr<CalculatorBase> create_spherical_expansion_by_pair(std::string_view parameters);

} // namespace spheraxis::soap

#endif
