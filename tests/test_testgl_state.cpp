// The test GL driver's count of redundant calls, driven directly on a
// context of its own: a call counts when it sets what the context already
// holds, following the active unit for binds, environments and texturing,
// GL's initial state, deleted textures and each texture's parameters; a new
// context starts afresh and calls without one count nothing.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <GL/gl.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "testgl_client.h"
#include "xserver.h"

namespace {

// Two extensions name the same texture units from different bases, so each selector function must
// be given constants of its own family.
constexpr GLenum kTexture0 = 0x84C0, kTexture1 = 0x84C1;
constexpr GLenum kTexture0Sgis = 0x835E, kTexture1Sgis = 0x835F;

// The driver's functions a case calls.
struct Gl {
    // The order of these members matters: SetUp fills the struct by position.
    void (*BindTexture)(GLenum, GLuint);
    void (*DeleteTextures)(GLsizei, const GLuint *);
    void (*TexEnvf)(GLenum, GLenum, GLfloat);
    void (*TexEnvi)(GLenum, GLenum, GLint);
    void (*TexParameterf)(GLenum, GLenum, GLfloat);
    void (*Enable)(GLenum);
    void (*Disable)(GLenum);
    void (*BlendFunc)(GLenum, GLenum);
    void (*DepthMask)(GLboolean);
    void (*ActiveTextureARB)(GLenum);
    void (*SelectTextureSGIS)(GLenum);
};

// Fixture that talks to the driver through looked-up function pointers. SetUp makes no context;
// each case calls NewContext for one, and TearDown destroys them all.
class DriverState : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.Start()) << server.error;
        ASSERT_TRUE(driver.Loaded());
        display = XOpenDisplay(server.display.c_str());
        ASSERT_NE(display, nullptr);
        // The GLX functions are looked up in the loaded driver by name, just like the GL ones, so
        // contexts and calls meet in the same library.
        choose = Function<XVisualInfo *(*)(Display *, int, int *)>("glXChooseVisual");
        create = Function<void *(*)(Display *, XVisualInfo *, void *, Bool)>("glXCreateContext");
        destroy = Function<void (*)(Display *, void *)>("glXDestroyContext");
        make_current = Function<Bool (*)(Display *, XID, void *)>("glXMakeCurrent");
        // The initialisers go by position. Several members share a type, such as TexEnvf and
        // TexParameterf, so swapping two of those lines would still compile and call the wrong
        // function.
        gl = {Function<decltype(gl.BindTexture)>("glBindTexture"),
              Function<decltype(gl.DeleteTextures)>("glDeleteTextures"),
              Function<decltype(gl.TexEnvf)>("glTexEnvf"),
              Function<decltype(gl.TexEnvi)>("glTexEnvi"),
              Function<decltype(gl.TexParameterf)>("glTexParameterf"),
              Function<decltype(gl.Enable)>("glEnable"),
              Function<decltype(gl.Disable)>("glDisable"),
              Function<decltype(gl.BlendFunc)>("glBlendFunc"),
              Function<decltype(gl.DepthMask)>("glDepthMask"),
              Function<decltype(gl.ActiveTextureARB)>("glActiveTextureARB"),
              Function<decltype(gl.SelectTextureSGIS)>("glSelectTextureSGIS")};
        // A list holding only its terminator asks for nothing special of the visual.
        int attributes[] = {None};
        visual = choose(display, DefaultScreen(display), attributes);
        ASSERT_NE(visual, nullptr);
    }

    void TearDown() override
    {
        // gtest runs TearDown even when an ASSERT in SetUp has failed, so whatever SetUp may not
        // have reached is tested for null first. The context is released before it is destroyed,
        // since GLX puts off destroying one that is still current.
        if (display && make_current)
            make_current(display, None, nullptr);
        for (void *context : contexts)
            destroy(display, context);
        if (visual)
            XFree(visual);
        if (display)
            XCloseDisplay(display);
    }

    template <typename Fn>
    Fn Function(const char *name)
    {
        auto *found = reinterpret_cast<Fn>(driver.Symbol(name));
        // EXPECT and not ASSERT, because a fatal assertion can only return from a void function. A
        // missing symbol fails the test and gives back null.
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // A fresh context, made current.
    void NewContext()
    {
        // The null share argument keeps the texture objects of each context to itself.
        void *context = create(display, visual, nullptr, True);
        ASSERT_NE(context, nullptr);
        // Stored before it is made current, so TearDown destroys it even if the next assertion
        // fails.
        contexts.push_back(context);
        ASSERT_TRUE(make_current(display, DefaultRootWindow(display), context));
    }

    uint64_t Redundant(const char *name)
    {
        return reinterpret_cast<testgl_redundant_count_fn>(driver.Symbol("testgl_redundant_count"))(name);
    }
    uint64_t AllRedundant()
    {
        return reinterpret_cast<testgl_redundant_calls_fn>(driver.Symbol("testgl_redundant_calls"))();
    }

    XServer server;
    TestGl driver;
    Display *display = nullptr;
    XVisualInfo *visual = nullptr;
    XVisualInfo *(*choose)(Display *, int, int *) = nullptr;
    void *(*create)(Display *, XVisualInfo *, void *, Bool) = nullptr;
    void (*destroy)(Display *, void *) = nullptr;
    Bool (*make_current)(Display *, XID, void *) = nullptr;
    Gl gl{};
    std::vector<void *> contexts;
};

TEST_F(DriverState, CountsTheCallsThatSetWhatIsSet)
{
    struct Case {
        const char *what;
        std::function<void(const Gl &)> calls;
        // A case names only the functions it expects to count; the loop below reads a missing name
        // as 0.
        std::map<std::string, uint64_t> redundant; // by function; every other count is 0
    };
    const Case cases[] = {
        {"a texture bound again on the same unit",
         [](const Gl &gl) {
             // The first bind changes 0 to 5, the second finds 5 already there and counts, the
             // third changes 5 to 6.
             gl.BindTexture(GL_TEXTURE_2D, 5);
             gl.BindTexture(GL_TEXTURE_2D, 5);
             gl.BindTexture(GL_TEXTURE_2D, 6);
         },
         {{"glBindTexture", 1}}},
        {"the binds of each unit are its own",
         [](const Gl &gl) {
             // Unit 0 gets 5, then unit 1 gets its own 5, which is a change there. Back on unit 0
             // the 5 is still bound, so only the last bind counts.
             gl.BindTexture(GL_TEXTURE_2D, 5);
             gl.ActiveTextureARB(kTexture1);
             gl.BindTexture(GL_TEXTURE_2D, 5);
             gl.ActiveTextureARB(kTexture0);
             gl.BindTexture(GL_TEXTURE_2D, 5);
         },
         {{"glBindTexture", 1}}},
        {"SGIS units are units too",
         [](const Gl &gl) {
             // Unit 1 is selected and bound to 5, then both calls repeat and count once each. Unit
             // 0 still holds texture 0, so the last bind is a change.
             gl.SelectTextureSGIS(kTexture1Sgis);
             gl.BindTexture(GL_TEXTURE_2D, 5);
             gl.SelectTextureSGIS(kTexture1Sgis);
             gl.BindTexture(GL_TEXTURE_2D, 5);
             gl.SelectTextureSGIS(kTexture0Sgis);
             gl.BindTexture(GL_TEXTURE_2D, 5);
         },
         {{"glSelectTextureSGIS", 1}, {"glBindTexture", 1}}},
        {"a context starts with texture 0 bound and unit 0 active",
         [](const Gl &gl) {
             gl.BindTexture(GL_TEXTURE_2D, 0);
             gl.ActiveTextureARB(kTexture0);
         },
         {{"glBindTexture", 1}, {"glActiveTextureARB", 1}}},
        {"a deleted texture leaves texture 0 bound",
         [](const Gl &gl) {
             const GLuint texture = 7;
             gl.BindTexture(GL_TEXTURE_2D, texture);
             // Deleting the bound texture puts the binding back to 0. The bind of 0 after it is
             // therefore redundant, and binding 7 again is a change.
             gl.DeleteTextures(1, &texture);
             gl.BindTexture(GL_TEXTURE_2D, 0);
             gl.BindTexture(GL_TEXTURE_2D, texture);
         },
         {{"glBindTexture", 1}}},
        {"environment modes, per unit, from modulate",
         [](const Gl &gl) {
             // Modulate is the initial mode, so this first call counts. Replace is then a change
             // on unit 0 and again on unit 1. The glTexEnvi call finds what glTexEnvf set, which
             // shows that both share one state while each count goes to the function called.
             gl.TexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
             gl.TexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
             gl.ActiveTextureARB(kTexture1);
             gl.TexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
             gl.TexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
         },
         {{"glTexEnvf", 1}, {"glTexEnvi", 1}}},
        {"texturing is switched per unit",
         [](const Gl &gl) {
             // Only the second enable on unit 1 counts. Disabling unit 1 leaves unit 0 on, so the
             // last disable is a change too.
             gl.Enable(GL_TEXTURE_2D);
             gl.ActiveTextureARB(kTexture1);
             gl.Enable(GL_TEXTURE_2D);
             gl.Enable(GL_TEXTURE_2D);
             gl.Disable(GL_TEXTURE_2D);
             gl.ActiveTextureARB(kTexture0);
             gl.Disable(GL_TEXTURE_2D);
         },
         {{"glEnable", 1}}},
        {"capabilities start off but dithering",
         [](const Gl &gl) {
             // Blending and depth testing start off, so both disables count. Of the enables, the
             // repeated blend and the dithering, which starts on, count.
             gl.Disable(GL_BLEND);
             gl.Enable(GL_BLEND);
             gl.Enable(GL_BLEND);
             gl.Disable(GL_DEPTH_TEST);
             gl.Enable(GL_DITHER);
         },
         {{"glEnable", 2}, {"glDisable", 2}}},
        {"blend functions from one, zero",
         [](const Gl &gl) {
             gl.BlendFunc(GL_ONE, GL_ZERO);
             gl.BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
             // Only the destination factor differs from the call before, and that is enough to
             // make it a change.
             gl.BlendFunc(GL_SRC_ALPHA, GL_ONE);
             gl.BlendFunc(GL_SRC_ALPHA, GL_ONE);
         },
         {{"glBlendFunc", 2}}},
        {"depth writes start on",
         [](const Gl &gl) {
             gl.DepthMask(GL_TRUE);
             gl.DepthMask(GL_FALSE);
             gl.DepthMask(GL_FALSE);
         },
         {{"glDepthMask", 2}}},
        {"each texture keeps its own filters",
         [](const Gl &gl) {
             // Magnification starts as linear and wrapping as repeat, so those two calls count,
             // and so does the repeated minification filter. Minification does not start as
             // linear, so setting it is a change once for texture 5 and once for texture 6.
             gl.BindTexture(GL_TEXTURE_2D, 5);
             gl.TexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
             gl.TexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
             gl.TexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
             gl.BindTexture(GL_TEXTURE_2D, 6);
             gl.TexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
             gl.TexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
         },
         {{"glTexParameterf", 3}}},
    };
    const char *const counted[] = {"glBindTexture", "glDeleteTextures", "glTexEnvf", "glTexEnvi",
                                   "glTexParameterf", "glEnable", "glDisable", "glBlendFunc",
                                   "glDepthMask", "glActiveTextureARB", "glSelectTextureSGIS"};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // An ASSERT inside NewContext only leaves NewContext; this wrapper stops the test as well.
        ASSERT_NO_FATAL_FAILURE(NewContext());
        // Clears the counts of the case before, so each case is measured alone.
        driver.Reset();
        c.calls(gl);
        uint64_t total = 0;
        for (const char *name : counted) {
            const auto expected = c.redundant.find(name);
            EXPECT_EQ(Redundant(name), expected == c.redundant.end() ? 0 : expected->second) << name;
            total += Redundant(name);
        }
        // The grand total must equal the sum over the listed names, so a count booked under
        // another name would show up here.
        EXPECT_EQ(AllRedundant(), total);
    }
}

TEST_F(DriverState, EachContextHasItsOwnStateAndNoneCountsNothing)
{
    ASSERT_NO_FATAL_FAILURE(NewContext());
    gl.BindTexture(GL_TEXTURE_2D, 5);
    gl.Enable(GL_BLEND);
    ASSERT_NO_FATAL_FAILURE(NewContext());
    driver.Reset();
    // The same two calls as on the first context. Had its state carried over, both would count.
    gl.BindTexture(GL_TEXTURE_2D, 5);
    gl.Enable(GL_BLEND);
    EXPECT_EQ(AllRedundant(), 0u) << "the second context started from GL's initial state";

    // Back to the first: its state is as it was left.
    ASSERT_TRUE(make_current(display, DefaultRootWindow(display), contexts[0]));
    // The first context still holds texture 5, so this bind counts. It also shows that the Reset
    // above cleared counts and not the state of the contexts.
    gl.BindTexture(GL_TEXTURE_2D, 5);
    EXPECT_EQ(Redundant("glBindTexture"), 1u);

    ASSERT_TRUE(make_current(display, None, nullptr));
    driver.Reset();
    gl.BindTexture(GL_TEXTURE_2D, 5);
    gl.BindTexture(GL_TEXTURE_2D, 5);
    EXPECT_EQ(AllRedundant(), 0u) << "no context is current";
    // Both calls are still counted as calls, so the zero above does not come from their failing to
    // reach the driver.
    EXPECT_EQ(driver.Count("glBindTexture"), 2u);
}

} // namespace
