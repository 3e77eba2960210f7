// A frame traced with apitrace replays with glretrace to the pixels korrin
// drew: glretrace's pictures at the module's own reads of the window (its
// screenshots of replayed frames) against those screenshots, pixel for pixel.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host_game.h"
#include "trace_replay.h"

namespace {

class TraceReplay : public HostGame {};

TEST_F(TraceReplay, ATracedFrameReplaysToTheSamePixels)
{
    const std::string apitrace = Trace_Program("apitrace"), glretrace = Trace_Program("glretrace");
    ASSERT_FALSE(apitrace.empty() || glretrace.empty()) << "no apitrace or glretrace (scripts/setup installs them)";
    // The tracer is preloaded, ahead of the sanitizers' run-time, and loses
    // some of its own memory at exit: the leak check of korrin is the other
    // tests' work.
    const char *asan = std::getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":verify_asan_link_order=0:detect_leaks=0").c_str(), 1);

    // Two of the entity tour's four views, each of another room.
    const std::string trace = work_ + "/tour.trace";
    std::vector<std::string> words = {apitrace, "trace", "-o", trace};
    for (const std::string &word : Command({"+set", "gl_driver", "libGL.so.1", "+set", "timedemo_screenshot", "2 4",
                                            "+timedemo", "tour", "+quit"}))
        words.push_back(word);
    const KorrinRun traced = RunKorrin(words);
    ASSERT_EQ(traced.status, 0) << traced.out;
    ExpectInOrder(traced.out, {"Wrote korrin00.tga", "Wrote korrin01.tga", "timedemo tour: 4 frames"});

    const KorrinRun dump = RunKorrin({apitrace, "dump", "--grep=glReadPixels", trace});
    ASSERT_EQ(dump.status, 0) << dump.out;
    const std::vector<unsigned long> reads = Trace_ReadPixelsCalls(dump.out);
    ASSERT_EQ(reads.size(), 2u) << dump.out;

    const KorrinRun replay = RunKorrin({glretrace, "-S", Trace_CallSet(reads), "-s", "-", trace});
    ASSERT_EQ(replay.status, 0);
    std::vector<RgbImage> replayed;
    ASSERT_TRUE(Trace_ReadPnmStream(replay.out, replayed));
    ASSERT_EQ(replayed.size(), 2u);

    std::vector<RgbImage> live(2);
    for (size_t i = 0; i < live.size(); ++i) {
        SCOPED_TRACE("screenshot " + std::to_string(i));
        const std::string shot = ReadFile(game_ + "/screenshots/korrin0" + std::to_string(i) + ".tga");
        ASSERT_TRUE(Trace_ReadScreenshot(shot, live[i]));
        EXPECT_EQ(live[i].width, kKorrinWidth);
        EXPECT_EQ(Trace_DifferentPixels(replayed[i], live[i]), 0u);
    }
    // Two views of different rooms: the comparison saw pictures.
    EXPECT_GT(Trace_DifferentPixels(live[0], live[1]), live[0].rgb.size() / 3 / 2);
}

} // namespace
