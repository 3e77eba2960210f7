// Registration passes: which models a pass loads, keeps and frees, the
// inline models of the world, the errors of the registry, the "modellist"
// report, and a long run of level changes that must end with the memory and
// textures it started with.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "image/draw.h"
#include "image/image.h"
#include "model/model.h"
#include "sys/k_sys.h"
#include "world_map_builder.h"

using namespace worldmap;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

class Registration : public WorldModule {
protected:
    void SetUp() override
    {
        WorldModule::SetUp();
        host.files["maps/box.bsp"] = BoxRoom().Build();
        MapSource hall = BoxRoom();
        hall.texinfo[0].name = "hall_floor";
        hall.texinfo[1].name = "hall_wall";
        host.files["maps/hall.bsp"] = hall.Build();
        host.files["textures/floor.wal"] = WalFile(16, 16);
        host.files["textures/hall_floor.wal"] = WalFile(16, 16);
    }

    // How often the host was asked for a file.
    long Loads(const std::string &path) const
    {
        return std::count(host.loaded_paths.begin(), host.loaded_paths.end(), path);
    }

    // One pass for a map and the given models.
    void Pass(const char *map, std::initializer_list<const char *> models)
    {
        R_BeginRegistration(map);
        for (const char *name : models)
            R_RegisterModel(name);
        R_EndRegistration();
    }

    const Image *Texture(const char *name) const
    {
        for (int i = 0; i < numgltextures; ++i)
            if (std::strcmp(gltextures[i].name, name) == 0)
                return &gltextures[i];
        return nullptr;
    }
};

TEST_F(Registration, APathRegisteredTwiceLoadsOnce)
{
    R_BeginRegistration("box");
    Model *first = R_RegisterModel("maps/box.bsp");
    Model *second = R_RegisterModel("maps/box.bsp");
    R_EndRegistration();
    EXPECT_EQ(first, &mod_known[0]);
    EXPECT_EQ(second, first);
    EXPECT_EQ(Loads("maps/box.bsp"), 1);
    EXPECT_EQ(first->registration_sequence, registration_sequence);
}

TEST_F(Registration, PassesKeepWhatTheyAskForAndFreeTheRest)
{
    Pass("box", {"maps/box.bsp"});
    void *hunk = mod_known[0].hunk;
    ASSERT_NE(hunk, nullptr);

    // Asked for again: kept, with its hunk, without loading the file.
    Pass("box", {"maps/box.bsp"});
    EXPECT_EQ(mod_known[0].hunk, hunk);
    EXPECT_EQ(Loads("maps/box.bsp"), 1);
    EXPECT_NE(Texture("textures/floor.wal"), nullptr);

    // Named only to R_BeginRegistration: freed at the end of the pass, with
    // its textures.
    Pass("box", {});
    EXPECT_STREQ(mod_known[0].name, "");
    EXPECT_EQ(mod_known[0].hunk, nullptr);
    EXPECT_EQ(r_worldmodel, &mod_known[0]);
    EXPECT_EQ(Texture("textures/floor.wal"), nullptr);

    // Another map replaces the world in slot 0.
    Pass("box", {"maps/box.bsp"});
    Pass("hall", {"maps/hall.bsp"});
    EXPECT_STREQ(mod_known[0].name, "maps/hall.bsp");
    EXPECT_EQ(Texture("textures/floor.wal"), nullptr);
    EXPECT_NE(Texture("textures/hall_floor.wal"), nullptr);
}

TEST_F(Registration, FlushmapReloadsTheSameMap)
{
    Pass("box", {"maps/box.bsp"});
    Pass("box", {"maps/box.bsp"});
    EXPECT_EQ(Loads("maps/box.bsp"), 1);
    host.Set("flushmap", "1");
    Pass("box", {"maps/box.bsp"});
    EXPECT_EQ(Loads("maps/box.bsp"), 2);
    host.Set("flushmap", "0");
    Pass("box", {"maps/box.bsp"});
    EXPECT_EQ(Loads("maps/box.bsp"), 2);
}

TEST_F(Registration, BeginningAPassResetsTheViewClusters)
{
    r_viewcluster = r_oldviewcluster = 5;
    const int sequence = registration_sequence;
    R_BeginRegistration("box");
    EXPECT_EQ(registration_sequence, sequence + 1);
    EXPECT_EQ(r_viewcluster, -1);
    EXPECT_EQ(r_oldviewcluster, -1);
    R_EndRegistration();
}

TEST_F(Registration, MissingFiles)
{
    R_BeginRegistration("box");
    EXPECT_EQ(R_RegisterModel("models/none.krp"), nullptr);
    for (int i = 0; i < mod_numknown; ++i)
        EXPECT_STRNE(mod_known[i].name, "models/none.krp");

    const HostErrorRaised raised = ExpectHostError([] { Mod_ForName("models/none.krp", true); });
    EXPECT_EQ(raised.level, ERRLVL_ABORT);
    EXPECT_EQ(raised.message, "Mod_NumForName: models/none.krp not found");

    const HostErrorRaised map = ExpectHostError([] { R_BeginRegistration("nowhere"); });
    EXPECT_EQ(map.message, "Mod_NumForName: maps/nowhere.bsp not found");
    EXPECT_STREQ(mod_known[0].name, "");
}

TEST_F(Registration, InlineModelsAreNumberedFromOne)
{
    Model *saved = r_worldmodel;
    r_worldmodel = nullptr;
    const HostErrorRaised early = ExpectHostError([] { R_RegisterModel("*1"); });
    EXPECT_EQ(early.message, "bad inline model number");
    r_worldmodel = saved;

    R_BeginRegistration("box");
    Model *door = R_RegisterModel("*1");
    EXPECT_EQ(door, &mod_inline[1]);
    EXPECT_EQ(R_RegisterModel("* +1"), door) << "blanks and a sign are read like atoi";
    EXPECT_EQ(R_RegisterModel("*1x"), door);
    // Registering an inline model stamps the world's textures.
    EXPECT_EQ(Texture("textures/floor.wal")->sequence, registration_sequence);

    for (const char *name : {"*0", "*2", "*-1", "*", "*door", "*99999999999"}) {
        const HostErrorRaised raised = ExpectHostError([&] { R_RegisterModel(name); });
        EXPECT_EQ(raised.level, ERRLVL_ABORT) << name;
        EXPECT_EQ(raised.message, "bad inline model number") << name;
    }
    R_EndRegistration();
}

TEST_F(Registration, FilesOfNoKnownMagicAreRefusedAndLeaveTheirSlotFree)
{
    // Near misses of the three magics: all four bytes count, in file order.
    struct Case {
        const char *what;
        std::string bytes;
    };
    const Case cases[] = {
        {"world magic, last byte off", "KBSQ" + std::string(64, '\0')},
        {"world magic, bytes reversed", "PSBK" + std::string(64, '\0')},
        {"world magic in lower case", "kbsp" + std::string(64, '\0')},
        {"model magic, version byte off", "KRP3" + std::string(64, '\0')},
        {"sprite magic, version byte off", "KRS1" + std::string(64, '\0')},
        {"a sprite's magic in other case", "krs2" + std::string(64, '\0')},
        {"text", "hello, world"},
        {"three bytes", "KBS"},
        {"empty", ""},
    };
    R_BeginRegistration("box");
    R_RegisterModel("maps/box.bsp");
    for (const Case &c : cases) {
        host.files["models/thing.bin"] = c.bytes;
        const HostErrorRaised raised = ExpectHostError([] { R_RegisterModel("models/thing.bin"); });
        EXPECT_EQ(raised.level, ERRLVL_ABORT) << c.what;
        EXPECT_EQ(raised.message, "Mod_NumForName: unknown fileid for models/thing.bin") << c.what;
        for (int i = 0; i < mod_numknown; ++i)
            EXPECT_STRNE(mod_known[i].name, "models/thing.bin") << c.what;
        EXPECT_EQ(membase, nullptr) << c.what;
    }
    EXPECT_EQ(host.open_files, 0);
    R_EndRegistration();
    EXPECT_STREQ(mod_known[0].name, "maps/box.bsp");
}

TEST_F(Registration, NamesTheTableCannotHold)
{
    const std::string long_name = "models/" + std::string(60, 'x') + ".krp";
    host.files[long_name] = "KBSP";
    EXPECT_EQ(R_RegisterModel(long_name.c_str()), nullptr);
    EXPECT_EQ(Loads(long_name), 0);
    const HostErrorRaised raised = ExpectHostError([&] { Mod_ForName(long_name.c_str(), true); });
    EXPECT_EQ(raised.level, ERRLVL_ABORT);
    EXPECT_NE(raised.message.find("name too long"), std::string::npos) << raised.message;

    const HostErrorRaised empty = ExpectHostError([] { R_RegisterModel(""); });
    EXPECT_EQ(empty.message, "Mod_ForName: NULL name");
}

TEST_F(Registration, TheTableHoldsMaxModKnownModels)
{
    // Fill every slot with a name (no model behind it), then ask for one
    // more.
    const int known = mod_numknown;
    for (int i = 1; i < MAX_MOD_KNOWN; ++i)
        std::snprintf(mod_known[i].name, sizeof mod_known[i].name, "models/filler%d", i);
    mod_numknown = MAX_MOD_KNOWN;
    R_BeginRegistration("box");
    host.files["models/more.krp"] = "KBSP";
    const HostErrorRaised raised = ExpectHostError([] { R_RegisterModel("models/more.krp"); });
    EXPECT_EQ(raised.message, "mod_numknown == MAX_MOD_KNOWN");
    for (int i = 1; i < MAX_MOD_KNOWN; ++i)
        std::memset(&mod_known[i], 0, sizeof mod_known[i]);
    mod_numknown = std::max(known, 1);
    R_EndRegistration();
}

TEST_F(Registration, ModellistShowsEachResidentModelAndTheTotal)
{
    R_BeginRegistration("box");
    R_RegisterModel("maps/box.bsp");
    R_EndRegistration();
    host.printed.clear();
    ASSERT_TRUE(host.Run("modellist"));
    char expected[256];
    std::snprintf(expected, sizeof expected, "Loaded models:\n%8i : maps/box.bsp\nTotal resident: %i\n",
                  mod_known[0].hunk_size, mod_known[0].hunk_size);
    EXPECT_EQ(host.printed, expected);

    Mod_FreeAll();
    host.printed.clear();
    host.Run("modellist");
    EXPECT_EQ(host.printed, "Loaded models:\nTotal resident: 0\n");
}

// A level whose load stops part-way gives back the wall textures it loaded,
// whatever stopped it: a table left full made every later map and every
// new 2D picture fail with "MAX_GLTEXTURES".
TEST_F(Registration, AFailedLevelLeavesNoTexturesBehind)
{
    struct Case {
        const char *what;
        int textures;    // wall textures of their own, each served
        bool bad_faces;  // the face lump, read after the textures, is damaged
        const char *message;
    };
    const Case cases[] = {
        {"more textures than the table holds", MAX_GLTEXTURES + 76, false, "MAX_GLTEXTURES"},
        {"a lump after the textures is damaged", 40, true, "MOD_LoadBmodel: funny lump size in maps/big.bsp"},
    };
    const auto used_images = [] {
        int used = 0;
        for (int i = 0; i < numgltextures; ++i)
            used += gltextures[i].texnum != 0;
        return used;
    };
    Pass("hall", {"maps/hall.bsp"});
    int picture = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // None of its textures is one the next map uses.
        MapSource big = BoxRoom();
        big.texinfo[0].name = "big_floor";
        for (int i = 0; i < c.textures; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "big%04d", i);
            host.files["textures/" + std::string(name) + ".wal"] = WalFile(16, 16);
            big.texinfo.push_back(big.texinfo[0]);
            big.texinfo.back().name = name;
        }
        if (c.bad_faces)
            big.raw[WORLD_LUMP_FACES] = Bytes(7, 0);
        host.files["maps/big.bsp"] = big.Build();
        const int images = used_images();

        const HostErrorRaised raised = ExpectHostError([] { R_BeginRegistration("big"); });
        EXPECT_EQ(raised.message, c.message);
        EXPECT_EQ(used_images(), images);

        // The next map that fits loads, and again; then new pictures load.
        for (int round = 0; round < 2; ++round) {
            EXPECT_NO_THROW(Pass("box", {"maps/box.bsp"})) << "round " << round;
            EXPECT_STREQ(mod_known[0].name, "maps/box.bsp");
            EXPECT_NE(Texture("textures/floor.wal"), nullptr);
        }
        const std::string name = "after" + std::to_string(picture++);
        host.files["pics/" + name + ".pcx"] = FlatPcx(8, 8);
        EXPECT_NE(Draw_FindPic(name.c_str()), nullptr);
        EXPECT_EQ(host.open_files, 0);
    }
}

TEST_F(Registration, LevelChangesEndWithTheMemoryTheyStartedWith)
{
    const char *maps[] = {"box", "hall"};
    const char *paths[] = {"maps/box.bsp", "maps/hall.bsp"};
    const auto pass = [&](int i) {
        // The test host's own records would otherwise grow with every pass.
        host.loaded_paths.clear();
        host.printed.clear();
        host.print_levels.clear();
        host.get_var_calls.clear();
        R_BeginRegistration(maps[i % 2]);
        R_RegisterModel(paths[i % 2]);
        R_RegisterModel("*1");
        R_EndRegistration();
    };
    const auto used_images = [] {
        int used = 0;
        for (int i = 0; i < numgltextures; ++i)
            used += gltextures[i].texnum != 0;
        return used;
    };

    // Two rounds first, so that both maps' memory has been made once.
    for (int i = 0; i < 2; ++i)
        pass(i);
    const int mappings = MappingCount();
    const int images = used_images();
    const int known = mod_numknown;
    gl->Reset();
    pass(2);
    const uint64_t uploads = gl->Count("glTexImage2D");

    for (int i = 3; i < 1002; ++i) {
        gl->Reset();
        pass(i);
        ASSERT_EQ(gl->Count("glTexImage2D"), uploads) << "pass " << i;
    }
    // AddressSanitizer's allocator maps more as it runs, so the count only
    // says something without it; the uploads above and the closed hunk
    // below are checked in every build.
    if (!kSanitized) {
        EXPECT_EQ(MappingCount(), mappings);
    }
    EXPECT_EQ(used_images(), images);
    EXPECT_EQ(mod_numknown, known);
    EXPECT_EQ(membase, nullptr);
    EXPECT_EQ(host.open_files, 0);
    EXPECT_STREQ(mod_known[0].name, "maps/hall.bsp");
}

} // namespace
