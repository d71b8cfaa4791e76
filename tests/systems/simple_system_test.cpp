/*
 * Checks how SimpleSystem copies another System and when it rebuilds its neighbor list.
 * RecordingSystem plays the source: it logs the operations called on it and serves both types and
 * positions from one buffer, so a copy that reads a list after asking for the next one gets wrong
 * data. The copy tests read that log to pin the order cell, types, positions and to show that an
 * error ends the copy. The other tests build a SimpleSystem directly: pairs need compute_neighbors
 * first, and the list is kept while the cutoff stays equal.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "errors/error.hpp"
#include "systems/simple_system.hpp"

#include "support/errors.hpp"

using namespace spheraxis;
using spheraxis::testing::expect_error;
using spheraxis::testing::expect_fatal;

namespace {

/// A system in the manner of a caller's record: every list it hands out
/// lives in one shared buffer, overwritten by the next call. Records the
/// operations called, and can fail one of them.
class RecordingSystem: public System {
public:
    // The two lists may differ in length, which the copy test uses to check truncation; size()
    // reports the number of types.
    RecordingSystem(std::vector<int32_t> types, std::vector<Vector3D> positions, UnitCell cell):
        types_(std::move(types)), positions_(std::move(positions)), cell_(cell) {}

    std::vector<std::string> calls;
    // Must equal one of the names passed to record() to have an effect; left unset, it matches
    // none and no operation throws.
    std::string failing;

    UnitCell cell() override {
        record("cell");
        return cell_;
    }
    size_t size() override {
        record("size");
        return types_.size();
    }
    std::span<const int32_t> types() override {
        record("types");
        auto* data = overwrite_shared(types_.data(), types_.size() * sizeof(int32_t));
        return {reinterpret_cast<const int32_t*>(data), types_.size()};
    }
    std::span<const Vector3D> positions() override {
        record("positions");
        auto* data = overwrite_shared(positions_.data(), positions_.size() * sizeof(Vector3D));
        return {reinterpret_cast<const Vector3D*>(data), positions_.size()};
    }
    void compute_neighbors(double) override { record("compute_neighbors"); }
    std::span<const Pair> pairs() override {
        record("pairs");
        return {};
    }
    std::span<const Pair> pairs_containing(size_t) override {
        record("pairs_containing");
        return {};
    }

private:
    void record(const std::string& name) {
        // Logged before the check, so a failing operation still shows up as the last entry of
        // `calls`.
        calls.push_back(name);
        if (name == failing) {
            throw Error::external(-3, "call to sphx_system_t." + name + " failed");
        }
    }

    std::vector<int32_t> types_;
    std::vector<Vector3D> positions_;
    UnitCell cell_;
    /// The shared buffer, first filled with garbage, then with `bytes` bytes
    /// of `source`
    const double* overwrite_shared(const void* source, size_t bytes) {
        // Integer division plus one leaves room for a partial last double: five int32_t values
        // take 20 bytes, and 20 / 8 + 1 = 3 doubles hold them. The extra element also keeps the
        // buffer non-empty for an empty list. Growing may reallocate, so a span from an earlier
        // call can dangle as well as show new contents.
        shared_.assign(bytes / sizeof(double) + 1, -1.0);
        std::memcpy(shared_.data(), source, bytes);
        return shared_.data();
    }

    std::vector<double> shared_;
};

UnitCell cube(double side) {
    return UnitCell::from(Matrix3({{{side, 0, 0}, {0, side, 0}, {0, 0, side}}}));
}

} // namespace

TEST(SimpleSystem, CopiesAnotherSystem) {
    std::vector<int32_t> types = {1, 6, 8, 1, 7};
    std::vector<Vector3D> positions = {{0, 0, 0}, {1, 0, 0}, {0, 2, 0}, {0, 0, 3}};
    RecordingSystem source(types, positions, cube(10));

    auto copy = SimpleSystem::try_from(source);
    // size() is absent from the log, so the length of the copy has to come from the two spans
    // themselves.
    EXPECT_EQ(source.calls, (std::vector<std::string>{"cell", "types", "positions"}));
    // Five types and four positions give four atoms: the longer list is cut, and the trailing type
    // 7 is dropped.
    EXPECT_EQ(copy.size(), 4u);
    EXPECT_EQ(std::vector<int32_t>(copy.types().begin(), copy.types().end()), (std::vector<int32_t>{1, 6, 8, 1}));
    EXPECT_EQ(std::vector<Vector3D>(copy.positions().begin(), copy.positions().end()), positions);
    EXPECT_EQ(copy.cell().matrix(), cube(10).matrix());
    // Copying computes no pairs, so the pointer stays null until compute_neighbors() is called on
    // the copy.
    EXPECT_EQ(copy.neighbors(), nullptr);

    // fewer types than positions
    RecordingSystem shorter({3, 4}, positions, UnitCell::infinite());
    auto small = SimpleSystem::try_from(shorter);
    EXPECT_EQ(small.size(), 2u);
    EXPECT_EQ(small.positions().size(), 2u);
    EXPECT_EQ(small.positions()[1], positions[1]);
    EXPECT_TRUE(small.cell().is_infinite());
}

TEST(SimpleSystem, CopyStopsAtTheFirstError) {
    struct Case {
        std::string failing;
        std::vector<std::string> calls;
    };
    // Each expected log ends with the operation that fails, since nothing may be called on the
    // source after the error.
    const std::vector<Case> cases = {
        {"cell", {"cell"}},
        {"types", {"cell", "types"}},
        {"positions", {"cell", "types", "positions"}},
    };
    for (const auto& c: cases) {
        SCOPED_TRACE(c.failing);
        RecordingSystem source({1}, {{0, 0, 0}}, UnitCell::infinite());
        source.failing = c.failing;
        try {
            (void)SimpleSystem::try_from(source);
            ADD_FAILURE() << "expected an error";
        } catch (const Error& error) {
            // Kind, code and message must arrive exactly as record() threw them, without being
            // wrapped or replaced on the way.
            EXPECT_EQ(error.kind(), ErrorKind::External);
            EXPECT_EQ(error.code(), -3);
            EXPECT_EQ(error.message(), "call to sphx_system_t." + c.failing + " failed");
        }
        EXPECT_EQ(source.calls, c.calls);
    }
}

TEST(SimpleSystem, PairsNeedANeighborList) {
    SimpleSystem system({1, 1}, {{0, 0, 0}, {1, 0, 0}}, UnitCell::infinite());
    expect_error([&] { (void)system.pairs(); }, ErrorKind::Internal, "neighbor list is not initialized");
    expect_error([&] { (void)system.pairs_containing(0); }, ErrorKind::Internal, "neighbor list is not initialized");

    system.compute_neighbors(1.5);
    ASSERT_EQ(system.pairs().size(), 1u);
    EXPECT_EQ(system.pairs_containing(1).size(), 1u);
    // Two atoms make 1 the last valid index. This goes through expect_fatal, unlike the missing
    // list above, which is an ordinary Internal error.
    expect_fatal([&] { (void)system.pairs_containing(2); }, "index out of range: the len is 2 but the index is 2");
}

TEST(SimpleSystem, KeepsTheListOfTheSameCutoff) {
    // The distances are 1, 2.5 and sqrt(1 + 6.25), about 2.69, so a cutoff of 3.0 takes three
    // pairs and 2.0 only the first. In a cube of side 7, periodic images are at least 4.5 apart
    // and add none.
    SimpleSystem system({1, 1, 1}, {{0, 0, 0}, {1, 0, 0}, {0, 2.5, 0}}, cube(7));

    system.compute_neighbors(3.0);
    const auto* first = system.neighbors();
    ASSERT_NE(first, nullptr);
    const auto* pairs = system.pairs().data();
    EXPECT_EQ(system.pairs().size(), 3u);

    system.compute_neighbors(3.0);
    EXPECT_EQ(system.neighbors()->cutoff(), 3.0);
    // the very same storage: nothing was rebuilt
    EXPECT_EQ(system.pairs().data(), pairs);

    // The same three pairs lie within this cutoff, so only the stored cutoff and the storage
    // address reveal the rebuild. A change of 1e-7 is enough: cutoffs are not matched with a loose
    // tolerance.
    system.compute_neighbors(3.0000001);
    EXPECT_EQ(system.neighbors()->cutoff(), 3.0000001);
    EXPECT_NE(system.pairs().data(), pairs);

    // A smaller cutoff also needs a new list, because the old one would still report the pairs at
    // 2.5 and 2.69.
    system.compute_neighbors(2.0);
    EXPECT_EQ(system.neighbors()->cutoff(), 2.0);
    EXPECT_EQ(system.pairs().size(), 1u);
}
