#ifndef SPHERAXIS_TEXT_UTF8_HPP
#define SPHERAXIS_TEXT_UTF8_HPP

#include <string_view>

namespace spheraxis::text {

/// Check that a NUL-terminated text received from a caller is valid UTF-8
/// and return it. An invalid sequence is a `Utf8` error whose message is
/// "invalid utf-8 sequence of {n} bytes from index {i}" or "incomplete utf-8
/// byte sequence from index {i}".
std::string_view decode_utf8(const char* text);

} // namespace spheraxis::text

#endif
