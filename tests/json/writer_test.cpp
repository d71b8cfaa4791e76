// The compact writer and the round trips of records
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "records.hpp"

namespace json = spheraxis::json;
using namespace json_tests;

namespace {

/// A codec that writes nothing, to exercise the failure of the writer
struct SilentCodec {
    // Reading takes an ordinary bool; only the writing side is silent.
    static bool read(json::Reader& reader) { return reader.read_bool(); }
    // Leaves the writer as it stood after the key, so the enclosing object is closed while `flag`
    // still waits for its value.
    static void write(json::Writer&, bool) {}
};

struct Silent {
    bool flag = false;
};

} // namespace

// The specialization has to stand outside the unnamed namespace, which does not enclose
// `spheraxis::json`, and before the first use of `to_string` with `Silent`.
template <>
struct spheraxis::json::Record<Silent> {
    [[maybe_unused]] static constexpr std::string_view name = "Silent";
    static constexpr auto fields = std::make_tuple(field_with<SilentCodec>("flag", &Silent::flag));
};

// Fields are written in a fixed order without any whitespace, so the expected texts also pin the
// order and the spacing.
TEST(JsonWriter, Records) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInfinity = std::numeric_limits<double>::infinity();

    EXPECT_EQ(json::to_string(AtomicComposition{true}), "{\"per_system\":true}");
    EXPECT_EQ(json::to_string(NeighborList{3.5, false, true}), "{\"cutoff\":3.5,\"full_neighbor_list\":false,\"self_pairs\":true}");
    EXPECT_EQ(json::to_string(SortedDistances{4.0, 6, true}), "{\"cutoff\":4.0,\"max_neighbors\":6,\"separate_neighbor_types\":true}");
    EXPECT_EQ(json::to_string(DummyCalculator{3.5, -2, "run"}), "{\"cutoff\":3.5,\"delta\":-2,\"name\":\"run\"}");
    // JSON has no literal for NaN or the infinities, so these doubles become `null` and their
    // value is lost in the text.
    EXPECT_EQ(json::to_string(NeighborList{kNaN, true, true}), "{\"cutoff\":null,\"full_neighbor_list\":true,\"self_pairs\":true}");
    EXPECT_EQ(json::to_string(NeighborList{-kInfinity, true, true}), "{\"cutoff\":null,\"full_neighbor_list\":true,\"self_pairs\":true}");
    EXPECT_EQ(json::to_string(NeighborList{1e-8, true, true}), "{\"cutoff\":1e-8,\"full_neighbor_list\":true,\"self_pairs\":true}");

    // The empty optional is written as `"k_cutoff":null` and not left out, and the second list's
    // cutoff, given as the integer 2, comes out as `2.0` because the field is a double.
    auto expansion = Expansion{5.0, 6, std::nullopt, Smoothing{Smoothing::Step{}}, {{1.5, true, false}, {2, false, false}}, Uniform{}};
    EXPECT_EQ(json::to_string(expansion),
        "{\"cutoff\":5.0,\"max_radial\":6,\"k_cutoff\":null,\"smoothing\":{\"Step\":{}},"
        "\"lists\":[{\"cutoff\":1.5,\"full_neighbor_list\":true,\"self_pairs\":false},"
        "{\"cutoff\":2.0,\"full_neighbor_list\":false,\"self_pairs\":false}],\"weighting\":{\"Uniform\":{}}}");
    EXPECT_EQ(json::to_string(Grid{1, {0, 3}, {}}), "{\"v\":1,\"dim\":[0,3],\"data\":[]}");
}

TEST(JsonWriter, Scalars) {
    EXPECT_EQ(json::to_string(5.0), "5.0");
    EXPECT_EQ(json::to_string(-0.0), "-0.0");
    EXPECT_EQ(json::to_string(std::numeric_limits<double>::quiet_NaN()), "null");
    // The minimum is spelled as a subtraction because 9223372036854775808 does not fit a signed
    // 64-bit literal before the minus sign is applied.
    EXPECT_EQ(json::to_string(int64_t{-9223372036854775807 - 1}), "-9223372036854775808");
    // The largest 64-bit unsigned value lies above the range of `int64_t`, so it must not pass
    // through a signed type on its way to the text.
    EXPECT_EQ(json::to_string(size_t{18446744073709551615u}), "18446744073709551615");
    // `uint8_t` is usually a character type, so this guards against writing one raw byte in place
    // of the digits.
    EXPECT_EQ(json::to_string(uint8_t{255}), "255");
    EXPECT_EQ(json::to_string(std::optional<double>()), "null");
    EXPECT_EQ(json::to_string(std::optional<double>(1.5)), "1.5");
    EXPECT_EQ(json::to_string(std::vector<double>{1, 0.5}), "[1.0,0.5]");
    EXPECT_EQ(json::to_string(std::vector<std::vector<double>>{{}, {1}}), "[[],[1.0]]");
}

TEST(JsonWriter, StringEscapes) {
    struct Case {
        std::string value;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"run", "\"run\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\""},
        {std::string("\x01\x1f\0", 3), "\"\\u0001\\u001f\\u0000\""},
        {"/\x7f", "\"/\x7f\""},
        {"\xC3\xA9\xF0\x9F\x98\x80", "\"\xC3\xA9\xF0\x9F\x98\x80\""},
    };
    for (const auto& test: cases) {
        SCOPED_TRACE(test.expected);
        auto written = json::to_string(test.value);
        EXPECT_EQ(written, test.expected);
        // Reading back shows that each escape is undone, which the comparison of texts alone would
        // not.
        EXPECT_EQ(json::from_str<std::string>(written), test.value);
    }
}

TEST(JsonWriter, RoundTrips) {
    // The values include both ends of the positive double range, 5e-324 and
    // 1.7976931348623157e308, and 0.30000000000000004, which needs all 17 digits to stay distinct
    // from 0.3.
    const std::vector<double> numbers = {
        5.0, 0.1, 1e-8, 1e-5, 1e-6, 123456789012345.0, 1e16, 1.5e20, -2.5e-7,
        5e-324, 1.7976931348623157e308, 0.30000000000000004, -0.0,
    };
    for (auto number: numbers) {
        auto record = DummyCalculator{number, -7, "name with \"quotes\"\n"};
        auto text = json::to_string(record);
        SCOPED_TRACE(text);
        auto read = json::from_str<DummyCalculator>(text);
        EXPECT_EQ(read, record);
        // Negative zero compares equal to zero, so the record comparison above would miss a lost
        // sign.
        EXPECT_EQ(std::signbit(read.cutoff), std::signbit(number));
    }

    // `k_cutoff` is set and `degree` is 7 rather than the default 3, so a field dropped on the way
    // would show up as a difference.
    auto expansion = Expansion{4.5, 8, 1e-3, Smoothing{Smoothing::Polynomial{0.5, 7}}, {{3.5, false, true}}, Decaying{2.0, 1.0}};
    EXPECT_EQ(json::from_str<Expansion>(json::to_string(expansion)), expansion);
}

TEST(JsonWriter, FailureIsFatal) {
    try {
        // The silent codec makes the failure come from a record's own code, not from direct calls
        // on the writer.
        json::to_string(Silent{true});
        ADD_FAILURE() << "no error";
    } catch (const spheraxis::InternalError& error) {
        EXPECT_EQ(error.message(), "failed to serialize to JSON");
    }

    // calls out of place
    using Misuse = void (*)(json::Writer&);
    // In order: a second value at the top level, a value in an object without a key, two keys in a
    // row, an object closed after a key without value, an array closed as an object, a key inside
    // an array, a close with nothing open, and a key at the top level.
    const std::vector<Misuse> misuses = {
        [](json::Writer& writer) { writer.integer(1); writer.integer(2); },
        [](json::Writer& writer) { writer.begin_object(); writer.integer(1); },
        [](json::Writer& writer) { writer.begin_object(); writer.key("a"); writer.key("b"); },
        [](json::Writer& writer) { writer.begin_object(); writer.key("a"); writer.end_object(); },
        [](json::Writer& writer) { writer.begin_array(); writer.end_object(); },
        [](json::Writer& writer) { writer.begin_array(); writer.key("a"); },
        [](json::Writer& writer) { writer.end_array(); },
        [](json::Writer& writer) { writer.key("a"); },
    };
    for (size_t i = 0; i < misuses.size(); i++) {
        SCOPED_TRACE(i);
        std::string output;
        // Each misuse gets a new writer and output, so the state left by one failure cannot cause
        // the next.
        json::Writer writer(output);
        try {
            misuses[i](writer);
            ADD_FAILURE() << "no error";
        } catch (const spheraxis::InternalError& error) {
            EXPECT_EQ(error.message(), "failed to serialize to JSON");
        }
    }

    // The counterpart to the misuses: a valid sequence, in which the writer places the commas and
    // colons itself.
    std::string output;
    json::Writer writer(output);
    writer.begin_object();
    writer.key("a");
    writer.begin_array();
    writer.integer(1);
    writer.null();
    writer.end_array();
    writer.key("b");
    writer.begin_object();
    writer.end_object();
    // Closing the inner object is not enough, because the outer one is still open.
    EXPECT_FALSE(writer.complete());
    writer.end_object();
    EXPECT_TRUE(writer.complete());
    EXPECT_EQ(output, "{\"a\":[1,null],\"b\":{}}");
}
