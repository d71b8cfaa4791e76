// Computing through the public header: the system record adapter, options,
// selections, logging and profiling, and several threads at once.
#include <atomic>
#include <cmath>
#include <mutex>
#include <regex>
#include <string>
#include <thread>

#include "support/c_api.hpp"

using namespace spheraxis::testing;

namespace {

// Positions are a flat list of x, y, z for each atom. The O-H distances are about 0.96 and the H-H
// distance about 1.52, so all three pairs lie within the cutoff of 2.0 used by the neighbor list
// tests below.
CSystem water_like() {
    CSystem system;
    system.types = {8, 1, 1};
    system.positions = {0.0, 0.0, 0.0, 0.96, 0.0, 0.0, -0.24, 0.93, 0.0};
    return system;
}

// The logging callback is a bare function pointer with no user data, so what it records has to
// live at namespace scope. LOG_RECORDS is touched only while this mutex is held.
std::mutex LOG_MUTEX;
std::vector<std::pair<int32_t, std::string>> LOG_RECORDS;

void record_log(int32_t level, const char* message) {
    std::lock_guard<std::mutex> lock(LOG_MUTEX);
    // Stores a copy of the message as a std::string, so the record doesn't depend on the library's
    // pointer after the callback returns.
    LOG_RECORDS.emplace_back(level, message);
}

// Copies and clears under a single lock, so a message logged from another thread at that moment
// ends up either in this result or in the next one.
std::vector<std::pair<int32_t, std::string>> take_logs() {
    std::lock_guard<std::mutex> lock(LOG_MUTEX);
    auto result = LOG_RECORDS;
    LOG_RECORDS.clear();
    return result;
}

std::atomic<int> SECOND_CALLBACK_CALLS{0};
void second_callback(int32_t, const char*) {
    SECOND_CALLBACK_CALLS += 1;
}

} // namespace

TEST(CApiCompute, ZeroSystemsLogsAndSucceeds) {
    ASSERT_EQ(sphx_set_logging_callback(record_log), SPHX_SUCCESS);
    // Drops anything logged so far, because the count of records is checked exactly below.
    take_logs();

    // A marker address that is never followed. With zero systems the call must succeed without
    // writing a descriptor.
    omx_tensormap_t* untouched = reinterpret_cast<omx_tensormap_t*>(0x42);
    EXPECT_EQ(sphx_calculator_compute(nullptr, nullptr, nullptr, 0, default_options()), SPHX_SUCCESS);
    CalculatorHandle calculator("atomic_composition", "{\"per_system\": true}");
    EXPECT_EQ(sphx_calculator_compute(calculator.ptr, &untouched, nullptr, 0, default_options()), SPHX_SUCCESS);
    EXPECT_EQ(untouched, reinterpret_cast<omx_tensormap_t*>(0x42));

    auto logs = take_logs();
    // One warning for each of the two calls above: neither a NULL calculator nor a real one
    // changes the message.
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(logs[0].first, SPHX_LOG_LEVEL_WARN);
    EXPECT_EQ(logs[0].second, "spheraxis::calculator -- 0 systems given to sphx_calculator_compute, nothing to do");

    // a second callback replaces the first
    ASSERT_EQ(sphx_set_logging_callback(second_callback), SPHX_SUCCESS);
    EXPECT_EQ(sphx_calculator_compute(nullptr, nullptr, nullptr, 0, default_options()), SPHX_SUCCESS);
    EXPECT_EQ(SECOND_CALLBACK_CALLS.load(), 1);
    EXPECT_TRUE(take_logs().empty());
    // Passing NULL takes the callback out again, so later tests don't add to the counter.
    ASSERT_EQ(sphx_set_logging_callback(nullptr), SPHX_SUCCESS);
}

// Status codes from the caller's callbacks are treated by sign. A negative one is handed back
// unchanged, so -7 returns -7, while a positive one such as 7 returns SPHX_SYSTEM_ERROR. The error
// text keeps the original number in both cases.
TEST(CApiCompute, FailingCallbacks) {
    struct Case {
        const char* name;
        sphx_status_t status;
        const char* error;
    };
    // Static, so that the lambda below can read it without a capture. A lambda with captures would
    // not convert to the plain function pointer the record needs.
    static sphx_status_t failure = 0;
    auto failing_types = [](const void*, const int32_t**) -> sphx_status_t { return failure; };

    CalculatorHandle calculator("atomic_composition", "{\"per_system\": false}");
    const Case cases[] = {
        {"positive", 7, "error from external code (status 7): call to sphx_system_t.types failed"},
        {"negative", -7, "error from external code (status -7): call to sphx_system_t.types failed"},
    };
    for (const auto& test: cases) {
        SCOPED_TRACE(test.name);
        failure = test.status;
        auto data = water_like();
        auto system = data.as_c();
        // Only this callback is replaced; the others keep working, so the failure can come from
        // nowhere else.
        system.types = failing_types;
        omx_tensormap_t* descriptor = nullptr;
        auto status = sphx_calculator_compute(calculator.ptr, &descriptor, &system, 1, default_options());
        EXPECT_EQ(status, test.status < 0 ? test.status : SPHX_SYSTEM_ERROR);
        EXPECT_EQ(std::string(sphx_last_error()), test.error);
        EXPECT_EQ(descriptor, nullptr);
    }

    // a NULL size callback is reported after types ran
    auto data = water_like();
    auto system = data.as_c();
    system.size = nullptr;
    omx_tensormap_t* descriptor = nullptr;
    EXPECT_EQ(sphx_calculator_compute(calculator.ptr, &descriptor, &system, 1, default_options()), SPHX_SYSTEM_ERROR);
    EXPECT_EQ(std::string(sphx_last_error()), "error from external code (status 128): sphx_system_t.size function is NULL");

    // copying into the library's own systems fails before any output
    auto options = default_options();
    // With this option the library copies the caller's data into its own system first, and that
    // copy is what asks for the size here.
    options.use_simple_system = true;
    auto failing_size = [](const void*, uintptr_t*) -> sphx_status_t { return 3; };
    // Takes a new record, since the previous one still has its size callback set to NULL.
    system = data.as_c();
    system.size = failing_size;
    EXPECT_EQ(sphx_calculator_compute(calculator.ptr, &descriptor, &system, 1, options), SPHX_SYSTEM_ERROR);
    EXPECT_EQ(std::string(sphx_last_error()), "error from external code (status 3): call to sphx_system_t.size failed");
}

// A NULL array is an error only when its count is not zero. With a count of 0 it stands for an
// empty list, and the calculation succeeds with a result that has no keys.
TEST(CApiCompute, NullArraysAndDegenerateCells) {
    CalculatorHandle calculator("neighbor_list", "{\"cutoff\": 2.0, \"full_neighbor_list\": false, \"self_pairs\": false}");
    auto data = water_like();
    auto system = data.as_c();

    // Claims two pairs without providing any. The library has to notice this before it reads the
    // first one.
    auto null_pairs = [](const void*, const sphx_pair_t** pairs, uintptr_t* count) -> sphx_status_t {
        *pairs = nullptr;
        *count = 2;
        return SPHX_SUCCESS;
    };
    system.pairs = null_pairs;
    omx_tensormap_t* descriptor = nullptr;
    EXPECT_EQ(sphx_calculator_compute(calculator.ptr, &descriptor, &system, 1, default_options()), SPHX_SYSTEM_ERROR);
    EXPECT_EQ(std::string(sphx_last_error()),
        "error from external code (status 128): sphx_system_t.pairs returned a NULL pointer with non zero size");

    auto empty_pairs = [](const void*, const sphx_pair_t** pairs, uintptr_t* count) -> sphx_status_t {
        *pairs = nullptr;
        *count = 0;
        return SPHX_SUCCESS;
    };
    system.pairs = empty_pairs;
    TensorHandle result;
    ASSERT_EQ(sphx_calculator_compute(calculator.ptr, &result.ptr, &system, 1, default_options()), SPHX_SUCCESS)
        << sphx_last_error();
    EXPECT_TRUE(keys_of(result.ptr).entries().empty());

    // a cell whose third row is zero is not invertible
    auto flat = water_like();
    // The cell is stored row by row. The zero third row makes the determinant 0, so there is no
    // inverse to turn positions into cell coordinates.
    flat.cell = {5, 0, 0, 0, 5, 0, 0, 0, 0};
    auto flat_system = flat.as_c();
    auto options = default_options();
    options.use_simple_system = true;
    EXPECT_EQ(sphx_calculator_compute(calculator.ptr, &descriptor, &flat_system, 1, options), SPHX_INTERNAL_ERROR);
    EXPECT_EQ(std::string(sphx_last_error()), "internal error: matrix is not invertible");
}

TEST(CApiCompute, InvalidOptions) {
    CalculatorHandle calculator("atomic_composition", "{\"per_system\": false}");
    auto data = water_like();
    auto system = data.as_c();

    omx_labels_t labels;
    // Zeroing also clears internal_ptr_, which leaves a plain record that was never registered
    // with omx_labels_create.
    std::memset(&labels, 0, sizeof(labels));
    const char* names[] = {"system"};
    int32_t values[] = {0};
    labels.names = names;
    labels.values = values;
    labels.size = 1;
    labels.count = 1;
    // Not a real map. Following this pointer would crash, so the test also shows that the conflict
    // is found before either selection is used.
    omx_tensormap_t* fake_map = reinterpret_cast<omx_tensormap_t*>(0x1);

    for (int axis = 0; axis < 2; axis++) {
        SCOPED_TRACE(axis == 0 ? "samples" : "properties");
        // New options for each axis, so the conflict set up for samples is gone when properties
        // are tested.
        auto options = default_options();
        auto& selection = axis == 0 ? options.selected_samples : options.selected_properties;
        selection.subset = &labels;
        selection.predefined = fake_map;
        omx_tensormap_t* descriptor = nullptr;
        EXPECT_EQ(sphx_calculator_compute(calculator.ptr, &descriptor, &system, 1, options), SPHX_INVALID_PARAMETER_ERROR);
        EXPECT_EQ(std::string(sphx_last_error()),
            "invalid parameter: can not have both global and predefined non-NULL in sphx_labels_selection_t");
    }

    // NULL gradients array with a count is a broken invariant
    auto options = default_options();
    // The count is raised while the array pointer stays NULL, as the assertion text below
    // confirms.
    options.gradients_count = 1;
    omx_tensormap_t* descriptor = nullptr;
    EXPECT_EQ(sphx_calculator_compute(calculator.ptr, &descriptor, &system, 1, options), SPHX_INTERNAL_ERROR);
    EXPECT_EQ(std::string(sphx_last_error()),
        "internal error (this is likely a bug, please report it): assertion failed: options.gradients != nullptr");

    // a NULL entry in the gradients array is reported, never followed
    const char* gradients[] = {"positions", nullptr};
    options.gradients = gradients;
    // The count covers the NULL entry. The message names index 1, which means that "positions" at
    // index 0 was accepted first.
    options.gradients_count = 2;
    EXPECT_EQ(sphx_calculator_compute(calculator.ptr, &descriptor, &system, 1, options), SPHX_INVALID_PARAMETER_ERROR);
    EXPECT_TRUE(std::regex_match(std::string(sphx_last_error()),
        std::regex("invalid parameter: got invalid NULL pointer for options.gradients\\[1\\] at c-api/calculator.cpp:[0-9]+")))
        << sphx_last_error();

    const char* invalid[] = {"\xff"};
    options.gradients = invalid;
    // The count goes back to 1 together with the shorter array; leaving it at 2 would make the
    // library read past the end. It stays valid for the one-element array that follows.
    options.gradients_count = 1;
    EXPECT_EQ(sphx_calculator_compute(calculator.ptr, &descriptor, &system, 1, options), SPHX_UTF8_ERROR);

    // Gradient names are case-sensitive, so the capital letter is enough to have the name
    // rejected.
    const char* unknown[] = {"Positions"};
    options.gradients = unknown;
    EXPECT_EQ(sphx_calculator_compute(calculator.ptr, &descriptor, &system, 1, options), SPHX_INVALID_PARAMETER_ERROR);
    EXPECT_EQ(std::string(sphx_last_error()),
        "invalid parameter: unexpected gradient \"Positions\", should be one of \"positions\", \"cell\", or \"strain\"");
    // None of the failed calls that were given this pointer may have written to it.
    EXPECT_EQ(descriptor, nullptr);
}

// A selection can be a plain record filled in by the caller or one registered through
// omx_labels_create, and both must give the same samples. The labels name only "atom", while the
// result's samples have two columns, system and atom, so matching is done on the named column
// alone.
TEST(CApiCompute, SubsetSelectionFromRecordOrHandle) {
    CalculatorHandle calculator("atomic_composition", "{\"per_system\": false}");
    auto data = water_like();
    auto system = data.as_c();

    const char* names[] = {"atom"};
    // Atoms 2 and 0 are chosen, out of order on purpose of the check: they fall in different
    // blocks, and atom 1 must be absent from the hydrogen block.
    int32_t values[] = {2, 0};
    omx_labels_t bare;
    std::memset(&bare, 0, sizeof(bare));
    bare.names = names;
    bare.values = values;
    bare.size = 1;
    bare.count = 2;

    // A copy is registered so that bare itself stays without a handle. The name and value arrays
    // are shared by both records at this point.
    omx_labels_t created = bare;
    ASSERT_EQ(omx_labels_create(&created), 0) << omx_last_error();

    std::vector<PlainLabels> selected;
    for (const auto* labels: {&bare, &created}) {
        auto options = default_options();
        options.selected_samples.subset = labels;
        TensorHandle result;
        ASSERT_EQ(sphx_calculator_compute(calculator.ptr, &result.ptr, &system, 1, options), SPHX_SUCCESS)
            << sphx_last_error();
        // keys 1 and 8; atom 0 is the oxygen, atom 2 a hydrogen
        ASSERT_EQ(keys_of(result.ptr).entries().size(), 2u);
        auto hydrogen = labels_of(block_of(result.ptr, 0), 0);
        auto oxygen = labels_of(block_of(result.ptr, 1), 0);
        EXPECT_EQ(hydrogen.entries(), (std::vector<std::vector<int32_t>>{{0, 2}}));
        EXPECT_EQ(oxygen.entries(), (std::vector<std::vector<int32_t>>{{0, 0}}));
        selected.push_back(hydrogen);
    }
    EXPECT_EQ(selected[0].entries(), selected[1].entries());

    // the caller's record is unchanged
    EXPECT_EQ(bare.internal_ptr_, nullptr);
    EXPECT_EQ(bare.names, names);
    EXPECT_EQ(bare.values, values);
    // Only the registered record holds something from the library; bare points at local arrays and
    // needs no release.
    omx_labels_free(&created);
}

TEST(CApiProfiling, FormatsAndBuffers) {
    // Profiling data is shared by the whole process, so spans left by earlier tests have to go
    // before an empty report can be expected.
    ASSERT_EQ(sphx_profiling_clear(), SPHX_SUCCESS);
    char buffer[4096];
    ASSERT_EQ(sphx_profiling_get("json", buffer, sizeof(buffer)), SPHX_SUCCESS);
    EXPECT_EQ(std::string(buffer), "{\"timings\":{},\"calls\":[]}");

    // Format names are matched exactly, so upper case is refused.
    EXPECT_EQ(sphx_profiling_get("JSON", buffer, sizeof(buffer)), SPHX_INVALID_PARAMETER_ERROR);
    EXPECT_EQ(std::string(sphx_last_error()),
        "invalid parameter: invalid data format in sphx_profiling_get: JSON, expected 'table', 'short_table' or 'json'");

    // a report one byte longer than the room fails, the right size succeeds
    std::string report = "{\"timings\":{},\"calls\":[]}";
    // The report has 25 characters. A buffer of 25 bytes has no room for the terminator and fails,
    // and 26 bytes are enough.
    std::vector<char> small(report.size(), 'z');
    EXPECT_EQ(sphx_profiling_get("json", small.data(), small.size()), SPHX_BUFFER_SIZE_ERROR);
    std::vector<char> exact(report.size() + 1, 'z');
    EXPECT_EQ(sphx_profiling_get("json", exact.data(), exact.size()), SPHX_SUCCESS);

    // collected spans appear in the report
    ASSERT_EQ(sphx_profiling_enable(true), SPHX_SUCCESS);
    CalculatorHandle calculator("neighbor_list", "{\"cutoff\": 2.0, \"full_neighbor_list\": true, \"self_pairs\": false}");
    auto data = water_like();
    auto system = data.as_c();
    auto options = default_options();
    // Makes the library search for the pairs itself, which is the work behind the NeighborsList
    // entry looked for below.
    options.use_simple_system = true;
    TensorHandle result;
    ASSERT_EQ(sphx_calculator_compute(calculator.ptr, &result.ptr, &system, 1, options), SPHX_SUCCESS);
    // Collection stops before the reports are read. Reading doesn't use up the spans: the short
    // table still has them after the JSON report.
    ASSERT_EQ(sphx_profiling_enable(false), SPHX_SUCCESS);
    ASSERT_EQ(sphx_profiling_get("json", buffer, sizeof(buffer)), SPHX_SUCCESS);
    auto json = std::string(buffer);
    EXPECT_NE(json.find("\"spheraxis::calculator::Calculator::prepare\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"spheraxis::systems::neighbors::NeighborsList\""), std::string::npos) << json;
    ASSERT_EQ(sphx_profiling_get("short_table", buffer, sizeof(buffer)), SPHX_SUCCESS);
    EXPECT_NE(std::string(buffer).find("NeighborList::compute"), std::string::npos);
    // Leaves no spans behind for whatever runs next in this process.
    ASSERT_EQ(sphx_profiling_clear(), SPHX_SUCCESS);
}

// Each thread has its own calculator, system and error text. Different positions and different bad
// names give every thread its own expected answer, so a mix-up between threads shows as a wrong
// value or a wrong name.
TEST(CApiCompute, ThreadsComputeAtOnceWithTheirOwnErrors) {
    constexpr int THREADS = 8;
    // Both vectors get their full size before any thread starts and are never resized. Thread t
    // writes only element t, so no lock is needed.
    std::vector<std::string> errors(THREADS);
    std::vector<double> first_values(THREADS, 0.0);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; t++) {
        // The index is captured by value because the loop changes it while threads are running;
        // the vectors are captured by reference and outlive the threads.
        threads.emplace_back([t, &errors, &first_values]() {
            CalculatorHandle calculator("neighbor_list", "{\"cutoff\": 2.0, \"full_neighbor_list\": false, \"self_pairs\": false}");
            auto data = water_like();
            // Index 3 is the x coordinate of atom 1. It runs from 0.5 to 1.2 over the eight
            // threads, always inside the cutoff of 2.0, so the O-H1 pair exists in each of them.
            data.positions[3] = 0.5 + 0.1 * t;
            auto system = data.as_c();
            auto options = default_options();
            options.use_simple_system = true;
            for (int repeat = 0; repeat < 20; repeat++) {
                TensorHandle result;
                if (sphx_calculator_compute(calculator.ptr, &result.ptr, &system, 1, options) != SPHX_SUCCESS) {
                    // Leaving early keeps errors[t] empty, so the comparison on the main thread
                    // fails and the problem is not lost.
                    return;
                }
                // block (1, 8): the pair O-H1 reversed, value -x of atom 1
                first_values[t] = values_of(block_of(result.ptr, 1)).values.at(0);
            }
            // each thread fails differently and reads back its own text
            auto name = "calculator_" + std::to_string(t);
            // The returned NULL is ignored on purpose; the call is made for its error text, which
            // must be read on this same thread.
            sphx_calculator(name.c_str(), "{}");
            errors[t] = sphx_last_error();
        });
    }
    // All threads must have finished before their results are read without a lock.
    for (auto& thread: threads) {
        thread.join();
    }
    for (int t = 0; t < THREADS; t++) {
        EXPECT_EQ(errors[t], "invalid parameter: unknown calculator with name 'calculator_" + std::to_string(t) + "'");
        // The pair is stored from hydrogen to oxygen, hence the minus sign: thread 3 puts atom 1
        // at x = 0.8 and expects -0.8.
        EXPECT_DOUBLE_EQ(first_values[t], -(0.5 + 0.1 * t));
    }
}

TEST(CApiCompute, CallerPairsRotationsAndGradients) {
    // a periodic cell whose widths exceed twice the cutoff, so that the
    // caller's search over neighbouring images finds every pair; atom 3 sees
    // atom 0 through the cell, and every atom has a neighbour (an isolated
    // centre has no gradient row of its own in the dummy calculator)
    auto structure = Structure{
        {1, 8, 1, 8},
        {{0.1, 0.2, 0.3}, {1.2, 0.4, -0.2}, {0.5, 1.5, 0.8}, {3.7, 3.9, 4.3}},
        Mat3{{{4.2, 0.0, 0.0}, {0.3, 4.0, 0.0}, {-0.2, 0.4, 4.4}}},
    };
    const char* parameters = "{\"cutoff\": 1.9, \"max_neighbors\": 3, \"separate_neighbor_types\": true}";
    auto caller_pairs = compute_through_c("sorted_distances", parameters);
    auto library_options = default_options();
    library_options.use_simple_system = true;
    auto library_search = compute_through_c("sorted_distances", parameters, library_options);

    auto expected = caller_pairs({structure}, {});
    // Without this, comparing one empty result with another would pass and prove nothing.
    ASSERT_FALSE(expected.blocks.empty());
    EXPECT_TRUE(tensors_close(library_search({structure}, {}), expected, ROUNDING));
    for (uint32_t seed: {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        // The seed is fixed and traced, so a failing rotation can be reproduced.
        auto rotation = random_rotation(seed);
        EXPECT_TRUE(tensors_close(caller_pairs({rotated(structure, rotation)}, {}), expected, ROUNDING));
    }

    auto dummy = compute_through_c("dummy_calculator", "{\"cutoff\": 1.9, \"delta\": 2, \"name\": \"\"}");
    // The second structure is given without a cell. Its two atoms are about 1.66 apart, inside the
    // cutoff, so they too have a neighbour each.
    check_positions_gradient(dummy, {structure, Structure{{8, 8}, {{0.0, 0.0, 0.0}, {0.7, -0.9, 1.2}}}});
}

// Atoms 1 and 2 are 2^33 apart along x. Divided by the cell length of 4 that is a shift of 2^31,
// one more than the largest signed 32-bit integer. Either of them is only about 2^30 cells from
// atom 0, which fits, so the message names atoms 1 and 2.
TEST(CApiCompute, AtomsTooFarOutsideTheCellAreAnError) {
    // the library's own search used to drop the pair of atoms 1 and 2 (their
    // cell shift, 2^31, does not fit) and report success
    auto system = CSystem::from(Structure{
        {1, 1, 1}, {{1, 1, 1}, {4294967296.0, 0, 0}, {-4294967296.0, 0, 0}}, cubic_cell(4.0),
    });
    auto record = system.as_c();
    auto options = default_options();
    options.use_simple_system = true;
    // Two calculators with different parameters must both stop with the same message, and neither
    // may return a partial result.
    for (const char* name: {"sorted_distances", "neighbor_list"}) {
        SCOPED_TRACE(name);
        auto parameters = std::string(name) == "neighbor_list" ?
            "{\"cutoff\": 3.0, \"full_neighbor_list\": true, \"self_pairs\": false}" :
            "{\"cutoff\": 3.0, \"max_neighbors\": 2, \"separate_neighbor_types\": false}";
        CalculatorHandle calculator(name, parameters);
        TensorHandle result;
        EXPECT_EQ(sphx_calculator_compute(calculator.ptr, &result.ptr, &record, 1, options), SPHX_INVALID_PARAMETER_ERROR);
        EXPECT_EQ(std::string(sphx_last_error()),
                  "invalid parameter: atoms 1 and 2 are too far apart through the periodic cell: the cell shift "
                  "between them does not fit in a 32-bit integer; wrap the positions into the cell");
        EXPECT_EQ(result.ptr, nullptr);
    }
}
