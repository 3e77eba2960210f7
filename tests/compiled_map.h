// World maps compiled in a test from map source text by the content tool's
// library, for tests of code that reads the map files the tools write.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kit/kit_map_compile.h"
#include "kit/kit_map_source.h"

// The compiled file; empty (with a test failure) when the source does not
// compile. Lighting and visibility are left out unless asked for: the
// tests that use this look at the tree and the entities.
inline std::vector<std::uint8_t> CompileMapSource(std::string_view text, bool full = false)
{
    kit::MapSource source;
    std::string error;
    kit::Bytes file;
    kit::CompileStats stats;
    kit::CompileOptions options;
    options.vis = full;
    options.light = full;
    options.threads = 2;
    if (!kit::map_parse(text, "test.map", source, error) || !kit::map_compile(source, options, file, stats, error))
        ADD_FAILURE() << "map source does not compile: " << error << "\n" << text;
    return file;
}
