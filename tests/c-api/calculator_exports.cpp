// The calculator exports through the public header: creation, names,
// parameters, cutoffs, buffers, NULL pointers and last error texts.
#include <cstddef>
#include <regex>
#include <string>
#include <thread>

#include "support/c_api.hpp"

using namespace spheraxis::testing;

// Code compiled separately against the header finds fields by these offsets, so moving or resizing
// one breaks existing callers. The numbers assume 8-byte pointers. They also check each other: a
// selection takes 16 bytes, which puts selected_properties at 24 + 16 = 40 and selected_keys at 40
// + 16 = 56, and 8 more bytes give the total of 64.
TEST(CApiRecords, BoundaryLayouts) {
    EXPECT_EQ(sizeof(sphx_pair_t), 64u);
    EXPECT_EQ(offsetof(sphx_pair_t, distance), 16u);
    EXPECT_EQ(offsetof(sphx_pair_t, vector), 24u);
    EXPECT_EQ(offsetof(sphx_pair_t, cell_shift), 48u);
    EXPECT_EQ(sizeof(sphx_system_t), 64u);
    EXPECT_EQ(offsetof(sphx_system_t, pairs_containing), 56u);
    EXPECT_EQ(sizeof(sphx_labels_selection_t), 16u);
    EXPECT_EQ(sizeof(sphx_compute_options_t), 64u);
    EXPECT_EQ(offsetof(sphx_compute_options_t, use_simple_system), 16u);
    EXPECT_EQ(offsetof(sphx_compute_options_t, selected_samples), 24u);
    EXPECT_EQ(offsetof(sphx_compute_options_t, selected_properties), 40u);
    EXPECT_EQ(offsetof(sphx_compute_options_t, selected_keys), 56u);
}

// The error text is kept per thread. A new thread is needed here because other tests in the same
// process may already have left an error on the main one.
TEST(CApiLastError, FreshThreadHasEmptyText) {
    std::string seen = "not run";
    std::thread thread([&]() {
        const char* error = sphx_last_error();
        // The text is copied into a std::string while the thread is still running, so nothing
        // depends on its storage afterwards. NULL is turned into a visible word, as building a
        // string from it is undefined.
        seen = error == nullptr ? "NULL" : error;
    });
    thread.join();
    EXPECT_EQ(seen, "");
}

// A successful call doesn't clear the text, so callers must look at the returned pointer or status
// to detect failure, not at whether the text is empty.
TEST(CApiLastError, SuccessKeepsPreviousText) {
    EXPECT_EQ(sphx_calculator("nope", "{}"), nullptr);
    auto expected = std::string("invalid parameter: unknown calculator with name 'nope'");
    EXPECT_EQ(sphx_last_error(), expected);
    CalculatorHandle calculator("atomic_composition", "{\"per_system\": true}");
    EXPECT_EQ(sphx_last_error(), expected);
}

// Names are matched exactly, including case and trailing spaces. Columns count from 1: in the
// third row the first object fills columns 1 to 20, the space is 21, and the second brace is the
// trailing character at 22.
TEST(CApiCalculator, CreationErrors) {
    struct Case {
        const char* name;
        const char* parameters;
        const char* error;
    };
    const Case cases[] = {
        {"Atomic_composition", "{\"per_system\": true}", "invalid parameter: unknown calculator with name 'Atomic_composition'"},
        {"atomic_composition ", "{\"per_system\": true}", "invalid parameter: unknown calculator with name 'atomic_composition '"},
        {"atomic_composition", "{\"per_system\": true} {}", "json error: trailing characters at line 1 column 22"},
        {"atomic_composition", "{\"per_system\": 1}", "json error: invalid type: integer `1`, expected a boolean at line 1 column 16"},
        {"atomic_composition", "{}", "json error: missing field `per_system` at line 1 column 2"},
        {"atomic_composition", "\xff", "utf8 decoding error: invalid utf-8 sequence of 1 bytes from index 0"},
    };
    for (const auto& test: cases) {
        SCOPED_TRACE(std::string(test.name) + " / " + test.parameters);
        EXPECT_EQ(sphx_calculator(test.name, test.parameters), nullptr);
        EXPECT_EQ(std::string(sphx_last_error()), test.error);
    }

    // white space after the value is fine
    CalculatorHandle calculator("atomic_composition", "{\"per_system\": false}\n  \n");
}

TEST(CApiCalculator, NullPointersNameArgumentAndLocation) {
    // Reads the last error, so it must directly follow the call being tested. The source line
    // number is matched as any digits, which lets the library's code move without changing this
    // test.
    auto check = [](sphx_status_t status, const char* argument, const char* file) {
        EXPECT_EQ(status, SPHX_INVALID_PARAMETER_ERROR);
        auto pattern = std::string("invalid parameter: got invalid NULL pointer for ") + argument +
            " at " + file + ":[0-9]+";
        EXPECT_TRUE(std::regex_match(std::string(sphx_last_error()), std::regex(pattern))) << sphx_last_error();
    };

    EXPECT_EQ(sphx_calculator(nullptr, nullptr), nullptr);
    // sphx_calculator returns a pointer and no status, so the expected status is passed in by hand
    // and only the text is really tested.
    check(SPHX_INVALID_PARAMETER_ERROR, "name", "c-api/calculator.cpp");
    EXPECT_EQ(sphx_calculator("atomic_composition", nullptr), nullptr);
    check(SPHX_INVALID_PARAMETER_ERROR, "parameters", "c-api/calculator.cpp");

    CalculatorHandle calculator("atomic_composition", "{\"per_system\": true}");
    char buffer[64];
    check(sphx_calculator_name(nullptr, buffer, 64), "calculator", "c-api/calculator.cpp");
    check(sphx_calculator_name(calculator.ptr, nullptr, 64), "name", "c-api/calculator.cpp");
    check(sphx_calculator_parameters(calculator.ptr, nullptr, 64), "parameters", "c-api/calculator.cpp");
    const double* cutoffs = nullptr;
    check(sphx_calculator_cutoffs(calculator.ptr, &cutoffs, nullptr), "cutoffs_count", "c-api/calculator.cpp");

    omx_tensormap_t* descriptor = nullptr;
    auto options = default_options();
    // Descriptor and systems are both NULL here and descriptor is the one reported, which fixes
    // the order of the checks. The count of 1 matters, since a call with zero systems succeeds
    // without complaining about NULL pointers.
    check(sphx_calculator_compute(calculator.ptr, nullptr, nullptr, 1, options), "descriptor", "c-api/calculator.cpp");
    check(sphx_calculator_compute(calculator.ptr, &descriptor, nullptr, 1, options), "systems", "c-api/calculator.cpp");
    EXPECT_EQ(descriptor, nullptr);

    sphx_system_t* systems = nullptr;
    uintptr_t count = 0;
    check(sphx_basic_systems_read("file.xyz", &systems, nullptr), "count", "c-api/systems.cpp");
    check(sphx_profiling_get(nullptr, buffer, 64), "format", "c-api/logging.cpp");
    check(sphx_profiling_get("json", nullptr, 64), "buffer", "c-api/logging.cpp");
    (void)count;
}

// The parameters must come back exactly as they were given, with the odd spacing, the line break
// and the extra "other" key, and not rewritten from the parsed values.
TEST(CApiCalculator, TextBuffers) {
    const char* parameters = "{ \"per_system\" :true,\n \"other\": [1, 2]}";
    CalculatorHandle calculator("atomic_composition", parameters);

    std::string name = "atom-centered composition features";
    // One byte more than the name, for the terminating zero. This is the smallest size that works.
    std::vector<char> buffer(name.size() + 1, 'x');
    ASSERT_EQ(sphx_calculator_name(calculator.ptr, buffer.data(), buffer.size()), SPHX_SUCCESS);
    EXPECT_EQ(std::string(buffer.data()), name);

    // Room for the characters but not for the terminator. The name has 34 characters, so the
    // message speaks of space for 33 and a need for 34. The 'x' filling proves that nothing is
    // written on failure, not even a shortened name.
    std::vector<char> small(name.size(), 'x');
    EXPECT_EQ(sphx_calculator_name(calculator.ptr, small.data(), small.size()), SPHX_BUFFER_SIZE_ERROR);
    EXPECT_EQ(std::string(sphx_last_error()), "buffer is not big enough: got space for " +
        std::to_string(name.size() - 1) + " characters, but we need to write " + std::to_string(name.size()));
    EXPECT_EQ(std::string(small.begin(), small.end()), std::string(name.size(), 'x'));

    char untouched = 'y';
    // A size of 0 must be reported as space for 0 characters; taking one off for the terminator
    // would wrap around in an unsigned size.
    EXPECT_EQ(sphx_calculator_name(calculator.ptr, &untouched, 0), SPHX_BUFFER_SIZE_ERROR);
    EXPECT_EQ(std::string(sphx_last_error()), "buffer is not big enough: got space for 0 characters, but we need to write " + std::to_string(name.size()));
    EXPECT_EQ(untouched, 'y');

    char text[128];
    ASSERT_EQ(sphx_calculator_parameters(calculator.ptr, text, sizeof(text)), SPHX_SUCCESS);
    EXPECT_EQ(std::string(text), parameters);
}

TEST(CApiCalculator, CutoffsAndFree) {
    CalculatorHandle neighbors("neighbor_list", "{\"cutoff\": 3.5, \"full_neighbor_list\": false, \"self_pairs\": true}");
    const double* cutoffs = nullptr;
    uintptr_t count = 0;
    ASSERT_EQ(sphx_calculator_cutoffs(neighbors.ptr, &cutoffs, &count), SPHX_SUCCESS);
    // Stops the test if the count is wrong, because the next line reads the first element.
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(cutoffs[0], 3.5);

    // Parameters can also be an array, with the fields given by position. This calculator has no
    // cutoff, so the count is 0 and the pointer must not be read.
    CalculatorHandle composition("atomic_composition", "[true]");
    ASSERT_EQ(sphx_calculator_cutoffs(composition.ptr, &cutoffs, &count), SPHX_SUCCESS);
    EXPECT_EQ(count, 0u);

    EXPECT_EQ(sphx_calculator_free(nullptr), SPHX_SUCCESS);
}

TEST(CApiSystems, BasicSystemsReadIsNotAvailable) {
    // Made-up values that are only compared and never followed. They show that a failed read
    // leaves both outputs as they were.
    sphx_system_t* systems = reinterpret_cast<sphx_system_t*>(0x1234);
    uintptr_t count = 77;
    EXPECT_EQ(sphx_basic_systems_read("structure.xyz", &systems, &count), SPHX_ATOMFOLIO_ERROR);
    EXPECT_EQ(std::string(sphx_last_error()),
        "atomfolio error: read_from_file is only available with the atomfolio feature enabled "
        "(SPHERAXIS_ENABLE_ATOMFOLIO=ON in CMake)");
    EXPECT_EQ(systems, reinterpret_cast<sphx_system_t*>(0x1234));
    EXPECT_EQ(count, 77u);

    // The path is decoded before the missing feature is reported, so a broken path gives the UTF-8
    // error instead.
    EXPECT_EQ(sphx_basic_systems_read("\xc3", &systems, &count), SPHX_UTF8_ERROR);
    // A NULL array is accepted whatever count comes with it.
    EXPECT_EQ(sphx_basic_systems_free(nullptr, 5), SPHX_SUCCESS);

    // memory the library never made is left alone
    sphx_system_t caller_owned[2] = {};
    EXPECT_EQ(sphx_basic_systems_free(caller_owned, 2), SPHX_SUCCESS);
}
