// Shared pieces of the tests that start the module in-process on a private
// X server: the small PCX pictures and the file set start-up reads, the
// pinning of Mesa's libraries for LeakSanitizer, fixture bases that run one
// X server per test suite, and one that gives each test a game directory.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

#include "build_paths.h"
#include "recording_host.h"
#include "scratch_dir.h"
#include "xserver.h"

// The 128-byte header of an 8-bit, one-plane, run-length encoded PCX file.
std::string PcxHeader(int width, int height);

// A palette entry for index i.
using PcxPalette = std::array<uint8_t, 3> (*)(int index);

// Index i is grey level i.
std::array<uint8_t, 3> GreyRamp(int index);

// An 8-bit PCX picture whose pixels are all index 1, pixel bytes written
// as they are (1 needs no run count), followed by its palette.
std::string FlatPcx(int width, int height, PcxPalette palette = GreyRamp);

// The files start-up reads through the host: the colour map and the font as
// flat pictures, and the 16-to-8 table filled with one byte.
void ServeStartupFiles(RecordingHost &host, PcxPalette palette = GreyRamp, char table_fill = '\0');

// Mesa keeps allocations for the life of the process that it does not free
// when unloaded; holding libGL and its software driver open keeps those
// attributable to it (and suppressed) instead of to an unknown, unloaded
// module. Opens them once; later calls do nothing more.
void KeepMesaLoaded();

// A private X server for the whole test suite; each test starts the module
// itself and checks `started` first.
class ModuleOnX : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        server = new XServer;
        started = server->Start();
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }

    static inline XServer *server = nullptr;
    static inline bool started = false;
};

// The same, for suites that draw with Mesa's GL.
class ModuleOnMesa : public ModuleOnX {
protected:
    static void SetUpTestSuite()
    {
        ModuleOnX::SetUpTestSuite();
        KeepMesaLoaded();
    }
};

// The module on Mesa's GL with a game directory of the test's own, where
// screenshots and logs go; the module is shut down after each test that
// started it.
class ModuleInGameDir : public ModuleOnMesa {
protected:
    void SetUp() override;
    void TearDown() override;
    // Starts the module on the GL library `driver`.
    void StartOn(const char *driver);

    RecordingHost host;
    bool running = false;
    ScratchDir scratch{"vendril-game"};
    const std::filesystem::path game_dir = scratch.path();
};
