#ifndef SPHERAXIS_TESTS_LABELS_HELPERS_HPP
#define SPHERAXIS_TESTS_LABELS_HELPERS_HPP

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "errors/error.hpp"
#include "support/errors.hpp"
#include "systems/system.hpp"
#include "tensor/labels.hpp"

namespace spheraxis::testing {

/// The pair from atom `first` to the image of atom `second` shifted by
/// `shift` cell vectors, with its vector and distance
inline Pair make_pair(const std::vector<Vector3D>& positions, const UnitCell& cell, size_t first, size_t second,
                      std::array<int32_t, 3> shift = {0, 0, 0}) {
    const auto& m = cell.matrix();
    auto vector = positions[second] - positions[first]
        + m.row(0) * static_cast<double>(shift[0])
        + m.row(1) * static_cast<double>(shift[1])
        + m.row(2) * static_cast<double>(shift[2]);
    return Pair{first, second, vector.norm(), vector, shift};
}

/// A `System` whose pairs are given explicitly, independent of any cutoff.
///
/// Like the adapter over a caller's callbacks, every operation may reuse the
/// memory of the arrays returned before: here it overwrites them with
/// garbage, so that code keeping a span across a later operation on the same
/// system reads wrong values and fails its test.
class FakeSystem final: public System {
public:
    FakeSystem(std::vector<int32_t> types, std::vector<Vector3D> positions, UnitCell cell, std::vector<Pair> pairs):
        types_(std::move(types)), positions_(std::move(positions)), cell_(cell), pairs_(std::move(pairs)) {}

    /// Non-periodic system with the pairs (first, second) built from the
    /// positions
    static std::unique_ptr<FakeSystem> with_pairs(std::vector<int32_t> types, std::vector<Vector3D> positions,
                                                  const std::vector<std::array<size_t, 2>>& pairs) {
        auto list = std::vector<Pair>();
        for (auto [first, second]: pairs) {
            list.push_back(make_pair(positions, UnitCell(), first, second));
        }
        return std::make_unique<FakeSystem>(std::move(types), std::move(positions), UnitCell(), std::move(list));
    }

    /// Replace what `pairs_containing(atom)` returns (by default, the pairs
    /// of `pairs` that contain the atom)
    void set_pairs_containing(size_t atom, std::vector<Pair> pairs) { containing_[atom] = std::move(pairs); }

    UnitCell cell() override {
        poison();
        fail_if("cell");
        return cell_;
    }

    size_t size() override {
        poison();
        fail_if("size");
        return types_.size();
    }

    std::span<const int32_t> types() override {
        poison();
        fail_if("types");
        types_out_ = types_;
        return types_out_;
    }

    std::span<const Vector3D> positions() override {
        poison();
        fail_if("positions");
        positions_out_ = positions_;
        return positions_out_;
    }

    void compute_neighbors(double cutoff) override {
        poison();
        fail_if("compute_neighbors");
        cutoffs.push_back(cutoff);
    }

    std::span<const Pair> pairs() override {
        poison();
        fail_if("pairs");
        pairs_out_ = pairs_;
        return pairs_out_;
    }

    std::span<const Pair> pairs_containing(size_t atom) override {
        poison();
        fail_if("pairs_containing");
        auto it = containing_.find(atom);
        if (it != containing_.end()) {
            pairs_out_ = it->second;
        } else {
            pairs_out_.clear();
            for (const auto& pair: pairs_) {
                if (pair.first == atom || pair.second == atom) {
                    pairs_out_.push_back(pair);
                }
            }
        }
        return pairs_out_;
    }

    /// the cutoffs of every `compute_neighbors` call, in order
    std::vector<double> cutoffs;
    /// the number of calls of each operation ("types", "pairs", ...)
    std::map<std::string, size_t> calls;
    /// the operation that throws `failure()` ("types", "pairs", ...)
    std::string failing_operation;

    /// the error thrown by `failing_operation`
    static Error failure() { return Error::external(-3, "callback failed"); }

private:
    void fail_if(const char* operation) {
        calls[operation] += 1;
        if (failing_operation == operation) {
            throw failure();
        }
    }

    void poison() {
        std::fill(types_out_.begin(), types_out_.end(), -12345);
        std::fill(positions_out_.begin(), positions_out_.end(), Vector3D(1e300, -1e300, std::nan("")));
        for (auto& pair: pairs_out_) {
            pair.first = std::numeric_limits<uintptr_t>::max() / 2;
            pair.second = std::numeric_limits<uintptr_t>::max() / 2;
            pair.distance = std::nan("");
        }
    }

    std::vector<int32_t> types_;
    std::vector<Vector3D> positions_;
    UnitCell cell_;
    std::vector<Pair> pairs_;
    std::map<size_t, std::vector<Pair>> containing_;

    std::vector<int32_t> types_out_;
    std::vector<Vector3D> positions_out_;
    std::vector<Pair> pairs_out_;
};

/// Labels from names and row-major values
inline Labels labels(const std::vector<std::string>& names, std::vector<int32_t> values) {
    return Labels(names, std::span<const int32_t>(values));
}

/// `actual` has exactly these names and entries, in this order
inline void expect_labels(const Labels& actual, const std::vector<std::string>& names, const std::vector<int32_t>& values) {
    EXPECT_EQ(actual.names(), names);
    EXPECT_EQ(std::vector<int32_t>(actual.values().begin(), actual.values().end()), values);
}

/// Build a list of systems
template <typename... S>
Systems systems_of(std::unique_ptr<S>... systems) {
    Systems result;
    (result.push_back(std::move(systems)), ...);
    return result;
}

} // namespace spheraxis::testing

#endif
