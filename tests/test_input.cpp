// Keyboard, mouse and clipboard input of the module's window on a private
// Xvfb: events are made with XTEST from the test's own connection and drained
// through KBD_Update, the way the host's main loop does.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "build_paths.h"
#include "glbind/kgl.h"
#include "platform/glw.h"
#include "platform/x11_state.h"
#include "recording_host.h"
#include "ref/r_host.h"
#include "ref/r_local.h"
#include "stderr_capture.h"
#include "window_fixture.h"
#include "xserver.h"

namespace {

using KeyEvents = std::vector<std::pair<int, int>>;
// Events land here in arrival order as (key number, 1 for down or 0 for up). Tests compare the
// whole vector, so a case has to clear it before the next one starts.
KeyEvents key_events;
int center_view_calls = 0;
void RecordKey(int key, int down) { key_events.emplace_back(key, down); }
void RecordCenterView() { ++center_view_calls; }

// Keysyms the default keymap of Xvfb lacks, or has only on a shifted level;
// the suite puts them on unused key codes.
constexpr KeySym kExtraKeysyms[] = {XK_Execute, XK_Meta_L, XK_Meta_R, XK_adiaeresis};

// A key whose events end a test's batch: once it arrived, everything sent
// before it was handled.
constexpr KeySym kSentinel = XK_z;

// Two connections are at work: `observer` belongs to the test and fakes the input, `dpy` belongs
// to the module. The server keeps requests in order within one connection but not between them,
// hence an XSync on one side before the other relies on its effect.
class Input : public WindowOnX {
protected:
    static void SetUpTestSuite()
    {
        if (!StartSuite(XServer::Xvfb, TestDriverPath()))
            return;
        int event_base, error_base, major, minor;
        // The failure is kept in setup_error instead of being asserted here. TearDown looks at the
        // same string and then leaves the module alone.
        if (!XTestQueryExtension(observer, &event_base, &error_base, &major, &minor)) {
            setup_error = "the server has no XTEST";
            return;
        }
        MapExtraKeysyms();
    }

    static void MapExtraKeysyms()
    {
        int min_code = 0, max_code = 0, per_code = 0;
        XDisplayKeycodes(observer, &min_code, &max_code);
        // The result is one flat array with per_code keysyms for each key code, so the row of
        // `code` starts at (code - min_code) * per_code.
        KeySym *map = XGetKeyboardMapping(observer, static_cast<KeyCode>(min_code), max_code - min_code + 1,
                                          &per_code);
        size_t next = 0;
        // Goes from the highest code down until all the extra keysyms are placed. If the unused
        // codes run out first, the remaining symbols stay unmapped and SendKey's assertion names
        // them when a test wants one.
        for (int code = max_code; code >= min_code && next < std::size(kExtraKeysyms); --code) {
            bool empty = true;
            for (int level = 0; level < per_code; ++level)
                empty = empty && map[(code - min_code) * per_code + level] == NoSymbol;
            // A code with a keysym on any level is in use. Taking it over would remove a key that
            // another case may need.
            if (!empty)
                continue;
            KeySym symbol = kExtraKeysyms[next++];
            // With one keysym per code the symbol is what the key gives without Shift, so faking
            // that code alone is enough to type it.
            XChangeKeyboardMapping(observer, code, 1, &symbol, 1);
        }
        XFree(map);
        // The round trip makes sure the server has the new mapping before the first test presses a
        // key.
        XSync(observer, False);
    }

    void SetUp() override
    {
        WindowOnX::SetUp();
        // A failed ASSERT in the base class's SetUp returns from that function only, so without
        // this check the rest would run with no usable server connection.
        if (HasFatalFailure())
            return;
        // The module is given pointers to the fixture's own members: tests read `angles` and
        // change `strafe` directly. TearDown therefore shuts the input down while the fixture
        // still exists.
        state.center_view = RecordCenterView;
        state.key_event = RecordKey;
        state.view_angles = angles;
        state.strafe_state = &strafe;
        RW_IN_Init(&state);
        KBD_Init(RecordKey);
        // Left over from earlier tests.
        old_mouse_x = old_mouse_y = 0;
        mlooking = 0;
        center_view_calls = 0;
        // The setting is registered with default 1. The tests use the ordinary pointer path, apart
        // from MissingDirectMouseIsReportedAndSwitchedOff, which turns it on again.
        host.Set("in_dgamouse", "0");
        ASSERT_EQ(GLimp_SetMode(&vid.width, &vid.height, 3, 0), SETMODE_OK);
        // The window is made over the module's connection. The server must have handled that
        // before the other connection asks for the focus, because XSetInputFocus fails with
        // BadMatch on a window that is not viewable.
        XSync(dpy, False);
        // Keyboard and buttons go where the pointer is.
        XTestFakeMotionEvent(observer, DefaultScreen(observer), 100, 100, CurrentTime);
        XSetInputFocus(observer, win, RevertToPointerRoot, CurrentTime);
        // Besides discarding events from the window's creation, this proves that keys reach the
        // module before the test body starts.
        Drain();
    }

    void TearDown() override
    {
        if (!setup_error.empty())
            return;
        // The grab goes first, while the window still exists, then the window, then the input.
        // Some tests end with the mouse still active, and MoveDoesNothingWithoutTheMouse has
        // already called RW_IN_Shutdown, which then runs a second time here.
        RW_IN_Activate(0);
        GLimp_Shutdown();
        RW_IN_Shutdown();
        XSync(observer, False);
    }

    // Handles events until `done` holds, for at most about two seconds.
    static bool HandleUntil(const std::function<bool()> &done)
    {
        // Faked events may still sit in this connection's output buffer. After the round trip the
        // server has processed them, and polling the module's side can find them.
        XSync(observer, False);
        for (int attempt = 0; attempt < 1000; ++attempt) {
            KBD_Update();
            // Tested after the update, so the events are pumped at least once. One update may
            // handle more than `done` asks for, which is why callers then compare the complete
            // list.
            if (done())
                return true;
            usleep(2000);
        }
        return false;
    }

    // Sends the sentinel and handles everything up to it; forgets the keys.
    static void Drain()
    {
        // Cleared first, so that a sentinel release left from an earlier batch cannot end the wait
        // at once.
        key_events.clear();
        TapKey(kSentinel);
        // An int, so that make_pair yields the pair<int, int> that KeyEvents stores.
        const int sentinel = 'z';
        ASSERT_TRUE(HandleUntil([&] {
            return !key_events.empty() && key_events.back() == std::make_pair(sentinel, 0);
        }));
        // Let the module's own requests (pointer warps) reach the server.
        XSync(dpy, False);
        // Takes in whatever the server sent back for those requests, so that it does not mix with
        // the test's next events.
        KBD_Update();
        key_events.clear();
    }

    // Fakes a physical key, not a character: modifiers that are held still apply. XK_1 sent while
    // Shift is down therefore reaches the module as '!'.
    static void SendKey(KeySym symbol, bool down)
    {
        const KeyCode code = XKeysymToKeycode(observer, symbol);
        // Code 0 means that no key carries the symbol. The assertion leaves only this function;
        // the calling test goes on and fails later for want of the event.
        ASSERT_NE(code, 0) << XKeysymToString(symbol);
        XTestFakeKeyEvent(observer, code, down, CurrentTime);
    }

    static void TapKey(KeySym symbol)
    {
        SendKey(symbol, true);
        SendKey(symbol, false);
    }

    // Moves the pointer from the window centre and waits until the module saw it.
    void MoveFromCentre(int dx, int dy)
    {
        // The coordinates are those of the root window, so this relies on the game window's top
        // left corner being at the root's origin.
        XTestFakeMotionEvent(observer, DefaultScreen(observer), vid.width / 2 + dx, vid.height / 2 + dy,
                             CurrentTime);
        // Motion counted earlier must have been used up by RW_IN_Move, or the wait ends before the
        // new motion arrives. A call with dx and dy both 0 would run into the time limit.
        ASSERT_TRUE(HandleUntil([] { return mx != 0 || my != 0; }));
        XSync(dpy, False);
    }

    RecordingHost host;
    InputState state{};
    float angles[3] = {0, 0, 0};
    int strafe = 0;
};

TEST_F(Input, KeysArriveAsHostKeyNumbers)
{
    struct Case {
        KeySym symbol;
        KeySym modifier; // held around the key, NoSymbol for none
        int key;
    };
    const Case cases[] = {
        {XK_BackSpace, NoSymbol, 127}, {XK_Tab, NoSymbol, 9},         {XK_Return, NoSymbol, 13},
        {XK_Pause, NoSymbol, 255},     {XK_Escape, NoSymbol, 27},     {XK_Home, NoSymbol, 151},
        {XK_Left, NoSymbol, 130},      {XK_Up, NoSymbol, 128},        {XK_Right, NoSymbol, 131},
        {XK_Down, NoSymbol, 129},      {XK_Page_Up, NoSymbol, 150},   {XK_Page_Down, NoSymbol, 149},
        {XK_End, NoSymbol, 152},       {XK_Execute, NoSymbol, 133},   {XK_Insert, NoSymbol, 147},
        {XK_Delete, NoSymbol, 148},    {XK_KP_Enter, NoSymbol, 169},  {XK_KP_Home, NoSymbol, 160},
        {XK_KP_Left, NoSymbol, 163},   {XK_KP_Up, NoSymbol, 161},     {XK_KP_Right, NoSymbol, 165},
        {XK_KP_Down, NoSymbol, 167},   {XK_KP_Page_Up, NoSymbol, 162}, {XK_KP_Page_Down, NoSymbol, 168},
        {XK_KP_End, NoSymbol, 166},    {XK_KP_Begin, NoSymbol, 164},  {XK_KP_Insert, NoSymbol, 170},
        {XK_KP_Delete, NoSymbol, 171}, {XK_KP_Multiply, NoSymbol, 42}, {XK_KP_Add, NoSymbol, 174},
        {XK_KP_Subtract, NoSymbol, 173}, {XK_KP_Divide, NoSymbol, 172}, {XK_F1, NoSymbol, 135},
        {XK_F2, NoSymbol, 136},        {XK_F3, NoSymbol, 137},        {XK_F4, NoSymbol, 138},
        {XK_F5, NoSymbol, 139},        {XK_F6, NoSymbol, 140},        {XK_F7, NoSymbol, 141},
        {XK_F8, NoSymbol, 142},        {XK_F9, NoSymbol, 143},        {XK_F10, NoSymbol, 144},
        {XK_F11, NoSymbol, 145},       {XK_F12, NoSymbol, 146},       {XK_Shift_L, NoSymbol, 134},
        {XK_Shift_R, NoSymbol, 134},   {XK_Control_L, NoSymbol, 133}, {XK_Control_R, NoSymbol, 133},
        {XK_Alt_L, NoSymbol, 132},     {XK_Alt_R, NoSymbol, 132},     {XK_Meta_L, NoSymbol, 132},
        {XK_Meta_R, NoSymbol, 132},
        // Text keys give their character, letters lowered, control codes raised.
        {XK_a, NoSymbol, 'a'},         {XK_a, XK_Shift_L, 'a'},       {XK_a, XK_Control_L, 'a'},
        {XK_z, XK_Control_L, 'z'},     {XK_1, NoSymbol, '1'},         {XK_1, XK_Shift_L, '!'},
        {XK_space, NoSymbol, ' '},     {XK_adiaeresis, NoSymbol, 0xe4},
        // No table entry and no text. (Xlib gives dead keys the text of
        // their spacing accent, so they are no example here.)
        {XK_Super_L, NoSymbol, 0},     {XK_Print, NoSymbol, 0},       {XK_Menu, NoSymbol, 0},
    };
    // Meta must come from a key of its own, not from the shifted Alt key.
    ASSERT_NE(XKeysymToKeycode(observer, XK_Meta_L), XKeysymToKeycode(observer, XK_Alt_L));
    for (const Case &c : cases) {
        SCOPED_TRACE(XKeysymToString(c.symbol) + std::string(c.modifier ? " with modifier" : ""));
        // For XK_1 with XK_Shift_L this becomes (KEY_SHIFT, 1), ('!', 1), ('!', 0), (KEY_SHIFT,
        // 0): the modifier is reported as a key of its own and encloses the pair.
        KeyEvents expected;
        int modifier_key = 0;
        if (c.modifier) {
            // The table holds only left Shift and left Control as modifiers; another one would
            // need its own key number here.
            modifier_key = c.modifier == XK_Shift_L ? KEY_SHIFT : KEY_CTRL;
            SendKey(c.modifier, true);
            expected.emplace_back(modifier_key, 1);
        }
        TapKey(c.symbol);
        expected.emplace_back(c.key, 1);
        expected.emplace_back(c.key, 0);
        if (c.modifier) {
            SendKey(c.modifier, false);
            expected.emplace_back(modifier_key, 0);
        }
        EXPECT_TRUE(HandleUntil([&] { return key_events.size() >= expected.size(); }));
        EXPECT_EQ(key_events, expected);
        key_events.clear();
    }
    // CurrentTime is 0, so a value other than 0 means the module has stored a real server time.
    EXPECT_NE(myxtime, 0u);
}

// The modifiers may change between a key's press and its release: the
// release names the key its press named, or a binding stays held.
TEST_F(Input, AReleaseReportsTheKeyItsPressReported)
{
    struct Case {
        const char *what;
        KeySym first_up; // let go first
        KeySym last_up;
    };
    const Case cases[] = {
        {"shift let go before the key", XK_Shift_L, XK_1},
        {"the key let go before shift", XK_1, XK_Shift_L},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SendKey(XK_Shift_L, true);
        SendKey(XK_1, true);
        SendKey(c.first_up, false);
        SendKey(c.last_up, false);
        // Gives the release expected for a symbol. In the first case Shift is already up when the
        // 1 key is let go, so looking the key up afresh would give '1', and the '!' pressed before
        // would never be released.
        const auto up = [](KeySym symbol) { return std::make_pair(symbol == XK_1 ? int{'!'} : int{KEY_SHIFT}, 0); };
        const KeyEvents expected = {{KEY_SHIFT, 1}, {'!', 1}, up(c.first_up), up(c.last_up)};
        EXPECT_TRUE(HandleUntil([&] { return key_events.size() >= expected.size(); }));
        EXPECT_EQ(key_events, expected);
        key_events.clear();
    }
}

TEST_F(Input, MouseButtonsAndTheWheelPressAndRelease)
{
    XTestFakeMotionEvent(observer, DefaultScreen(observer), 200, 200, CurrentTime);
    // X numbers the middle button 2 and the right one 3, while the host's numbers run the other
    // way: 202 for button 2 and 201 for button 3. Buttons 4 and 5 are the wheel.
    for (const auto &[button, key] : {std::pair{1u, 200}, {2u, 202}, {3u, 201}, {4u, 240}, {5u, 239}}) {
        SCOPED_TRACE(button);
        XTestFakeButtonEvent(observer, button, True, CurrentTime);
        XTestFakeButtonEvent(observer, button, False, CurrentTime);
        EXPECT_TRUE(HandleUntil([] { return key_events.size() >= 2; }));
        EXPECT_EQ(key_events, (KeyEvents{{key, 1}, {key, 0}}));
        key_events.clear();
    }
    // Other buttons are not keys.
    XTestFakeButtonEvent(observer, 6, True, CurrentTime);
    XTestFakeButtonEvent(observer, 6, False, CurrentTime);
    // Instead of waiting a while to see that nothing comes, a known key is sent behind button 6.
    // If its two events are the whole list, the button produced none.
    TapKey(kSentinel);
    EXPECT_TRUE(HandleUntil([] { return key_events.size() >= 2; }));
    EXPECT_EQ(key_events, (KeyEvents{{'z', 1}, {'z', 0}}));
}

TEST_F(Input, MotionCountsOnlyWhileGrabbed)
{
    XTestFakeMotionEvent(observer, DefaultScreen(observer), 50, 60, CurrentTime);
    // The sentinel was sent after the motion, so the motion has been handled by the time the zeros
    // are checked.
    Drain();
    EXPECT_EQ(mx, 0);
    EXPECT_EQ(my, 0);

    RW_IN_Activate(1);
    EXPECT_EQ(mouse_active, 1);
    Drain();
    MoveFromCentre(5, -3);
    // The module counts two units for one pixel: 5 and -3 pixels become 10 and -6.
    EXPECT_EQ(mx, 10);
    EXPECT_EQ(my, -6);
    // The pointer went back to the centre, so the next motion counts from it.
    // (Re-centring goes on while motion is unused, so use it first.)
    RW_IN_Move(nullptr);
    Drain();
    MoveFromCentre(-2, 4);
    EXPECT_EQ(mx, -4);
    EXPECT_EQ(my, 8);

    RW_IN_Activate(0);
    EXPECT_EQ(mouse_active, 0);
    XSync(dpy, False);
    // The server grants a pointer grab only if no other client holds one, so success from this
    // connection proves that the module let go. The sync before it makes sure the release has
    // arrived.
    EXPECT_EQ(XGrabPointer(observer, DefaultRootWindow(observer), False, 0, GrabModeAsync, GrabModeAsync, None,
                           None, CurrentTime),
              GrabSuccess);
    XUngrabPointer(observer, CurrentTime);
}

TEST_F(Input, FilteredMotionAveragesWithThePreviousMove)
{
    host.Set("m_filter", "1");
    host.Set("sensitivity", "1");
    host.Set("m_yaw", "1");
    host.Set("m_forward", "1");
    RW_IN_Activate(1);
    Drain();
    MoveFromCentre(5, 5); // 10 units each way
    MoveCommand first{};
    RW_IN_Move(&first);
    // The filter halves the sum of the new motion and the kept one: (10 + 0) / 2 = 5, subtracted
    // from yaw and from the forward move.
    EXPECT_FLOAT_EQ(angles[1], -5);
    EXPECT_EQ(first.forward_move, -5);
    MoveCommand second{};
    // No motion came in between, so the new value is 0. It is averaged with the filtered 5, not
    // with the raw 10: (0 + 5) / 2 = 2 in whole units, which takes yaw from -5 to -7.
    RW_IN_Move(&second);
    EXPECT_FLOAT_EQ(angles[1], -7);
    EXPECT_EQ(second.forward_move, -2);
    EXPECT_EQ(mx, 0);
    EXPECT_EQ(my, 0);
}

TEST_F(Input, MotionTurnsLooksOrMovesByTheSettings)
{
    // The "default" row as an example: dx 4 and dy 2 are 8 and 4 units, times 1.5 gives 12 and 6.
    // Yaw falls by 12 * 0.5 = 6 and forward by 6 * 1.5 = 9. With freelook the 6 goes to pitch
    // instead, as 6 * 0.25 = 1.5.
    struct Case {
        const char *name;
        const char *freelook;
        const char *lookstrafe;
        bool mlook;
        int strafe_bits;
        int dx, dy; // pointer motion; the module counts twice as many units
        float yaw, pitch;
        // Moves are whole numbers cut toward zero. With strafe held, dx -5 gives -15 * 0.5 = -7.5,
        // kept as -7, and dy -3 gives 9 * 1.5 = 13.5, kept as 13.
        int side, forward;
    };
    // sensitivity 1.5, m_yaw 0.5, m_pitch 0.25, m_side 0.5, m_forward 1.5
    const Case cases[] = {
        {"default", "0", "0", false, 0, 4, 2, -6, 0, 0, -9},
        {"freelook", "1", "0", false, 0, 4, 2, -6, 1.5f, 0, 0},
        {"mouse-look", "0", "0", true, 0, 4, 2, -6, 1.5f, 0, 0},
        {"mouse-look with lookstrafe", "0", "1", true, 0, 4, 2, 0, 1.5f, 6, 0},
        {"lookstrafe alone", "0", "1", false, 0, 4, 2, -6, 0, 0, -9},
        {"strafe held over freelook", "1", "0", false, 1, -5, -3, 0, 0, -7, 13},
        {"only bit 0 is strafe", "0", "0", false, 2, 4, 2, -6, 0, 0, -9},
    };
    host.Set("sensitivity", "1.5");
    host.Set("m_yaw", "0.5");
    host.Set("m_pitch", "0.25");
    host.Set("m_side", "0.5");
    host.Set("m_forward", "1.5");
    RW_IN_Activate(1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        host.Set("freelook", c.freelook);
        host.Set("lookstrafe", c.lookstrafe);
        mlooking = c.mlook;
        strafe = c.strafe_bits;
        angles[0] = angles[1] = 0;
        // Lets pointer warps from the previous case settle. That case's RW_IN_Move has used up its
        // motion, so the wait in MoveFromCentre starts from zero.
        Drain();
        MoveFromCentre(c.dx, c.dy);
        MoveCommand command{};
        RW_IN_Move(&command);
        EXPECT_FLOAT_EQ(angles[1], c.yaw);
        EXPECT_FLOAT_EQ(angles[0], c.pitch);
        EXPECT_FLOAT_EQ(angles[2], 0);
        EXPECT_EQ(command.side_move, c.side);
        EXPECT_EQ(command.forward_move, c.forward);
        EXPECT_EQ(command.up_move, 0);
    }
}

TEST_F(Input, MoveDoesNothingWithoutTheMouse)
{
    RW_IN_Activate(1);
    Drain();
    MoveFromCentre(5, 5);
    RW_IN_Shutdown();
    MoveCommand command{};
    RW_IN_Move(&command);
    EXPECT_EQ(command.forward_move, 0);
    EXPECT_FLOAT_EQ(angles[1], 0);
    // The 5 pixels were counted as 10 units before the shutdown, and a move that does nothing must
    // not use them up either.
    EXPECT_EQ(mx, 10);
}

TEST_F(Input, MouseLookCommands)
{
    angles[0] = 12;
    ASSERT_TRUE(host.Run("+mlook"));
    EXPECT_EQ(mlooking, 1);
    ASSERT_TRUE(host.Run("-mlook"));
    EXPECT_EQ(mlooking, 0);
    // Letting go of mouse-look calls the host's center_view and leaves the pitch at 12.
    // force_centerview below instead sets the pitch to 0 itself.
    EXPECT_EQ(center_view_calls, 1);
    EXPECT_FLOAT_EQ(angles[0], 12);
    ASSERT_TRUE(host.Run("force_centerview"));
    EXPECT_FLOAT_EQ(angles[0], 0);
}

TEST_F(Input, InitRegistersTheMouseSettings)
{
    std::vector<std::string> settings;
    for (const RecordedGetVar &call : host.get_var_calls)
        settings.push_back(call.name + "=" + call.default_text + "/" + std::to_string(call.flags));
    // The first ten registrations are compared as "name=default/flags", so the order counts as
    // well. Later ones are left out.
    const std::vector<std::string> registered(settings.begin(), settings.begin() + 10);
    EXPECT_EQ(registered, (std::vector<std::string>{"m_filter=0/0", "in_mouse=1/1", "in_dgamouse=1/1",
                                                    "freelook=0/0", "lookstrafe=0/0", "sensitivity=3/0",
                                                    "m_pitch=0.022/0", "m_yaw=0.022/0", "m_forward=1/0",
                                                    "m_side=0.8/0"}));
    EXPECT_EQ(Key_Event_fp, RecordKey);
}

TEST_F(Input, MissingDirectMouseIsReportedAndSwitchedOff)
{
    host.Set("in_dgamouse", "1");
    StderrCapture capture;
    RW_IN_Activate(1);
    XSync(dpy, False);
    // Xlib's "extension missing" complaint would show here.
    EXPECT_EQ(capture.Finish(), "");
    EXPECT_NE(host.printed.find("Failed to detect XF86DGA Mouse\n"), std::string::npos);
    // The setting itself is switched off, not just the module's flag, while the mouse still
    // becomes active by the ordinary grab. The two refused grabs below confirm that grab for
    // pointer and keyboard.
    EXPECT_STREQ(host.Var("in_dgamouse")->string, "0");
    EXPECT_EQ(dgamouse, 0);
    EXPECT_EQ(mouse_active, 1);
    EXPECT_EQ(XGrabPointer(observer, DefaultRootWindow(observer), False, 0, GrabModeAsync, GrabModeAsync, None,
                           None, CurrentTime),
              AlreadyGrabbed);
    EXPECT_EQ(XGrabKeyboard(observer, DefaultRootWindow(observer), False, GrabModeAsync, GrabModeAsync,
                            CurrentTime),
              AlreadyGrabbed);
}

XClientMessageEvent ProtocolMessage(Display *display, Window window, Atom first_word)
{
    XClientMessageEvent message{};
    message.type = ClientMessage;
    message.window = window;
    message.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    // Format 32 selects the `l` array of the union, whose first word names the protocol and whose
    // second is a time.
    message.format = 32;
    message.data.l[0] = static_cast<long>(first_word);
    message.data.l[1] = CurrentTime;
    return message;
}

TEST_F(Input, CloseRequestQueuesQuitAndNothingElse)
{
    XClientMessageEvent other = ProtocolMessage(observer, win, XInternAtom(observer, "WM_TAKE_FOCUS", False));
    // With an empty event mask the server delivers the event to the client that created the
    // window, here the module. The focus message goes first, so a module that quit on any
    // WM_PROTOCOLS message would show "quit" twice.
    XSendEvent(observer, win, False, NoEventMask, reinterpret_cast<XEvent *>(&other));
    XClientMessageEvent close_request =
        ProtocolMessage(observer, win, XInternAtom(observer, "WM_DELETE_WINDOW", False));
    XSendEvent(observer, win, False, NoEventMask, reinterpret_cast<XEvent *>(&close_request));
    Drain();
    EXPECT_EQ(host.executed_text, std::vector<std::string>{"quit"});
    EXPECT_TRUE(key_events.empty());
}

// Waits on the test's connection for the module's request for the primary
// selection.
bool NextSelectionRequest(Display *observer, XSelectionRequestEvent &request)
{
    for (int attempt = 0; attempt < 1000; ++attempt) {
        // XPending is asked first because XNextEvent blocks on an empty queue. Events of other
        // types are read and dropped; on a time-out `request` stays as it was.
        while (XPending(observer)) {
            XEvent event;
            XNextEvent(observer, &event);
            if (event.type == SelectionRequest) {
                request = event.xselectionrequest;
                return true;
            }
        }
        usleep(2000);
    }
    return false;
}

TEST_F(Input, ClipboardReadsThePrimarySelectionOnceItArrived)
{
    EXPECT_EQ(RW_Sys_GetClipboardData(), nullptr) << "no owner";

    // The window is never mapped. It is there because a selection needs a window as its owner.
    const Window owner = XCreateSimpleWindow(observer, DefaultRootWindow(observer), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(observer, XA_PRIMARY, owner, CurrentTime);
    XSync(observer, False);

    // The call must send the request and return at once. Waiting for an answer would hang here,
    // since this same thread has to give it.
    EXPECT_EQ(RW_Sys_GetClipboardData(), nullptr) << "the answer has not come yet";
    XSelectionRequestEvent request{};
    ASSERT_TRUE(NextSelectionRequest(observer, request));
    EXPECT_EQ(request.requestor, win);
    EXPECT_EQ(request.selection, XA_PRIMARY);
    EXPECT_EQ(request.target, XA_STRING);
    char *property_name = XGetAtomName(observer, request.property);
    EXPECT_STREQ(property_name, "GETCLIPBOARDDATA_PROP");
    XFree(property_name);

    const std::string text = "pasted from elsewhere";
    // The text has to be in the property before the notify event says so. It is stored without a
    // terminating zero, so the module must add one to the string it returns.
    XChangeProperty(observer, request.requestor, request.property, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(text.data()), static_cast<int>(text.size()));
    XEvent notify{};
    notify.xselection.type = SelectionNotify;
    notify.xselection.requestor = request.requestor;
    notify.xselection.selection = request.selection;
    notify.xselection.target = request.target;
    notify.xselection.property = request.property;
    notify.xselection.time = request.time;
    XSendEvent(observer, request.requestor, False, NoEventMask, &notify);
    XSync(observer, False);

    char *pasted = RW_Sys_GetClipboardData();
    ASSERT_NE(pasted, nullptr);
    EXPECT_EQ(std::string(pasted), text);
    // The caller owns the returned text and releases it with free.
    free(pasted);
    // The property was used up; the new request has no answer yet.
    EXPECT_EQ(RW_Sys_GetClipboardData(), nullptr);

    // Destroying the window also gives up the selection, so a later test again starts without an
    // owner.
    XDestroyWindow(observer, owner);
    XSync(observer, False);
}

} // namespace
