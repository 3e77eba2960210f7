// The module across its life in a host: hundreds of restarts on Mesa's GL,
// the signal handlers a host had before start-up given back at shutdown,
// calls made before start-up or after shutdown, a GL driver that lacks GL
// functions, and the host's layout size told again after a restart.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "glbind/kgl.h"
#include "image/image.h"
#include "module_fixture.h"
#include "recording_host.h"
#include "ref/r_local.h"
#include "ref/r_settings.h"
#include "xserver.h"

namespace {

constexpr int kFatalSignals[] = {SIGHUP, SIGINT,  SIGQUIT, SIGILL,  SIGTRAP,
                                 SIGABRT, SIGBUS, SIGFPE,  SIGSEGV, SIGTERM};

class Lifecycle : public ModuleOnX {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(started) << server->error;
        ServeStartupFiles(host);
        host.Set("gl_driver", TestDriverPath());
    }

    void TearDown() override { R_Shutdown(); }

    RecordingHost host;
};

// The restarts a host makes when the video settings change. Loading and
// unloading Mesa's libGL at each of them ran out of the C library's static
// TLS after about 210; from then on no visual could be made. The fixture
// pins no library of Mesa here, except in sanitizer builds where
// LeakSanitizer needs them mapped: there the fault cannot show, and fewer
// rounds keep the suite's time.
TEST_F(Lifecycle, HundredsOfRestartsOnMesaEachGetAWindow)
{
#if defined(__SANITIZE_ADDRESS__)
    KeepMesaLoaded();
    constexpr int kRestarts = 50;
#else
    constexpr int kRestarts = 250;
#endif
    host.Set("gl_driver", "libGL.so.1");
    for (int i = 0; i < kRestarts; ++i) {
        host.printed.clear();
        ASSERT_EQ(R_Init(nullptr, nullptr), 1) << "restart " << i << ":\n" << host.printed;
        R_Shutdown();
    }
}

// What a host installed for the fatal signals before start-up.
void HostHandler(int) {}

TEST_F(Lifecycle, ShutdownGivesBackTheHandlersTheHostHad)
{
    struct sigaction before[std::size(kFatalSignals)];
    struct sigaction host_action {};
    host_action.sa_handler = HostHandler;
    sigemptyset(&host_action.sa_mask);
    for (size_t i = 0; i < std::size(kFatalSignals); ++i)
        ASSERT_EQ(sigaction(kFatalSignals[i], &host_action, &before[i]), 0);

    const auto handler_of = [](int number) {
        struct sigaction current {};
        sigaction(number, nullptr, &current);
        return current.sa_handler;
    };
    // Twice: the second start must not take the first one's handlers for
    // the host's.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(R_Init(nullptr, nullptr), 1) << host.printed;
        for (int number : kFatalSignals)
            EXPECT_NE(handler_of(number), HostHandler) << strsignal(number);
        R_Shutdown();
        for (int number : kFatalSignals)
            EXPECT_EQ(handler_of(number), HostHandler) << strsignal(number);
    }

    for (size_t i = 0; i < std::size(kFatalSignals); ++i)
        sigaction(kFatalSignals[i], &before[i], nullptr);
}

TEST_F(Lifecycle, ThePaletteIsKeptOutsideAStartedModule)
{
    unsigned char palette[256 * 3];
    for (int i = 0; i < 256 * 3; ++i)
        palette[i] = static_cast<unsigned char>(i * 7);
    const auto raw_colour = [](int index) {
        const auto *bytes = reinterpret_cast<const unsigned char *>(&r_rawpalette[index]);
        return std::make_pair(bytes[0], bytes[2]);
    };

    R_SetPalette(palette); // never started
    EXPECT_EQ(raw_colour(10), std::make_pair(palette[30], palette[32]));
    R_SetPalette(nullptr);

    ASSERT_EQ(R_Init(nullptr, nullptr), 1) << host.printed;
    R_Shutdown();
    R_SetPalette(palette); // shut down
    EXPECT_EQ(raw_colour(100), std::make_pair(palette[300], palette[302]));
    R_SetPalette(nullptr);
}

TEST_F(Lifecycle, ADriverWithoutTheGlFunctionsIsRefusedByName)
{
    // glvnd's GLX library: every glX function, no gl one.
    host.Set("gl_driver", "libGLX.so.0");
    EXPECT_EQ(R_Init(nullptr, nullptr), -1);
    EXPECT_NE(host.printed.find("\nlibGLX.so.0 has no glAccum\n"), std::string::npos) << host.printed;
    EXPECT_NE(host.printed.find("vendril::R_Init() - could not load \"libGLX.so.0\"\n"), std::string::npos)
        << host.printed;
    EXPECT_EQ(kglAccum, nullptr);
    EXPECT_EQ(kglBegin, nullptr);

    // A driver that has them all still starts afterwards.
    host.Set("gl_driver", TestDriverPath());
    EXPECT_EQ(R_Init(nullptr, nullptr), 1) << host.printed;
}

TEST_F(Lifecycle, TheScaledSizeIsToldAgainAfterARestart)
{
    host.Set("gl_scale", "2");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        host.new_window_calls.clear();
        ASSERT_EQ(R_Init(nullptr, nullptr), 1) << host.printed;
        R_BeginFrame(0);
        ASSERT_FALSE(host.new_window_calls.empty());
        EXPECT_EQ(host.new_window_calls.back(), std::make_pair(320, 240));
        R_Shutdown();
    }
}

} // namespace
