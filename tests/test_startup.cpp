// Start-up and shutdown: the settings and commands the module registers, and
// R_Init against the test GL driver on a private X server (GL strings,
// renderer detection, extension choice, video-mode fall-back, failures and
// restarts).
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

#include "glbind/kgl.h"
#include "module_fixture.h"
#include "platform/glw.h"
#include "recording_host.h"
#include "ref/r_local.h"
#include "ref/r_settings.h"
#include "testgl_client.h"
#include "world/world.h"
#include "xserver.h"

namespace {

// The bound entry points have many different function types. Casting them to one object pointer
// type lets EXPECT_EQ compare them with the addresses that TestGl::Symbol returns.
template <typename Pointer>
void *Address(Pointer pointer)
{
    return reinterpret_cast<void *>(pointer);
}

// ------------------------------------------------------------ registration

struct SettingRow {
    const char *name;
    const char *default_text;
    // Compared for equality, not bit by bit: a setting requested with an extra flag fails its row.
    int flags;
};

// Expected requests in registration order. The test compares row i with call i, so a new setting
// belongs at the position where the module asks for it, not at the end. Defaults are compared as
// text: "0.0" for gl_particle_att_b does not match "0".
constexpr SettingRow kSettings[] = {
    {"hand", "0", 3},
    {"r_norefresh", "0", 0},
    {"r_fullbright", "0", 0},
    {"r_drawentities", "1", 0},
    {"r_drawworld", "1", 0},
    {"r_novis", "0", 0},
    {"r_nocull", "0", 0},
    {"r_lerpmodels", "1", 0},
    {"r_speeds", "0", 0},
    {"r_lightlevel", "0", 0},
    {"gl_nosubimage", "0", 0},
    {"gl_allow_software", "0", 0},
    {"gl_particle_min_size", "2", 1},
    {"gl_particle_max_size", "40", 1},
    {"gl_particle_size", "40", 1},
    {"gl_particle_att_a", "0.01", 1},
    {"gl_particle_att_b", "0.0", 1},
    {"gl_particle_att_c", "0.01", 1},
    {"gl_modulate", "1", 1},
    {"gl_log", "0", 0},
    {"gl_bitdepth", "0", 0},
    {"gl_mode", "3", 1},
    {"gl_lightmap", "0", 0},
    {"gl_shadows", "0", 1},
    {"gl_dynamic", "1", 0},
    {"gl_nobind", "0", 0},
    {"gl_round_down", "1", 0},
    {"gl_picmip", "0", 0},
    {"gl_skymip", "0", 0},
    {"gl_showtris", "0", 0},
    {"gl_finish", "0", 1},
    {"gl_clear", "0", 0},
    {"gl_cull", "1", 0},
    {"gl_polyblend", "1", 0},
    {"gl_flashblend", "0", 0},
    {"gl_playermip", "0", 0},
    {"gl_monolightmap", "0", 0},
    {"gl_driver", "libGL.so", 1},
    {"gl_texturemode", "GL_LINEAR_MIPMAP_NEAREST", 1},
    {"gl_texturealphamode", "default", 1},
    {"gl_texturesolidmode", "default", 1},
    {"gl_lockpvs", "0", 0},
    {"gl_contrans", "0.75", 1},
    {"gl_jpg_quality", "85", 1},
    {"gl_scale", "1", 1},
    {"gl_celshading", "0", 1},
    {"gl_coloredlightmaps", "1", 1},
    {"gl_vertex_arrays", "0", 1},
    {"gl_ext_swapinterval", "1", 1},
    {"gl_ext_palettedtexture", "1", 1},
    {"gl_ext_multitexture", "1", 1},
    {"gl_ext_pointparameters", "1", 1},
    {"gl_ext_compiled_vertex_array", "1", 1},
    {"gl_drawbuffer", "GL_BACK", 0},
    {"gl_swapinterval", "1", 1},
    {"gl_saturatelighting", "0", 0},
    {"gl_3dlabs_broken", "1", 1},
    {"vid_fullscreen", "0", 1},
    {"vid_gamma", "1.0", 1},
    {"vid_ref", "soft", 1},
    {"gl_batch_world", "0", 0},
};

// Listed in the order R_Register adds them. Shutdown removes them in a different order, so that
// test spells out its own list.
const std::vector<std::string> kRendererCommands = {"imagelist", "screenshot", "screenshotjpeg",
                                                    "modellist", "gl_strings"};

// Records the order of AddCommand and RemoveCommand calls and passes them on
// to the recording host.
struct CommandLog {
    // The hooks are captureless lambdas, since ri holds plain function pointers, and have no
    // object to reach. Everything they use is therefore static and shared by all instances.
    static inline std::vector<std::string> added;
    static inline std::vector<std::string> removed;
    static inline void (*add)(const char *, CommandHandler) = nullptr;
    static inline void (*remove)(const char *) = nullptr;

    // Construct this after the RecordingHost, while ri still holds the host's own functions. A
    // second log on top of an installed one would save the hook as its own target, and the hook
    // would then call itself without end. Clearing the lists here also means that a log shows only
    // calls made after its construction.
    CommandLog()
    {
        added.clear();
        removed.clear();
        add = ri.AddCommand;
        remove = ri.RemoveCommand;
        ri.AddCommand = [](const char *name, CommandHandler handler) {
            added.push_back(name);
            add(name, handler);
        };
        ri.RemoveCommand = [](const char *name) {
            removed.push_back(name);
            remove(name);
        };
    }
};

void NoCommand() {}

// Settings are checked in two ways: the calls the host received against kSettings, by position,
// and then each global against the host's record, with r_settings.def expanded into one comparison
// per setting. The second check catches a global wired to another setting's record, which the call
// list alone cannot show.
TEST(Registration, AsksForEverySettingInOrderThenAddsTheFiveCommands)
{
    RecordingHost host;
    CommandLog log;
    R_Register();

    // Fatal on a mismatch, because the loop indexes get_var_calls by table row. The equal size
    // also rules out extra or repeated requests.
    ASSERT_EQ(host.get_var_calls.size(), std::size(kSettings));
    for (size_t i = 0; i < std::size(kSettings); ++i) {
        SCOPED_TRACE("row " + std::to_string(i + 1));
        EXPECT_EQ(host.get_var_calls[i].name, kSettings[i].name);
        EXPECT_EQ(host.get_var_calls[i].default_text, kSettings[i].default_text);
        EXPECT_EQ(host.get_var_calls[i].flags, kSettings[i].flags);
    }
    EXPECT_EQ(log.added, kRendererCommands);

    // Each global holds the record of its own setting.
#define R_SETTING(global, name, default_text, flags) \
    EXPECT_EQ(global, host.Var(name)) << #global;
#include "ref/r_settings.def"
#undef R_SETTING
    // Here the setting's name differs from that of its global, so the pair is spelled out.
    EXPECT_STREQ(r_lefthand->name, "hand");
}

// The three input commands play the part of commands owned by someone else. They are registered
// before the module's own and must survive its shutdown.
TEST(Registration, ShutdownRemovesTheRendererCommandsOnly)
{
    RecordingHost host;
    for (const char *input : {"+mlook", "-mlook", "force_centerview"})
        ri.AddCommand(input, NoCommand);
    R_Register();
    // Installed only after R_Register, so the log sees the removals that shutdown makes.
    CommandLog log;

    R_Shutdown(); // nothing was started: only the commands go
    // The comparison includes the order: modellist goes first although imagelist was added first.
    EXPECT_EQ(log.removed, (std::vector<std::string>{"modellist", "screenshot", "screenshotjpeg",
                                                     "imagelist", "gl_strings"}));
    // Removal is confirmed from the host's side too: Run has to refuse each name, not just see a
    // RemoveCommand call for it.
    for (const std::string &command : kRendererCommands)
        EXPECT_FALSE(host.Run(command)) << command;
    for (const char *input : {"+mlook", "-mlook", "force_centerview"})
        EXPECT_EQ(host.commands.count(input), 1u) << input;
    EXPECT_EQ(glw_state.gl_library, nullptr);
}

// ------------------------------------------------------------ start-up on X

class StartupOnX : public ModuleOnX {
protected:
    // A failed assertion here skips the test body, but TearDown still runs.
    void SetUp() override
    {
        ASSERT_TRUE(started) << server->error;
        ServeStartupFiles(host);
        // Set before R_Init registers the settings, so the value chosen here is used instead of
        // the default "libGL.so".
        host.Set("gl_driver", TestDriverPath());
    }

    // Runs after every test, including those that already shut down or never started successfully,
    // so R_Shutdown has to tolerate repeated calls. The driver strings live in the process
    // environment and would otherwise leak into the next test. VENDRIL_TESTGL_ERROR is not listed
    // because it is set only inside a child process.
    void TearDown() override
    {
        R_Shutdown();
        for (const char *name : {"VENDRIL_TESTGL_VENDOR", "VENDRIL_TESTGL_RENDERER",
                                 "VENDRIL_TESTGL_VERSION", "VENDRIL_TESTGL_EXTENSIONS"})
            unsetenv(name);
    }

    // Call this before R_Init, which reads the strings from the driver. The version is left alone;
    // a test that cares about it sets that variable itself.
    static void SetStrings(const char *vendor, const char *renderer, const char *extensions)
    {
        setenv("VENDRIL_TESTGL_VENDOR", vendor, 1);
        setenv("VENDRIL_TESTGL_RENDERER", renderer, 1);
        setenv("VENDRIL_TESTGL_EXTENSIONS", extensions, 1);
    }

    // The text printed after the line that shows the extension string.
    std::string PrintedAfterExtensions() const
    {
        const size_t line = host.printed.find("GL_EXTENSIONS: ");
        // The marker cannot equal any expected message list, so a missing line shows up as a
        // readable mismatch.
        if (line == std::string::npos)
            return "<no GL_EXTENSIONS line>";
        // Skips to the character after the line's newline, so the result begins with the first
        // extension message.
        return host.printed.substr(host.printed.find('\n', line) + 1);
    }

    RecordingHost host;
};

TEST_F(StartupOnX, PrintsTheVersionAndTheFourGlStringsInOrder)
{
    SetStrings("Acme", "Acme Renderer", "GL_ACME_one GL_ACME_two");
    setenv("VENDRIL_TESTGL_VERSION", "1.1 Acme", 1);
    ASSERT_EQ(R_Init(nullptr, nullptr), 1);

    const std::string strings = "GL_VENDOR: Acme\nGL_RENDERER: Acme Renderer\n"
                                "GL_VERSION: 1.1 Acme\nGL_EXTENSIONS: GL_ACME_one GL_ACME_two\n";
    // Searching backwards from position 0 can match only at the very start, so this demands that
    // the version line comes first.
    EXPECT_EQ(host.printed.rfind("vendril version: GL 0.01\n", 0), 0u) << host.printed;
    const size_t at = host.printed.find(strings);
    ASSERT_NE(at, std::string::npos) << host.printed;
    // A missing "Using" line fails as well, since npos is never less than a found position.
    EXPECT_LT(host.printed.find("Using " + TestDriverPath() + " for OpenGL..."), at);
    EXPECT_EQ(host.printed.find("glGetError()"), std::string::npos);
    EXPECT_EQ(host.menu_init_calls, 1);
    EXPECT_STREQ(gl_config.gl_vendor, "Acme");
    EXPECT_STREQ(gl_config.gl_extensions, "GL_ACME_one GL_ACME_two");

    // The window is mode 3 and the host heard of it.
    EXPECT_EQ(vid.width, 640);
    EXPECT_EQ(vid.height, 480);
    EXPECT_EQ(gl_state.last_good_mode, 3);
    ASSERT_FALSE(host.new_window_calls.empty());
    // Only the last size reported counts; earlier notifications are allowed.
    EXPECT_EQ(host.new_window_calls.back(), std::make_pair(640, 480));

    // Cleared so that the command's output can be compared whole: the same four lines as at
    // start-up and nothing else.
    host.printed.clear();
    ASSERT_TRUE(host.Run("gl_strings"));
    EXPECT_EQ(host.printed, strings);
}

// One pair of driver strings with the renderer class they must yield and the two settings start-up
// derives from that class.
struct RendererCase {
    const char *vendor;
    const char *renderer;
    uint32_t expected;
    const char *scr_drawall;
    float gl_finish;
};

TEST_F(StartupOnX, DetectsTheRendererAndAppliesItsSettings)
{
    // Vendor and renderer both matter. SGI with "Permedia 2" must give GLR_SGI, so the vendor
    // decides there, while the two 3Dlabs rows are told apart by renderer text. Capitals in "3DFX
    // VOODOO RUSH" and "PERMEDIA NT" must match as well as mixed case. Only GDI turns gl_finish
    // on, and only PCX2 turns scr_drawall on.
    const RendererCase cases[] = {
        {"3Dfx Interactive", "3Dfx/Voodoo2/ISA", GLR_VOODOO, "0", 0},
        {"3Dfx Interactive", "3DFX VOODOO RUSH", GLR_VOODOO_RUSH, "0", 0},
        {"SGI", "Permedia 2", GLR_SGI, "0", 0},
        {"3Dlabs", "PERMEDIA NT", GLR_PERMEDIA, "0", 0},
        {"3Dlabs", "GLINT 500TX", GLR_GLINT, "0", 0},
        {"Intergraph", "GLZICD", GLR_GLZICD, "0", 0},
        {"Microsoft", "GDI Generic", GLR_GDI, "0", 1},
        {"NEC", "PowerVR PCX2", GLR_PCX2, "1", 0},
        {"Rendition", "Verite V2200", GLR_VERITE, "0", 0},
        {"Mesa", "llvmpipe", GLR_OTHER, "0", 0},
    };
    for (const RendererCase &c : cases) {
        SCOPED_TRACE(c.renderer);
        SetStrings(c.vendor, c.renderer, "");
        // The host and its settings outlive each restart. Without this reset, the 1 from the GDI
        // row could carry over into the PCX2 row, which expects 0.
        host.Set("gl_finish", "0");
        ASSERT_EQ(R_Init(nullptr, nullptr), 1);
        EXPECT_EQ(gl_config.renderer, c.expected);
        // scr_drawall is not among the registered settings, so it exists only once start-up has
        // set it. The check also guards the dereference below.
        ASSERT_NE(host.Var("scr_drawall"), nullptr);
        EXPECT_STREQ(host.Var("scr_drawall")->string, c.scr_drawall);
        EXPECT_EQ(host.Var("gl_finish")->value, c.gl_finish);
        R_Shutdown();
    }
}

TEST_F(StartupOnX, RewritesTheMonochromeLightmapSetting)
{
    struct Case {
        const char *renderer;
        const char *before;
        const char *after;
        bool announced;
    };
    // A value survives when its second character is f in either case: "xf", "aF" and "if" stay.
    // Anything else becomes "0", as "ag", "L" and the empty text do, except on a Permedia, where
    // "L" becomes "A" and a message is printed. With "if" the Permedia row keeps its value and
    // stays silent.
    const Case cases[] = {
        {"Acme", "L", "0", false},   {"Acme", "0", "0", false},     {"Acme", "xf", "xf", false},
        {"Acme", "aF", "aF", false}, {"Acme", "", "0", false},      {"Acme", "ag", "0", false},
        {"Permedia 2", "L", "A", true}, {"Permedia 2", "if", "if", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.renderer) + " '" + c.before + "'");
        SetStrings("Acme", c.renderer, "");
        host.Set("gl_monolightmap", c.before);
        host.printed.clear();
        ASSERT_EQ(R_Init(nullptr, nullptr), 1);
        EXPECT_STREQ(gl_monolightmap->string, c.after);
        // Checks both directions: the message must appear when expected and be absent otherwise.
        // It prints a small 'a' although the setting is stored as "A".
        EXPECT_EQ(host.printed.find("...using gl_monolightmap 'a'\n") != std::string::npos,
                  c.announced);
        R_Shutdown();
    }
}

// Exact start-up messages, newline included, so that they can be joined into the full expected
// output. The On texts mean the extension is taken, Off that it is offered but its setting is 0,
// and No that it is not available.
const std::string kCvaOn = "...enabling GL_EXT_compiled_vertex_array\n";
const std::string kCvaNo = "...GL_EXT_compiled_vertex_array not found\n";
const std::string kPointOn = "...using GL_EXT_point_parameters\n";
const std::string kPointOff = "...ignoring GL_EXT_point_parameters\n";
const std::string kPointNo = "...GL_EXT_point_parameters not found\n";
const std::string k3dfxOn = "...using 3DFX_set_global_palette\n";
const std::string k3dfxOff = "...ignoring 3DFX_set_global_palette\n";
const std::string k3dfxNo = "...3DFX_set_global_palette not found\n";
const std::string kSharedOn = "...using GL_EXT_shared_texture_palette\n";
const std::string kSharedOff = "...ignoring GL_EXT_shared_texture_palette\n";
const std::string kSharedNo = "...GL_EXT_shared_texture_palette not found\n";
const std::string kArbOn = "...using GL_ARB_multitexture\n";
const std::string kArbOff = "...ignoring GL_ARB_multitexture\n";
const std::string kArbNo = "...GL_ARB_multitexture not found\n";
const std::string kSgisOn = "...using GL_SGIS_multitexture\n";
const std::string kSgisOff = "...ignoring GL_SGIS_multitexture\n";
const std::string kSgisNo = "...GL_SGIS_multitexture not found\n";
// Printed when both multitexture extensions are offered and the ARB one has been taken. With
// gl_ext_multitexture at 0 neither is taken, and SGIS is reported as ignored instead.
const std::string kSgisDeprecated =
    "...GL_SGIS_multitexture deprecated in favor of ARB_multitexture\n";

enum class Palette { None, ThreeDfx, Shared };
enum class Multitexture { None, Arb, Sgis };

struct ExtensionCase {
    const char *extensions;
    const char *point_parameters; // gl_ext_pointparameters
    const char *paletted;         // gl_ext_palettedtexture
    const char *multitexture;     // gl_ext_multitexture
    // Everything printed from the end of the GL_EXTENSIONS line until R_Init returns, in order.
    std::string messages;
    bool arrays;
    bool points;
    Palette palette;
    Multitexture multi;
};

TEST_F(StartupOnX, ChoosesTheExtensionsAndSaysWhy)
{
    // The tail shared by rows that offer nothing beyond vertex arrays: five "not found" lines in
    // the order of the checks.
    const std::string none_after_cva = kPointNo + k3dfxNo + kSharedNo + kArbNo + kSgisNo;
    // Messages follow a fixed order: vertex arrays, point parameters, 3Dfx palette, shared
    // palette, ARB, SGIS. The SGI spelling of compiled vertex arrays is accepted but announced
    // under the EXT name. GL_EXT_paletted_texture alone enables nothing: the shared palette needs
    // its own extension string too.
    const ExtensionCase cases[] = {
        {"", "1", "1", "1", kCvaNo + none_after_cva, false, false, Palette::None, Multitexture::None},
        {"GL_EXT_compiled_vertex_array", "1", "1", "1", kCvaOn + none_after_cva, true, false,
         Palette::None, Multitexture::None},
        {"GL_SGI_compiled_vertex_array", "1", "1", "1", kCvaOn + none_after_cva, true, false,
         Palette::None, Multitexture::None},
        {"GL_EXT_point_parameters", "1", "1", "1",
         kCvaNo + kPointOn + k3dfxNo + kSharedNo + kArbNo + kSgisNo, false, true, Palette::None,
         Multitexture::None},
        {"GL_EXT_point_parameters", "0", "1", "1",
         kCvaNo + kPointOff + k3dfxNo + kSharedNo + kArbNo + kSgisNo, false, false, Palette::None,
         Multitexture::None},
        {"3DFX_set_global_palette", "1", "1", "1",
         kCvaNo + kPointNo + k3dfxOn + kSharedNo + kArbNo + kSgisNo, false, false, Palette::ThreeDfx,
         Multitexture::None},
        {"3DFX_set_global_palette", "1", "0", "1",
         kCvaNo + kPointNo + k3dfxOff + kSharedNo + kArbNo + kSgisNo, false, false, Palette::None,
         Multitexture::None},
        // The 3Dfx palette took the colour-table entry point: the shared
        // palette reports itself missing.
        {"3DFX_set_global_palette GL_EXT_paletted_texture GL_EXT_shared_texture_palette", "1", "1",
         "1", kCvaNo + kPointNo + k3dfxOn + kSharedNo + kArbNo + kSgisNo, false, false,
         Palette::ThreeDfx, Multitexture::None},
        {"GL_EXT_paletted_texture GL_EXT_shared_texture_palette", "1", "1", "1",
         kCvaNo + kPointNo + k3dfxNo + kSharedOn + kArbNo + kSgisNo, false, false, Palette::Shared,
         Multitexture::None},
        {"GL_EXT_paletted_texture GL_EXT_shared_texture_palette", "1", "0", "1",
         kCvaNo + kPointNo + k3dfxNo + kSharedOff + kArbNo + kSgisNo, false, false, Palette::None,
         Multitexture::None},
        {"GL_EXT_paletted_texture", "1", "1", "1", kCvaNo + none_after_cva, false, false,
         Palette::None, Multitexture::None},
        {"GL_ARB_multitexture", "1", "1", "1",
         kCvaNo + kPointNo + k3dfxNo + kSharedNo + kArbOn + kSgisNo, false, false, Palette::None,
         Multitexture::Arb},
        {"GL_ARB_multitexture", "1", "1", "0",
         kCvaNo + kPointNo + k3dfxNo + kSharedNo + kArbOff + kSgisNo, false, false, Palette::None,
         Multitexture::None},
        {"GL_ARB_multitexture GL_SGIS_multitexture", "1", "1", "1",
         kCvaNo + kPointNo + k3dfxNo + kSharedNo + kArbOn + kSgisDeprecated, false, false,
         Palette::None, Multitexture::Arb},
        {"GL_ARB_multitexture GL_SGIS_multitexture", "1", "1", "0",
         kCvaNo + kPointNo + k3dfxNo + kSharedNo + kArbOff + kSgisOff, false, false, Palette::None,
         Multitexture::None},
        {"GL_SGIS_multitexture", "1", "1", "1",
         kCvaNo + kPointNo + k3dfxNo + kSharedNo + kArbNo + kSgisOn, false, false, Palette::None,
         Multitexture::Sgis},
        {"GL_SGIS_multitexture", "1", "1", "0",
         kCvaNo + kPointNo + k3dfxNo + kSharedNo + kArbNo + kSgisOff, false, false, Palette::None,
         Multitexture::None},
    };

    // The test's own handle on the driver, used to look up symbol addresses and read call counts
    // independently of the module's handle.
    TestGl driver;
    ASSERT_TRUE(driver.Loaded()) << dlerror();
    for (const ExtensionCase &c : cases) {
        SCOPED_TRACE(std::string("'") + c.extensions + "' pp=" + c.point_parameters +
                     " pal=" + c.paletted + " mt=" + c.multitexture);
        SetStrings("Acme", "Acme", c.extensions);
        host.Set("gl_ext_pointparameters", c.point_parameters);
        host.Set("gl_ext_palettedtexture", c.paletted);
        host.Set("gl_ext_multitexture", c.multitexture);
        host.printed.clear();
        // Zeroes the call counts so that the checks below cover this row's start-up alone.
        driver.Reset();
        ASSERT_EQ(R_Init(nullptr, nullptr), 1);

        // Whole-text equality, so an unexpected line later in start-up fails the row too.
        EXPECT_EQ(PrintedAfterExtensions(), c.messages);

        // Lock and unlock must be bound or left null as a pair. As the rows share one process, the
        // null checks also catch pointers left over from an earlier row.
        EXPECT_EQ(kglLockArraysEXT != nullptr, c.arrays);
        EXPECT_EQ(kglUnlockArraysEXT != nullptr, c.arrays);
        EXPECT_EQ(kglPointParameterfEXT != nullptr, c.points);
        EXPECT_EQ(kglPointParameterfvEXT != nullptr, c.points);
        // The default state sets the point sizes and attenuation only with
        // the extension in use.
        EXPECT_EQ(driver.Count("glPointParameterfEXT"), c.points ? 2u : 0u);
        EXPECT_EQ(driver.Count("glPointParameterfvEXT"), c.points ? 1u : 0u);

        switch (c.palette) {
        case Palette::None:
            EXPECT_EQ(kglColorTableEXT, nullptr);
            EXPECT_EQ(kgl3DfxSetPaletteEXT, nullptr);
            break;
        case Palette::ThreeDfx:
            // With the 3Dfx palette, the colour-table pointer leads to the module's own function,
            // while the driver's palette call sits in a separate pointer. Callers can thus upload
            // a palette through the same pointer in either scheme.
            EXPECT_EQ(kglColorTableEXT, Fake_glColorTableEXT);
            EXPECT_EQ(Address(kgl3DfxSetPaletteEXT), driver.Symbol("gl3DfxSetPaletteEXT"));
            break;
        case Palette::Shared:
            EXPECT_EQ(Address(kglColorTableEXT), driver.Symbol("glColorTableEXT"));
            EXPECT_EQ(kgl3DfxSetPaletteEXT, nullptr);
            break;
        }

        switch (c.multi) {
        case Multitexture::None:
            EXPECT_EQ(kglMTexCoord2fSGIS, nullptr);
            EXPECT_EQ(kglActiveTextureARB, nullptr);
            EXPECT_EQ(kglClientActiveTextureARB, nullptr);
            EXPECT_EQ(kglSelectTextureSGIS, nullptr);
            break;
        case Multitexture::Arb:
            // The pointer keeps its SGIS name but holds the ARB function, so texture coordinates
            // go through one pointer whichever extension was chosen.
            EXPECT_EQ(Address(kglMTexCoord2fSGIS), driver.Symbol("glMultiTexCoord2fARB"));
            EXPECT_EQ(Address(kglActiveTextureARB), driver.Symbol("glActiveTextureARB"));
            EXPECT_EQ(Address(kglClientActiveTextureARB), driver.Symbol("glClientActiveTextureARB"));
            EXPECT_EQ(kglSelectTextureSGIS, nullptr);
            // KGL_TEXTURE0 and KGL_TEXTURE1 change with the extension at run time: this case
            // expects other values than the SGIS case below, within the same process.
            EXPECT_EQ(KGL_TEXTURE0, 0x84C0u);
            EXPECT_EQ(KGL_TEXTURE1, 0x84C1u);
            break;
        case Multitexture::Sgis:
            EXPECT_EQ(Address(kglMTexCoord2fSGIS), driver.Symbol("glMTexCoord2fSGIS"));
            EXPECT_EQ(Address(kglSelectTextureSGIS), driver.Symbol("glSelectTextureSGIS"));
            EXPECT_EQ(kglActiveTextureARB, nullptr);
            EXPECT_EQ(KGL_TEXTURE0, 0x835Eu);
            EXPECT_EQ(KGL_TEXTURE1, 0x835Fu);
            break;
        }
        R_Shutdown();
    }
}

TEST_F(StartupOnX, ReportsAPendingGlError)
{
    // The driver reports its error once per process and never unloads, so
    // the start-up runs in a fresh process of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The threadsafe style runs the test binary again, fixture included, so the child has an X
    // server of its own. Variables set inside the statement never reach the parent. Because _exit
    // skips TearDown and destructors, the block must shut the module and the server down itself.
    // The exit code is 0 only if R_Init succeeded and the error was printed.
    EXPECT_EXIT(
        {
            setenv("VENDRIL_TESTGL_ERROR", "0x502", 1);
            const int result = R_Init(nullptr, nullptr);
            const bool reported = host.printed.find("glGetError() = 0x502\n") != std::string::npos;
            R_Shutdown();
            if (result != 1 || !reported)
                fprintf(stderr, "result %d, printed:\n%s", result, host.printed.c_str());
            // The child's own server holds the pipe the parent reads to its
            // end; it must go before the child does.
            server->Stop();
            _exit(result == 1 && reported ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Asks for an impossible mode and full screen together. The start must still succeed, first
// refusing mode 42 and then opening mode 3 through the windowed path, whose message lacks the word
// "fullscreen".
TEST_F(StartupOnX, UnknownModeFallsBackToModeThreeWindowed)
{
    host.Set("gl_mode", "42");
    host.Set("vid_fullscreen", "1");
    ASSERT_EQ(R_Init(nullptr, nullptr), 1);

    const size_t refused = host.printed.find("...setting fullscreen mode 42: invalid mode\n");
    const size_t reported = host.printed.find("vendril::R_SetMode() - invalid mode\n");
    const size_t fallback = host.printed.find("...setting mode 3: 640 480\n");
    ASSERT_NE(refused, std::string::npos) << host.printed;
    ASSERT_NE(reported, std::string::npos) << host.printed;
    ASSERT_NE(fallback, std::string::npos) << host.printed;
    // The order shows that mode 3 was set as a reaction to the refusal.
    EXPECT_LT(refused, reported);
    EXPECT_LT(reported, fallback);

    EXPECT_STREQ(gl_mode->string, "3");
    // Falling back rewrites gl_mode, yet neither flag may remain set, or the settings would look
    // as if a mode change were still pending.
    EXPECT_EQ(gl_mode->modified, 0);
    EXPECT_EQ(vid_fullscreen->modified, 0);
    EXPECT_EQ(gl_state.last_good_mode, 3);
    EXPECT_EQ(vid.width, 640);
    EXPECT_EQ(vid.height, 480);
}

TEST_F(StartupOnX, NoDisplayFailsStartupAndUnloadsTheLibrary)
{
    // Copied into a string because setenv may invalidate the pointer that getenv returned.
    const std::string display = std::getenv("DISPLAY");
    setenv("DISPLAY", ":32123", 1);
    const int result = R_Init(nullptr, nullptr);
    // Restored before the first check, so a failing assertion cannot leave later code with the
    // wrong display.
    setenv("DISPLAY", display.c_str(), 1);

    EXPECT_EQ(result, -1);
    const size_t revert = host.printed.find("vendril::R_SetMode() - could not revert to safe mode\n");
    const size_t failed = host.printed.find("vendril::R_Init() - could not R_SetMode()\n");
    ASSERT_NE(revert, std::string::npos) << host.printed;
    ASSERT_NE(failed, std::string::npos) << host.printed;
    // The inner failure is reported first: R_SetMode gives up on its safe mode, then R_Init
    // reports that R_SetMode failed.
    EXPECT_LT(revert, failed);
    EXPECT_EQ(glw_state.gl_library, nullptr);
    // The bindings must go with the library, as a pointer kept here would lead into unloaded code.
    EXPECT_EQ(kglBegin, nullptr);
}

TEST_F(StartupOnX, MissingDriverFailsCleanlyAndAGoodOneStartsAfterwards)
{
    // A complete start and stop comes first so that GL strings have once been fetched from a real
    // library. The gl_strings check below would prove little without it.
    ASSERT_EQ(R_Init(nullptr, nullptr), 1);
    R_Shutdown();

    host.Set("gl_driver", "libvendril-no-such-gl.so");
    host.printed.clear();
    EXPECT_EQ(R_Init(nullptr, nullptr), -1);
    EXPECT_NE(host.printed.find("vendril::R_Init() - could not load \"libvendril-no-such-gl.so\"\n"),
              std::string::npos)
        << host.printed;
    EXPECT_EQ(glw_state.gl_library, nullptr);

    // The commands stay registered; gl_strings must not reach the strings
    // of the library that is gone.
    host.printed.clear();
    ASSERT_TRUE(host.Run("gl_strings"));
    // Labels with empty values: the command still works and prints no text from the earlier
    // driver.
    EXPECT_EQ(host.printed, "GL_VENDOR: \nGL_RENDERER: \nGL_VERSION: \nGL_EXTENSIONS: \n");

    // Shutting down twice after a failed start must do no harm, and the module must then start
    // normally with a good driver.
    R_Shutdown();
    R_Shutdown();
    host.Set("gl_driver", TestDriverPath());
    EXPECT_EQ(R_Init(nullptr, nullptr), 1);
}

// Replaces ri.MenuInit to break off R_Init partway. The recording host's Error raises instead of
// returning, so abort is there only to honour noreturn.
[[noreturn]] void MenuInitRaises()
{
    ri.Error(ERRLVL_FATAL, "%s", "menu went wrong");
    std::abort();
}

TEST_F(StartupOnX, ShutdownIsSafeAfterAnErrorUnwoundOutOfStartup)
{
    auto menu_init = ri.MenuInit;
    ri.MenuInit = MenuInitRaises;
    HostErrorRaised raised = ExpectHostError([] { R_Init(nullptr, nullptr); });
    EXPECT_EQ(raised.message, "menu went wrong");
    // The error leaves R_Init without passing through its failure clean-up, so the library is
    // still loaded. This check makes sure the shutdown below really has something to release.
    ASSERT_NE(glw_state.gl_library, nullptr); // the window and library are still there

    R_Shutdown();
    EXPECT_EQ(glw_state.gl_library, nullptr);
    R_Shutdown();

    // Put back before the next start, which would otherwise raise again.
    ri.MenuInit = menu_init;
    EXPECT_EQ(R_Init(nullptr, nullptr), 1);
}

// Unlike the test above, nothing calls R_Shutdown in between: R_Init itself has to release what
// the broken start left.
TEST_F(StartupOnX, StartupAfterAnUnwoundStartupReleasesWhatWasLeft)
{
    TestGl driver;
    auto menu_init = ri.MenuInit;
    ri.MenuInit = MenuInitRaises;
    ExpectHostError([] { R_Init(nullptr, nullptr); });
    ri.MenuInit = menu_init;

    // Reset after the broken start, so its context creation is not counted. What remains is one
    // destroy for the old context and one create for the new.
    driver.Reset();
    EXPECT_EQ(R_Init(nullptr, nullptr), 1);
    // The abandoned context went before the new one was made.
    EXPECT_EQ(driver.Count("glXDestroyContext"), 1u);
    EXPECT_EQ(driver.Count("glXCreateContext"), 1u);
}

TEST_F(StartupOnX, RestartsLeaveTheRippleTableAsAfterTheFirstStart)
{
    // Repeated starts expose a table that is rescaled in place, since such an error would grow
    // with every round.
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(R_Init(nullptr, nullptr), 1) << "start " << i;
        R_Shutdown();
        ASSERT_EQ(glw_state.gl_library, nullptr);
    }
    for (int i = 0; i < 256; ++i) {
        // One full sine period over 256 entries with amplitude 4. The tolerance covers the
        // difference between this double result and the stored value.
        const double expected = 4.0 * std::sin(i * 2.0 * std::numbers::pi / 256.0);
        ASSERT_NEAR(r_turbsin[i], expected, 1e-5) << "entry " << i;
    }
    // A quarter turn, 64 * 2 * pi / 256 = pi / 2, gives the peak, and three quarters, at 192, the
    // trough. Both must be exact, not merely close.
    EXPECT_EQ(r_turbsin[64], 4.0f);
    EXPECT_EQ(r_turbsin[192], -4.0f);
}

} // namespace
