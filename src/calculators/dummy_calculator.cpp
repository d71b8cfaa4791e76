/*
 * Fills a descriptor with values that are easy to predict and uses the work as a consistency test
 * of each system's neighbour list. The metadata methods describe the blocks: one per centre type,
 * samples from a shared recipe, no components and two property columns. `compute` then walks the
 * blocks, and for the position column `position_value` makes the system build its neighbours,
 * copies them into a shared `Scratch` and runs `check_pair` on each pair before using it. The
 * gradient rows are constants, so they need no neighbour data.
 */
#include "calculators/dummy_calculator.hpp"

#include <cmath>
#include <limits>

#include "errors/error.hpp"
#include "labels/checks.hpp"
#include "labels/keys.hpp"
#include "labels/samples.hpp"
#include "logging/log.hpp"
#include "logging/profiling.hpp"
#include "text/numbers.hpp"

namespace spheraxis {

namespace {

constexpr const char* LOG_TARGET = "spheraxis::calculators::dummy_calculator";
constexpr const char* INCONSISTENT = "system implementation returned inconsistent neighbors list:";

/// Approximate equality of a value computed here (`computed`) with one
/// stored by the system (`stored`): within one ulp of 1 in absolute terms,
/// or within 1e-6 relative to the larger magnitude
bool approx_equal(double computed, double stored) {
    // Exact equality comes first so that two infinities of the same sign match; the finiteness
    // test below would reject them.
    if (computed == stored) {
        return true;
    }
    // Without this test an infinite operand would pass: both the difference and the relative bound
    // would be infinite, and inf <= inf is true.
    if (!std::isfinite(computed) || !std::isfinite(stored)) {
        return false;
    }
    auto difference = std::abs(computed - stored);
    // The absolute bound serves components near zero. For 0 against 1e-17 the relative bound is
    // only 1e-23 and would fail, while 1e-17 is well below epsilon.
    if (difference <= std::numeric_limits<double>::epsilon()) {
        return true;
    }
    // Example: 1000.0 against 1000.0005 differs by 5e-4, under the bound of about 1e-3, so the two
    // count as equal.
    return difference <= 1e-6 * std::max(std::abs(computed), std::abs(stored));
}

// Compares exactly, without the tolerance of `approx_equal`: `pairs_containing` has to return the
// same numbers as `pairs`, with the two atoms in the same order.
bool same_pair(const Pair& a, const Pair& b) {
    return a.first == b.first && a.second == b.second && a.distance == b.distance &&
           a.vector == b.vector && a.cell_shift == b.cell_shift;
}

double coordinates_sum(const Vector3D& position) {
    return (position[0] + position[1]) + position[2];
}

/// The consistency checks of one pair against the positions, the cell and
/// the pairs of each of its atoms; an `InvalidParameter` error on the first
/// failure
void check_pair(System& system, const Pair& pair, const std::vector<Vector3D>& positions, const UnitCell& cell) {
    // The caller must have checked both atom indexes against `positions`, because they are used
    // here without a test.
    const auto& matrix = cell.matrix();
    // The shift counts whole cell vectors added to the second atom. In a cubic cell of side 10,
    // atoms at x = 9 and x = 1 with shift (1, 0, 0) give 1 - 9 + 10 = 2, the short way across the
    // boundary.
    auto expected = positions[pair.second] - positions[pair.first]
        + matrix.row(0) * static_cast<double>(pair.cell_shift[0])
        + matrix.row(1) * static_cast<double>(pair.cell_shift[1])
        + matrix.row(2) * static_cast<double>(pair.cell_shift[2]);
    for (size_t c = 0; c < 3; c++) {
        if (!approx_equal(expected[c], pair.vector[c])) {
            throw Error::invalid_parameter(
                std::string(INCONSISTENT) + "pair.vector is " + pair.vector.debug() +
                ", but the cell shift give " + expected.debug() + " for atoms " +
                std::to_string(pair.first) + "-" + std::to_string(pair.second)
            );
        }
    }

    const auto& v = pair.vector;
    // The norm is taken from the stored vector, which has just been matched to the positions, so a
    // failure here points at `distance` alone.
    auto length = std::sqrt(v[2] * v[2] + (v[1] * v[1] + v[0] * v[0]));
    if (!approx_equal(length, pair.distance)) {
        throw Error::invalid_parameter(
            std::string(INCONSISTENT) + "pair.vector norm is " + text::format_plain(length) +
            ", but pair.distance is " + text::format_plain(pair.distance) + " for atoms " +
            std::to_string(pair.first) + "-" + std::to_string(pair.second)
        );
    }

    // The pair has to be listed under both of its atoms. For a pair between an atom and its own
    // image the same list is searched twice.
    for (auto atom: {pair.first, pair.second}) {
        bool found = false;
        for (const auto& other: system.pairs_containing(atom)) {
            if (same_pair(other, pair)) {
                found = true;
                break;
            }
        }
        if (!found) {
            throw Error::invalid_parameter(
                std::string(INCONSISTENT) + "pairs_containing(" + std::to_string(atom) +
                ") does not contains a pair for atoms " + std::to_string(pair.first) + "-" +
                std::to_string(pair.second)
            );
        }
    }
}

/// Buffers reused from one sample to the next. `pairs` is a copy because
/// the consistency checks ask the system for more pairs while walking it.
struct Scratch {
    // Refilled with `assign` for each sample, which keeps the capacity already allocated.
    std::vector<Vector3D> positions;
    std::vector<Pair> pairs;
};

/// The value of the position column for atom `center` of `system`: its
/// coordinate sum plus that of every neighbour, after checking every pair
double position_value(System& system, size_t center, double cutoff, Scratch& scratch) {
    // Has to run before `pairs` is read, so that the list matches this cutoff.
    system.compute_neighbors(cutoff);
    auto positions = system.positions();
    scratch.positions.assign(positions.begin(), positions.end());
    auto cell = system.cell();
    auto pairs = system.pairs();
    scratch.pairs.assign(pairs.begin(), pairs.end());

    const auto n_atoms = scratch.positions.size();
    check_index(center, n_atoms);

    auto value = coordinates_sum(scratch.positions[center]);
    // The walk covers the whole system, not just the pairs of `center`, so an inconsistent pair
    // anywhere raises the error whichever sample is being computed.
    for (const auto& pair: scratch.pairs) {
        check_index(pair.first, n_atoms);
        check_index(pair.second, n_atoms);
        check_pair(system, pair, scratch.positions, cell);

        // a pair of the centre with its own image counts twice
        if (pair.first == center) {
            // The neighbour's stored position is added without its cell shift. A centre with sum 3
            // and a neighbour with sum 1.5 give 4.5, even if the neighbour is reached through a
            // periodic boundary.
            value += coordinates_sum(scratch.positions[pair.second]);
        }
        if (pair.second == center) {
            value += coordinates_sum(scratch.positions[pair.first]);
        }
    }
    return value;
}

} // namespace

std::string DummyCalculator::name() const {
    return "dummy test calculator with cutoff: " + text::format_plain(parameters_.cutoff) +
           " - delta: " + std::to_string(parameters_.delta) + " - name: " + parameters_.name;
}

std::string DummyCalculator::parameters() const {
    return json::to_string(parameters_);
}

std::span<const double> DummyCalculator::cutoffs() const {
    // The span points into `parameters_`, so it stays valid only as long as this calculator does.
    return {&parameters_.cutoff, 1};
}

Labels DummyCalculator::keys(Systems& systems) {
    return CenterTypesKeys{}.keys(systems);
}

std::vector<std::string> DummyCalculator::sample_names() const {
    return AtomCenteredSamples::sample_names();
}

// Used for both samples and gradient samples, so the two follow the same cutoff and filters.
// Neighbours of any type are accepted because the position column sums over them without looking
// at their type.
AtomCenteredSamples DummyCalculator::samples_builder(int32_t center_type) const {
    return AtomCenteredSamples{
        AtomicTypeFilter::Single{center_type},
        AtomicTypeFilter::Any{},
        parameters_.cutoff,
        /*self_pairs=*/false,
    };
}

std::vector<Labels> DummyCalculator::samples(const Labels& keys, Systems& systems) {
    // Guarantees that column 0, read below, is the centre type.
    check_names(keys, {"center_type"});

    auto results = std::vector<Labels>();
    results.reserve(keys.count());
    for (size_t key_i = 0; key_i < keys.count(); key_i++) {
        auto builder = samples_builder(keys(key_i, 0));
        results.push_back(builder.samples(systems));
    }
    return results;
}

bool DummyCalculator::supports_gradient(std::string_view parameter) const {
    return parameter == "positions";
}

std::vector<Labels> DummyCalculator::positions_gradient_samples(
    const Labels& keys, const std::vector<Labels>& samples, Systems& systems
) {
    check_dimensions(keys, 1);
    // `samples[key_i]` has to belong to key `key_i`, so there must be one entry per key, in key
    // order.
    check_equal(samples.size(), keys.count());

    auto results = std::vector<Labels>();
    results.reserve(keys.count());
    for (size_t key_i = 0; key_i < keys.count(); key_i++) {
        auto builder = samples_builder(keys(key_i, 0));
        results.push_back(builder.gradients_for(systems, samples[key_i]));
    }
    return results;
}

std::vector<std::vector<Labels>> DummyCalculator::components(const Labels& keys) {
    // An empty component list for each key: values are indexed by (sample, property) and positions
    // gradients by (row, direction, property).
    return std::vector<std::vector<Labels>>(keys.count());
}

std::vector<std::string> DummyCalculator::property_names() const {
    return {"index_delta", "x_y_z"};
}

std::vector<Labels> DummyCalculator::properties(const Labels& keys) {
    // The four numbers are two rows of two: (1, 0) selects the index column and (0, 1) the
    // position column.
    return std::vector<Labels>(keys.count(), Labels({"index_delta", "x_y_z"}, {1, 0, 0, 1}));
}

void DummyCalculator::compute(Systems& systems, TensorMap& descriptor) {
    SPHX_PROFILE("DummyCalculator::compute", "spheraxis::calculators::dummy_calculator");

    const auto& name = parameters_.name;
    // The info marker is tested first, so a name holding both markers is logged once, at info
    // level.
    if (name.find("log-test-info:") != std::string::npos) {
        SPHX_LOG_INFO(LOG_TARGET, name);
    } else if (name.find("log-test-warn:") != std::string::npos) {
        SPHX_LOG_WARN(LOG_TARGET, name);
    }

    auto scratch = Scratch();
    for (size_t block_i = 0; block_i < descriptor.blocks_count(); block_i++) {
        auto block = descriptor.block(block_i);
        auto samples = block.samples();
        auto properties = block.properties();
        check_dimensions(samples, 2);
        check_dimensions(properties, 2);
        auto values = block.values();

        for (size_t sample_i = 0; sample_i < samples.count(); sample_i++) {
            auto system_value = samples(sample_i, 0);
            auto center_value = samples(sample_i, 1);

            for (size_t column = 0; column < properties.count(); column++) {
                // Columns are recognised by their labels and not by their place, so a block that
                // holds just (0, 1) gets the coordinate sum in column 0.
                if (properties(column, 0) == 1) {
                    // Both terms become doubles before the addition, so a large `delta` cannot
                    // overflow an integer. With delta 9, atom 2 gives 11.
                    values(sample_i, column) =
                        static_cast<double>(parameters_.delta) + static_cast<double>(center_value);
                }

                if (properties(column, 1) == 1) {
                    auto system_i = as_index(system_value);
                    check_index(system_i, systems.size());
                    values(sample_i, column) = position_value(
                        *systems[system_i], as_index(center_value), parameters_.cutoff, scratch
                    );
                }
            }
        }

        // Blocks without a positions gradient skip this part.
        if (auto gradient = block.gradient("positions")) {
            // d(x + y + z)/dr = (1, 1, 1) for every atom involved, the index
            // does not depend on positions
            auto gradient_samples = gradient->samples();
            auto gradient_values = gradient->values();
            for (size_t row = 0; row < gradient_samples.count(); row++) {
                for (size_t column = 0; column < properties.count(); column++) {
                    if (properties(column, 0) == 1) {
                        for (size_t d = 0; d < 3; d++) {
                            gradient_values(row, d, column) = 0.0;
                        }
                    }
                    if (properties(column, 1) == 1) {
                        for (size_t d = 0; d < 3; d++) {
                            gradient_values(row, d, column) = 1.0;
                        }
                    }
                }
            }
        }
    }
}

std::unique_ptr<CalculatorBase> create_dummy_calculator(std::string_view parameters) {
    return std::make_unique<DummyCalculator>(json::from_str<DummyCalculatorParameters>(parameters));
}

} // namespace spheraxis
