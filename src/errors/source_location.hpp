#ifndef SPHERAXIS_ERRORS_SOURCE_LOCATION_HPP
#define SPHERAXIS_ERRORS_SOURCE_LOCATION_HPP

namespace spheraxis {

/// Strip the repository's directory from a source path, so that messages name
/// files as "c-api/calculator.cpp" whatever machine built the library. The
/// build also maps the prefix away where the compiler allows it; this covers
/// the others.
constexpr const char* relative_source_path(const char* path) {
#ifdef SPHERAXIS_SOURCE_DIR
    const char* prefix = SPHERAXIS_SOURCE_DIR "/";
    const char* p = path;
    const char* q = prefix;
    while (*q != '\0' && *p == *q) {
        ++p;
        ++q;
    }
    return *q == '\0' ? p : path;
#else
    return path;
#endif
}

} // namespace spheraxis

#define SPHERAXIS_SOURCE_FILE (::spheraxis::relative_source_path(__FILE__))

#endif
