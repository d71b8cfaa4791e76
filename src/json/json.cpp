/*
 * Pull parser and compact emitter for JSON, the non-template half that the record and variant
 * templates drive. Reader moves position_ through text_ one value at a time: peek names the next
 * value by its first byte, a read_ method consumes it, and a wrong kind goes to invalid_type,
 * which throws. Containers are walked with depth_ and first_, one flag per level telling whether a
 * comma is due, so each element or key must be consumed before the next is asked for. Writer
 * mirrors this with open_, need_comma_ and after_key_, which before_value and close check before
 * output is added.
 */
#include "json/json.hpp"

#include <charconv>
#include <system_error>

#include "errors/error.hpp"
#include "text/numbers.hpp"

namespace spheraxis::json {

namespace {

// Exactly the four bytes JSON counts as white space. std::isspace would also take vertical tab and
// form feed, and depends on the locale.
bool is_whitespace(char c) noexcept {
    return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}

bool is_digit(char c) noexcept {
    return c >= '0' && c <= '9';
}

/// Append the UTF-8 encoding of `code_point` (at most U+10FFFF, not a
/// surrogate)
void append_utf8(std::string& output, uint32_t code_point) {
    // Each branch puts the length marker and top bits in the first byte, then six bits in each
    // following byte. U+20AC takes the three-byte branch: 0xE0 | 0x2, 0x80 | 0x02, 0x80 | 0x2C,
    // giving E2 82 AC.
    if (code_point < 0x80) {
        output += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        output += static_cast<char>(0xC0 | (code_point >> 6));
        output += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        output += static_cast<char>(0xE0 | (code_point >> 12));
        output += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        output += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        output += static_cast<char>(0xF0 | (code_point >> 18));
        output += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        output += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        output += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

/// Tell whether a decimal number that does not fit in a double (from_chars
/// reported it out of range) is too large (true) or too small (false).
/// `token` follows the JSON number grammar.
bool overflows(std::string_view token) {
    // Only the order of magnitude is needed, since the value is already known to be far outside
    // the range of a double. For 0.001e400 the digits give magnitude -3, the exponent is 400, and
    // the sum 397 is positive, so the number is too large; 1e-400 sums to -400 and is too small.
    size_t i = 0;
    if (token[i] == '-') {
        i++;
    }
    // position of the first non-zero digit relative to the decimal point:
    // the value is about 10^(magnitude + exponent)
    int64_t magnitude = 0;
    bool leading = true;
    bool fraction = false;
    for (; i < token.size() && token[i] != 'e' && token[i] != 'E'; i++) {
        if (token[i] == '.') {
            fraction = true;
            continue;
        }
        // Zeros before the first significant digit count only after the point, where each one
        // lowers the magnitude by one.
        if (leading && token[i] == '0') {
            if (fraction) {
                magnitude--;
            }
            continue;
        }
        // The first significant digit sets the scale: before the point it adds nothing and each
        // later integer digit adds one (123 gives 2), after the point it takes one more step down
        // (0.05 gives -2).
        if (leading) {
            leading = false;
            if (fraction) {
                magnitude--;
            }
        } else if (!fraction) {
            magnitude++;
        }
    }
    int64_t exponent = 0;
    if (i < token.size()) {
        i++;
        bool negative = false;
        if (token[i] == '+' || token[i] == '-') {
            negative = token[i] == '-';
            i++;
        }
        for (; i < token.size(); i++) {
            // Stop accumulating once the exponent reaches a billion, so that a very long run of
            // exponent digits cannot overflow int64_t. The value stays below 10^10, and its sign
            // still decides the answer.
            if (exponent < 1000000000) {
                exponent = exponent * 10 + (token[i] - '0');
            }
        }
        if (negative) {
            exponent = -exponent;
        }
    }
    return magnitude + exponent > 0;
}

} // namespace

// ================================ Reader ================================== //

void Reader::fail_at(size_t consumed, std::string_view message) const {
    // `consumed` counts the bytes read, the faulty one included. fail_next passes one more than
    // position_, which at the end of the text would go past it, hence the clamp.
    if (consumed > text_.size()) {
        consumed = text_.size();
    }
    size_t line = 1;
    size_t line_start = 0;
    for (size_t i = 0; i < consumed; i++) {
        if (text_[i] == '\n') {
            line++;
            line_start = i + 1;
        }
    }
    throw Error::json(
        std::string(message) + " at line " + std::to_string(line) + " column " + std::to_string(consumed - line_start)
    );
}

void Reader::fail(std::string_view message) const {
    fail_at(position_, message);
}

void Reader::fail_next(std::string_view message) const {
    fail_at(position_ + 1, message);
}

void Reader::skip_whitespace() noexcept {
    while (!at_end() && is_whitespace(current())) {
        position_++;
    }
}

// The colon is left pending by next_key and variant_key and consumed only when the value is looked
// at. Until then position_ stays just after the key's closing quote, so a caller that rejects the
// key with `fail` reports that quote.
void Reader::consume_colon() {
    pending_colon_ = false;
    skip_whitespace();
    if (at_end()) {
        fail("EOF while parsing an object");
    }
    if (current() != ':') {
        fail_next("expected `:`");
    }
    position_++;
}

// Calling this twice in a row is harmless: it moves past white space and a pending colon only, and
// leaves position_ on the value's first byte. The parse_ methods rely on that position, so they
// must come after a peek.
Kind Reader::peek() {
    if (pending_colon_) {
        consume_colon();
    }
    skip_whitespace();
    if (at_end()) {
        fail("EOF while parsing a value");
    }
    switch (current()) {
    case 'n': return Kind::Null;
    case 't':
    case 'f': return Kind::Boolean;
    case '"': return Kind::String;
    case '[': return Kind::Array;
    case '{': return Kind::Object;
    default:
        if (current() == '-' || is_digit(current())) {
            return Kind::Number;
        }
        fail_next("expected value");
    }
}

// `rest` is the word without its first letter, "ull" for null. What follows the word is not
// examined here: in "nullx" the x is left for whichever call comes next, such as finish or
// next_element.
void Reader::parse_literal(std::string_view rest) {
    // the first byte was checked by `peek`
    position_++;
    for (char expected: rest) {
        if (at_end()) {
            fail("EOF while parsing a value");
        }
        if (current() != expected) {
            fail_next("expected ident");
        }
        position_++;
    }
}

// Moves position_ over the longest text that matches the number grammar and converts nothing, so
// skip_value can use it alone and parse_number can convert the same span afterwards.
bool Reader::scan_number() {
    auto digits = [&]() {
        while (!at_end() && is_digit(current())) {
            position_++;
        }
    };
    // a digit must come next
    auto require_digit = [&]() {
        if (at_end()) {
            fail("EOF while parsing a value");
        }
        if (!is_digit(current())) {
            fail_next("invalid number");
        }
    };

    if (current() == '-') {
        position_++;
    }
    require_digit();
    // A leading zero must stand alone: "0" and "0.5" pass, while "01" fails at the 1.
    if (current() == '0') {
        position_++;
        if (!at_end() && is_digit(current())) {
            fail_next("invalid number");
        }
    } else {
        digits();
    }

    bool is_float = false;
    if (!at_end() && current() == '.') {
        is_float = true;
        position_++;
        require_digit();
        digits();
    }
    if (!at_end() && (current() == 'e' || current() == 'E')) {
        is_float = true;
        position_++;
        if (!at_end() && (current() == '+' || current() == '-')) {
            position_++;
        }
        require_digit();
        digits();
    }
    return is_float;
}

Number Reader::parse_number() {
    auto start = position_;
    // The sign has to be noted before scan_number moves past it; it is needed later to skip the
    // sign byte, to choose the integer type and to sign an underflowed zero.
    bool negative = current() == '-';
    bool is_float = scan_number();
    auto token = text_.substr(start, position_ - start);
    Number number;
    if (!is_float) {
        uint64_t value = 0;
        bool fits = true;
        for (size_t i = negative ? start + 1 : start; i < position_; i++) {
            auto digit = static_cast<uint64_t>(text_[i] - '0');
            // Tests for overflow before multiplying. With value 1844674407370955161 a next digit 5
            // still fits, giving the largest uint64_t, while a 6 lowers the limit to
            // 1844674407370955160 and clears `fits`. Such integers are not errors: they continue
            // below as floats.
            if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
                fits = false;
                break;
            }
            value = value * 10 + digit;
        }
        if (fits && !negative) {
            number.type = Number::Type::Unsigned;
            number.unsigned_value = value;
            return number;
        }
        // "-0" is kept as the float -0.0
        if (fits && value != 0 && value <= uint64_t{1} << 63) {
            number.type = Number::Type::Negative;
            // The magnitude 2^63 has no positive int64_t counterpart, so it cannot be cast and
            // negated like the others and is mapped straight to the minimum.
            number.negative_value = value == uint64_t{1} << 63
                ? std::numeric_limits<int64_t>::min()
                : -static_cast<int64_t>(value);
            return number;
        }
    }

    number.type = Number::Type::Float;
    double value = 0.0;
    // Reached by tokens with a fraction or exponent, by integers too large for 64 bits and by
    // "-0". from_chars ignores the locale, so the decimal separator is the point whatever the
    // program has set.
    auto result = std::from_chars(token.data(), token.data() + token.size(), value);
    if (result.ec == std::errc::result_out_of_range) {
        if (overflows(token)) {
            fail("number out of range");
        }
        // A number too small for a double becomes zero and keeps its sign: -1e-400 reads as -0.0.
        // Only numbers that are too large are rejected.
        value = negative ? -0.0 : 0.0;
    } else if (result.ec != std::errc() || result.ptr != token.data() + token.size()) {
        // the grammar was checked above
        fail("invalid number");
    }
    number.float_value = value;
    return number;
}

uint32_t Reader::parse_hex_escape() {
    uint32_t value = 0;
    for (int i = 0; i < 4; i++) {
        if (at_end()) {
            fail("EOF while parsing a string");
        }
        char c = current();
        uint32_t digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<uint32_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<uint32_t>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<uint32_t>(c - 'A' + 10);
        } else {
            fail_next("invalid escape");
        }
        value = value * 16 + digit;
        position_++;
    }
    return value;
}

// Leaves position_ just after the closing quote, so that a `fail` by the caller points at that
// quote. Callers usually pass scratch_, whose earlier content is replaced.
void Reader::parse_string(std::string& output) {
    output.clear();
    // the opening quote was checked by `peek` or `next_key`
    position_++;
    while (true) {
        // Plain bytes are gathered into a run and appended in one go; a quote, a backslash or a
        // control byte ends the run. The cast to unsigned char matters, as bytes of multi-byte
        // UTF-8 sequences could otherwise be negative and look like control bytes.
        auto run_start = position_;
        while (!at_end()) {
            auto c = static_cast<unsigned char>(current());
            if (c == '"' || c == '\\' || c < 0x20) {
                break;
            }
            position_++;
        }
        output.append(text_.substr(run_start, position_ - run_start));
        if (at_end()) {
            fail("EOF while parsing a string");
        }

        auto c = current();
        if (c == '"') {
            position_++;
            return;
        }
        if (c != '\\') {
            fail_next("control character (\\u0000-\\u001F) found while parsing a string");
        }

        position_++;
        if (at_end()) {
            fail("EOF while parsing a string");
        }
        c = current();
        // The escape letter is consumed before it is examined, which is why an unknown one is
        // reported with `fail` and not `fail_next`.
        position_++;
        switch (c) {
        case '"': output += '"'; break;
        case '\\': output += '\\'; break;
        case '/': output += '/'; break;
        case 'b': output += '\b'; break;
        case 'f': output += '\f'; break;
        case 'n': output += '\n'; break;
        case 'r': output += '\r'; break;
        case 't': output += '\t'; break;
        case 'u': {
            auto code_point = parse_hex_escape();
            if (code_point >= 0xDC00 && code_point <= 0xDFFF) {
                // a trailing surrogate without its leading one
                fail("invalid unicode code point");
            }
            if (code_point >= 0xD800 && code_point <= 0xDBFF) {
                for (char expected: {'\\', 'u'}) {
                    if (at_end()) {
                        fail("EOF while parsing a string");
                    }
                    if (current() != expected) {
                        fail_next("unexpected end of hex escape");
                    }
                    position_++;
                }
                auto low = parse_hex_escape();
                if (low < 0xDC00 || low > 0xDFFF) {
                    fail("lone leading surrogate in hex escape");
                }
                code_point = 0x10000 + ((code_point - 0xD800) << 10) + (low - 0xDC00);
            }
            append_utf8(output, code_point);
            break;
        }
        default:
            fail("invalid escape");
        }
    }
}

std::string Reader::describe(const Number& number) {
    switch (number.type) {
    case Number::Type::Unsigned:
        return "integer `" + std::to_string(number.unsigned_value) + "`";
    case Number::Type::Negative:
        return "integer `" + std::to_string(number.negative_value) + "`";
    case Number::Type::Float:
        break;
    }
    return "floating point `" + text::format_json(number.float_value) + "`";
}

// Scalars are consumed before failing, so the position is their last byte; arrays and objects are
// not, so it is their opening bracket. A malformed scalar raises its own syntax error first, and
// the type error is then never reached.
void Reader::invalid_type(std::string_view expected) {
    std::string unexpected;
    switch (peek()) {
    case Kind::Array:
        fail_next("invalid type: sequence, expected " + std::string(expected));
    case Kind::Object:
        fail_next("invalid type: map, expected " + std::string(expected));
    case Kind::Null:
        parse_literal("ull");
        unexpected = "null";
        break;
    case Kind::Boolean:
        if (current() == 't') {
            parse_literal("rue");
            unexpected = "boolean `true`";
        } else {
            parse_literal("alse");
            unexpected = "boolean `false`";
        }
        break;
    case Kind::Number:
        unexpected = describe(parse_number());
        break;
    case Kind::String:
        parse_string(scratch_);
        unexpected = "string " + debug_quote(scratch_);
        break;
    }
    fail("invalid type: " + unexpected + ", expected " + std::string(expected));
}

// A false result leaves position_ on the value, with any pending colon already taken by peek, so
// the caller can go on to read that value as another type.
bool Reader::read_null() {
    if (peek() != Kind::Null) {
        return false;
    }
    parse_literal("ull");
    return true;
}

bool Reader::read_bool(std::string_view expected) {
    if (peek() != Kind::Boolean) {
        invalid_type(expected);
    }
    if (current() == 't') {
        parse_literal("rue");
        return true;
    }
    parse_literal("alse");
    return false;
}

Number Reader::read_number(std::string_view expected) {
    if (peek() != Kind::Number) {
        invalid_type(expected);
    }
    return parse_number();
}

// Integers beyond 2^53 may be rounded by the conversion.
double Reader::read_f64(std::string_view expected) {
    auto number = read_number(expected);
    switch (number.type) {
    case Number::Type::Unsigned:
        return static_cast<double>(number.unsigned_value);
    case Number::Type::Negative:
        return static_cast<double>(number.negative_value);
    case Number::Type::Float:
        break;
    }
    return number.float_value;
}

uint64_t Reader::read_unsigned(uint64_t max, std::string_view expected) {
    auto number = read_number(expected);
    // The way the number is written decides, not its value: 3.0 and 1e2 are rejected as floats,
    // and so is -0.
    if (number.type == Number::Type::Float) {
        fail("invalid type: " + describe(number) + ", expected " + std::string(expected));
    }
    // The type has to be tested too, because a negative number leaves unsigned_value at 0, which
    // would pass the limit.
    if (number.type == Number::Type::Negative || number.unsigned_value > max) {
        fail("invalid value: " + describe(number) + ", expected " + std::string(expected));
    }
    return number.unsigned_value;
}

// Non-negative numbers are compared with `max` only and negative ones with `min` only, so the
// range must include zero, as the limits of a signed integer type do. A negative `max` would turn
// into a huge value in the cast.
int64_t Reader::read_signed(int64_t min, int64_t max, std::string_view expected) {
    auto number = read_number(expected);
    switch (number.type) {
    case Number::Type::Unsigned:
        if (number.unsigned_value <= static_cast<uint64_t>(max)) {
            return static_cast<int64_t>(number.unsigned_value);
        }
        break;
    case Number::Type::Negative:
        if (number.negative_value >= min) {
            return number.negative_value;
        }
        break;
    case Number::Type::Float:
        fail("invalid type: " + describe(number) + ", expected " + std::string(expected));
    }
    fail("invalid value: " + describe(number) + ", expected " + std::string(expected));
}

std::string Reader::read_string(std::string_view expected) {
    if (peek() != Kind::String) {
        invalid_type(expected);
    }
    // The result is a copy, so it stays valid after later calls reuse scratch_.
    parse_string(scratch_);
    return scratch_;
}

// Levels count from 1, which is why first_ has kMaxDepth + 1 entries. The limit also bounds the
// recursion in skip_value. The flag must be set again on each entry, since an earlier container at
// the same depth may have left it false.
void Reader::enter() {
    if (depth_ >= kMaxDepth) {
        fail_next("recursion limit exceeded");
    }
    position_++;
    depth_++;
    first_[depth_] = true;
}

void Reader::begin_object(std::string_view expected) {
    if (peek() != Kind::Object) {
        invalid_type(expected);
    }
    enter();
}

std::optional<std::string_view> Reader::next_key() {
    // The value of the previous key must have been read or skipped: looking at it is what clears
    // pending_colon_.
    SPHX_ASSERT(!pending_colon_ && depth_ > 0);
    skip_whitespace();
    if (at_end()) {
        fail("EOF while parsing an object");
    }
    // A closing brace is accepted here before any comma is looked for; one that follows a comma is
    // caught below as a trailing comma. Dropping depth_ brings back the flag of the enclosing
    // container.
    if (current() == '}') {
        position_++;
        depth_--;
        return std::nullopt;
    }
    if (!first_[depth_]) {
        if (current() != ',') {
            fail_next("expected `,` or `}`");
        }
        position_++;
        skip_whitespace();
        if (at_end()) {
            fail("EOF while parsing a value");
        }
        if (current() == '}') {
            fail_next("trailing comma");
        }
    }
    if (current() != '"') {
        fail_next("key must be a string");
    }
    first_[depth_] = false;
    parse_string(scratch_);
    pending_colon_ = true;
    // The view points into scratch_, which reading or skipping a string value overwrites, so the
    // key must be compared or copied before its value is consumed.
    return std::string_view(scratch_);
}

// Unlike next_key, this requires a key: with `{}` the brace reaches peek through invalid_type and
// fails as "expected value". The colon is left pending for the read of the variant's content.
std::string_view Reader::variant_key() {
    SPHX_ASSERT(!pending_colon_ && depth_ > 0);
    skip_whitespace();
    if (at_end() || current() != '"') {
        // `peek` reports the end of the text and bytes that start no value
        invalid_type("variant identifier");
    }
    first_[depth_] = false;
    parse_string(scratch_);
    pending_colon_ = true;
    return scratch_;
}

void Reader::end_variant_object() {
    skip_whitespace();
    if (at_end()) {
        fail("EOF while parsing an object");
    }
    // A variant object holds a single key, so a comma is as wrong as any other byte here and gets
    // the same message.
    if (current() != '}') {
        fail_next("expected value");
    }
    position_++;
    depth_--;
}

void Reader::begin_array(std::string_view expected) {
    if (peek() != Kind::Array) {
        invalid_type(expected);
    }
    enter();
}

// On true, position_ is at the element's first byte or at a byte that the following read will
// reject. The caller must consume one value before calling again; otherwise the next call finds
// that value where it expects a comma.
bool Reader::next_element() {
    SPHX_ASSERT(depth_ > 0);
    skip_whitespace();
    if (at_end()) {
        fail("EOF while parsing a list");
    }
    if (current() == ']') {
        position_++;
        depth_--;
        return false;
    }
    if (!first_[depth_]) {
        if (current() != ',') {
            fail_next("expected `,` or `]`");
        }
        position_++;
        skip_whitespace();
        if (at_end()) {
            fail("EOF while parsing a value");
        }
        if (current() == ']') {
            fail_next("trailing comma");
        }
    }
    first_[depth_] = false;
    return true;
}

void Reader::end_fixed_array() {
    skip_whitespace();
    if (at_end()) {
        fail("EOF while parsing a list");
    }
    if (current() == ']') {
        position_++;
        depth_--;
        return;
    }
    // The comma is consumed first so that the error points at the extra element: after two
    // elements of [1,2,3] it is reported at the 3, and in [1,2,] at the bracket.
    if (current() == ',') {
        position_++;
        skip_whitespace();
        if (at_end()) {
            fail("EOF while parsing a list");
        }
        if (current() == ']') {
            fail_next("trailing comma");
        }
        fail_next("trailing characters");
    }
    // The flag is still true only if no element was asked for, as for a record without fields. In
    // [5] the 5 is then one element too many, not a missing comma.
    if (first_[depth_]) {
        // nothing was expected at all
        fail_next("trailing characters");
    }
    fail_next("expected `,` or `]`");
}

void Reader::skip_value() {
    switch (peek()) {
    case Kind::Null:
        parse_literal("ull");
        break;
    case Kind::Boolean:
        parse_literal(current() == 't' ? "rue" : "alse");
        break;
    case Kind::Number:
        // only the grammar matters for a value that is not used
        scan_number();
        break;
    case Kind::String:
        parse_string(scratch_);
        break;
    case Kind::Array:
        enter();
        // next_element and next_key consume the closing bracket themselves when they report the
        // end, so nothing is left to close after these loops.
        while (next_element()) {
            skip_value();
        }
        break;
    case Kind::Object:
        enter();
        while (next_key()) {
            skip_value();
        }
        break;
    }
}

void Reader::finish() {
    skip_whitespace();
    if (!at_end()) {
        fail_next("trailing characters");
    }
}

// ================================ Writer ================================== //

void Writer::before_value() {
    // The value completes a key, and `key` has already written any comma the member needed.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (!open_.empty() && open_.back() == '{') {
        // a value in an object needs its key
        detail::serialize_failure();
    }
    if (need_comma_) {
        // With nothing open, need_comma_ means that the single top-level value is already
        // complete.
        if (open_.empty()) {
            // a second value at the top level
            detail::serialize_failure();
        }
        output_ += ',';
    }
}

// `bracket` is the opening bracket, as stored in open_. A key still waiting for its value also
// fails here, so {"a": can never be closed.
void Writer::close(char bracket) {
    if (open_.empty() || open_.back() != bracket || after_key_) {
        detail::serialize_failure();
    }
    open_.pop_back();
    output_ += bracket == '{' ? '}' : ']';
    // The closed container is itself a value of its parent, so a comma is due there. That is why
    // one flag serves all levels: opening clears it and closing sets it.
    need_comma_ = true;
}

void Writer::null() {
    before_value();
    output_ += "null";
    need_comma_ = true;
}

void Writer::boolean(bool value) {
    before_value();
    output_ += value ? "true" : "false";
    need_comma_ = true;
}

void Writer::number(double value) {
    before_value();
    output_ += text::format_json(value);
    need_comma_ = true;
}

void Writer::integer(int64_t value) {
    before_value();
    // The longest results, the minimum int64_t and the maximum uint64_t, both take 20 characters,
    // so the conversion cannot run out of room. to_chars writes no terminating NUL, hence the
    // append up to result.ptr.
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    output_.append(buffer, result.ptr);
    need_comma_ = true;
}

void Writer::unsigned_integer(uint64_t value) {
    before_value();
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    output_.append(buffer, result.ptr);
    need_comma_ = true;
}

void Writer::append_string(std::string_view value) {
    static const char* const kHex = "0123456789abcdef";
    output_ += '"';
    for (char c: value) {
        switch (c) {
        case '"': output_ += "\\\""; break;
        case '\\': output_ += "\\\\"; break;
        case '\n': output_ += "\\n"; break;
        case '\r': output_ += "\\r"; break;
        case '\t': output_ += "\\t"; break;
        case '\b': output_ += "\\b"; break;
        case '\f': output_ += "\\f"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                output_ += "\\u00";
                output_ += kHex[static_cast<unsigned char>(c) >> 4];
                output_ += kHex[static_cast<unsigned char>(c) & 0xF];
            } else {
                output_ += c;
            }
        }
    }
    output_ += '"';
}

void Writer::string(std::string_view value) {
    before_value();
    append_string(value);
    need_comma_ = true;
}

void Writer::begin_object() {
    // before_value must run while the parent is still the top of open_, as it checks the parent's
    // state and adds the parent's comma.
    before_value();
    output_ += '{';
    open_ += '{';
    need_comma_ = false;
}

// The comma between members is written here, not with the value. For a second member "b", the flag
// left by the first value gives `,"b":`, and after_key_ then lets the value through without
// another comma.
void Writer::key(std::string_view key) {
    if (open_.empty() || open_.back() != '{' || after_key_) {
        detail::serialize_failure();
    }
    if (need_comma_) {
        output_ += ',';
    }
    append_string(key);
    output_ += ':';
    after_key_ = true;
}

void Writer::end_object() {
    close('{');
}

void Writer::begin_array() {
    before_value();
    output_ += '[';
    open_ += '[';
    need_comma_ = false;
}

void Writer::end_array() {
    close('[');
}

// ================================ helpers ================================= //

std::string expected_names(const std::string_view* names, size_t count) {
    auto quoted = [](std::string_view name) { return "`" + std::string(name) + "`"; };
    // Three names give "one of `A`, `B`, `C`". read_record words the case of a record without
    // fields itself and does not call this with a count of 0.
    switch (count) {
    case 0:
        return "there are no fields";
    case 1:
        return quoted(names[0]);
    case 2:
        return quoted(names[0]) + " or " + quoted(names[1]);
    default:
        break;
    }
    std::string result = "one of ";
    for (size_t i = 0; i < count; i++) {
        if (i != 0) {
            result += ", ";
        }
        result += quoted(names[i]);
    }
    return result;
}

namespace detail {

std::string with_elements(std::string_view description, size_t count) {
    return std::string(description) + " with " + std::to_string(count) + (count == 1 ? " element" : " elements");
}

// `length` is the number of elements found. Callers get here after next_element has consumed the
// `]`, so the error points at that bracket; a record can read "invalid length 1, expected struct
// NeighborList with 3 elements".
void invalid_length(const Reader& reader, size_t length, std::string_view expected) {
    reader.fail("invalid length " + std::to_string(length) + ", expected " + std::string(expected));
}

// Misuse of the Writer is a programming error, not bad input, so it does not go through
// Error::json. The function is declared noreturn, and the checks in Writer count on nothing after
// it being run.
void serialize_failure() {
    fatal("failed to serialize to JSON");
}

} // namespace detail

} // namespace spheraxis::json
