/*
 * Computes the SOAP coefficients of single neighbour pairs and adds them into output blocks where
 * one row is one directed pair. The label methods describe the blocks; compute then fills arrays
 * laid out from such labels, finding the place to write by looking labels up again. It checks the
 * blocks, writes the rows of atoms paired with themselves, then walks the pairs system by system.
 * The kernel runs once per pair: its result is added for first to second, turned around in place,
 * and added for second to first. The shapes checked in BlockData are what the pointer arithmetic
 * of accumulate_in_block rests on.
 */
#include "calculators/soap/spherical_expansion_by_pair.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include "calculators/neighbor_list.hpp"
#include "errors/error.hpp"
#include "labels/checks.hpp"
#include "logging/profiling.hpp"
#include "systems/system_types.hpp"

namespace spheraxis::soap {

namespace {

// The order matters: samples are built and read by position, with the system in column 0, the
// atoms in 1 and 2 and the cell shift in 3 to 5.
const std::vector<std::string>& pair_sample_names() {
    static const std::vector<std::string> names = {
        "system", "first_atom", "second_atom", "cell_shift_a", "cell_shift_b", "cell_shift_c",
    };
    return names;
}

// The columns are read by number afterwards (0 for o3_lambda, 2 and 3 for the types), so keys with
// other names or another order must stop here.
void check_key_names(const Labels& keys) {
    check_names(keys, {"o3_lambda", "o3_sigma", "first_atom_type", "second_atom_type"});
}

/// The array of the gradient `parameter` of `block`, when there is one, with
/// its samples; checked to have the shape [gradient samples, 3 (`axes`
/// times), components, properties]
void gradient_of(BlockRef block, const char* parameter, size_t axes, size_t components, size_t properties,
                 std::optional<Labels>& samples, ArrayViewMut& array) {
    auto gradient = block.gradient(parameter);
    if (!gradient) {
        // `samples` stays empty here, which is how accumulate_in_block later notices that a
        // requested gradient is absent.
        return;
    }
    samples = gradient->samples();
    array = gradient->values();
    // For 10 gradient samples, two axes, o3_lambda = 1 and 4 properties the expected shape is [10,
    // 3, 3, 3, 4].
    auto expected = std::vector<size_t>{samples->count()};
    expected.insert(expected.end(), axes, 3);
    expected.push_back(components);
    expected.push_back(properties);
    SPHX_ASSERT(array.shape() == expected);
}

} // namespace

// The scratch factory captures `this` and reads parameters_ when a thread first needs its scratch,
// so the object must stay at one address; the deleted copies in the class keep it there.
SphericalExpansionByPair::SphericalExpansionByPair(SphericalExpansionParameters parameters):
    parameters_(std::move(parameters)),
    scratch_([this] { return PairKernelScratch(parameters_.max_radial, parameters_.max_angular); }) {
    // The validation throws on a bad record, so it comes before the parity signs are sized from
    // max_angular.
    radial_integral_ = std::make_unique<const SoapRadialIntegralCache>(parameters_.validated_radial_integral());
    l_parity_signs_ = l_parity_signs(parameters_.max_angular);
}

std::string SphericalExpansionByPair::name() const {
    return "spherical expansion by pair";
}

std::string SphericalExpansionByPair::parameters() const {
    return json::to_string(parameters_);
}

// The span points at the member itself and is valid only as long as this calculator.
std::span<const double> SphericalExpansionByPair::cutoffs() const {
    return {&parameters_.cutoff, 1};
}

Labels SphericalExpansionByPair::keys(Systems& systems) {
    // Pairs of an atom with itself are included, so the type of an atom with no neighbour in range
    // still gets its equal-type keys.
    auto pairs = FullNeighborList{parameters_.cutoff, true}.keys(systems);
    return o3_keys(pairs, parameters_.max_angular, {"o3_lambda", "o3_sigma", "first_atom_type", "second_atom_type"});
}

std::vector<std::string> SphericalExpansionByPair::sample_names() const {
    return pair_sample_names();
}

// Builds the samples once per type pair, then hands them out to the keys, since blocks that differ
// only in a nonzero o3_lambda have the same rows.
std::vector<Labels> SphericalExpansionByPair::samples(const Labels& keys, Systems& systems) {
    check_dimensions(keys, 4);
    // the o3_lambda of a key chooses its samples below
    for (size_t i = 0; i < keys.count(); i++) {
        // Called only for its check. Without it, an out-of-range o3_lambda would be taken for an
        // ordinary nonzero one below.
        checked_o3_lambda(keys(i, 0), parameters_.max_angular);
    }

    // the distinct type pairs of the keys, sorted
    auto type_pairs = std::vector<std::array<int32_t, 2>>();
    for (size_t i = 0; i < keys.count(); i++) {
        insert_sorted(type_pairs, std::array<int32_t, 2>{keys(i, 2), keys(i, 3)});
    }
    auto builder = LabelsBuilder({"first_atom_type", "second_atom_type"});
    for (const auto& pair: type_pairs) {
        builder.add({pair[0], pair[1]});
    }
    // These labels follow the order of type_pairs, so a position in that vector is also the index
    // of the pair's samples in the lists built next.
    auto type_pair_labels = builder.finish();

    // the atoms with themselves only belong to the o3_lambda = 0 blocks
    auto with_self = FullNeighborList{parameters_.cutoff, true}.samples(type_pair_labels, systems);
    auto without_self = std::vector<Labels>();
    // When max_angular is 0 the keys checked above all have o3_lambda = 0, and the second list
    // would not be read.
    if (parameters_.max_angular > 0) {
        without_self = FullNeighborList{parameters_.cutoff, false}.samples(type_pair_labels, systems);
    }

    auto results = std::vector<Labels>();
    results.reserve(keys.count());
    for (size_t i = 0; i < keys.count(); i++) {
        // The search finds an exact match because the pair of each key was inserted above. With
        // type_pairs {(1, 1), (1, 6)}, a key of types 1 and 6 gets index 1.
        auto position = std::lower_bound(type_pairs.begin(), type_pairs.end(), std::array<int32_t, 2>{keys(i, 2), keys(i, 3)});
        auto index = static_cast<size_t>(position - type_pairs.begin());
        const auto& source = keys(i, 0) == 0 ? with_self : without_self;
        if (index >= source.size()) {
            fatal("missing samples for one pair of types");
        }
        results.push_back(source[index]);
    }
    return results;
}

bool SphericalExpansionByPair::supports_gradient(std::string_view parameter) const {
    return parameter == "positions" || parameter == "cell" || parameter == "strain";
}

std::vector<Labels> SphericalExpansionByPair::positions_gradient_samples(
    const Labels& keys, const std::vector<Labels>& samples, Systems& systems
) {
    // The systems serve only to check the sample rows; the gradient samples are then derived from
    // the keys and those rows.
    auto system_types = SystemTypes(systems);
    for (const auto& block_samples: samples) {
        check_pair_samples(block_samples, system_types);
    }
    return pair_positions_gradient_samples(keys, samples);
}

std::vector<std::vector<Labels>> SphericalExpansionByPair::components(const Labels& keys) {
    check_dimensions(keys, 4);
    return o3_mu_components(keys, parameters_.max_angular);
}

std::vector<std::string> SphericalExpansionByPair::property_names() const {
    return {"n"};
}

std::vector<Labels> SphericalExpansionByPair::properties(const Labels& keys) {
    return std::vector<Labels>(keys.count(), radial_properties(parameters_.max_radial));
}

SphericalExpansionByPair::BlockData::BlockData(BlockRef block, size_t o3_lambda_, size_t max_radial):
    o3_lambda(o3_lambda_), samples(block.samples()), values(block.values()) {
    // The property columns may be a subset of the radial functions or in another order: columns n
    // = {3, 0} give the indexes {3, 0}, through which the kernel arrays are read.
    radial_indexes = soap::radial_indexes(block.properties(), max_radial);
    SPHX_ASSERT(samples.size() == 6);
    const auto components = 2 * o3_lambda + 1;
    const auto properties = radial_indexes.size();
    SPHX_ASSERT(values.shape() == (std::vector<size_t>{samples.count(), components, properties}));
    gradient_of(block, "positions", 1, components, properties, positions_samples, positions);
    gradient_of(block, "cell", 2, components, properties, cell_samples, cell);
    gradient_of(block, "strain", 2, components, properties, strain_samples, strain);
}

void SphericalExpansionByPair::accumulate_in_block(
    const BlockData& block, const std::array<int32_t, 6>& sample, const PairContribution& contribution,
    GradientFlags flags, const Vector3D& vector
) {
    // A pair without a row in this block is skipped, so a block may hold only some of the pairs.
    auto row = block.samples.position(std::span<const int32_t>(sample.data(), sample.size()));
    if (!row) {
        return;
    }
    const size_t l = block.o3_lambda;
    const size_t components = 2 * l + 1;
    const size_t properties = block.radial_indexes.size();
    const auto& values = contribution.values;
    const size_t max_radial = values.shape()[1];
    const size_t angular = values.shape()[0];
    // The last row of order l is (l + 1)^2 - 1, for example 8 for l = 2, so the contribution needs
    // at least 9 angular rows before the raw pointers below are used.
    check_index((l + 1) * (l + 1) - 1, angular);

    double* output = block.values.data() + *row * components * properties;
    for (size_t mu = 0; mu < components; mu++) {
        // The orders below l take up l^2 rows, so l = 2 reads rows 4 to 8.
        const double* input = values.data() + (l * l + mu) * max_radial;
        for (size_t p = 0; p < properties; p++) {
            output[mu * properties + p] += input[block.radial_indexes[p]];
        }
    }

    if (!contribution.gradients) {
        return;
    }
    const double* g = contribution.gradients->data();
    // g[d, l^2 + mu, n]
    auto gradient_entry = [&](size_t d, size_t mu, size_t p) {
        // With 9 angular rows and max_radial = 4, the entry d = 1, l = 1, mu = 2, n = 3 is at (9 +
        // 1 + 2) * 4 + 3 = 51.
        return g[(d * angular + l * l + mu) * max_radial + block.radial_indexes[p]];
    };
    const size_t inner = components * properties;

    if (flags.positions) {
        if (!block.positions_samples) {
            fatal("missing positions gradients");
        }
        auto sample_value = label_value(*row);
        // A positions gradient sample is the row in the values, the system, and the atom that
        // moves. Both atoms of the pair need one.
        const int32_t first_entry[3] = {sample_value, sample[0], sample[1]};
        const int32_t second_entry[3] = {sample_value, sample[0], sample[2]};
        auto first_row = block.positions_samples->position(std::span<const int32_t>(first_entry, 3));
        if (!first_row) {
            fatal("missing first gradient sample");
        }
        auto second_row = block.positions_samples->position(std::span<const int32_t>(second_entry, 3));
        if (!second_row) {
            fatal("missing second gradient sample");
        }
        // The gradients are taken along the vector from the first to the second atom, so moving
        // the first atom subtracts them and moving the second adds them. For an atom and its own
        // periodic image both rows are the same one and the two terms cancel.
        for (size_t d = 0; d < 3; d++) {
            double* first_output = block.positions.data() + (*first_row * 3 + d) * inner;
            for (size_t mu = 0; mu < components; mu++) {
                for (size_t p = 0; p < properties; p++) {
                    first_output[mu * properties + p] -= gradient_entry(d, mu, p);
                }
            }
            double* second_output = block.positions.data() + (*second_row * 3 + d) * inner;
            for (size_t mu = 0; mu < components; mu++) {
                for (size_t p = 0; p < properties; p++) {
                    second_output[mu * properties + p] += gradient_entry(d, mu, p);
                }
            }
        }
    }

    // [row, a, b, mu, p] += factor[a] g[b, mu, n]
    auto add_outer = [&](const std::optional<Labels>& samples, const ArrayViewMut& array, const char* missing,
                         const std::array<double, 3>& factor) {
        if (!samples) {
            fatal(missing);
        }
        // Cell and strain gradients have one sample per row of values, in the same order, so the
        // row found above is used directly instead of a second lookup.
        SPHX_ASSERT(*row < samples->count() && (*samples)(*row, 0) == static_cast<int32_t>(*row));
        for (size_t a = 0; a < 3; a++) {
            for (size_t b = 0; b < 3; b++) {
                // Row 2 with a = 1 and b = 2 starts at ((2 * 3 + 1) * 3 + 2) = 23 times `inner`.
                double* output_ab = array.data() + ((*row * 3 + a) * 3 + b) * inner;
                for (size_t mu = 0; mu < components; mu++) {
                    for (size_t p = 0; p < properties; p++) {
                        output_ab[mu * properties + p] += factor[a] * gradient_entry(b, mu, p);
                    }
                }
            }
        }
    };
    // A strain entry [a, b] changes component b of the pair vector in proportion to its component
    // a, hence the vector as factor.
    if (flags.strain) {
        add_outer(block.strain_samples, block.strain, "missing strain gradients", {vector[0], vector[1], vector[2]});
    }
    // A cell entry [a, b] moves the neighbour image along b by shift a, so a pair with zero shift
    // adds nothing here.
    if (flags.cell) {
        add_outer(block.cell_samples, block.cell, "missing cell gradients", {
            static_cast<double>(sample[3]), static_cast<double>(sample[4]), static_cast<double>(sample[5]),
        });
    }
}

void SphericalExpansionByPair::compute(Systems& systems, TensorMap& descriptor) {
    SPHX_PROFILE("SphericalExpansionByPair::compute", "spheraxis::calculators::soap::spherical_expansion_by_pair");

    auto keys = descriptor.keys();
    check_key_names(keys);
    if (descriptor.blocks_count() == 0) {
        // no atom in any system: the empty output is complete
        return;
    }
    // The first block decides for the whole output. If a later block lacks one of these gradients,
    // accumulate_in_block stops with a fatal error.
    const auto flags = GradientFlags::of_block(descriptor.block(0));

    // every block is read once, and its label-derived indexes checked before
    // anything is written; each system's size and types are read once for
    // the whole call
    auto system_types = SystemTypes(systems);
    auto blocks = std::vector<std::unique_ptr<BlockData>>();
    blocks.reserve(descriptor.blocks_count());
    for (size_t i = 0; i < descriptor.blocks_count(); i++) {
        auto o3_lambda = checked_o3_lambda(keys(i, 0), parameters_.max_angular);
        blocks.push_back(std::make_unique<BlockData>(descriptor.block(i), o3_lambda, parameters_.max_radial));
        check_pair_samples(blocks.back()->samples, system_types);
    }

    // atoms with themselves
    const auto self = self_contribution();
    for (size_t i = 0; i < keys.count(); i++) {
        if (keys(i, 0) != 0 || keys(i, 2) != keys(i, 3)) {
            continue;
        }
        const auto& block = *blocks[i];
        for (size_t row = 0; row < block.samples.count(); row++) {
            auto sample = block.samples.row(row);
            // The same atom with a nonzero shift is a periodic image, a real pair that is left to
            // the loop over pairs.
            if (sample[1] != sample[2] || sample[3] != 0 || sample[4] != 0 || sample[5] != 0) {
                continue;
            }
            // the system and atom of every row were checked with the block
            const auto& types = system_types.types(as_index(sample[0]));
            auto atom = as_index(sample[1]);
            check_index(atom, types.size());
            // A row whose atom is not of the block's type is left untouched.
            if (types[atom] != keys(i, 2)) {
                continue;
            }
            const size_t properties = block.radial_indexes.size();
            for (size_t p = 0; p < properties; p++) {
                // There is a single component for o3_lambda = 0, so the row starts at row *
                // properties. Only the values are written, as this contribution has no gradients.
                block.values.data()[row * properties + p] = self.values(0, block.radial_indexes[p]);
            }
        }
    }

    // One buffer serves all pairs, so both directions must be added before the next evaluation. It
    // has gradients whenever a flag is set.
    auto contribution = PairContribution(parameters_.max_radial, parameters_.max_angular, flags.any());
    // blocks of each o3_lambda for the type pairs seen so far
    auto known = std::map<std::array<int32_t, 2>, std::vector<const BlockData*>>();
    // The list has one entry per angular order, null where the output has no such key: with
    // max_angular = 2 and only o3_lambda = 1 present it is {null, block, null}. The returned
    // reference survives later insertions because std::map does not move its elements.
    auto blocks_for = [&](int32_t first_type, int32_t second_type) -> const std::vector<const BlockData*>& {
        auto key = std::array<int32_t, 2>{first_type, second_type};
        auto found = known.find(key);
        if (found != known.end()) {
            return found->second;
        }
        auto list = std::vector<const BlockData*>();
        for (size_t l = 0; l <= parameters_.max_angular; l++) {
            auto position = keys.position({label_value(l), 1, first_type, second_type});
            list.push_back(position ? blocks[*position].get() : nullptr);
        }
        return known.emplace(key, std::move(list)).first->second;
    };

    for (size_t system_i = 0; system_i < systems.size(); system_i++) {
        auto& system = *systems[system_i];
        auto system_value = label_value(system_i);
        // The neighbour search for this cutoff has to come before pairs() is read.
        system.compute_neighbors(parameters_.cutoff);
        const auto& types = system_types.types(system_i);
        auto pairs = system.pairs();

        for (const auto& pair: pairs) {
            auto direction = pair.vector / pair.distance;
            compute_for_pair(pair.distance, direction, flags, contribution);

            check_index(pair.first, types.size());
            check_index(pair.second, types.size());
            auto first_type = types[pair.first];
            auto second_type = types[pair.second];
            auto first = label_value(pair.first);
            auto second = label_value(pair.second);
            const auto& shift = pair.cell_shift;

            auto sample = std::array<int32_t, 6>{system_value, first, second, shift[0], shift[1], shift[2]};
            for (const auto* block: blocks_for(first_type, second_type)) {
                if (block != nullptr) {
                    accumulate_in_block(*block, sample, contribution, flags, pair.vector);
                }
            }

            // Reversing a direction multiplies the harmonics of order l by (-1)^l, so l = 1
            // changes sign and l = 2 does not. This overwrites the contribution and must stay
            // after the loop for the forward direction.
            contribution.inverse_pair(l_parity_signs_);
            // Negating through unsigned arithmetic avoids signed overflow: 2 becomes -2, and the
            // lowest int32_t wraps to itself.
            auto negate = [](int32_t value) { return static_cast<int32_t>(0u - static_cast<uint32_t>(value)); };
            // Seen from the other end, atoms and shift both turn around: {0, 3, 5, 1, 0, -2}
            // becomes {0, 5, 3, -1, 0, 2}.
            auto reversed = std::array<int32_t, 6>{
                system_value, second, first, negate(shift[0]), negate(shift[1]), negate(shift[2]),
            };
            // The types are swapped too. For equal types this finds the same blocks as before, but
            // the reversed sample selects another row.
            for (const auto* block: blocks_for(second_type, first_type)) {
                if (block != nullptr) {
                    accumulate_in_block(*block, reversed, contribution, flags, -pair.vector);
                }
            }
        }
    }
}

std::unique_ptr<CalculatorBase> create_spherical_expansion_by_pair(std::string_view parameters) {
    return std::make_unique<SphericalExpansionByPair>(json::from_str<SphericalExpansionParameters>(parameters));
}

} // namespace spheraxis::soap
