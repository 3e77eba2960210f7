// Shared pieces of the tests that start the module in-process on a private
// X server (see module_fixture.h).
#include "module_fixture.h"

#include <dlfcn.h>

#include "ref/r_local.h"

#if defined(__x86_64__)
// Builds small PCX pictures in memory, puts them in a recording host's file map under the names of
// the startup files, and starts and stops the module for a test. The running flag links StartOn to
// TearDown, so that R_Shutdown follows only a successful R_Init.
#define VENDRIL_MULTIARCH_DRI "/usr/lib/x86_64-linux-gnu/dri"
#else
#define VENDRIL_MULTIARCH_DRI "/usr/lib/i386-linux-gnu/dri"
#endif

std::string PcxHeader(int width, int height)
{
    std::string file(128, '\0');
    file[0] = 0x0a; // manufacturer
    file[1] = 5;    // version
    file[2] = 1;    // run-length encoding
    file[3] = 8;    // bits per pixel
    // The header holds the last column, not the width, low byte first: a width of 320 gives 319,
    // stored as 0x3f then 0x01.
    file[8] = static_cast<char>((width - 1) & 0xff);
    file[9] = static_cast<char>((width - 1) >> 8);
    file[10] = static_cast<char>((height - 1) & 0xff);
    file[11] = static_cast<char>((height - 1) >> 8);
    file[65] = 1; // planes
    file[66] = static_cast<char>(width & 0xff);
    file[67] = static_cast<char>(width >> 8);
    return file;
}

std::array<uint8_t, 3> GreyRamp(int index)
{
    const auto level = static_cast<uint8_t>(index);
    return {level, level, level};
}

std::string FlatPcx(int width, int height, PcxPalette palette)
{
    std::string file = PcxHeader(width, height);
    // Bytes below 0xc0 stand for themselves in PCX run-length coding, so each 1 is one pixel of
    // colour 1.
    file.append(static_cast<size_t>(width) * height, '\1');
    file += '\x0c';
    for (int i = 0; i < 256; ++i)
        for (uint8_t c : palette(i))
            file += static_cast<char>(c);
    return file;
}

void ServeStartupFiles(RecordingHost &host, PcxPalette palette, char table_fill)
{
    host.files["pics/colormap.pcx"] = FlatPcx(8, 8, palette);
    host.files["pics/conchars.pcx"] = FlatPcx(128, 128, palette);
    host.files["pics/16to8.dat"] = std::string(65536, table_fill);
}

void KeepMesaLoaded()
{
    // The handles are never closed, which keeps both libraries mapped from one test to the next; a
    // load that failed is tried again on the next call.
    static void *mesa = nullptr;
    static void *mesa_driver = nullptr;
    if (!mesa)
        mesa = dlopen("libGL.so.1", RTLD_NOW);
    // The software driver Mesa opens for each display, where it lives on
    // Debian-style systems.
    if (!mesa_driver)
        mesa_driver = dlopen(VENDRIL_MULTIARCH_DRI "/swrast_dri.so", RTLD_NOW);
}

void ModuleInGameDir::SetUp()
{
    ASSERT_FALSE(game_dir.empty());
    host.game_dir = game_dir.string();
}

void ModuleInGameDir::TearDown()
{
    if (running)
        R_Shutdown();
    running = false;
}

void ModuleInGameDir::StartOn(const char *driver)
{
    // A failed ASSERT returns only from this function, so the calling test goes on unless it
    // checks for the failure.
    ASSERT_TRUE(started) << server->error;
    host.Set("gl_driver", driver);
    ASSERT_EQ(R_Init(nullptr, nullptr), 1) << host.printed;
    running = true;
}
