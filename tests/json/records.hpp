/*
 * Defines plain structs and, in the library's namespace, the Record and Variant specializations
 * that map JSON to them, for the reader and record tests. `from_str` picks the specialization from
 * the requested type, walks its field list and stores each value through a member pointer. Structs
 * and variants nested in a record are read through specializations of their own. The tests compare
 * results with the defaulted equality operators, or check a failure with `expect_json_error`. A
 * new struct needs both its definition and its specialization, placed before the first use that
 * reads it.
 */
#ifndef SPHERAXIS_TESTS_JSON_RECORDS_HPP
#define SPHERAXIS_TESTS_JSON_RECORDS_HPP

// Small records shaped like the calculators' parameter records, declared
// through the field lists of json.hpp

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "errors/error.hpp"
#include "json/json.hpp"

namespace json_tests {

// The initializer is not a default for the reader: the field list gives none, so `{}` fails with a
// missing field.
struct AtomicComposition {
    bool per_system = false;
    bool operator==(const AtomicComposition&) const = default;
};

// Tests build this with braces, by position, and the field list further down has the same order.
// Reordering the members alone would break the expected values.
struct NeighborList {
    double cutoff = 0.0;
    bool full_neighbor_list = false;
    bool self_pairs = false;
    bool operator==(const NeighborList&) const = default;
};

// Covers a signed 64-bit integer and a string, whose range and type errors name `i64` and `a
// string`.
struct DummyCalculator {
    double cutoff = 0.0;
    int64_t delta = 0;
    std::string name;
    bool operator==(const DummyCalculator&) const = default;
};

// The `size_t` member appears as `usize` in error messages.
struct SortedDistances {
    double cutoff = 0.0;
    size_t max_neighbors = 0;
    bool separate_neighbor_types = false;
    bool operator==(const SortedDistances&) const = default;
};

/// A variant held in a member, with three struct variants
struct Smoothing {
    // Has no members and is read from either `{}` or `[]`.
    struct Step {
        bool operator==(const Step&) const = default;
    };
    struct ShiftedCosine {
        double width = 0.0;
        bool operator==(const ShiftedCosine&) const = default;
    };
    struct Polynomial {
        double width = 0.0;
        uint8_t degree = 3;
        bool operator==(const Polynomial&) const = default;
    };
    // The order of the alternatives must match the `names` array of the Variant specialization.
    // Step comes first, so it is what a default constructed Smoothing holds.
    std::variant<Step, ShiftedCosine, Polynomial> kind;
    bool operator==(const Smoothing&) const = default;
};

/// A variant that is the std::variant itself
struct Uniform {
    bool operator==(const Uniform&) const = default;
};
struct Decaying {
    double scale = 0.0;
    double rate = 0.0;
    bool operator==(const Decaying&) const = default;
};
using Weighting = std::variant<Uniform, Decaying>;

/// Nested records and variants, an optional field, a vector and a default
struct Expansion {
    // The order of these members is relied on by the brace initialization in the tests.
    double cutoff = 0.0;
    size_t max_radial = 0;
    // Empty both when the key is left out of an object and when its value is null.
    std::optional<double> k_cutoff;
    Smoothing smoothing;
    std::vector<NeighborList> lists;
    Weighting weighting;
    bool operator==(const Expansion&) const = default;
};

/// A record rejecting unknown keys
struct Grid {
    // A single byte, so 300 and -3 are both rejected as values that do not fit `u8`.
    uint8_t v = 0;
    std::array<size_t, 2> dim = {};
    std::vector<double> data;
    bool operator==(const Grid&) const = default;
};

/// Throw-away record to check for one error message: expects `from_str` to
/// fail with a Json error whose text is `message`
template <typename T>
void expect_json_error(const std::string& text, const std::string& message) {
    // Adds the input to a failure report, since many cases run through the same lines below.
    SCOPED_TRACE(text);
    try {
        // The result is dropped because only the exception matters. An exception of another type
        // is not caught here and fails the whole test.
        spheraxis::json::from_str<T>(text);
        ADD_FAILURE() << "no error, expected: " << message;
    } catch (const spheraxis::Error& error) {
        EXPECT_EQ(error.kind(), spheraxis::ErrorKind::Json);
        EXPECT_EQ(error.message(), message);
    }
}

} // namespace json_tests

namespace spheraxis::json {

// The name is used in messages such as `expected struct AtomicComposition with 1 element`, where
// the count is the length of the tuple.
template <>
struct Record<json_tests::AtomicComposition> {
    static constexpr std::string_view name = "AtomicComposition";
    static constexpr auto fields = std::make_tuple(field("per_system", &json_tests::AtomicComposition::per_system));
};

template <>
struct Record<json_tests::NeighborList> {
    static constexpr std::string_view name = "NeighborList";
    // The order of the tuple sets the positions in the array form, and also which field is
    // reported when several are missing: the first one here.
    static constexpr auto fields = std::make_tuple(
        field("cutoff", &json_tests::NeighborList::cutoff),
        field("full_neighbor_list", &json_tests::NeighborList::full_neighbor_list),
        field("self_pairs", &json_tests::NeighborList::self_pairs)
    );
};

template <>
struct Record<json_tests::DummyCalculator> {
    static constexpr std::string_view name = "DummyCalculator";
    static constexpr auto fields = std::make_tuple(
        field("cutoff", &json_tests::DummyCalculator::cutoff),
        field("delta", &json_tests::DummyCalculator::delta),
        field("name", &json_tests::DummyCalculator::name)
    );
};

template <>
struct Record<json_tests::SortedDistances> {
    static constexpr std::string_view name = "SortedDistances";
    static constexpr auto fields = std::make_tuple(
        field("cutoff", &json_tests::SortedDistances::cutoff),
        field("max_neighbors", &json_tests::SortedDistances::max_neighbors),
        field("separate_neighbor_types", &json_tests::SortedDistances::separate_neighbor_types)
    );
};

// The structs held in a variant carry no name of their own; only the variant has one.
template <>
struct Record<json_tests::Smoothing::Step> {
    static constexpr auto fields = std::make_tuple();
};

template <>
struct Record<json_tests::Smoothing::ShiftedCosine> {
    static constexpr auto fields = std::make_tuple(field("width", &json_tests::Smoothing::ShiftedCosine::width));
};

template <>
struct Record<json_tests::Smoothing::Polynomial> {
    // The third argument is the value used when the key is absent. It repeats the member's
    // initializer, and the two should be kept equal.
    static constexpr auto fields = std::make_tuple(
        field("width", &json_tests::Smoothing::Polynomial::width),
        field("degree", &json_tests::Smoothing::Polynomial::degree, 3)
    );
};

// The names are matched to the alternatives by position, so `{"ShiftedCosine": {"width": 0.5}}`
// selects index 1. The member pointer tells where the std::variant sits inside the struct.
template <>
struct Variant<json_tests::Smoothing> {
    static constexpr std::string_view name = "Smoothing";
    static constexpr std::string_view names[] = {"Step", "ShiftedCosine", "Polynomial"};
    static constexpr auto member = &json_tests::Smoothing::kind;
};

template <>
struct Record<json_tests::Uniform> {
    static constexpr auto fields = std::make_tuple();
};

template <>
struct Record<json_tests::Decaying> {
    static constexpr auto fields = std::make_tuple(
        field("scale", &json_tests::Decaying::scale),
        field("rate", &json_tests::Decaying::rate)
    );
};

// No member pointer is given, because the type is the std::variant itself.
template <>
struct Variant<json_tests::Weighting> {
    static constexpr std::string_view name = "Weighting";
    static constexpr std::string_view names[] = {"Uniform", "Decaying"};
};

template <>
struct Record<json_tests::Expansion> {
    static constexpr std::string_view name = "Expansion";
    // Being inline, the tuple can be defined in a header that several test files include.
    // `k_cutoff` needs no default here since it is optional, while `weighting` falls back to
    // Uniform when absent.
    static inline const auto fields = std::make_tuple(
        field("cutoff", &json_tests::Expansion::cutoff),
        field("max_radial", &json_tests::Expansion::max_radial),
        field("k_cutoff", &json_tests::Expansion::k_cutoff),
        field("smoothing", &json_tests::Expansion::smoothing),
        field("lists", &json_tests::Expansion::lists),
        field("weighting", &json_tests::Expansion::weighting, json_tests::Weighting(json_tests::Uniform{}))
    );
};

template <>
struct Record<json_tests::Grid> {
    static constexpr std::string_view name = "Grid";
    // Turns an unknown key into an error; the records without this flag parse the value and drop
    // it.
    static constexpr bool deny_unknown_fields = true;
    static inline const auto fields = std::make_tuple(
        field("v", &json_tests::Grid::v),
        field("dim", &json_tests::Grid::dim),
        field("data", &json_tests::Grid::data)
    );
};

} // namespace spheraxis::json

#endif
