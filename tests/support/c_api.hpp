#ifndef SPHERAXIS_TESTS_SUPPORT_C_API_HPP
#define SPHERAXIS_TESTS_SUPPORT_C_API_HPP

// The test support of `support/` bound to the C interface alone (black-box
// tests linking the shared libraries spheraxis and ombrix): structures as
// `sphx_system_t` records over plain arrays, owning handles, the outputs read
// back through `omx_` functions into `PlainTensor`s, and the
// `ComputeFunction` of a calculator reached through `sphx_calculator_compute`.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <ombrix.h>
#include <spheraxis.h>

#include "support/finite_differences.hpp"
#include "support/geometry.hpp"
#include "support/plain_tensor.hpp"

namespace spheraxis::testing {

/// A caller-side structure exposed through sphx_system_t callbacks (see
/// `as_c`). Pairs are found by brute force over the images in [-n, n]^3, n
/// large enough for the cutoff (at least 1, also for cells shorter than the
/// cutoff), each unordered pair once.
struct CSystem {
    std::vector<int32_t> types;
    std::vector<double> positions;  // [atoms, 3], row-major
    std::array<double, 9> cell = {0, 0, 0, 0, 0, 0, 0, 0, 0};  // [3, 3], row i = cell vector i

    /// The same atoms and cell as plain arrays
    static CSystem from(const Structure& structure) {
        auto system = CSystem();
        system.types = structure.types;
        for (const auto& position: structure.positions) {
            system.positions.insert(system.positions.end(), position.begin(), position.end());
        }
        for (size_t i = 0; i < 3; i++) {
            for (size_t j = 0; j < 3; j++) {
                system.cell[3 * i + j] = structure.cell[i][j];
            }
        }
        return system;
    }

    std::vector<sphx_pair_t> pairs;
    std::vector<std::vector<sphx_pair_t>> pairs_by_atom;
    double last_cutoff = -1;

    /// Number of cell shifts along each cell vector that covers a sphere of
    /// `cutoff` around any atom of the cell: the cutoff over the smallest
    /// distance between lattice planes, plus one
    int image_range(double cutoff) const {
        auto row = [&](size_t a) { return Vec3{cell[3 * a], cell[3 * a + 1], cell[3 * a + 2]}; };
        auto cross = [](const Vec3& u, const Vec3& v) {
            return Vec3{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        };
        auto bc = cross(row(1), row(2));
        double volume = std::abs(row(0)[0] * bc[0] + row(0)[1] * bc[1] + row(0)[2] * bc[2]);
        int range = 1;
        for (size_t k = 0; k < 3; k++) {
            auto normal = cross(row((k + 1) % 3), row((k + 2) % 3));
            double height = volume / std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
            range = std::max(range, static_cast<int>(std::ceil(cutoff / height)) + 1);
        }
        return range;
    }

    void compute(double cutoff) {
        last_cutoff = cutoff;
        pairs.clear();
        pairs_by_atom.assign(types.size(), {});
        bool periodic = false;
        for (auto v: cell) {
            periodic = periodic || v != 0.0;
        }
        int range = periodic ? image_range(cutoff) : 0;
        for (size_t i = 0; i < types.size(); i++) {
            for (size_t j = i; j < types.size(); j++) {
                for (int a = -range; a <= range; a++) {
                    for (int b = -range; b <= range; b++) {
                        for (int c = -range; c <= range; c++) {
                            if (i == j) {
                                // keep one of each pair of opposite self images
                                std::array<int, 3> s = {a, b, c};
                                int sum = a + b + c;
                                bool keep = sum > 0 || (sum == 0 && (c > 0 || (c == 0 && b > 0)));
                                if (!keep) {
                                    continue;
                                }
                                (void)s;
                            }
                            sphx_pair_t pair;
                            std::memset(&pair, 0, sizeof(pair));
                            pair.first = i;
                            pair.second = j;
                            for (int d = 0; d < 3; d++) {
                                pair.vector[d] = positions[3 * j + d] - positions[3 * i + d]
                                    + a * cell[0 + d] + b * cell[3 + d] + c * cell[6 + d];
                            }
                            pair.cell_shift[0] = a;
                            pair.cell_shift[1] = b;
                            pair.cell_shift[2] = c;
                            double d2 = pair.vector[0] * pair.vector[0] + pair.vector[1] * pair.vector[1]
                                + pair.vector[2] * pair.vector[2];
                            if (d2 < cutoff * cutoff) {
                                pair.distance = std::sqrt(d2);
                                pairs.push_back(pair);
                                pairs_by_atom[i].push_back(pair);
                                pairs_by_atom[j].push_back(pair);
                            }
                        }
                    }
                }
            }
        }
    }

    static sphx_status_t size_cb(const void* data, uintptr_t* size) {
        *size = static_cast<const CSystem*>(data)->types.size();
        return SPHX_SUCCESS;
    }
    static sphx_status_t types_cb(const void* data, const int32_t** types) {
        *types = static_cast<const CSystem*>(data)->types.data();
        return SPHX_SUCCESS;
    }
    static sphx_status_t positions_cb(const void* data, const double** positions) {
        *positions = static_cast<const CSystem*>(data)->positions.data();
        return SPHX_SUCCESS;
    }
    static sphx_status_t cell_cb(const void* data, double* cell) {
        std::memcpy(cell, static_cast<const CSystem*>(data)->cell.data(), 9 * sizeof(double));
        return SPHX_SUCCESS;
    }
    static sphx_status_t compute_neighbors_cb(void* data, double cutoff) {
        static_cast<CSystem*>(data)->compute(cutoff);
        return SPHX_SUCCESS;
    }
    static sphx_status_t pairs_cb(const void* data, const sphx_pair_t** pairs, uintptr_t* count) {
        const auto* system = static_cast<const CSystem*>(data);
        *pairs = system->pairs.data();
        *count = system->pairs.size();
        return SPHX_SUCCESS;
    }
    static sphx_status_t pairs_containing_cb(const void* data, uintptr_t atom, const sphx_pair_t** pairs, uintptr_t* count) {
        const auto* system = static_cast<const CSystem*>(data);
        *pairs = system->pairs_by_atom.at(atom).data();
        *count = system->pairs_by_atom.at(atom).size();
        return SPHX_SUCCESS;
    }

    /// The record whose callbacks read this object (which must outlive it and
    /// stay in place)
    sphx_system_t as_c() {
        sphx_system_t system;
        system.user_data = this;
        system.size = size_cb;
        system.types = types_cb;
        system.positions = positions_cb;
        system.cell = cell_cb;
        system.compute_neighbors = compute_neighbors_cb;
        system.pairs = pairs_cb;
        system.pairs_containing = pairs_containing_cb;
        return system;
    }
};

inline sphx_compute_options_t default_options() {
    sphx_compute_options_t options;
    std::memset(&options, 0, sizeof(options));
    return options;
}

/// Owning handle of a calculator, failing the test if creation fails
struct CalculatorHandle {
    sphx_calculator_t* ptr = nullptr;
    CalculatorHandle(const char* name, const char* parameters): ptr(sphx_calculator(name, parameters)) {
        EXPECT_NE(ptr, nullptr) << sphx_last_error();
    }
    ~CalculatorHandle() { sphx_calculator_free(ptr); }
    CalculatorHandle(const CalculatorHandle&) = delete;
    CalculatorHandle& operator=(const CalculatorHandle&) = delete;
};

/// Owning handle of a tensor map
struct TensorHandle {
    omx_tensormap_t* ptr = nullptr;
    TensorHandle() = default;
    ~TensorHandle() { omx_tensormap_free(ptr); }
    TensorHandle(const TensorHandle&) = delete;
    TensorHandle& operator=(const TensorHandle&) = delete;
};

/// Copy of labels from the tensor library, which are then released
inline PlainLabels plain(omx_labels_t labels) {
    PlainLabels result;
    for (uintptr_t i = 0; i < labels.size; i++) {
        result.names.emplace_back(labels.names[i]);
    }
    if (labels.count * labels.size != 0) {
        result.values.assign(labels.values, labels.values + labels.count * labels.size);
    }
    omx_labels_free(&labels);
    return result;
}

inline PlainLabels keys_of(omx_tensormap_t* tensor) {
    omx_labels_t keys;
    std::memset(&keys, 0, sizeof(keys));
    EXPECT_EQ(omx_tensormap_keys(tensor, &keys), 0) << omx_last_error();
    return plain(keys);
}

inline omx_block_t* block_of(omx_tensormap_t* tensor, uintptr_t index) {
    omx_block_t* block = nullptr;
    EXPECT_EQ(omx_tensormap_block_by_id(tensor, &block, index), 0) << omx_last_error();
    return block;
}

inline PlainLabels labels_of(omx_block_t* block, uintptr_t axis) {
    omx_labels_t labels;
    std::memset(&labels, 0, sizeof(labels));
    EXPECT_EQ(omx_block_labels(block, axis, &labels), 0) << omx_last_error();
    return plain(labels);
}

/// Values of a block as a flat vector, with its shape
struct PlainArray {
    std::vector<size_t> shape;
    std::vector<double> values;
};

inline PlainArray values_of(omx_block_t* block) {
    omx_array_t array;
    EXPECT_EQ(omx_block_data(block, &array), 0) << omx_last_error();
    const uintptr_t* shape = nullptr;
    uintptr_t shape_count = 0;
    EXPECT_EQ(array.shape(array.ptr, &shape, &shape_count), 0);
    double* data = nullptr;
    EXPECT_EQ(array.data(array.ptr, &data), 0);
    PlainArray result;
    size_t count = 1;
    for (uintptr_t i = 0; i < shape_count; i++) {
        result.shape.push_back(shape[i]);
        count *= shape[i];
    }
    result.values.assign(data, data + count);
    return result;
}

inline omx_block_t* gradient_of(omx_block_t* block, const char* parameter) {
    omx_block_t* gradient = nullptr;
    EXPECT_EQ(omx_block_gradient(block, parameter, &gradient), 0) << omx_last_error();
    return gradient;
}

/// Copy of the samples, components, properties and values of a block or gradient
inline PlainValues plain_values(omx_block_t* block) {
    auto result = PlainValues();
    auto array = values_of(block);
    result.samples = labels_of(block, 0);
    for (size_t axis = 1; axis + 1 < array.shape.size(); axis++) {
        result.components.push_back(labels_of(block, axis));
    }
    result.properties = labels_of(block, array.shape.size() - 1);
    result.values = std::move(array.values);
    return result;
}

/// Copy of a whole tensor, gradients included
inline PlainTensor plain(omx_tensormap_t* tensor) {
    auto result = PlainTensor();
    result.keys = keys_of(tensor);
    for (size_t b = 0; b < result.keys.count(); b++) {
        auto* block = block_of(tensor, b);
        auto copy = PlainBlock();
        static_cast<PlainValues&>(copy) = plain_values(block);
        const char* const* parameters = nullptr;
        uintptr_t count = 0;
        EXPECT_EQ(omx_block_gradients_list(block, &parameters, &count), 0) << omx_last_error();
        for (uintptr_t g = 0; g < count; g++) {
            copy.gradients[parameters[g]] = plain_values(gradient_of(block, parameters[g]));
        }
        result.blocks.push_back(std::move(copy));
    }
    return result;
}

/// Computes through `sphx_calculator_compute` with a calculator made by
/// `sphx_calculator(name, parameters)` (created again at every call), each
/// structure given as a `CSystem` record, with `options` (whose gradients are
/// replaced by those asked for). A failing call fails the test and returns
/// an empty tensor.
inline ComputeFunction compute_through_c(std::string name, std::string parameters,
                                         sphx_compute_options_t options = default_options()) {
    return [name, parameters, options](const std::vector<Structure>& structures,
                                       const std::vector<std::string>& gradients) mutable {
        auto calculator = CalculatorHandle(name.c_str(), parameters.c_str());
        auto systems = std::vector<CSystem>();
        for (const auto& structure: structures) {
            systems.push_back(CSystem::from(structure));
        }
        auto records = std::vector<sphx_system_t>();
        for (auto& system: systems) {
            records.push_back(system.as_c());
        }
        auto names = std::vector<const char*>();
        for (const auto& gradient: gradients) {
            names.push_back(gradient.c_str());
        }
        options.gradients = names.data();
        options.gradients_count = names.size();
        auto result = TensorHandle();
        auto status = sphx_calculator_compute(calculator.ptr, &result.ptr, records.data(), records.size(), options);
        EXPECT_EQ(status, SPHX_SUCCESS) << sphx_last_error();
        if (status != SPHX_SUCCESS) {
            return PlainTensor();
        }
        return plain(result.ptr);
    };
}

} // namespace spheraxis::testing

#endif
