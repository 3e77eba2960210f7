// A fixture base for suites that drive the window code directly (GLimp_*,
// the input, the video modes) on a private X server: one server for the
// whole suite, the test's own connection to it for watching and driving
// what the module does, and the GL library loaded once.
#pragma once

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <string>

#include "xserver.h"

class WindowOnX : public ::testing::Test {
protected:
    // Starts a server of `kind`, connects `observer` and loads `gl_library`
    // as the module's GL. False, with the reason in setup_error, when any
    // step failed; every test of the suite then fails on it in SetUp.
    static bool StartSuite(XServer::Kind kind, const std::string &gl_library);
    static void TearDownTestSuite();

    void SetUp() override { ASSERT_EQ(setup_error, ""); }

    static inline XServer *server = nullptr;
    static inline Display *observer = nullptr; // the test's own connection
    static inline std::string setup_error;
};
