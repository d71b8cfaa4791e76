#ifndef SPHERAXIS_TESTS_SYSTEMS_HELPERS_HPP
#define SPHERAXIS_TESTS_SYSTEMS_HELPERS_HPP

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "errors/error.hpp"

namespace spheraxis::testing {

/// Run `function`, expecting a fatal internal error with exactly `message`
inline void expect_fatal(const std::function<void()>& function, const std::string& message) {
    try {
        function();
        ADD_FAILURE() << "expected the fatal error \"" << message << "\", nothing was raised";
    } catch (const InternalError& error) {
        EXPECT_EQ(error.message(), message);
    }
}

/// Run `function`, expecting an `Error` of the given kind and message
inline void expect_error(const std::function<void()>& function, ErrorKind kind, const std::string& message) {
    try {
        function();
        ADD_FAILURE() << "expected the error \"" << message << "\", nothing was raised";
    } catch (const Error& error) {
        EXPECT_EQ(error.kind(), kind);
        EXPECT_EQ(error.message(), message);
    }
}

} // namespace spheraxis::testing

#endif
