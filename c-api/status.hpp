#ifndef SPHERAXIS_CAPI_STATUS_HPP
#define SPHERAXIS_CAPI_STATUS_HPP

#include <new>
#include <string>
#include <string_view>

#include "spheraxis.h"

#include "errors/error.hpp"
#include "errors/source_location.hpp"

namespace spheraxis::capi {

/// Store the error's display text as the calling thread's last error, and
/// return its status code
sphx_status_t store_error(const Error& error) noexcept;

/// The fault barrier around the body of every export: an `Error` becomes its
/// status and the thread's last error; a fatal internal error (raised on this
/// thread or on a worker of the pool working for it) and any other exception
/// become an `Internal` error. Nothing crosses the C boundary.
template <typename Body>
sphx_status_t catch_unwind(Body&& body) noexcept {
    try {
        try {
            body();
            return SPHX_SUCCESS;
        } catch (const Error& error) {
            return store_error(error);
        } catch (const InternalError& error) {
            return store_error(Error::internal(error.message()));
        } catch (const std::bad_alloc&) {
            return store_error(Error::internal("memory allocation failed"));
        } catch (const std::exception& error) {
            return store_error(Error::internal(error.what()));
        } catch (...) {
            return store_error(Error::internal("unknown exception"));
        }
    } catch (...) {
        // building the error text itself failed (out of memory)
        return SPHX_INTERNAL_ERROR;
    }
}

/// The location of the pointer checks of one export, "c-api/file.cpp:123"
inline std::string source_location(const char* file, int line) {
    return std::string(file) + ":" + std::to_string(line);
}

/// A required pointer that is NULL is an invalid parameter naming it
inline void check_pointer(const void* pointer, const char* argument, const std::string& location) {
    if (pointer == nullptr) {
        throw Error::invalid_parameter(
            "got invalid NULL pointer for " + std::string(argument) + " at " + location
        );
    }
}

/// Write `text` and a NUL into a caller buffer of `buffer_size` bytes; a
/// buffer that is too small is a `BufferSize` error and is left unchanged
void write_to_buffer(std::string_view text, char* buffer, uintptr_t buffer_size);

} // namespace spheraxis::capi

/// Capture the location shared by the pointer checks of one export
#define SPHX_CHECKS_LOCATION() ::spheraxis::capi::source_location(SPHERAXIS_SOURCE_FILE, __LINE__)

#endif
