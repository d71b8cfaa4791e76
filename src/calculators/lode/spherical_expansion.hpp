#ifndef SPHERAXIS_CALCULATORS_LODE_SPHERICAL_EXPANSION_HPP
#define SPHERAXIS_CALCULATORS_LODE_SPHERICAL_EXPANSION_HPP

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calculator/calculator_base.hpp"
#include "calculator/per_thread.hpp"
#include "calculators/lode/radial_integral/cache.hpp"
#include "calculators/radial_basis/radial_basis.hpp"
#include "json/json.hpp"
#include "math/spherical_harmonics.hpp"
#include "types/ndarray.hpp"

namespace spheraxis {

/// The parameters of the "lode_spherical_expansion" calculator
struct LodeSphericalExpansionParameters {
    /// radial extent of the radial basis, in the units of the positions
    double cutoff = 0.0;
    /// only k-vectors with a norm below this are summed; absent: 1.2 pi /
    /// atomic_gaussian_width (see `effective_k_cutoff`)
    std::optional<double> k_cutoff;
    /// number of radial basis functions, n = 0 ... max_radial - 1
    size_t max_radial = 0;
    /// largest angular order, l = 0 ... max_angular
    size_t max_angular = 0;
    /// width sigma of the Gaussian placed on every atom
    double atomic_gaussian_width = 0.0;
    /// weight of the centre atom's own Gaussian in its expansion
    double center_atom_weight = 0.0;
    RadialBasis radial_basis;
    /// exponent p of the 1/r^p potential, 0 (the Gaussian density) to 9
    size_t potential_exponent = 0;

    /// `k_cutoff`, or 1.2 pi / atomic_gaussian_width when it is absent
    double effective_k_cutoff() const noexcept;
    /// the parameters of the radial integrals, with the effective k_cutoff
    lode::LodeRadialIntegralParameters radial_integral_parameters() const noexcept;
};

} // namespace spheraxis

/// The JSON form of the parameters: an object (k_cutoff optional or null) or
/// an array of the eight values in this order
template <>
struct spheraxis::json::Record<spheraxis::LodeSphericalExpansionParameters> {
    using P = spheraxis::LodeSphericalExpansionParameters;
    static constexpr std::string_view name = "LodeSphericalExpansionParameters";
    static constexpr auto fields = std::make_tuple(
        json::field("cutoff", &P::cutoff),
        json::field("k_cutoff", &P::k_cutoff),
        json::field("max_radial", &P::max_radial),
        json::field("max_angular", &P::max_angular),
        json::field("atomic_gaussian_width", &P::atomic_gaussian_width),
        json::field("center_atom_weight", &P::center_atom_weight),
        json::field("radial_basis", &P::radial_basis),
        json::field("potential_exponent", &P::potential_exponent)
    );
};

namespace spheraxis {

/// The long-distance equivariant (LODE) spherical expansion: around every
/// atom of a periodic system, the expansion of the potential created by the
/// Gaussian-smeared atoms of each type through a 1/r^p interaction, summed
/// in reciprocal space, on radial functions n times real spherical harmonics
/// (l, m). One block per (o3_lambda = l, o3_sigma = 1, center_type,
/// neighbor_type), samples ("system", "atom"), component "o3_mu", property
/// "n"; positions gradients only.
class LodeSphericalExpansion final: public CalculatorBase {
public:
    /// The k-vectors of one system are processed in chunks whose work arrays
    /// (the table of radial integrals times harmonics, the structure
    /// factors and per-type sums) hold at most this many bytes, or one
    /// k-vector per chunk when even that is more
    static constexpr size_t kDefaultWorkMemory = size_t{256} << 20;

    /// Fails with `InvalidParameter` "LODE is only implemented for
    /// potential_exponent < 10", or with the `Error` of building a
    /// radial-integral cache from these parameters (built once and dropped).
    explicit LodeSphericalExpansion(LodeSphericalExpansionParameters parameters);

    // the per-thread storages refer to the parameters of this object
    LodeSphericalExpansion(const LodeSphericalExpansion&) = delete;
    LodeSphericalExpansion& operator=(const LodeSphericalExpansion&) = delete;

    const LodeSphericalExpansionParameters& record() const noexcept { return parameters_; }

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

    /// The k = 0 term per radial index n: the k -> 0 limit of the kernel
    /// times the l = 0 harmonic, times the l = 0 radial integral at k = 0,
    /// max_radial entries (zeros for p = 1, 2, 3). Uses the calling
    /// thread's radial-integral cache.
    std::vector<double> compute_k0_contributions();

    /// The largest number of bytes of work arrays of one system's step
    /// (`kDefaultWorkMemory` unless changed)
    size_t work_memory() const noexcept { return work_memory_; }
    /// Change the work-memory budget (results change only by rounding)
    void set_work_memory(size_t bytes) noexcept { work_memory_ = bytes; }

    /// The most k-vectors of one chunk, whatever the budget. The arrays that
    /// grow with the chunk besides the budgeted ones (each thread's row
    /// coefficients, 16 doubles per k-vector with gradients, 8 MiB at this
    /// size; the chunk's k-vectors, kernel and per-type sums, 5 + 2 n_types
    /// doubles per k-vector) stay bounded for a system of a few atoms with a
    /// large k_cutoff, for which the budget alone would allow millions of
    /// k-vectors. Systems of more than a few tens of atoms get smaller chunks
    /// from the default budget.
    static constexpr size_t kMaxKVectorsPerChunk = 65536;

    /// How many k-vectors one chunk of a system's step holds, for n_atoms
    /// atoms of n_types types: as many as the work-memory budget holds (at
    /// least 1), at most `kMaxKVectorsPerChunk`. A system's k-vectors are
    /// enumerated one chunk at a time, so that the memory does not grow
    /// with their number.
    size_t k_vectors_per_chunk(size_t n_atoms, size_t n_types) const noexcept;

private:
    /// Subtract (1 - center_atom_weight) times the centre contribution from
    /// every centre's own-type l = 0 block, over the whole output
    void subtract_center_contribution(Systems& systems, TensorMap& descriptor);
    /// Fill the view of one system
    void compute_system(size_t system_i, System& system, TensorMap& view, bool rows_parallel);

    LodeSphericalExpansionParameters parameters_;
    PerThread<math::SphericalHarmonicsCache> spherical_harmonics_cache_;
    PerThread<lode::LodeRadialIntegralCache> radial_integral_cache_;
    /// entry l: (2l + 1) x max_radial x chunk, R_l(|k|)[n] Y(l, m)(k / |k|)
    PerThread<std::vector<std::vector<double>>> k_vector_to_m_n_;
    /// per-row work array of the k-vector coefficients
    PerThread<std::vector<double>> k_coefficients_;
    size_t work_memory_ = kDefaultWorkMemory;
};

/// Create a "lode_spherical_expansion" calculator from its JSON parameters
std::unique_ptr<CalculatorBase> create_lode_spherical_expansion(std::string_view parameters);

} // namespace spheraxis

#endif
