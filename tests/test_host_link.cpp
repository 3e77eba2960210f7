// The module-wide print and error calls: what reaches the host's Print and
// Error services.
#include <gtest/gtest.h>

#include <string>

#include "recording_host.h"
#include "ref/r_host.h"

namespace {

TEST(HostLink, PrintPassesPercentSignsThrough)
{
    RecordingHost host;
    const char *text = "100% sure: %d %s %n\n";
    Com_Printf("%s", text);
    EXPECT_EQ(host.printed, text);
    ASSERT_EQ(host.print_levels.size(), 1u);
    EXPECT_EQ(host.print_levels[0], PRINTLVL_NORMAL);
}

TEST(HostLink, SysErrorIsFatalAndNeverReturns)
{
    RecordingHost host;
    bool returned = false;
    HostErrorRaised raised = ExpectHostError([&] {
        Sys_Error("bad %s %d%%", "thing", 7);
        returned = true;
    });
    EXPECT_FALSE(returned);
    EXPECT_EQ(raised.level, ERRLVL_FATAL);
    EXPECT_EQ(raised.message, "bad thing 7%");
}

TEST(HostLink, ComErrorKeepsItsLevel)
{
    RecordingHost host;
    HostErrorRaised raised = ExpectHostError([] { Com_Error(ERRLVL_ABORT, "map %s", "x"); });
    EXPECT_EQ(raised.level, ERRLVL_ABORT);
    EXPECT_EQ(raised.message, "map x");
}

TEST(HostLink, LongMessagesAreCutAt1023Characters)
{
    RecordingHost host;
    std::string long_text(3000, 'x');
    // A console line cut there keeps a line break at its end, or the next
    // message would run on from it.
    Com_Printf("%s\n", long_text.c_str());
    Com_Printf("next\n");
    EXPECT_EQ(host.printed, std::string(1022, 'x') + "\nnext\n");

    HostErrorRaised raised = ExpectHostError([&] { Sys_Error("%s", long_text.c_str()); });
    EXPECT_EQ(raised.message, std::string(1023, 'x'));
}

} // namespace
