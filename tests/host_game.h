// The fixture of the host tests that run korrin on a level: a private X
// server, a client of our own on it, and a game directory of the test's own
// with the build's content linked in (so that everything korrin writes
// stays there), the demo map, the committed camera paths, and maps and
// paths the test writes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "compiled_map.h"
#include "host_observer.h"
#include "host_process.h"
#include "host_test_support.h"
#include "xserver.h"

class HostGame : public ::testing::Test {
protected:
    void SetUp() override
    {
        namespace fs = std::filesystem;
        ASSERT_TRUE(server_.Start()) << server_.error;
        observer_.emplace(server_.display);
        ASSERT_NE(observer_->dpy(), nullptr);
        work_ = MakeTempDir("korrin-game");
        ASSERT_FALSE(work_.empty());
        game_ = work_ + "/base";
        fs::create_directories(game_ + "/maps");
        for (const char *folder : {"pics", "textures", "env", "models", "sprites"})
            if (fs::exists(BuildDir() + "/base/" + folder))
                fs::create_directory_symlink(BuildDir() + "/base/" + folder, game_ + "/" + folder);
        fs::create_symlink(BuildDir() + "/base/maps/demo.bsp", game_ + "/maps/demo.bsp");
        fs::copy(BuildDir() + "/base/paths", game_ + "/paths", fs::copy_options::recursive);
    }

    void TearDown() override
    {
        korrin_.Stop();
        std::filesystem::remove_all(work_);
    }

    // korrin's words with the settings every such test wants before args.
    std::vector<std::string> Command(const std::vector<std::string> &args)
    {
        std::vector<std::string> all = {"+set", "gl_clear", "1", "+set", "scr_showfps", "0"};
        all.insert(all.end(), args.begin(), args.end());
        return KorrinCommand(work_, all);
    }

    // Starts korrin and gives its window the focus.
    void Open(const std::vector<std::string> &args)
    {
        ASSERT_NO_FATAL_FAILURE(StartWithWindow(korrin_, *observer_, Command(args), win_));
        observer_->Focus(win_);
    }

    void WriteGameFile(const std::string &game_path, const std::vector<std::uint8_t> &bytes)
    {
        const std::string path = game_ + "/" + game_path;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    // maps/NAME.bsp compiled from source, lit and with visibility.
    void WriteMap(const std::string &name, const std::string &source)
    {
        const std::vector<std::uint8_t> bytes = CompileMapSource(source, true);
        ASSERT_FALSE(bytes.empty());
        WriteGameFile("maps/" + name + ".bsp", bytes);
    }

    XServer server_;
    std::optional<HostObserver> observer_;
    KorrinProcess korrin_;
    Window win_ = 0;
    std::string work_, game_;
};
