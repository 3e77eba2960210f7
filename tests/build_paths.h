// Where the build put what the tests load: the build tree (VENDRIL_BUILD_DIR,
// which ctest sets; the working directory otherwise) and the test GL driver
// inside it.
#pragma once

#include <cstdlib>
#include <string>

inline std::string BuildDir()
{
    const char *dir = std::getenv("VENDRIL_BUILD_DIR");
    return dir ? dir : ".";
}

inline std::string TestDriverPath() { return BuildDir() + "/tests/libtestgl.so"; }
