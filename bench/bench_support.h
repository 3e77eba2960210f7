// What the benchmarks share: where the build tree and its GL drivers are,
// a recording host that serves a whole game directory from memory, and a
// level load as a host runs it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "recording_host.h"

// The build tree the running benchmark sits in (build/bench/PROGRAM).
std::filesystem::path Bench_BuildDir();

// The GL library for a --gl choice: "test" is the test GL driver of the
// build tree, "mesa" the system's libGL.so.1, anything else a library name.
std::string Bench_DriverLibrary(const std::string &choice, const std::filesystem::path &build_dir);

// Serves every file under `base` by its path relative to it, the way the
// host's file service names game files; false, with the reason printed
// after `program`, when a file cannot be read.
bool Bench_ServeGameDirectory(const char *program, const std::filesystem::path &base, RecordingHost &host,
                              size_t &total_bytes);

// One level load of maps/NAME.bsp as a host runs it: the world is named to
// R_RegisterModel so that it stays. Waits for the GL work of the load.
void Bench_LoadMap(const std::string &name);
