/*
 * Connects the text name of a calculator to the free function that builds it, so a caller holding
 * only a name and a parameter text can get an instance. The table stores plain function pointers,
 * so filling it constructs no calculator. A new calculator needs its include and one entry here.
 */
#include "calculator/registry.hpp"

#include "calculators/atomic_composition.hpp"
#include "calculators/dummy_calculator.hpp"
#include "calculators/lode/spherical_expansion.hpp"
#include "calculators/neighbor_list.hpp"
#include "calculators/soap/power_spectrum.hpp"
#include "calculators/soap/radial_spectrum.hpp"
#include "calculators/soap/spherical_expansion.hpp"
#include "calculators/soap/spherical_expansion_by_pair.hpp"
#include "calculators/sorted_distances.hpp"

namespace spheraxis {

// The transparent comparator `std::less<>` lets `find` take a `std::string_view` without building
// a `std::string`. Names must differ: the map would keep one of two equal names without an error.
const std::map<std::string, CalculatorCreator, std::less<>>& registered_calculators() {
    // a function-local static is initialised exactly once, even when several
    // threads create their first calculator at the same time
    static const std::map<std::string, CalculatorCreator, std::less<>> registry = {
        {"atomic_composition", &create_atomic_composition},
        {"dummy_calculator", &create_dummy_calculator},
        {"lode_spherical_expansion", &create_lode_spherical_expansion},
        {"neighbor_list", &create_neighbor_list},
        {"soap_power_spectrum", &soap::create_soap_power_spectrum},
        {"soap_radial_spectrum", &soap::create_soap_radial_spectrum},
        {"sorted_distances", &create_sorted_distances},
        {"spherical_expansion", &soap::create_spherical_expansion},
        {"spherical_expansion_by_pair", &soap::create_spherical_expansion_by_pair},
    };
    return registry;
}

} // namespace spheraxis
