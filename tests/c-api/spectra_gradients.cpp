// Gradients of the power and radial spectra against central finite
// differences of their values (step 1e-6 Å or 1e-6 of strain, tolerance 1e-6
// absolute and relative: the truncation error is of order h^2 and the
// rounding error of order 1e-16 / h, both far below): positions moved one
// coordinate at a time, the cell matrix moved with the Cartesian positions
// fixed, and positions and cell deformed by x -> x (I + e).
#include <algorithm>
#include <cmath>

#include "spectra_fixtures.hpp"

using namespace spectra_tests;

namespace {

/// Both spectra, with the analytic radial integral (see `analytic`)
std::vector<CalculatorCase> calculators() {
    auto result = std::vector<CalculatorCase>{power_spectrum(), radial_spectrum()};
    for (auto& calculator: result) {
        calculator.parameters = analytic(calculator.parameters);
    }
    return result;
}

} // namespace

TEST(SpectraGradients, PeriodicAgainstFiniteDifferences) {
    for (const auto& calculator: calculators()) {
        SCOPED_TRACE(calculator.name);
        auto compute = compute_through_c(calculator.name, calculator.parameters, library_neighbors());
        check_positions_gradient(compute, {crystal()});
        check_cell_gradient(compute, {crystal()});
        check_strain_gradient(compute, {crystal()});
    }
}

TEST(SpectraGradients, NonPeriodicHasStrainButNoCellGradients) {
    for (const auto& calculator: calculators()) {
        SCOPED_TRACE(calculator.name);
        // the caller's own pairs: no library neighbour search in between
        auto compute = compute_through_c(calculator.name, calculator.parameters);
        check_positions_gradient(compute, {molecule()});
        check_strain_gradient(compute, {molecule()});

        auto tensor = compute({molecule()}, {"cell", "strain"});
        ASSERT_FALSE(tensor.blocks.empty());
        double largest_strain = 0.0;
        for (const auto& block: tensor.blocks) {
            const auto& cell = block.gradients.at("cell").values;
            EXPECT_TRUE(std::all_of(cell.begin(), cell.end(), [](double value) { return value == 0.0; }));
            for (auto value: block.gradients.at("strain").values) {
                largest_strain = std::max(largest_strain, std::abs(value));
            }
        }
        EXPECT_GT(largest_strain, 1e-3);
    }
}
