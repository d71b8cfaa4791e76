#ifndef SPHERAXIS_TESTS_CAPI_SPECTRA_FIXTURES_HPP
#define SPHERAXIS_TESTS_CAPI_SPECTRA_FIXTURES_HPP

// Structures, parameters and tensor manipulations shared by the black-box
// tests of "soap_power_spectrum" and "soap_radial_spectrum": the spectra are
// checked against a separate "spherical_expansion" call, against themselves
// under symmetry operations and against finite differences, all through the
// C interface.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/c_api.hpp"

namespace spectra_tests {

using namespace spheraxis::testing;

/// The cutoff radius of every test (Å). No pair distance of the structures
/// below lies within 0.13 Å of it, so that finite-difference steps keep the
/// same pairs and the same samples.
constexpr double CUTOFF = 3.5;

/// Four atoms (O, H, H, C) in a small triclinic cell. Its cell vectors are
/// shorter than the cutoff, so every atom is its own neighbour through
/// periodic images and sees the three types; the neighbours need more than
/// one image in each direction, so compute it with `use_simple_system`.
inline Structure crystal() {
    auto structure = Structure();
    structure.types = {8, 1, 1, 6};
    structure.positions = {{2.4, 2.99, 0.2}, {1.04, 1.8, 2.65}, {0.77, 0.58, 0.8}, {1.97, 2.41, 1.26}};
    structure.cell = {{{3.3, 0.0, 0.0}, {0.4, 3.2, 0.0}, {-0.3, 0.5, 3.6}}};
    return structure;
}

/// Six atoms H C H O H C, not periodic. Within the cutoff, H 0 sees C 1, H 2
/// and C 5 but no O; H 4 sees only O 3 and C 5. So H 0 is no sample of the
/// power spectrum keys (1, a, 8), and the positions gradient rows of H 4 in
/// the key (1, 1, 6) are H 4 and C 5 only.
inline Structure molecule() {
    auto structure = Structure();
    structure.types = {1, 6, 1, 8, 1, 6};
    structure.positions = {
        {0.0, 0.0, 0.0}, {1.1, 0.2, -0.1}, {1.2, 1.25, 0.5}, {3.7, -0.3, 0.2}, {4.8, 0.5, 0.6}, {2.9, 1.3, -0.7},
    };
    return structure;
}

/// Parameters of the spherical expansion and of the power spectrum (same
/// record): cutoff `CUTOFF`, 3 radial functions unless told otherwise, the
/// default splined GTO basis, a centre weight other than 1 so that the
/// centre's own contribution is told apart from a neighbour's
inline std::string soap_parameters(int max_angular, int max_radial = 3) {
    return "{\"cutoff\": 3.5, \"max_radial\": " + std::to_string(max_radial) +
        ", \"max_angular\": " + std::to_string(max_angular) +
        ", \"atomic_gaussian_width\": 0.4, \"center_atom_weight\": 0.7, \"radial_basis\": {\"Gto\": {}}, "
        "\"cutoff_function\": {\"ShiftedCosine\": {\"width\": 0.5}}}";
}

/// The same parameters for the radial spectrum (no max_angular)
inline std::string radial_spectrum_parameters() {
    return "{\"cutoff\": 3.5, \"max_radial\": 3, \"atomic_gaussian_width\": 0.4, \"center_atom_weight\": 0.7, "
        "\"radial_basis\": {\"Gto\": {}}, \"cutoff_function\": {\"ShiftedCosine\": {\"width\": 0.5}}}";
}

/// The same parameters with the analytic GTO radial integral instead of the
/// default spline: no spline is built when the calculator is created or
/// first computes on a thread, which keeps the many calculators of the
/// finite-difference checks cheap
inline std::string analytic(std::string parameters) {
    auto basis = std::string("{\"Gto\": {}}");
    parameters.replace(parameters.find(basis), basis.size(), "{\"Gto\": {\"splined_radial_integral\": false}}");
    return parameters;
}

/// A calculator to create: registry name and JSON parameters
struct CalculatorCase {
    const char* name;
    std::string parameters;
};

/// The power spectrum with max_angular 2 and the radial spectrum, both of
/// the parameters above
inline CalculatorCase power_spectrum() {
    return {"soap_power_spectrum", soap_parameters(2)};
}

inline CalculatorCase radial_spectrum() {
    return {"soap_radial_spectrum", radial_spectrum_parameters()};
}

/// One computation of a table of cases
struct ComputeCase {
    const char* name;
    std::vector<Structure> structures;
    std::vector<std::string> gradients;
    sphx_compute_options_t options;
};

/// Options that let the library copy the systems and find the neighbours
/// itself (needed by `crystal`)
inline sphx_compute_options_t library_neighbors() {
    auto options = default_options();
    options.use_simple_system = true;
    return options;
}

/// Computes once, with a calculator made for this call
inline PlainTensor compute_once(const std::string& name, const std::string& parameters,
                                const std::vector<Structure>& structures, const std::vector<std::string>& gradients,
                                sphx_compute_options_t options = library_neighbors()) {
    return compute_through_c(name, parameters, options)(structures, gradients);
}

/// A labels record of the caller, holding its own names and values, for
/// selections (`record` stays valid while this object lives and is not moved)
struct LabelsRecord {
    std::vector<std::string> names;
    std::vector<int32_t> values;  // row-major [count, names.size()]
    std::vector<const char*> name_pointers;
    omx_labels_t record;

    LabelsRecord(std::vector<std::string> names_, std::vector<int32_t> values_):
        names(std::move(names_)), values(std::move(values_)) {
        for (const auto& name: names) {
            name_pointers.push_back(name.c_str());
        }
        std::memset(&record, 0, sizeof(record));
        record.names = name_pointers.data();
        record.values = values.data();
        record.size = names.size();
        record.count = values.size() / names.size();
    }
    LabelsRecord(const LabelsRecord&) = delete;
    LabelsRecord& operator=(const LabelsRecord&) = delete;
};

/// Keeps the rows of `values` (row-major, `row_size` doubles per row) listed
/// in `rows`, in that order
inline std::vector<double> take_rows(const std::vector<double>& values, size_t row_size, const std::vector<size_t>& rows) {
    auto result = std::vector<double>();
    result.reserve(rows.size() * row_size);
    for (auto row: rows) {
        result.insert(result.end(), values.begin() + static_cast<std::ptrdiff_t>(row * row_size),
                      values.begin() + static_cast<std::ptrdiff_t>((row + 1) * row_size));
    }
    return result;
}

/// Rows of `labels` kept by a subset selection of `names` and `values`: with
/// the same names, the selected entries in the selection's order; with some
/// of the names, the rows whose values at these names are selected, in the
/// rows' order
inline std::vector<size_t> selected_rows(const PlainLabels& labels, const std::vector<std::string>& names,
                                         const std::vector<int32_t>& values) {
    auto selection = PlainLabels{names, values};
    auto rows = std::vector<size_t>();
    if (names == labels.names) {
        for (size_t i = 0; i < selection.count(); i++) {
            if (auto row = labels.position(selection.row(i))) {
                rows.push_back(*row);
            }
        }
        return rows;
    }
    for (size_t row = 0; row < labels.count(); row++) {
        auto projected = std::vector<int32_t>();
        for (const auto& name: names) {
            projected.push_back(labels.row(row)[labels.column(name).value()]);
        }
        if (selection.position(projected)) {
            rows.push_back(row);
        }
    }
    return rows;
}

/// Picks rows (of samples) or columns (of properties) of a block from its labels
using Picker = std::function<std::vector<size_t>(const PlainLabels& labels)>;

/// The tensor restricted to the samples that `pick` chooses, in its order,
/// with the gradient rows of these samples, renumbered ("sample" is the first
/// column of every gradient's samples) and kept in their own order
inline PlainTensor restricted_samples(const PlainTensor& tensor, const Picker& pick) {
    auto result = PlainTensor();
    result.keys = tensor.keys;
    for (const auto& block: tensor.blocks) {
        auto kept = pick(block.samples);
        auto renumbered = std::vector<int32_t>(block.samples.count(), -1);
        auto copy = PlainBlock();
        static_cast<PlainValues&>(copy) = block;
        copy.gradients.clear();
        copy.samples.values.clear();
        for (size_t i = 0; i < kept.size(); i++) {
            renumbered[kept[i]] = static_cast<int32_t>(i);
            auto row = block.samples.row(kept[i]);
            copy.samples.values.insert(copy.samples.values.end(), row.begin(), row.end());
        }
        copy.values = take_rows(block.values, block.row_size(), kept);

        for (const auto& [parameter, gradient]: block.gradients) {
            // gradient rows grouped by their new sample, each group in its order
            auto rows = std::vector<size_t>();
            auto gradient_copy = gradient;
            gradient_copy.samples.values.clear();
            for (size_t i = 0; i < kept.size(); i++) {
                for (size_t g = 0; g < gradient.samples.count(); g++) {
                    auto entry = gradient.samples.row(g);
                    if (renumbered[static_cast<size_t>(entry[0])] == static_cast<int32_t>(i)) {
                        rows.push_back(g);
                        gradient_copy.samples.values.push_back(static_cast<int32_t>(i));
                        gradient_copy.samples.values.insert(gradient_copy.samples.values.end(), entry.begin() + 1, entry.end());
                    }
                }
            }
            gradient_copy.values = take_rows(gradient.values, gradient.row_size(), rows);
            copy.gradients[parameter] = std::move(gradient_copy);
        }
        result.blocks.push_back(std::move(copy));
    }
    return result;
}

/// The values restricted to the properties listed in `columns`, in that
/// order (the last axis of a row-major array)
inline PlainValues restricted_properties(const PlainValues& values, const std::vector<size_t>& columns) {
    auto result = values;
    result.properties.values.clear();
    for (auto column: columns) {
        auto row = values.properties.row(column);
        result.properties.values.insert(result.properties.values.end(), row.begin(), row.end());
    }
    auto count = values.properties.count();
    result.values.clear();
    for (size_t start = 0; start < values.values.size(); start += count) {
        for (auto column: columns) {
            result.values.push_back(values.values[start + column]);
        }
    }
    return result;
}

/// The tensor restricted to the properties that `pick` chooses, in its
/// order, gradients included
inline PlainTensor restricted_properties(const PlainTensor& tensor, const Picker& pick) {
    auto result = PlainTensor();
    result.keys = tensor.keys;
    for (const auto& block: tensor.blocks) {
        auto columns = pick(block.properties);
        auto copy = PlainBlock();
        static_cast<PlainValues&>(copy) = restricted_properties(static_cast<const PlainValues&>(block), columns);
        for (const auto& [parameter, gradient]: block.gradients) {
            copy.gradients[parameter] = restricted_properties(gradient, columns);
        }
        result.blocks.push_back(std::move(copy));
    }
    return result;
}

} // namespace spectra_tests

#endif
