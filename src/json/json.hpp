#ifndef SPHERAXIS_JSON_JSON_HPP
#define SPHERAXIS_JSON_JSON_HPP

// Reading and writing JSON parameter records.
//
// A record is declared ONCE, as the list of its fields; reading (object and
// array forms) and writing (compact object, keys in declaration order) are
// derived from that list:
//
//     struct NeighborListParameters {
//         double cutoff = 0.0;
//         bool full_neighbor_list = false;
//         bool self_pairs = false;
//     };
//
//     template <> struct json::Record<NeighborListParameters> {
//         // error texts call it "struct NeighborList"
//         static constexpr std::string_view name = "NeighborList";
//         static constexpr auto fields = std::make_tuple(
//             json::field("cutoff", &NeighborListParameters::cutoff),
//             json::field("full_neighbor_list", &NeighborListParameters::full_neighbor_list),
//             json::field("self_pairs", &NeighborListParameters::self_pairs)
//         );
//     };
//
//     auto parameters = json::from_str<NeighborListParameters>(text);
//     std::string text = json::to_string(parameters);
//
// Fields:
// - `json::field(key, &T::member)`: required; when the member is a
//   `std::optional`, a missing key (object form) or null gives `nullopt`,
//   but the array form still needs the entry.
// - `json::field(key, &T::member, value)`: takes `value` when missing, in the
//   object form and as a missing trailing entry of the array form.
// - `json::field_with<C>(key, &T::member [, value])`: the same, read and
//   written by the codec `C` instead of `json::Codec<Member>`.
// `static constexpr bool deny_unknown_fields = true;` in the `Record` makes
// unknown keys an error ("unknown field `x`, expected ..."); by default they
// are parsed and ignored. Use `static inline const auto fields = ...` when a
// default value is not a literal type. The record type must be default
// constructible; its members are assigned as they are read.
//
// Externally tagged variants, {"ShiftedCosine": {"width": 0.5}}, are a type
// holding a `std::variant` of records (or being one), declared by:
//
//     struct CutoffFunction {
//         struct Step {};
//         struct ShiftedCosine { double width = 0.0; };
//         std::variant<Step, ShiftedCosine> kind;
//     };
//     template <> struct json::Record<CutoffFunction::Step> {
//         static constexpr auto fields = std::make_tuple();
//     };
//     template <> struct json::Record<CutoffFunction::ShiftedCosine> {
//         static constexpr auto fields = std::make_tuple(
//             json::field("width", &CutoffFunction::ShiftedCosine::width));
//     };
//     template <> struct json::Variant<CutoffFunction> {
//         static constexpr std::string_view name = "CutoffFunction";
//         static constexpr std::string_view names[] = {"Step", "ShiftedCosine"};
//         static constexpr auto member = &CutoffFunction::kind;  // omit when the type is the std::variant
//     };
//
// The first alternative must be default constructible where the std::variant
// is declared: declare alternatives with default member initializers outside
// of the enclosing struct (inside, the std::variant would not be default
// constructible).
//
// Every alternative is a struct variant: its content is an object or an array
// of its fields, described as "struct variant CutoffFunction::Step" in error
// texts (no `name` is needed in the alternatives' `Record`). The texts of the
// variant errors are:
// - an unknown name, bare or as the key: "unknown variant `x`, expected `A`
//   or `B`", at the closing quote of the name;
// - a bare string naming a variant: "invalid type: unit variant, expected
//   struct variant CutoffFunction::Step", at its closing quote;
// - a number, boolean, null or array in place of the variant, or a key that
//   is not a string: "invalid type: {unexpected}, expected variant
//   identifier" (at the last byte of a scalar, at the opening bracket);
// - `{}`: "expected value" at the `}`;
// - anything after the variant's content but the closing brace, such as a
//   second key: "expected value" at that byte (the `,`);
// - content of another type: "invalid type: {unexpected}, expected struct
//   variant CutoffFunction::Step".
//
// Errors are thrown as `spheraxis::Error::json("{message} at line {L}
// column {C}")`. Lines and columns count from 1 and columns count bytes; the
// position is the last byte read when the fault is found: the offending byte
// of a syntax error, the last byte of a value of the wrong type (the closing
// quote of a string, the opening bracket or brace of an array or object),
// the closing quote of a duplicate or unknown key, the closing brace of an
// object with a missing field, the closing bracket of a too short array
// form. At the end of the text the position is that of its last byte
// (column 0 of the next line after a final newline, column 0 on an empty
// text).

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace spheraxis::json {

/// Deepest nesting of arrays and objects that the reader accepts
inline constexpr size_t kMaxDepth = 128;

/// The kind of a JSON value, as told by its first byte
enum class Kind { Null, Boolean, Number, String, Array, Object };

/// A JSON number as read: integers that fit in 64 bits stay integers
/// (`Unsigned` for the non-negative ones, `Negative` for the others), every
/// other number is a `Float` ("-0" included, as -0.0).
struct Number {
    enum class Type { Unsigned, Negative, Float };
    Type type = Type::Unsigned;
    uint64_t unsigned_value = 0;
    int64_t negative_value = 0;
    double float_value = 0.0;
};

/// A streaming pull reader over one JSON text (which must be valid UTF-8).
/// Every failure throws a `Json` error with the position as described at the
/// top of this file. `expected` arguments are the texts naming what the
/// caller wanted ("a boolean", "f64", "struct NeighborList", ...), used in
/// the "invalid type: {unexpected}, expected {expected}" errors.
class Reader {
public:
    explicit Reader(std::string_view text) noexcept: text_(text) {}

    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    /// Skip white space (and the `:` after a key) and tell the kind of the
    /// next value without consuming it
    Kind peek();

    /// Consume a `null` if one comes next and return true, else return false
    /// and consume nothing but white space
    bool read_null();
    bool read_bool(std::string_view expected = "a boolean");
    /// Any number; another kind of value is an invalid-type error
    Number read_number(std::string_view expected);
    /// A number as a double (integers are converted)
    double read_f64(std::string_view expected = "f64");
    /// A non-negative integer up to `max`; negative or larger integers are
    /// "invalid value: integer `{}`, expected {}", a float an invalid type
    uint64_t read_unsigned(uint64_t max, std::string_view expected);
    /// An integer within [min, max]
    int64_t read_signed(int64_t min, int64_t max, std::string_view expected);
    /// A string, with its escapes decoded (escaped NUL included)
    std::string read_string(std::string_view expected = "a string");

    /// Consume the `{` of an object (any other value is an invalid type)
    void begin_object(std::string_view expected);
    /// The next key of the current object, or nullopt after consuming its
    /// closing `}`. The view is valid until the next call on the reader; the
    /// value of the key must be read (or skipped) before the next key.
    std::optional<std::string_view> next_key();

    /// Consume the `[` of an array (any other value is an invalid type)
    void begin_array(std::string_view expected);
    /// True if another element of the current array follows (to be read
    /// next), false after consuming its closing `]`
    bool next_element();
    /// Close an array read for a fixed number of elements: the `]` must
    /// follow; a further element is "trailing characters" at its first byte
    void end_fixed_array();

    /// The key of an externally tagged variant, right after `begin_object`
    std::string_view variant_key();
    /// Close the object of an externally tagged variant after its content
    void end_variant_object();

    /// Parse the next value and forget it
    void skip_value();
    /// Only white space may follow the value read ("trailing characters")
    void finish();

    /// Fail with `message` at the last byte read
    [[noreturn]] void fail(std::string_view message) const;
    /// Fail with "invalid type: {unexpected}, expected {expected}",
    /// describing (and, for scalars, consuming) the next value
    [[noreturn]] void invalid_type(std::string_view expected);

private:
    [[noreturn]] void fail_at(size_t consumed, std::string_view message) const;
    /// Fail at the next byte (the offending one), counting it as read
    [[noreturn]] void fail_next(std::string_view message) const;

    void skip_whitespace() noexcept;
    bool at_end() const noexcept { return position_ >= text_.size(); }
    char current() const noexcept { return text_[position_]; }
    void consume_colon();
    void enter(); // the bracket at the current position opens one more level
    void parse_literal(std::string_view rest);
    /// Check the grammar of the number at the current position and consume
    /// it; true if it has a fraction or an exponent
    bool scan_number();
    Number parse_number();
    void parse_string(std::string& output);
    uint32_t parse_hex_escape();
    static std::string describe(const Number& number);

    std::string_view text_;
    size_t position_ = 0;
    size_t depth_ = 0;
    bool pending_colon_ = false;
    std::array<bool, kMaxDepth + 1> first_ = {};
    std::string scratch_;
};

/// A compact JSON writer appending to a string: no white space, commas
/// inserted as needed, doubles in their JSON form (null when not finite).
/// A call out of place (a value without its key in an object, a second
/// value at the top level, a bracket closing the wrong container) is the
/// fatal internal error "failed to serialize to JSON".
class Writer {
public:
    explicit Writer(std::string& output) noexcept: output_(output) {}

    void null();
    void boolean(bool value);
    void number(double value);
    void integer(int64_t value);
    void unsigned_integer(uint64_t value);
    void string(std::string_view value);

    void begin_object();
    void key(std::string_view key);
    void end_object();
    void begin_array();
    void end_array();

    /// True when exactly one complete value has been written
    bool complete() const noexcept { return open_.empty() && need_comma_; }

private:
    void before_value();
    void close(char bracket);
    /// Append `value` as a quoted and escaped JSON string
    void append_string(std::string_view value);

    std::string& output_;
    /// the opening brackets of the arrays and objects being written
    std::string open_;
    /// a value was written at this level: the next one needs a comma
    bool need_comma_ = false;
    /// a key was written and waits for its value
    bool after_key_ = false;
};

/// Reading and writing of one C++ type. Specialize it (with `static T
/// read(Reader&)` and `static void write(Writer&, const T&)`) for types that
/// are neither records, nor variants, nor one of the types below: bool,
/// double, the integer types (expected as "u8", "usize", "i64", ...),
/// std::string, std::vector<T> ("a sequence"), std::array<T, N> ("an array
/// of length N"), std::optional<T> (null).
template <typename T>
struct Codec;

/// The field list of a record; see the top of this file
template <typename T>
struct Record {};

/// The alternatives of an externally tagged variant; see the top of this file
template <typename T>
struct Variant {};

/// A field read and written by the codec `C`
template <typename Owner, typename Member, typename C>
struct Field {
    using codec = C;
    std::string_view key;
    Member Owner::*member;
};

/// A field that takes `default_value` when it is missing
template <typename Owner, typename Member, typename C>
struct DefaultedField {
    using codec = C;
    std::string_view key;
    Member Owner::*member;
    Member default_value;
};

template <typename Owner, typename Member>
constexpr Field<Owner, Member, Codec<Member>> field(std::string_view key, Member Owner::*member) {
    return {key, member};
}

template <typename Owner, typename Member, typename Value>
constexpr DefaultedField<Owner, Member, Codec<Member>> field(std::string_view key, Member Owner::*member, Value&& value) {
    return {key, member, Member(std::forward<Value>(value))};
}

template <typename C, typename Owner, typename Member>
constexpr Field<Owner, Member, C> field_with(std::string_view key, Member Owner::*member) {
    return {key, member};
}

template <typename C, typename Owner, typename Member, typename Value>
constexpr DefaultedField<Owner, Member, C> field_with(std::string_view key, Member Owner::*member, Value&& value) {
    return {key, member, Member(std::forward<Value>(value))};
}

/// Read the whole `text` as one value of `T`: only JSON white space may
/// follow it ("trailing characters" otherwise)
template <typename T>
T from_str(std::string_view text);

/// Write `value` as compact JSON. A failure to write is the fatal internal
/// error "failed to serialize to JSON".
template <typename T>
std::string to_string(const T& value);

/// The list of accepted names in error texts: "`A`", "`A` or `B`", "one of
/// `A`, `B`, `C`" (`count` must not be 0)
std::string expected_names(const std::string_view* names, size_t count);

// ========================================================================= //
//                       implementation of the templates                      //
// ========================================================================= //

namespace detail {

template <typename T>
struct IsOptional: std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>>: std::true_type {};

template <typename T>
concept RecordType = requires { Record<T>::fields; };

template <typename T>
concept VariantType = requires { Variant<T>::names; };

template <typename T>
constexpr bool denies_unknown_fields() {
    if constexpr (requires { Record<T>::deny_unknown_fields; }) {
        return Record<T>::deny_unknown_fields;
    } else {
        return false;
    }
}

template <typename F>
concept HasDefault = requires(const F& f) { f.default_value; };

template <typename T>
constexpr std::string_view integer_name() {
    if constexpr (std::is_same_v<T, size_t>) {
        return "usize";
    } else if constexpr (std::is_signed_v<T>) {
        switch (sizeof(T)) {
        case 1: return "i8";
        case 2: return "i16";
        case 4: return "i32";
        default: return "i64";
        }
    } else {
        switch (sizeof(T)) {
        case 1: return "u8";
        case 2: return "u16";
        case 4: return "u32";
        default: return "u64";
        }
    }
}

/// "{description} with {count} element(s)"
std::string with_elements(std::string_view description, size_t count);
[[noreturn]] void invalid_length(const Reader& reader, size_t length, std::string_view expected);
[[noreturn]] void serialize_failure();

template <typename T>
const std::string& record_description() {
    static const std::string description = "struct " + std::string(Record<T>::name);
    return description;
}

template <typename Tuple, typename Function>
void for_each_field(const Tuple& fields, Function&& function) {
    std::apply([&](const auto&... field) {
        size_t index = 0;
        (function(index++, field), ...);
    }, fields);
}

template <typename T>
T read_record(Reader& reader, std::string_view description) {
    const auto& fields = Record<T>::fields;
    constexpr size_t count = std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>;

    T value{};
    auto kind = reader.peek();
    if (kind == Kind::Object) {
        reader.begin_object(description);
        std::array<bool, count> seen = {};
        while (auto key = reader.next_key()) {
            bool found = false;
            for_each_field(fields, [&](size_t index, const auto& field) {
                if (found || field.key != *key) {
                    return;
                }
                found = true;
                if (seen[index]) {
                    reader.fail("duplicate field `" + std::string(field.key) + "`");
                }
                seen[index] = true;
                using C = typename std::remove_cvref_t<decltype(field)>::codec;
                value.*field.member = C::read(reader);
            });
            if (!found) {
                if constexpr (denies_unknown_fields<T>()) {
                    std::array<std::string_view, count + 1> names = {};
                    for_each_field(fields, [&](size_t index, const auto& field) { names[index] = field.key; });
                    if constexpr (count == 0) {
                        reader.fail("unknown field `" + std::string(*key) + "`, there are no fields");
                    } else {
                        reader.fail("unknown field `" + std::string(*key) + "`, expected " + expected_names(names.data(), count));
                    }
                }
                reader.skip_value();
            }
        }
        for_each_field(fields, [&](size_t index, const auto& field) {
            if (seen[index]) {
                return;
            }
            using Member = std::remove_cvref_t<decltype(value.*field.member)>;
            if constexpr (HasDefault<std::remove_cvref_t<decltype(field)>>) {
                value.*field.member = field.default_value;
            } else if constexpr (IsOptional<Member>::value) {
                value.*field.member = std::nullopt;
            } else {
                reader.fail("missing field `" + std::string(field.key) + "`");
            }
        });
    } else if (kind == Kind::Array) {
        reader.begin_array(description);
        bool open = true;
        for_each_field(fields, [&](size_t index, const auto& field) {
            using C = typename std::remove_cvref_t<decltype(field)>::codec;
            if (open && reader.next_element()) {
                value.*field.member = C::read(reader);
                return;
            }
            open = false;
            if constexpr (HasDefault<std::remove_cvref_t<decltype(field)>>) {
                value.*field.member = field.default_value;
            } else {
                invalid_length(reader, index, with_elements(description, count));
            }
        });
        if (open) {
            reader.end_fixed_array();
        }
    } else {
        reader.invalid_type(description);
    }
    return value;
}

template <typename T>
void write_record(Writer& writer, const T& value) {
    writer.begin_object();
    for_each_field(Record<T>::fields, [&](size_t, const auto& field) {
        using C = typename std::remove_cvref_t<decltype(field)>::codec;
        writer.key(field.key);
        C::write(writer, value.*field.member);
    });
    writer.end_object();
}

template <typename T>
auto& variant_of(T& value) {
    if constexpr (requires { Variant<std::remove_const_t<T>>::member; }) {
        return value.*Variant<std::remove_const_t<T>>::member;
    } else {
        return value;
    }
}

template <typename T>
using VariantStorage = std::remove_cvref_t<decltype(variant_of(std::declval<T&>()))>;

template <typename T>
struct VariantTexts {
    static constexpr size_t count = std::size(Variant<T>::names);
    static_assert(count == std::variant_size_v<VariantStorage<T>>, "one name per alternative of the variant");

    VariantTexts() {
        names = expected_names(Variant<T>::names, count);
        for (size_t i = 0; i < count; i++) {
            descriptions[i] = "struct variant " + std::string(Variant<T>::name) + "::" + std::string(Variant<T>::names[i]);
        }
    }

    static const VariantTexts& get() {
        static const VariantTexts texts;
        return texts;
    }

    std::string names;
    std::array<std::string, count> descriptions;
};

template <typename T>
size_t find_variant(const Reader& reader, std::string_view name) {
    const auto& names = Variant<T>::names;
    for (size_t i = 0; i < std::size(names); i++) {
        if (names[i] == name) {
            return i;
        }
    }
    reader.fail("unknown variant `" + std::string(name) + "`, expected " + VariantTexts<T>::get().names);
}

template <typename T, size_t... I>
void read_alternative(Reader& reader, T& value, size_t index, std::index_sequence<I...>) {
    using Storage = VariantStorage<T>;
    const auto& texts = VariantTexts<T>::get();
    auto read_one = [&]<size_t J>(std::integral_constant<size_t, J>) {
        if (index == J) {
            using Alternative = std::variant_alternative_t<J, Storage>;
            variant_of(value).template emplace<J>(read_record<Alternative>(reader, texts.descriptions[J]));
        }
    };
    (read_one(std::integral_constant<size_t, I>()), ...);
}

template <typename T>
T read_variant(Reader& reader) {
    const auto& texts = VariantTexts<T>::get();
    T value{};
    auto kind = reader.peek();
    if (kind == Kind::String) {
        auto name = reader.read_string();
        auto index = find_variant<T>(reader, name);
        reader.fail("invalid type: unit variant, expected " + texts.descriptions[index]);
    }
    if (kind != Kind::Object) {
        reader.invalid_type("variant identifier");
    }
    reader.begin_object("variant identifier");
    auto index = find_variant<T>(reader, reader.variant_key());
    read_alternative(reader, value, index, std::make_index_sequence<VariantTexts<T>::count>());
    reader.end_variant_object();
    return value;
}

template <typename T>
void write_variant(Writer& writer, const T& value) {
    const auto& storage = variant_of(value);
    writer.begin_object();
    writer.key(Variant<T>::names[storage.index()]);
    std::visit([&](const auto& alternative) { write_record(writer, alternative); }, storage);
    writer.end_object();
}

} // namespace detail


template <>
struct Codec<bool> {
    static bool read(Reader& reader) { return reader.read_bool(); }
    static void write(Writer& writer, bool value) { writer.boolean(value); }
};

template <>
struct Codec<double> {
    static double read(Reader& reader) { return reader.read_f64(); }
    static void write(Writer& writer, double value) { writer.number(value); }
};

template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
struct Codec<T> {
    static T read(Reader& reader) {
        if constexpr (std::is_signed_v<T>) {
            return static_cast<T>(reader.read_signed(
                std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), detail::integer_name<T>()));
        } else {
            return static_cast<T>(reader.read_unsigned(std::numeric_limits<T>::max(), detail::integer_name<T>()));
        }
    }
    static void write(Writer& writer, T value) {
        if constexpr (std::is_signed_v<T>) {
            writer.integer(static_cast<int64_t>(value));
        } else {
            writer.unsigned_integer(static_cast<uint64_t>(value));
        }
    }
};

template <>
struct Codec<std::string> {
    static std::string read(Reader& reader) { return reader.read_string(); }
    static void write(Writer& writer, const std::string& value) { writer.string(value); }
};

template <typename T>
struct Codec<std::optional<T>> {
    static std::optional<T> read(Reader& reader) {
        if (reader.read_null()) {
            return std::nullopt;
        }
        return Codec<T>::read(reader);
    }
    static void write(Writer& writer, const std::optional<T>& value) {
        if (value) {
            Codec<T>::write(writer, *value);
        } else {
            writer.null();
        }
    }
};

template <typename T>
struct Codec<std::vector<T>> {
    static std::vector<T> read(Reader& reader) {
        std::vector<T> result;
        reader.begin_array("a sequence");
        while (reader.next_element()) {
            result.push_back(Codec<T>::read(reader));
        }
        return result;
    }
    static void write(Writer& writer, const std::vector<T>& value) {
        writer.begin_array();
        for (const auto& element: value) {
            Codec<T>::write(writer, element);
        }
        writer.end_array();
    }
};

template <typename T, size_t N>
struct Codec<std::array<T, N>> {
    static std::array<T, N> read(Reader& reader) {
        static const std::string expected = "an array of length " + std::to_string(N);
        std::array<T, N> result = {};
        reader.begin_array(expected);
        for (size_t i = 0; i < N; i++) {
            if (!reader.next_element()) {
                detail::invalid_length(reader, i, expected);
            }
            result[i] = Codec<T>::read(reader);
        }
        reader.end_fixed_array();
        return result;
    }
    static void write(Writer& writer, const std::array<T, N>& value) {
        writer.begin_array();
        for (const auto& element: value) {
            Codec<T>::write(writer, element);
        }
        writer.end_array();
    }
};

template <typename T>
    requires detail::RecordType<T>
struct Codec<T> {
    static T read(Reader& reader) { return detail::read_record<T>(reader, detail::record_description<T>()); }
    static void write(Writer& writer, const T& value) { detail::write_record(writer, value); }
};

template <typename T>
    requires(detail::VariantType<T> && !detail::RecordType<T>)
struct Codec<T> {
    static T read(Reader& reader) { return detail::read_variant<T>(reader); }
    static void write(Writer& writer, const T& value) { detail::write_variant(writer, value); }
};

template <typename T>
T from_str(std::string_view text) {
    Reader reader(text);
    T value = Codec<T>::read(reader);
    reader.finish();
    return value;
}

template <typename T>
std::string to_string(const T& value) {
    std::string output;
    Writer writer(output);
    Codec<T>::write(writer, value);
    if (!writer.complete()) {
        detail::serialize_failure();
    }
    return output;
}

} // namespace spheraxis::json

#endif
