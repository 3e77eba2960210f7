// The GL entry-point table and the call log, against the test GL driver.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "glbind/kgl.h"
#include "platform/glw.h"
#include "recording_host.h"
#include "testgl_client.h"

namespace {

std::string ReadFile(const std::filesystem::path &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class GlBind : public ::testing::Test {
protected:
    RecordingHost host;
    void TearDown() override { KGL_Shutdown(); }
};

TEST_F(GlBind, ResolvesEveryFunctionAndClearsExtensions)
{
    kglLockArraysEXT = reinterpret_cast<void (*)(GLint, GLsizei)>(1);
    ASSERT_EQ(KGL_Init(TestDriverPath().c_str()), 1);
    EXPECT_EQ(host.printed, "Using " + TestDriverPath() + " for OpenGL...");
    int resolved = 0;
#define KGL_FUNC(result, name, params, args) resolved += (kgl##name != nullptr && kgl##name == dll##name);
#define KGL_FUNC_LOGGED(result, name, params, args, ...) KGL_FUNC(result, name, params, args)
#include "glbind/kgl_functions.def"
#undef KGL_FUNC
#undef KGL_FUNC_LOGGED
    EXPECT_EQ(resolved, kKglFunctionCount);
    EXPECT_EQ(kglLockArraysEXT, nullptr);
    EXPECT_NE(kwglGetProcAddress("glXSwapBuffers"), nullptr);
    EXPECT_EQ(kwglGetProcAddress("glNoSuchFunction"), nullptr);
}

TEST_F(GlBind, FallsBackToTheBaseDirectory)
{
    host.Set("basedir", BuildDir() + "/tests");
    ASSERT_EQ(KGL_Init("libtestgl.so"), 1);
    EXPECT_EQ(host.printed, "Using " + BuildDir() + "/tests/libtestgl.so for OpenGL...");
    ASSERT_FALSE(host.get_var_calls.empty());
    EXPECT_EQ(host.get_var_calls.back().name, "basedir");
    EXPECT_EQ(host.get_var_calls.back().flags, 8);
}

TEST_F(GlBind, MissingLibraryReportsTheLoaderMessage)
{
    EXPECT_EQ(KGL_Init("libvendril-no-such-gl.so"), 0);
    EXPECT_NE(host.printed.find("libvendril-no-such-gl.so"), std::string::npos);
    EXPECT_EQ(host.printed.back(), '\n');
    EXPECT_EQ(glw_state.gl_library, nullptr);
}

TEST_F(GlBind, InitTwiceThenShutdownLeavesNothingResolvable)
{
    ASSERT_EQ(KGL_Init(TestDriverPath().c_str()), 1);
    ASSERT_EQ(KGL_Init(TestDriverPath().c_str()), 1);
    KGL_Shutdown();
    EXPECT_EQ(glw_state.gl_library, nullptr);
    EXPECT_EQ(kglBegin, nullptr);
    EXPECT_EQ(kwglGetProcAddress("glBegin"), nullptr);
}

TEST_F(GlBind, GammaVariablesAreSetBeforeLoading)
{
    unsetenv("SSTV2_GAMMA");
    unsetenv("SST_GAMMA");
    ASSERT_EQ(KGL_Init(TestDriverPath().c_str()), 1);
    // Without the setting registered the gamma is 1: (0.8 - 0.5) * 2 + 1.
    ASSERT_NE(getenv("SSTV2_GAMMA"), nullptr);
    EXPECT_STREQ(getenv("SSTV2_GAMMA"), "1.600000");
    EXPECT_STREQ(getenv("SST_GAMMA"), "1.600000");
}

TEST_F(GlBind, CallLogWritesOneLinePerCallAndReachesTheDriver)
{
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("vendril-gllog-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    host.game_dir = dir.string();
    ASSERT_EQ(KGL_Init(TestDriverPath().c_str()), 1);
    TestGl driver;
    ASSERT_TRUE(driver.Loaded());
    driver.Reset();

    GLimp_EnableLogging(1);
    GLimp_LogNewFrame();
    kglBindTexture(GL_TEXTURE_2D, 5);
    kglClear(GL_COLOR_BUFFER_BIT);
    const GLfloat colour[4] = {1, 0.5f, 0.25f, 0};
    kglColor4fv(colour);
    kglTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    GLimp_EnableLogging(0);
    // Stopping writes out every line so far, the file still open.
    const std::string stopped = ReadFile(dir / "gl.log");
    EXPECT_NE(stopped.find("glTexParameteri( 0xde1, 0x2801, 0x2601 )\n"), std::string::npos) << stopped;
    kglBegin(GL_QUADS); // not logged any more
    GLimp_EnableLogging(1); // appends, no second date line
    kglEnd();
    // So does a frame marker.
    GLimp_LogNewFrame();

    EXPECT_EQ(driver.Count("glBindTexture"), 1u);
    EXPECT_EQ(driver.Count("glBegin"), 1u);
    EXPECT_EQ(driver.Count("glEnd"), 1u);

    std::string log = ReadFile(dir / "gl.log");
    // asctime's line ends in a newline; one more follows.
    size_t body = log.find("\n\n");
    ASSERT_NE(body, std::string::npos);
    EXPECT_EQ(log.find('\n'), body);
    EXPECT_EQ(log.substr(body + 2),
              "*** R_BeginFrame ***\n"
              "glBindTexture( 0xde1, 5 )\n"
              "glClear\n"
              "glColor4fv( 1.000000,0.500000,0.250000,0.000000 )\n"
              "glTexParameteri( 0xde1, 0x2801, 0x2601 )\n"
              "glEnd\n"
              "*** R_BeginFrame ***\n");
    GLimp_EnableLogging(0);
    std::filesystem::remove_all(dir);
}

// Runs in a death test's child: logs calls, then dies of a fatal signal
// before any frame marker or stop could write them out.
[[noreturn]] void LogThenCrash(const std::filesystem::path &dir)
{
    dup2(2, 1); // the handler's message goes where the death test looks
    RecordingHost host;
    host.game_dir = dir.string();
    if (KGL_Init(TestDriverPath().c_str()) != 1)
        _exit(1);
    GLimp_InstallSignalHandlers();
    // The log stays open while the module is loaded: one an earlier test of
    // this process opened elsewhere is not this test's.
    if (glw_state.log_file)
        fclose(glw_state.log_file);
    glw_state.log_file = nullptr;
    GLimp_EnableLogging(1);
    GLimp_LogNewFrame();
    kglBindTexture(GL_TEXTURE_2D, 7);
    kglBegin(GL_TRIANGLES);
    kglEnd();
    raise(SIGSEGV);
    _exit(2);
}

TEST_F(GlBind, AFatalSignalWritesOutTheCallsBeforeIt)
{
    // The child is forked, so it writes where this process reads.
    GTEST_FLAG_SET(death_test_style, "fast");
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("vendril-gllog-crash-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    EXPECT_EXIT(LogThenCrash(dir), testing::ExitedWithCode(128 + SIGSEGV), "Received signal 11, exiting");
    const std::string log = ReadFile(dir / "gl.log");
    EXPECT_NE(log.find("*** R_BeginFrame ***\n"
                       "glBindTexture( 0xde1, 7 )\n"
                       "glBegin( 0x4 )\n"
                       "glEnd\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.back(), '\n') << log;
    std::filesystem::remove_all(dir);
}

} // namespace
