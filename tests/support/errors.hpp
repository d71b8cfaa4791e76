#ifndef SPHERAXIS_TESTS_SUPPORT_ERRORS_HPP
#define SPHERAXIS_TESTS_SUPPORT_ERRORS_HPP

// Expectations on the errors of the C++ core (internal tests: needs
// `errors/error.hpp`, in every component)

#include <gtest/gtest.h>

#include <string>

#include "errors/error.hpp"

namespace spheraxis::testing {

/// The message of the fatal internal error (`InternalError`) raised by
/// `function()`, or "<no error>" when it returns normally. Other exceptions
/// pass through.
template <typename F>
std::string fatal_message(F&& function) {
    try {
        function();
    } catch (const InternalError& error) {
        return error.message();
    }
    return "<no error>";
}

/// `function()` raises a fatal internal error with exactly `message`
template <typename F>
void expect_fatal(F&& function, const std::string& message) {
    try {
        function();
        ADD_FAILURE() << "expected the fatal error \"" << message << "\", nothing was raised";
    } catch (const InternalError& error) {
        EXPECT_EQ(error.message(), message);
    }
}

/// `function()` raises an `Error` of this kind with exactly `message`
template <typename F>
void expect_error(F&& function, ErrorKind kind, const std::string& message) {
    try {
        function();
        ADD_FAILURE() << "expected the error \"" << message << "\", nothing was raised";
    } catch (const Error& error) {
        EXPECT_EQ(error.kind(), kind);
        EXPECT_EQ(error.message(), message);
    }
}

/// `function()` raises an `Error` whose full text (`Error::display`) is
/// exactly `display`
template <typename F>
void expect_error(F&& function, const std::string& display) {
    try {
        function();
        ADD_FAILURE() << "expected the error \"" << display << "\", nothing was raised";
    } catch (const Error& error) {
        EXPECT_EQ(error.display(), display);
    }
}

} // namespace spheraxis::testing

#endif
