// A caller's system failing while the radial or power spectrum runs its inner
// spherical expansion: the caller gets its callback's status back, as from
// any other call (a negative one unchanged, a positive one as
// SPHX_SYSTEM_ERROR), with the text of the failing callback.
#include <string>
#include <utility>

#include "support/c_api.hpp"

using namespace spheraxis::testing;

namespace {

const char* const EXPANSION_FIELDS = R"("cutoff": 3.0, "max_radial": 2, "atomic_gaussian_width": 0.3, )"
                                     R"("center_atom_weight": 1.0, "radial_basis": {"Gto": {}}, )"
                                     R"("cutoff_function": {"ShiftedCosine": {"width": 0.5}})";

} // namespace

TEST(CApiSpectra, SystemErrorDuringTheInnerExpansion) {
    // the whole pair list is asked for once (if at all) to prepare the
    // spectrum's own output, then again by the inner expansion, which fails
    static int pairs_calls = 0;
    static sphx_status_t failure = 0;
    auto failing_pairs = [](const void* data, const sphx_pair_t** pairs, uintptr_t* count) -> sphx_status_t {
        pairs_calls += 1;
        if (pairs_calls > 1) {
            return failure;
        }
        const auto* system = static_cast<const CSystem*>(data);
        *pairs = system->pairs.data();
        *count = system->pairs.size();
        return SPHX_SUCCESS;
    };
    const std::string power = std::string("{") + EXPANSION_FIELDS + R"(, "max_angular": 1})";
    const std::string radial = std::string("{") + EXPANSION_FIELDS + "}";
    // the callback's status, and the status the caller gets back
    const std::pair<sphx_status_t, sphx_status_t> statuses[] = {{-7, -7}, {-1, -1}, {3, SPHX_SYSTEM_ERROR}};
    for (const auto& [name, parameters]: {std::pair{"soap_power_spectrum", power}, std::pair{"soap_radial_spectrum", radial}}) {
        for (const auto& [returned, expected]: statuses) {
            SCOPED_TRACE(std::string(name) + ", callback status " + std::to_string(returned));
            pairs_calls = 0;
            failure = returned;
            CalculatorHandle calculator(name, parameters.c_str());
            auto water = CSystem::from(Structure{{8, 1, 1}, {{0.0, 0.0, 0.0}, {0.96, 0.0, 0.0}, {-0.24, 0.93, 0.0}}});
            auto system = water.as_c();
            system.pairs = failing_pairs;

            TensorHandle descriptor;
            auto options = default_options();
            const char* gradients[] = {"positions"};
            options.gradients = gradients;
            options.gradients_count = 1;
            EXPECT_EQ(sphx_calculator_compute(calculator.ptr, &descriptor.ptr, &system, 1, options), expected);
            EXPECT_EQ(descriptor.ptr, nullptr);
            EXPECT_GT(pairs_calls, 1);

            // the same status and text as the expansion itself gives
            pairs_calls = 1;
            CalculatorHandle expansion("spherical_expansion", power.c_str());
            TensorHandle direct;
            EXPECT_EQ(sphx_calculator_compute(expansion.ptr, &direct.ptr, &system, 1, options), expected);
            const std::string expansion_error = sphx_last_error();
            EXPECT_EQ(expansion_error, "error from external code (status " + std::to_string(returned) +
                                           "): call to sphx_system_t.pairs failed");

            pairs_calls = 0;
            EXPECT_EQ(sphx_calculator_compute(calculator.ptr, &descriptor.ptr, &system, 1, options), expected);
            EXPECT_EQ(std::string(sphx_last_error()), expansion_error);
        }
    }
}
