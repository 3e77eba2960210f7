// korrin as a program: start-up, the command line, variables, commands,
// scripts, game paths and the error paths, each run as a subprocess with a
// base directory of its own.
#include <gtest/gtest.h>

#include "host_test_support.h"

#include <dlfcn.h>
#include <link.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host_process.h"

namespace {

namespace fs = std::filesystem;

// Path of the small test module the fixture loads by default. It adds the console commands
// fault_abort, fault_fatal and fault_print that the error tests below call.
std::string FaultModule() { return BuildDir() + "/tests/vendril_fault.so"; }

// Fixture that gives each test a temporary directory and runs korrin inside it as a separate
// process. Tests lay out files with Write, start the program with Run, then judge it by exit
// status, captured output and the files left behind. Nothing is shared between tests, but several
// Run calls in one test see the same directory, which the archive test relies on.
class HostRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        work_ = MakeTempDir("korrin-test");
        // A fatal failure here keeps the test body from running, so no test works with an empty
        // work_ and builds paths from the filesystem root. TearDown still runs, and removing an
        // empty path does nothing.
        ASSERT_FALSE(work_.empty());
        // The base directory is one level below the temporary one, so names such as
        // work_/no-such-module.so lie outside the base, and a path that climbs one level with ".."
        // still lands in what TearDown removes.
        base_ = work_ + "/root";
        fs::create_directories(base_);
    }

    void TearDown() override { fs::remove_all(work_); }

    // Runs korrin with -basedir set to this test's directory, -renderer set
    // to module_ (when not empty), the given arguments and the given text as
    // the whole of its standard input.
    KorrinRun Run(const std::vector<std::string> &args, const std::string &input = "")
    {
        // The default -renderer comes before the test's own words. A test that passes another
        // -renderer therefore gives the option twice and depends on the later one winning, as
        // UnusableModulesAreRefused does.
        std::vector<std::string> all;
        if (!module_.empty())
            all = {"-renderer", module_};
        all.insert(all.end(), args.begin(), args.end());
        return RunKorrin(KorrinCommand(base_, all), input);
    }

    // Creates a file below the base directory, with the directories leading to it. Binary mode
    // keeps the text byte for byte, and the temporary stream closes at the end of its statement,
    // so the file is complete before korrin starts.
    void Write(const std::string &relative, const std::string &text)
    {
        fs::path path = fs::path(base_) / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    // Returns the whole file as text. A file that cannot be opened gives an empty string and no
    // error, so a missing log or config shows up as a failed search or comparison in the caller.
    std::string Read(const std::string &relative)
    {
        std::ifstream file(fs::path(base_) / relative, std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    bool Exists(const std::string &relative) { return fs::exists(fs::path(base_) / relative); }

    std::string work_;
    std::string base_;
    // Most tests are about the host: the small fault module keeps them
    // independent of what the real module does at start-up.
    std::string module_ = FaultModule();
};

TEST_F(HostRun, VersionLoadsNothing)
{
    // The module path does not exist, so an attempt to load it could not succeed. Exit status 0
    // together with the exact one-line output shows that --version is answered first.
    KorrinRun run = Run({"-renderer", work_ + "/no-such-module.so", "--version"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "korrin 0.1.0\n");
    EXPECT_FALSE(Exists("base/console.log"));
}

// What --help must name: every option, the commands and settings a player
// needs, the keys, and the files korrin reads and writes.
TEST_F(HostRun, HelpNamesOptionsCommandsSettingsAndFiles)
{
    const char *const named[] = {
        // options
        "--help", "-h", "--version", "-renderer PATH", "-basedir DIR", "-userdir DIR", "-game NAME",
        "+set NAME VALUE", "+COMMAND",
        // commands
        "map NAME", "noclip", "viewpos", "record NAME", "stoprecord", "timedemo NAME", "timedemo_screenshot N",
        "screenshot", "screenshotjpeg", "bind KEY COMMAND", "unbind", "unbindall", "bindlist", "set NAME VALUE",
        "seta", "cvarlist", "cmdlist", "exec FILE", "echo", "clear", "vid_restart", "quit", "imagelist",
        "modellist", "gl_strings",
        // settings
        "r_speeds", "gl_mode", "vid_fullscreen", "hand",
        // keys
        "W A S D", "Space", "Shift", "F12",
        // files
        "config.cfg", "autoexec.cfg", "console.log", "screenshots/", "paths/", "gl.log",
    };
    for (const char *option : {"--help", "-h"}) {
        SCOPED_TRACE(option);
        KorrinRun run = Run({"-renderer", work_ + "/no-such-module.so", option});
        EXPECT_EQ(run.status, 0);
        // Searching backwards from position 0 can match at the very start only, so this checks
        // that the output begins with the usage line.
        EXPECT_EQ(run.out.rfind("usage: korrin ", 0), 0u) << run.out;
        for (const char *name : named)
            EXPECT_NE(run.out.find(name), std::string::npos) << "--help does not name " << name;
        // Help is printed before anything starts.
        EXPECT_FALSE(Exists("base/console.log"));
    }
}

// A command line korrin cannot read ends it with status 2 before anything
// starts; the usage goes to standard error.
TEST_F(HostRun, BadCommandLinesAreRefused)
{
    // The four bare options lack their value; Run puts a complete -renderer pair in front, so in
    // the "-renderer" case it is the second one that is cut short. The last case hides the unknown
    // -x between a valid option and a valid command, so stopping at the first good words would not
    // pass.
    const std::vector<std::string> cases[] = {
        {"-nonsense"},
        {"-game"},
        {"-renderer"},
        {"-basedir"},
        {"-userdir"},
        {"--helpme"},
        {"help"},
        {"-game", "base", "-x", "+map", "demo"},
    };
    for (const std::vector<std::string> &words : cases) {
        SCOPED_TRACE(testing::PrintToString(words));
        KorrinRun run = Run(words);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_FALSE(Exists("base/console.log"));
    }
}

TEST_F(HostRun, QuitAfterStartUpChecksOfTheRealModule)
{
    // No -renderer: the module beside the executable. It gets its palette
    // and a GL library that does not exist, so that its start-up stops
    // there, the same way on every machine.
    module_.clear();
    Write("base/pics/colormap.pcx", PalettePcx());
    KorrinRun run = Run({"+set", "gl_driver", work_ + "/no-such-libGL.so", "+quit"});
    EXPECT_EQ(run.status, 0) << run.out;
    char module[PATH_MAX];
    // The path korrin reports is compared with symbolic links resolved, so the expected line needs
    // realpath too when the build directory is reached through a link.
    ASSERT_NE(realpath((BuildDir() + "/vendril.so").c_str(), module), nullptr);
    // The two operations lines are matched by their beginnings, which leaves the lists open, while
    // the input entry points are pinned in full: a new or renamed one has to be changed here as
    // well.
    ExpectInOrder(run.out, {
        "korrin 0.1.0\n",
        std::string("korrin: module ") + module + "\n",
        "korrin: API version 3\n",
        "korrin: operations present:",
        "korrin: operations missing:",
        "korrin: input entry points found: RW_IN_Init RW_IN_Shutdown RW_IN_Commands RW_IN_Move "
        "RW_IN_Frame RW_IN_Activate KBD_Init KBD_Update KBD_Close RW_Sys_GetClipboardData Key_Event_fp\n",
        "korrin: input entry points missing: (none)\n",
    });
    // Applies only when R_Init heads the list of present operations. It then has to fail for want
    // of the GL library, and the status checked above shows that korrin still ends normally after
    // that.
    if (run.out.find("korrin: operations present: R_Init") != std::string::npos) {
        EXPECT_NE(run.out.find("korrin: R_Init failed\n"), std::string::npos) << run.out;
    }
    // Everything printed also went to the console log.
    EXPECT_EQ(Read("base/console.log"), run.out);
}

TEST_F(HostRun, UnusableModulesAreRefused)
{
    Write("garbage.so", "this is not a shared library");
    // A real shared library that is no module: the C maths library.
    void *libm = dlopen("libm.so.6", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(libm, nullptr);
    link_map *map = nullptr;
    ASSERT_EQ(dlinfo(libm, RTLD_DI_LINKMAP, &map), 0);
    // Copied into a string before dlclose, because l_name belongs to the loader's record of the
    // library and may go away with it.
    std::string libm_path = map->l_name;
    dlclose(libm);

    // Three stages of refusal: no file at all, a file the loader cannot read, and a library that
    // loads but lacks GetRefAPI. The commands that follow on the command line must not run in any
    // of them.
    struct Case {
        std::string module;
        std::string message;
    } cases[] = {
        {work_ + "/missing.so", "korrin: could not load " + work_ + "/missing.so"},
        {base_ + "/garbage.so", "korrin: could not load " + base_ + "/garbage.so"},
        {libm_path, "korrin: " + libm_path + " has no GetRefAPI entry point\n"},
    };
    for (const Case &c : cases) {
        KorrinRun run = Run({"-renderer", c.module, "+echo", "ran", "+quit"});
        EXPECT_NE(run.status, 0) << c.module;
        EXPECT_NE(run.out.find(c.message), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("ran\n"), std::string::npos) << run.out;
    }
}

TEST_F(HostRun, ModuleOfAnotherInterfaceVersionIsRefused)
{
    module_ = BuildDir() + "/tests/vendril_bad_version.so";
    // A build without this module skips the test instead of failing with a load error that says
    // nothing about versions.
    if (!fs::exists(module_))
        GTEST_SKIP() << module_ << " is not built";
    KorrinRun run = Run({"+echo", "ran", "+quit"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("korrin: " + module_ + " has API version 2, this host needs 3\n"), std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("bad version module"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("ran\n"), std::string::npos) << run.out;
}

TEST_F(HostRun, StartUpOrderIsSetsThenConfigsThenCommands)
{
    Write("base/config.cfg", "echo config ran\n");
    Write("base/autoexec.cfg", "echo autoexec ran\nprobe\n");
    // The order of the words differs from the order of execution. +echo stands before +set, yet
    // autoexec.cfg already sees probe as "set early", and the echo comes after both scripts. The
    // separate words after +echo are joined with a space, and "set early" stays one value.
    KorrinRun run = Run({"+echo", "from", "the command line", "+set", "probe", "set early", "+quit"});
    EXPECT_EQ(run.status, 0);
    ExpectInOrder(run.out, {"config ran\n", "autoexec ran\n", "\"probe\" is \"set early\"\n",
                            "from the command line\n"});
}

TEST_F(HostRun, GameDirectoryComesFromTheCommandLine)
{
    // The game directory can be named by -game or by setting the variable, with "base" as the
    // default. Both console.log and config.cfg must appear in the chosen directory.
    struct Case {
        std::vector<std::string> args;
        std::string game_dir;
    } cases[] = {
        {{}, "base"},
        {{"-game", "mod"}, "mod"},
        {{"+set", "game", "other"}, "other"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back("+quit");
        KorrinRun run = Run(args);
        EXPECT_EQ(run.status, 0) << c.game_dir;
        EXPECT_TRUE(Exists(c.game_dir + "/console.log")) << c.game_dir;
        EXPECT_TRUE(Exists(c.game_dir + "/config.cfg")) << c.game_dir;
    }
    KorrinRun bad = Run({"-game", "../outside", "+quit"});
    // Status 1, not the 2 of an unreadable command line: the option itself is well formed, and the
    // name is refused later, as a fatal error.
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.out.find("FATAL: bad game name \"../outside\"\n"), std::string::npos) << bad.out;
}

TEST_F(HostRun, VariablesAreSetShownListedAndArchived)
{
    // The last line has no newline: end of input still runs it.
    KorrinRun run = Run({}, "set alpha 1\n"
                            "seta beta \"two words; still\"\n"
                            "alpha\n"
                            "ALPHA 7\n"
                            "alpha\n"
                            "echo hello   world\n"
                            "set basedir /elsewhere\n"
                            "set game other\n"
                            "cvarlist\n"
                            "nosuchthing");
    EXPECT_EQ(run.status, 0);
    // "ALPHA 7" changes alpha, so variable names ignore case. The spaces in "hello   world" shrink
    // to one because echo joins its words again. Setting basedir is refused, while game is
    // accepted for later. In the listing, beta carries the "*" of an archived variable and basedir
    // the "-" of a protected one.
    ExpectInOrder(run.out, {
        "\"alpha\" is \"1\"\n",
        "\"alpha\" is \"7\"\n",
        "hello world\n",
        "basedir is write protected.\n",
        "game will be changed for next game.\n",
        "   -  basedir \"" + base_ + "\"\n",
        "*     beta \"two words; still\"\n",
        "Unknown command \"nosuchthing\"\n",
    });
    std::string config = Read("base/config.cfg");
    EXPECT_NE(config.find("seta beta \"two words; still\"\n"), std::string::npos) << config;
    EXPECT_NE(config.find("seta vid_ref \"gl\"\n"), std::string::npos) << config;
    // Set with "set" and not "seta", alpha is not archived. The search covers the whole file, so
    // an archived variable with "alpha" anywhere in its name or value would break this check.
    EXPECT_EQ(config.find("alpha"), std::string::npos) << config;

    // The next start reads it back.
    KorrinRun again = Run({"+beta", "+quit"});
    EXPECT_NE(again.out.find("\"beta\" is \"two words; still\"\n"), std::string::npos) << again.out;
}

TEST_F(HostRun, ScriptsSplitAtSemicolonsAndSkipComments)
{
    Write("base/script.cfg", "echo one; echo two // echo three\n"
                             "echo \"a;b\"\n"
                             "// echo four\n"
                             "echo http://example\n"
                             "exec nested.cfg\n"
                             "exec missing.cfg\n"
                             "echo last");
    Write("base/nested.cfg", "echo nested\n");
    KorrinRun run = Run({"+exec", "script.cfg", "+quit"});
    EXPECT_EQ(run.status, 0);
    ExpectInOrder(run.out, {"one\n", "two\n", "a;b\n", "http://example\n", "nested\n",
                            "couldn't exec missing.cfg\n", "last\n"});
    EXPECT_EQ(run.out.find("three"), std::string::npos);
    EXPECT_EQ(run.out.find("four"), std::string::npos);
}

TEST_F(HostRun, PathsOutsideTheSearchPathAreRefused)
{
    // Each of these would reach a real script if it were opened.
    Write("escape.cfg", "echo ESCAPED\n");
    Write("base/inside.cfg", "echo ESCAPED\n");
    // In C++ source the doubled backslash is a single one, and on Linux it is an ordinary
    // character in a file name, so this file really exists in base under that name.
    Write("base/sub\\file.cfg", "echo ESCAPED\n");
    // In order: an absolute path, a climb out of the game directory, a climb that would end up
    // back inside it, a backslash, two dots at the end of a name, and an empty name.
    const std::string refused[] = {
        base_ + "/base/inside.cfg",
        "../escape.cfg",
        "sub/../inside.cfg",
        "sub\\file.cfg",
        "inside.cfg..",
        "",
    };
    std::string input;
    // The quotes keep the empty path as an argument; without them that line would be a bare exec.
    for (const std::string &path : refused)
        input += "exec \"" + path + "\"\n";
    KorrinRun run = Run({}, input);
    EXPECT_EQ(run.status, 0);
    // The quotes around the path make the match a whole one, and the count asks for exactly one
    // refusal per path.
    for (const std::string &path : refused)
        EXPECT_EQ(Count(run.out, "LoadFile: refused path \"" + path + "\"\n"), 1u) << path << "\n" << run.out;
    EXPECT_EQ(run.out.find("ESCAPED"), std::string::npos) << run.out;
}

TEST_F(HostRun, GameDirectoryIsSearchedBeforeBase)
{
    Write("mod/both.cfg", "echo from mod\n");
    Write("base/both.cfg", "echo from base\n");
    Write("base/baseonly.cfg", "echo base only\n");
    KorrinRun run = Run({"-game", "mod", "+exec", "both.cfg", "+exec", "baseonly.cfg", "+quit"});
    EXPECT_EQ(run.status, 0);
    ExpectInOrder(run.out, {"from mod\n", "base only\n"});
    // "base only" does not contain "from base", so the search can only hit the copy that
    // mod/both.cfg is meant to hide.
    EXPECT_EQ(run.out.find("from base"), std::string::npos);
}

TEST_F(HostRun, RunawayScriptsAreStopped)
{
    Write("base/self.cfg", "exec self.cfg\n");
    // Two calls per level double the work: 16 levels give 2, 4, 8 and so on up to 65536 commands,
    // so the nesting limit alone would let far more than 10000 through. The limit on commands in
    // one pass has to stop this one.
    Write("base/twice.cfg", "exec twice.cfg; exec twice.cfg\n");
    KorrinRun self = Run({"+exec", "self.cfg", "+echo", "after", "+quit"});
    EXPECT_EQ(self.status, 0);
    // Only the exec that goes too deep is skipped. The commands after it on the command line still
    // run, and korrin ends normally.
    ExpectInOrder(self.out, {"exec: more than 16 nested scripts, self.cfg skipped\n", "after\n"});

    // There is no +quit here; korrin ends when its empty standard input does.
    KorrinRun twice = Run({"+exec", "twice.cfg"});
    EXPECT_EQ(twice.status, 0);
    EXPECT_EQ(Count(twice.out, "More than 10000 commands in one pass"), 1u);
}

// The fault module raises errors through the host on request.
TEST_F(HostRun, ErrorsFromTheModule)
{
    // The echo after the failing command shows that an ABORT error ends that command but not the
    // rest of the script.
    Write("base/abort.cfg", "fault_abort\necho after the abort\n");
    // An ABORT leaves korrin running with status 0, while a FATAL ends it with status 1 before the
    // next command. The text in `never` must not appear anywhere in the output. The fault_print
    // case checks that a percent sign in a message arrives unchanged.
    struct Case {
        std::vector<std::string> commands;
        int status;
        std::vector<std::string> in_order;
        std::string never;
    } cases[] = {
        {{"+fault_abort", "+echo", "alive", "+quit"}, 0,
         {"fault module: init\n", "ERROR: fault module: aborted on request\n", "alive\n", "fault module: shutdown\n"},
         "FATAL"},
        {{"+exec", "abort.cfg", "+quit"}, 0,
         {"ERROR: fault module: aborted on request\n", "after the abort\n"}, "FATAL"},
        {{"+fault_fatal", "+echo", "never"}, 1,
         {"FATAL: fault module: fatal 42\n", "fault module: shutdown\n"}, "never"},
        {{"+fault_print", "+quit"}, 0, {"fault module: 100% printed\n"}, "ERROR"},
    };
    for (const Case &c : cases) {
        KorrinRun run = Run(c.commands);
        SCOPED_TRACE(c.commands[0]);
        EXPECT_EQ(run.status, c.status) << run.out;
        ExpectInOrder(run.out, c.in_order);
        EXPECT_EQ(run.out.find(c.never), std::string::npos) << run.out;
        // The module is shut down exactly once on each of these ways out, the fatal one included.
        EXPECT_EQ(Count(run.out, "fault module: shutdown"), 1u) << run.out;
    }
}

// An ABORT error ends the preview scene there and then: what came before it
// is undone, what comes after it in the same pass stands. The question is
// asked on standard input, which runs in the next frame.
TEST_F(HostRun, AnAbortEndsThePreviewSceneAtOnce)
{
    // The same two commands in both orders: set first, scene_view is reset to 0 by the abort; set
    // afterwards, it keeps its 1.
    struct Case {
        std::vector<std::string> commands;
        std::string shown;
    } cases[] = {
        {{"+scene_view", "1", "+fault_abort"}, "\"scene_view\" is \"0\"\n"},
        {{"+fault_abort", "+scene_view", "1"}, "\"scene_view\" is \"1\"\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shown);
        KorrinRun run = Run(c.commands, "scene_view\n");
        EXPECT_EQ(run.status, 0) << run.out;
        ExpectInOrder(run.out, {"ERROR: fault module: aborted on request\n", c.shown});
    }
}

} // namespace
