// The LODE spherical expansion through the public header
#include <string>
#include <vector>

#include "support/c_api.hpp"

using namespace spheraxis::testing;

namespace {

// The test's expected block count depends on max_angular here and on the two atom types in
// periodic(), so change them together.
const char* LODE_PARAMETERS =
    R"({"cutoff": 3.0, "max_radial": 3, "max_angular": 2, "atomic_gaussian_width": 1.0, )"
    R"("center_atom_weight": 1.0, "radial_basis": {"Gto": {}}, "potential_exponent": 1})";

// The cell is triclinic and the third atom has a negative x, placing it outside the cell, so the
// input is not limited to wrapped positions.
Structure periodic() {
    return Structure{
        {8, 1, 1, 8},
        {{0.1, 0.2, 0.3}, {0.9, 0.5, 0.2}, {-0.2, 1.0, 0.4}, {2.1, 2.4, 1.9}},
        Mat3{{{4.0, 0.0, 0.0}, {0.3, 4.2, 0.0}, {0.0, -0.4, 3.9}}},
    };
}

} // namespace

TEST(CApiLode, ComputesAndReportsErrors) {
    auto calculator = CalculatorHandle("lode_spherical_expansion", LODE_PARAMETERS);
    // Fatal on purpose: the error cases at the end call compute on this same pointer.
    ASSERT_NE(calculator.ptr, nullptr) << sphx_last_error();

    // the caller's records and the library's own copies give the same
    // expansion, with positions gradients
    auto through_records = compute_through_c("lode_spherical_expansion", LODE_PARAMETERS);
    auto copied = default_options();
    // The only option that differs between the two runs, so a mismatch points to how the system is
    // read.
    copied.use_simple_system = true;
    auto through_copies = compute_through_c("lode_spherical_expansion", LODE_PARAMETERS, copied);
    auto expected = through_records({periodic()}, {"positions"});
    // (l = 0, 1, 2) x (1, 8) x (1, 8)
    ASSERT_EQ(expected.blocks.size(), 12u);
    EXPECT_TRUE(tensors_close(through_copies({periodic()}, {"positions"}), expected, ROUNDING));

    struct Case {
        Structure structure;
        std::vector<const char*> gradients;
        std::string error;
    };
    auto free = periodic();
    // Removes periodicity but keeps the atoms, so the missing cell alone causes the refusal.
    free.cell = {};
    auto cases = std::vector<Case>{
        {free, {}, "invalid parameter: LODE can only be used with periodic systems"},
        {periodic(), {"strain"},
         "invalid parameter: the lode spherical expansion calculator does not support gradients with respect to strain"},
    };
    for (auto& test: cases) {
        SCOPED_TRACE(test.error);
        auto system = CSystem::from(test.structure);
        auto record = system.as_c();
        auto options = default_options();
        // Borrowed from the case, which outlives the call; for the first case the list is empty
        // and the count is 0.
        options.gradients = test.gradients.data();
        options.gradients_count = test.gradients.size();
        auto result = TensorHandle();
        EXPECT_EQ(sphx_calculator_compute(calculator.ptr, &result.ptr, &record, 1, options), SPHX_INVALID_PARAMETER_ERROR);
        // Read directly after the failing call, before another library call can replace the
        // message, and compared in full.
        EXPECT_EQ(std::string(sphx_last_error()), test.error);
    }
}
