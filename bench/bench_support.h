// What the benchmarks share: where the build tree and its GL drivers are,
// a recording host that serves a whole game directory from memory, a level
// load as a host runs it, and runs of korrin and other programs to their
// end with korrin's timedemo figures read from their output.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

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

// The whole of a file; empty when it cannot be read.
std::string Bench_ReadText(const std::filesystem::path &path);

// Runs words[0] (a path) to its end with standard input empty, standard
// output in `output` and standard error there too, or in `errors` when
// given; the exit status, or -1 when it could not be run or was stopped
// after deadline_seconds.
int Bench_RunToEnd(std::vector<std::string> words, std::vector<std::string> environment,
                   const std::filesystem::path &output, int deadline_seconds,
                   const std::filesystem::path &errors = {});

// korrin's line "timedemo NAME: ..." for the path NAME.
struct Timedemo {
    int frames = 0;
    double seconds = 0, fps = 0, median_ms = 0, p99_ms = 0;
};
bool Bench_ParseTimedemo(const std::string &output, const std::string &path, Timedemo &out);

// Makes `game` afresh with empty config.cfg and autoexec.cfg, so that a
// korrin run with it as its game directory reads none of the user's
// settings and writes its own there.
void Bench_FreshGame(const std::filesystem::path &game);

// A new scratch base directory /tmp/PROGRAM.XXXXXX whose "base" links to the
// build's game directory; empty, with the reason printed, when it cannot be
// made. The caller removes it.
std::filesystem::path Bench_MakeScratch(const char *program, const std::filesystem::path &build_dir);
