// Logging and profiling exports

#include <string>

#include "spheraxis.h"

#include "status.hpp"

#include "logging/log.hpp"
#include "logging/profiling.hpp"
#include "text/utf8.hpp"

using namespace spheraxis;

extern "C" sphx_status_t sphx_set_logging_callback(sphx_logging_callback_t callback) {
    return capi::catch_unwind([&]() {
        logging::set_callback(callback);
    });
}

extern "C" sphx_status_t sphx_profiling_enable(bool enabled) {
    return capi::catch_unwind([&]() {
        profiling::enable(enabled);
    });
}

extern "C" sphx_status_t sphx_profiling_clear(void) {
    profiling::clear();
    return SPHX_SUCCESS;
}

extern "C" sphx_status_t sphx_profiling_get(const char* format, char* buffer, uintptr_t buffer_size) {
    return capi::catch_unwind([&]() {
        // Taken once inside the lambda, so a NULL format and a NULL buffer both report this same
        // line.
        auto location = SPHX_CHECKS_LOCATION();
        capi::check_pointer(format, "format", location);
        capi::check_pointer(buffer, "buffer", location);
        // Decoding comes before the format lookup, so malformed bytes end as a UTF-8 error, not as
        // an unknown format.
        auto decoded = text::decode_utf8(format);
        auto report = profiling::report(decoded);
        // The report is complete before the buffer is touched. A 10-byte report needs a
        // buffer_size of at least 11, counting the NUL.
        capi::write_to_buffer(report, buffer, buffer_size);
    });
}
