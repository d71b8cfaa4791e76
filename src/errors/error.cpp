/*
 * Builds the library's errors and turns them into text and status codes. Named factories fix the
 * kind and optional code, and the private constructor composes the display text once, which lets
 * what() hand out a pointer without building anything. From the same stored fields, status()
 * derives the number for the C interface and diagnostic() a quoted debug form. The fatal helpers
 * throw the separate InternalError type instead, which handlers for Error do not catch.
 */
#include "errors/error.hpp"

#include <cstdio>

#include "spheraxis.h"

namespace spheraxis {

namespace {
// The status code of each kind. The C header defines the same numbers for
// callers: the two lists must agree, code by code.
constexpr int32_t INVALID_PARAMETER_STATUS = 1;
constexpr int32_t JSON_STATUS = 2;
constexpr int32_t UTF8_STATUS = 3;
constexpr int32_t ATOMFOLIO_STATUS = 4;
constexpr int32_t EXTERNAL_STATUS = 128;
constexpr int32_t BUFFER_SIZE_STATUS = 254;
constexpr int32_t INTERNAL_STATUS = 255;
// Compared at compile time, so a number changed on one side only stops the build. EXTERNAL_STATUS
// is paired with a constant of a different name, SPHX_SYSTEM_ERROR.
static_assert(INVALID_PARAMETER_STATUS == SPHX_INVALID_PARAMETER_ERROR);
static_assert(JSON_STATUS == SPHX_JSON_ERROR);
static_assert(UTF8_STATUS == SPHX_UTF8_ERROR);
static_assert(ATOMFOLIO_STATUS == SPHX_ATOMFOLIO_ERROR);
static_assert(EXTERNAL_STATUS == SPHX_SYSTEM_ERROR);
static_assert(BUFFER_SIZE_STATUS == SPHX_BUFFER_SIZE_ERROR);
static_assert(INTERNAL_STATUS == SPHX_INTERNAL_ERROR);
// no kind has the success code
static_assert(SPHX_SUCCESS == 0);

std::string build_display(ErrorKind kind, const std::string& message, std::optional<int32_t> code) {
    switch (kind) {
    case ErrorKind::InvalidParameter:
        return "invalid parameter: " + message;
    case ErrorKind::Json:
        return "json error: " + message;
    case ErrorKind::Utf8:
        return "utf8 decoding error: " + message;
    case ErrorKind::Atomfolio:
        return "atomfolio error: " + message;
    case ErrorKind::Ombrix:
        // The code is shown only when there is one: message "bad shape" with code 3 gives "ombrix
        // error: bad shape (code 3)".
        if (code) {
            return "ombrix error: " + message + " (code " + std::to_string(*code) + ")";
        }
        return "ombrix error: " + message;
    case ErrorKind::External:
        return "error from external code (status " + std::to_string(code.value_or(0)) + "): " + message;
    case ErrorKind::BufferSize:
        return "buffer is not big enough: " + message;
    case ErrorKind::Internal:
        // The phrase is searched anywhere in the message. SPHX_ASSERT and fatal_not_equal both
        // write it, so rewording them would drop the request to report a bug; index errors do not
        // contain it.
        if (message.find("assertion failed") != std::string::npos) {
            return "internal error (this is likely a bug, please report it): " + message;
        }
        return "internal error: " + message;
    }
    // Reached only for a value outside the enumerators. With no default case, compilers can warn
    // when a new kind is not handled.
    return message;
}
} // namespace

// Members are initialised in declaration order, so display_ must stay declared last: it reads the
// stored message_, since the parameter has already been moved from.
Error::Error(ErrorKind kind, std::string message, std::optional<int32_t> code):
    kind_(kind), message_(std::move(message)), code_(code),
    display_(build_display(kind_, message_, code_)) {}

// Of these factories, only external always carries a code; ombrix passes on an optional one, and
// the others store none.
Error Error::invalid_parameter(std::string message) { return Error(ErrorKind::InvalidParameter, std::move(message), std::nullopt); }
Error Error::json(std::string message) { return Error(ErrorKind::Json, std::move(message), std::nullopt); }
Error Error::utf8(std::string message) { return Error(ErrorKind::Utf8, std::move(message), std::nullopt); }
Error Error::atomfolio(std::string message) { return Error(ErrorKind::Atomfolio, std::move(message), std::nullopt); }
Error Error::ombrix(std::string message, std::optional<int32_t> code) { return Error(ErrorKind::Ombrix, std::move(message), code); }
Error Error::external(int32_t status, std::string message) { return Error(ErrorKind::External, std::move(message), status); }
Error Error::buffer_size(std::string message) { return Error(ErrorKind::BufferSize, std::move(message), std::nullopt); }
Error Error::internal(std::string message) { return Error(ErrorKind::Internal, std::move(message), std::nullopt); }

int32_t Error::status() const noexcept {
    switch (kind_) {
    case ErrorKind::InvalidParameter: return INVALID_PARAMETER_STATUS;
    case ErrorKind::Json: return JSON_STATUS;
    case ErrorKind::Utf8: return UTF8_STATUS;
    case ErrorKind::Atomfolio: return ATOMFOLIO_STATUS;
    case ErrorKind::External: {
        // a negative status of a caller's callback is returned unchanged
        auto status = code_.value_or(0);
        // A callback status of -7 comes back as -7, while 5 becomes 128; the original 5 is still
        // available from code() and in the display text.
        return status < 0 ? status : EXTERNAL_STATUS;
    }
    case ErrorKind::BufferSize: return BUFFER_SIZE_STATUS;
    // Ombrix errors have no status of their own and share 255 with internal ones, so callers can
    // tell them apart only by the text.
    case ErrorKind::Ombrix:
    case ErrorKind::Internal:
        return INTERNAL_STATUS;
    }
    return INTERNAL_STATUS;
}

std::string debug_quote(std::string_view text) {
    std::string result = "\"";
    // Bytes are read as unsigned: as negative signed values, those from 0x80 up would pass the c <
    // 0x20 test. They are copied unchanged instead, which keeps multi-byte UTF-8 characters whole.
    for (unsigned char c: text) {
        switch (c) {
        case '"': result += "\\\""; break;
        case '\\': result += "\\\\"; break;
        case '\n': result += "\\n"; break;
        case '\r': result += "\\r"; break;
        case '\t': result += "\\t"; break;
        case '\0': result += "\\0"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                char buffer[16];
                std::snprintf(buffer, sizeof(buffer), "\\u{%x}", static_cast<unsigned>(c));
                result += buffer;
            } else {
                result += static_cast<char>(c);
            }
        }
    }
    result += '"';
    return result;
}

// Works from message_ rather than display_, so the prefix of the display text is not repeated
// inside the quotes.
std::string Error::diagnostic() const {
    switch (kind_) {
    case ErrorKind::InvalidParameter: return "InvalidParameter(" + debug_quote(message_) + ")";
    case ErrorKind::Json: return "Json(Error(" + debug_quote(message_) + "))";
    case ErrorKind::Utf8: return "Utf8(Utf8Error(" + debug_quote(message_) + "))";
    case ErrorKind::Atomfolio: return "Atomfolio(" + debug_quote(message_) + ")";
    case ErrorKind::Ombrix: {
        // A code of 3 is written Some(3) and a missing one None, which keeps an absent code
        // distinct from a code of 0.
        auto code = code_ ? "Some(" + std::to_string(*code_) + ")" : std::string("None");
        return "Ombrix(Error { code: " + code + ", message: " + debug_quote(message_) + " })";
    }
    case ErrorKind::External:
        return "External { status: " + std::to_string(code_.value_or(0)) + ", message: " + debug_quote(message_) + " }";
    case ErrorKind::BufferSize: return "BufferSize(" + debug_quote(message_) + ")";
    case ErrorKind::Internal: return "Internal(" + debug_quote(message_) + ")";
    }
    return debug_quote(message_);
}

void fatal(std::string message) {
    throw InternalError(std::move(message));
}

// Takes values already rendered as text and puts them on separate lines, left above right, so that
// long ones can be compared by eye.
void fatal_not_equal(std::string_view left, std::string_view right) {
    std::string message = "assertion failed: `(left == right)`\n  left: `";
    message += left;
    message += "`,\n right: `";
    message += right;
    message += "`";
    throw InternalError(std::move(message));
}

// For length 3 the valid indexes are 0 to 2, so index 3 already ends here; with length 0 every
// index does.
void fatal_index_out_of_range(std::size_t index, std::size_t length) {
    throw InternalError(
        "index out of range: the len is " + std::to_string(length) +
        " but the index is " + std::to_string(index)
    );
}

} // namespace spheraxis
