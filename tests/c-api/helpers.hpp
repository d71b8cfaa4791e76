/*
 * Lets a test stand on both sides of the C interface: TestSystem serves atoms, cell and neighbour
 * pairs to a calculator through callbacks, and the free functions copy what comes back into plain
 * vectors. A test passes the record from as_c to a compute call, receives the output in a
 * TensorHandle, then reads it with keys_of, block_of, labels_of, values_of and gradient_of. The
 * pair callbacks only read lists that compute has filled, so compute_neighbors has to be called
 * before them. Library statuses are checked with EXPECT macros, which record a failure but let the
 * helper carry on and return.
 */
#ifndef SPHERAXIS_TESTS_CAPI_HELPERS_HPP
#define SPHERAXIS_TESTS_CAPI_HELPERS_HPP

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <ombrix.h>
#include <spheraxis.h>

namespace capi_tests {

/// A caller-side structure exposed through sphx_system_t callbacks. Pairs
/// are found by brute force over the images in [-1, 1]^3 (enough for the
/// small cutoffs of these tests), each unordered pair once.
struct TestSystem {
    std::vector<int32_t> types;
    std::vector<double> positions;  // x, y, z of each atom
    // Row-major, one cell vector per row; all zeros means no periodicity.
    std::array<double, 9> cell = {0, 0, 0, 0, 0, 0, 0, 0, 0};

    std::vector<sphx_pair_t> pairs;
    // Indexed by atom. A pair between atoms 0 and 2 is stored under both, with the same first,
    // second and vector in each copy, so the vector is not flipped for the second atom.
    std::vector<std::vector<sphx_pair_t>> pairs_by_atom;
    // Stays at -1 until the first compute, so a test can tell whether neighbours were requested
    // and with which cutoff.
    double last_cutoff = -1;

    // Rebuilds both lists from scratch, which invalidates pointers handed out earlier by pairs_cb
    // and pairs_containing_cb.
    void compute(double cutoff) {
        last_cutoff = cutoff;
        pairs.clear();
        pairs_by_atom.assign(types.size(), {});
        bool periodic = false;
        for (auto v: cell) {
            periodic = periodic || v != 0.0;
        }
        // One nonzero cell entry makes all three directions periodic: 27 shifts are tried per pair
        // of atoms, against the single shift (0, 0, 0) otherwise.
        int range = periodic ? 1 : 0;
        for (size_t i = 0; i < types.size(); i++) {
            for (size_t j = i; j < types.size(); j++) {
                for (int a = -range; a <= range; a++) {
                    for (int b = -range; b <= range; b++) {
                        for (int c = -range; c <= range; c++) {
                            if (i == j) {
                                // keep one of each pair of opposite self images
                                std::array<int, 3> s = {a, b, c};
                                int sum = a + b + c;
                                // Exactly one of s and -s passes: the larger sum wins, and ties
                                // are settled by c, then b. For example (-1, 1, 0) has sum 0, c =
                                // 0 and b = 1, so it is kept, while (1, -1, 0) is dropped. The
                                // zero shift fails every test, so an atom is never paired with
                                // itself at distance 0.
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
                                // Points from atom i to the shifted image of atom j; a, b and c
                                // multiply the first, second and third rows of the cell.
                                pair.vector[d] = positions[3 * j + d] - positions[3 * i + d]
                                    + a * cell[0 + d] + b * cell[3 + d] + c * cell[6 + d];
                            }
                            pair.cell_shift[0] = a;
                            pair.cell_shift[1] = b;
                            pair.cell_shift[2] = c;
                            double d2 = pair.vector[0] * pair.vector[0] + pair.vector[1] * pair.vector[1]
                                + pair.vector[2] * pair.vector[2];
                            // Strict comparison: a pair at exactly the cutoff is left out.
                            // Comparing squares means the root is taken only for pairs that are
                            // kept.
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
        *size = static_cast<const TestSystem*>(data)->types.size();
        return SPHX_SUCCESS;
    }
    static sphx_status_t types_cb(const void* data, const int32_t** types) {
        *types = static_cast<const TestSystem*>(data)->types.data();
        return SPHX_SUCCESS;
    }
    static sphx_status_t positions_cb(const void* data, const double** positions) {
        *positions = static_cast<const TestSystem*>(data)->positions.data();
        return SPHX_SUCCESS;
    }
    // Unlike the other getters, which lend pointers into the TestSystem, this one fills a buffer
    // of nine doubles owned by the caller.
    static sphx_status_t cell_cb(const void* data, double* cell) {
        std::memcpy(cell, static_cast<const TestSystem*>(data)->cell.data(), 9 * sizeof(double));
        return SPHX_SUCCESS;
    }
    static sphx_status_t compute_neighbors_cb(void* data, double cutoff) {
        static_cast<TestSystem*>(data)->compute(cutoff);
        return SPHX_SUCCESS;
    }
    static sphx_status_t pairs_cb(const void* data, const sphx_pair_t** pairs, uintptr_t* count) {
        const auto* system = static_cast<const TestSystem*>(data);
        *pairs = system->pairs.data();
        *count = system->pairs.size();
        return SPHX_SUCCESS;
    }
    // Needs an earlier compute, since pairs_by_atom has no entries before it.
    static sphx_status_t pairs_containing_cb(const void* data, uintptr_t atom, const sphx_pair_t** pairs, uintptr_t* count) {
        const auto* system = static_cast<const TestSystem*>(data);
        *pairs = system->pairs_by_atom.at(atom).data();
        *count = system->pairs_by_atom.at(atom).size();
        return SPHX_SUCCESS;
    }

    // The record borrows this object through user_data, so the TestSystem must stay alive, and at
    // the same address, for as long as the record is used.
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

// Zeroing gives null pointers, zero counts and false flags, so a test sets just the fields it
// cares about.
inline sphx_compute_options_t default_options() {
    sphx_compute_options_t options;
    std::memset(&options, 0, sizeof(options));
    return options;
}

/// Owning handle of a calculator, failing the test if creation fails
struct CalculatorHandle {
    sphx_calculator_t* ptr = nullptr;
    // EXPECT_NE does not stop the test, so ptr can still be null after construction; a test that
    // goes on to use it should assert first.
    CalculatorHandle(const char* name, const char* parameters): ptr(sphx_calculator(name, parameters)) {
        EXPECT_NE(ptr, nullptr) << sphx_last_error();
    }
    ~CalculatorHandle() { sphx_calculator_free(ptr); }
    CalculatorHandle(const CalculatorHandle&) = delete;
    CalculatorHandle& operator=(const CalculatorHandle&) = delete;
};

/// Owning handle of a tensor map
struct TensorHandle {
    // Starts null and is meant to be filled by passing its address as an output argument; the
    // destructor then releases it.
    omx_tensormap_t* ptr = nullptr;
    TensorHandle() = default;
    ~TensorHandle() { omx_tensormap_free(ptr); }
    TensorHandle(const TensorHandle&) = delete;
    TensorHandle& operator=(const TensorHandle&) = delete;
};

/// Labels read back from the tensor library, as a plain vector of rows
struct PlainLabels {
    std::vector<std::string> names;
    std::vector<std::vector<int32_t>> entries;
};

// Takes ownership: the rows are copied, then the labels are freed, so the caller must not use its
// own copy afterwards. Values are row-major; with size 2, row 1 spans values[2] and values[3].
inline PlainLabels plain(omx_labels_t labels) {
    PlainLabels result;
    for (uintptr_t i = 0; i < labels.size; i++) {
        result.names.emplace_back(labels.names[i]);
    }
    for (uintptr_t e = 0; e < labels.count; e++) {
        result.entries.emplace_back(labels.values + e * labels.size, labels.values + (e + 1) * labels.size);
    }
    omx_labels_free(&labels);
    return result;
}

inline PlainLabels keys_of(omx_tensormap_t* tensor) {
    omx_labels_t keys;
    // Gives plain defined sizes to loop over even if the call below fails without writing to keys.
    std::memset(&keys, 0, sizeof(keys));
    EXPECT_EQ(omx_tensormap_keys(tensor, &keys), 0) << omx_last_error();
    return plain(keys);
}

// The block is handed back without being freed or copied here.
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

// Copies the numbers, so the result remains usable once the block is gone. The length is the
// product of the dimensions: shape (2, 3, 4) gives 24 values, and a zero dimension gives none.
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

} // namespace capi_tests

#endif
