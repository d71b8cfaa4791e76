#ifndef SPHERAXIS_ERRORS_ERROR_HPP
#define SPHERAXIS_ERRORS_ERROR_HPP

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace spheraxis {

/// The kinds of `Error`, in the order of their declaration in the public
/// documentation. The status code of each kind is given by `Error::status`.
enum class ErrorKind {
    InvalidParameter,
    Json,
    Utf8,
    Atomfolio,
    Ombrix,
    External,
    BufferSize,
    Internal,
};

/// The one error type of the library: an expected failure (bad input, a
/// failing caller callback, a buffer that is too small). It travels as a C++
/// exception up to the fault barrier of the C interface, which turns it into
/// a status code and the thread's last error text.
class Error: public std::exception {
public:
    static Error invalid_parameter(std::string message);
    /// `message` is the JSON reader's or writer's full message, including
    /// the " at line {} column {}" suffix when there is one.
    static Error json(std::string message);
    static Error utf8(std::string message);
    static Error atomfolio(std::string message);
    /// an error of the tensor library, with the status it returned (if any)
    static Error ombrix(std::string message, std::optional<int32_t> code);
    /// a failing callback of the caller: its own status and a message
    static Error external(int32_t status, std::string message);
    static Error buffer_size(std::string message);
    /// an internal error reported without abandoning the computation
    static Error internal(std::string message);

    ErrorKind kind() const noexcept { return kind_; }
    /// the payload text (for `External`, the message; for `Ombrix`, the
    /// message without the code)
    const std::string& message() const noexcept { return message_; }
    /// the caller status of an `External` error, the code of an `Ombrix` one
    std::optional<int32_t> code() const noexcept { return code_; }

    /// The display text, e.g. "invalid parameter: {}"
    const std::string& display() const noexcept { return display_; }
    /// The diagnostic form, e.g. `InvalidParameter("...")`, used when an
    /// error is embedded in the message of a fatal internal error
    std::string diagnostic() const;
    /// The status code returned at the C boundary
    int32_t status() const noexcept;

    const char* what() const noexcept override { return display_.c_str(); }

private:
    Error(ErrorKind kind, std::string message, std::optional<int32_t> code);

    ErrorKind kind_;
    std::string message_;
    std::optional<int32_t> code_;
    std::string display_;
};

/// A fatal internal error: a broken invariant. It abandons the computation
/// and unwinds to the nearest fault barrier, which reports it as an
/// `Internal` error with status 255. It is deliberately not derived from
/// `Error`, so that no code handling expected errors can swallow it.
class InternalError: public std::exception {
public:
    explicit InternalError(std::string message): message_(std::move(message)) {}
    const std::string& message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

/// Raise a fatal internal error with the given message
[[noreturn]] void fatal(std::string message);

/// Raise the fatal internal error of an equality check, showing both values
[[noreturn]] void fatal_not_equal(std::string_view left, std::string_view right);

/// Raise the fatal internal error of an index outside of `0..length`
[[noreturn]] void fatal_index_out_of_range(std::size_t index, std::size_t length);

/// Check that `index < length` (always on), raising the fatal "index out of
/// range" error otherwise.
inline void check_index(std::size_t index, std::size_t length) {
    if (index >= length) {
        fatal_index_out_of_range(index, length);
    }
}

/// Quote a text the way the diagnostic forms do: between double quotes, with
/// the special characters escaped
std::string debug_quote(std::string_view text);

} // namespace spheraxis

/// Always-on assertion; the message is "assertion failed: <condition>"
#define SPHX_ASSERT(condition)                                                \
    do {                                                                      \
        if (!(condition)) {                                                   \
            ::spheraxis::fatal("assertion failed: " #condition);              \
        }                                                                     \
    } while (false)

/// Always-on assertion with an explicit message
#define SPHX_ASSERT_MSG(condition, message)                                   \
    do {                                                                      \
        if (!(condition)) {                                                   \
            ::spheraxis::fatal(message);                                      \
        }                                                                     \
    } while (false)

#endif
