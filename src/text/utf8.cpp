/*
 * Checks a C string as UTF-8 in one forward pass and returns a view of the same memory, or throws
 * a `Utf8` error at the first bad sequence. The lead byte fixes the width and the range of the
 * second byte; the helpers test later bytes and build the two error messages.
 */
#include "text/utf8.hpp"

#include <cstring>
#include <string>

#include "errors/error.hpp"

namespace spheraxis::text {

namespace {

bool is_continuation(unsigned char byte) noexcept {
    return byte >= 0x80 && byte <= 0xBF;
}

[[noreturn]] void invalid_sequence(size_t length, size_t index) {
    throw Error::utf8("invalid utf-8 sequence of " + std::to_string(length) + " bytes from index " + std::to_string(index));
}

[[noreturn]] void incomplete_sequence(size_t index) {
    throw Error::utf8("incomplete utf-8 byte sequence from index " + std::to_string(index));
}

} // namespace

std::string_view decode_utf8(const char* text) {
    SPHX_ASSERT(text != nullptr);
    auto length = std::strlen(text);
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);

    size_t i = 0;
    while (i < length) {
        auto first = bytes[i];
        if (first < 0x80) {
            i++;
            continue;
        }

        // the width of the sequence and the range allowed for its second
        // byte, which excludes overlong forms, surrogates and code points
        // above U+10FFFF
        size_t width = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (first >= 0xC2 && first <= 0xDF) {
            width = 2;
        } else if (first >= 0xE0 && first <= 0xEF) {
            width = 3;
            if (first == 0xE0) {
                low = 0xA0;
            } else if (first == 0xED) {
                high = 0x9F;
            }
        } else if (first >= 0xF0 && first <= 0xF4) {
            width = 4;
            if (first == 0xF0) {
                low = 0x90;
            } else if (first == 0xF4) {
                high = 0x8F;
            }
        } else {
            // Reached by 80 to BF, continuation bytes with no lead before them, by C0 and C1,
            // which could only start overlong forms, and by F5 to FF.
            invalid_sequence(1, i);
        }

        // `valid` counts the bytes of the sequence accepted so far
        for (size_t valid = 1; valid < width; valid++) {
            if (i + valid >= length) {
                incomplete_sequence(i);
            }
            auto byte = bytes[i + valid];
            bool accepted = valid == 1 ? (byte >= low && byte <= high) : is_continuation(byte);
            if (!accepted) {
                // `valid` leaves out the refused byte: E2 82 41 reports 2 bytes from the index of
                // E2, while a text ending after E2 82 is incomplete instead.
                invalid_sequence(valid, i);
            }
        }
        i += width;
    }

    // No copy is made, so the view is usable only while the caller's buffer lives.
    return std::string_view(text, length);
}

} // namespace spheraxis::text
