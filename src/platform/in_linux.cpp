// Keyboard, mouse and clipboard input of the module's X window, handed to
// the host through the entry points it finds by name: key and button events
// as host key numbers, mouse motion as view-angle or movement changes, the
// window manager's close request as "quit", and the primary selection's text.
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/xf86dga1.h>
#include <X11/keysym.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/x11_state.h"
#include "ref/r_host.h"
#include "ref/r_state.h"
#include "ref/r_settings.h"

// Gathers X input between host calls and applies it in two stages. KBD_Update drains the event
// queue through HandleEvents, which passes keys on at once but only sums motion in mx and my;
// RW_IN_Move later spends that sum on the view or the movement command and clears it. RW_IN_Init
// has to come first, because it supplies in_state and sets mouse_avail, without which no key is
// sent and no mouse grabbed. RW_IN_Activate takes or gives up the pointer and keyboard, and
// dgamouse tells HandleEvents whether motion is relative or measured from the window's centre.
VENDRIL_EXPORT Key_Event_fn Key_Event_fp;
Key_Event_fn Key_Event_fp = nullptr;

InputState *in_state = nullptr;
int mx = 0;
int my = 0;
int old_mouse_x = 0;
int old_mouse_y = 0;
int win_x = 0;
int win_y = 0;
int mlooking = 0;
int mouse_avail = 0;
int mouse_active = 0;
int dgamouse = 0;
Time myxtime = 0;

namespace {

// A setting whose pointer is null reads as 0, so a switch counts as off and a scale cancels the
// motion.
float Value(const ConsoleVar *var) { return var ? var->value : 0.0f; }

// Truncation toward zero, held to the range of the result so that extreme
// settings cannot make the conversion undefined.
template <typename Int>
Int Truncate(float value)
{
    constexpr Int lowest = std::numeric_limits<Int>::min();
    constexpr Int highest = std::numeric_limits<Int>::max();
    // NaN fails both range comparisons below and would otherwise reach the cast.
    if (std::isnan(value))
        return 0;
    if (value <= static_cast<float>(lowest))
        return lowest;
    // For int the highest value rounds up to 2147483648 as a float, so the test must be >= to keep
    // that value away from the cast.
    if (value >= static_cast<float>(highest))
        return highest;
    return static_cast<Int>(value);
}

// Only bit 0 of the host's state word means held; the other bits are ignored.
bool StrafeHeld() { return in_state && in_state->strafe_state && (*in_state->strafe_state & 1); }

// The callback comes from the InputState given to RW_IN_Init; events that arrive before then are
// dropped.
void SendKey(int key, int down)
{
    if (in_state && in_state->key_event)
        in_state->key_event(key, down);
}

// X numbers the middle button 2 and the right one 3, hence the crossed pair. The wheel arrives as
// buttons 4 and 5. The result 0 tells HandleEvents to send nothing.
int ButtonKey(unsigned button)
{
    switch (button) {
    case 1: return KEY_MOUSE1;
    case 2: return KEY_MOUSE3;
    case 3: return KEY_MOUSE2;
    case 4: return KEY_MWHEELUP;
    case 5: return KEY_MWHEELDOWN;
    default: return 0;
    }
}

void DefineInvisibleCursor()
{
    const Pixmap blank = XCreatePixmap(dpy, win, 1, 1, 1);
    // A new pixmap's content is undefined; a default GC draws with 0.
    const GC gc = XCreateGC(dpy, blank, 0, nullptr);
    XFillRectangle(dpy, blank, gc, 0, 0, 1, 1);
    XFreeGC(dpy, gc);
    XColor colour{};
    // The blank pixmap is both shape and mask. A mask bit of 0 leaves the pixel undrawn, so the
    // colour does not matter.
    const Cursor cursor = XCreatePixmapCursor(dpy, blank, blank, &colour, &colour, 0, 0);
    XFreePixmap(dpy, blank);
    XDefineCursor(dpy, win, cursor);
    // The window keeps the cursor for as long as it is defined on it.
    XFreeCursor(dpy, cursor);
}

bool DirectMouseAvailable()
{
    // Asking for the version of a missing extension makes Xlib complain on
    // standard error; asking whether it is there first does not.
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    return XF86DGAQueryExtension(dpy, &event_base, &error_base) &&
           XF86DGAQueryVersion(dpy, &major, &minor);
}

// HandleEvents measures motion from this same point, so both must halve the size in the same way.
void WarpToCentre() { XWarpPointer(dpy, None, win, 0, 0, 0, 0, vid.width / 2, vid.height / 2); }

void GrabMouse()
{
    // A repeated call while the grab is held does nothing, so the cursor and the direct mouse are
    // set up once per grab.
    if (!mouse_avail || !dpy || !win || mouse_active)
        return;
    // Motion summed before the grab must not turn the view on the first move after it.
    mx = my = 0;
    DefineInvisibleCursor();
    // The window is also the confining window, so the pointer cannot leave it while grabbed.
    XGrabPointer(dpy, win, True, ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync,
                 GrabModeAsync, win, None, CurrentTime);

    if (Value(in_dgamouse) != 0) {
        if (DirectMouseAvailable()) {
            dgamouse = 1;
            X11_BeginErrorTrap();
            XF86DGADirectVideo(dpy, DefaultScreen(dpy), XF86DGADirectMouse);
            if (X11_EndErrorTrap()) {
                XWarpPointer(dpy, None, win, 0, 0, 0, 0, 0, 0);
            } else {
                // The server refused: fall back to the centred pointer.
                dgamouse = 0;
                WarpToCentre();
            }
        } else {
            Com_Printf("Failed to detect XF86DGA Mouse\n");
            // With the setting cleared, later grabs go straight to the centred pointer without
            // repeating the query and the message.
            ri.SetVar("in_dgamouse", "0");
            WarpToCentre();
        }
    } else {
        WarpToCentre();
    }

    XGrabKeyboard(dpy, win, False, GrabModeAsync, GrabModeAsync, CurrentTime);
    mouse_active = 1;
}

void ReleaseMouse()
{
    if (!mouse_avail || !dpy || !win || !mouse_active)
        return;
    // Direct mode is switched off only if GrabMouse got it. The trap's result is ignored because
    // the release goes on either way.
    if (dgamouse) {
        dgamouse = 0;
        X11_BeginErrorTrap();
        XF86DGADirectVideo(dpy, DefaultScreen(dpy), 0);
        X11_EndErrorTrap();
    }
    XUngrabPointer(dpy, CurrentTime);
    XUngrabKeyboard(dpy, CurrentTime);
    XUndefineCursor(dpy, win);
    mouse_active = 0;
}

void RW_IN_MLookDown() { mlooking = 1; }

void RW_IN_MLookUp()
{
    mlooking = 0;
    // Letting go of the key also asks the host to centre the view, if it supplied a function for
    // that.
    if (in_state && in_state->center_view)
        in_state->center_view();
}

void Force_CenterView_f()
{
    // Element 0 is the pitch, which RW_IN_Move changes with vertical motion; the yaw in element 1
    // stays.
    if (in_state && in_state->view_angles)
        in_state->view_angles[0] = 0;
}

// The host key each X key code's press reported, -1 while the key is up.
std::array<int, 256> pressed_keys = [] {
    std::array<int, 256> keys;
    // Zero cannot mark a key as up, since XLateKey returns 0 for a pressed key without a host
    // number.
    keys.fill(-1);
    return keys;
}();

} // namespace

// Looks for a named key first and falls back to the first byte of the text the event produces.
// With Num Lock on, keypad digits have keysyms not listed here, so they come out as plain digits.
int XLateKey(XKeyEvent *event)
{
    char text[64];
    KeySym keysym = NoSymbol;
    const int length = XLookupString(event, text, sizeof text, &keysym, nullptr);

    switch (keysym) {
    case XK_BackSpace: return KEY_BACKSPACE;
    case XK_Tab: return KEY_TAB;
    case XK_Return: return KEY_ENTER;
    case XK_Pause: return KEY_PAUSE;
    case XK_Escape: return KEY_ESCAPE;
    case XK_Home: return KEY_HOME;
    case XK_Left: return KEY_LEFTARROW;
    case XK_Up: return KEY_UPARROW;
    case XK_Right: return KEY_RIGHTARROW;
    case XK_Down: return KEY_DOWNARROW;
    case XK_Page_Up: return KEY_PGUP;
    case XK_Page_Down: return KEY_PGDN;
    case XK_End: return KEY_END;
    case XK_Execute: return KEY_CTRL;
    case XK_Insert: return KEY_INS;
    case XK_Delete: return KEY_DEL;
    case XK_KP_Enter: return KEY_KP_ENTER;
    case XK_KP_Home: return KEY_KP_HOME;
    case XK_KP_Left: return KEY_KP_LEFTARROW;
    case XK_KP_Up: return KEY_KP_UPARROW;
    case XK_KP_Right: return KEY_KP_RIGHTARROW;
    case XK_KP_Down: return KEY_KP_DOWNARROW;
    case XK_KP_Page_Up: return KEY_KP_PGUP;
    case XK_KP_Page_Down: return KEY_KP_PGDN;
    case XK_KP_End: return KEY_KP_END;
    case XK_KP_Begin: return KEY_KP_5;
    case XK_KP_Insert: return KEY_KP_INS;
    case XK_KP_Delete: return KEY_KP_DEL;
    case XK_KP_Multiply: return '*';
    case XK_KP_Add: return KEY_KP_PLUS;
    case XK_KP_Subtract: return KEY_KP_MINUS;
    case XK_KP_Divide: return KEY_KP_SLASH;
    case XK_F1: return KEY_F1;
    case XK_F2: return KEY_F2;
    case XK_F3: return KEY_F3;
    case XK_F4: return KEY_F4;
    case XK_F5: return KEY_F5;
    case XK_F6: return KEY_F6;
    case XK_F7: return KEY_F7;
    case XK_F8: return KEY_F8;
    case XK_F9: return KEY_F9;
    case XK_F10: return KEY_F10;
    case XK_F11: return KEY_F11;
    case XK_F12: return KEY_F12;
    case XK_Shift_L:
    case XK_Shift_R: return KEY_SHIFT;
    case XK_Control_L:
    case XK_Control_R: return KEY_CTRL;
    case XK_Alt_L:
    case XK_Alt_R:
    case XK_Meta_L:
    case XK_Meta_R: return KEY_ALT;
    default: break;
    }

    // Only the bytes the lookup produced are looked at.
    if (length <= 0)
        return 0;
    // Going through unsigned char keeps Latin-1 letters in 128 to 255 instead of turning them
    // negative.
    int key = static_cast<unsigned char>(text[0]);
    // Shifted letters fold to lower case, so a letter has one number with or without Shift. Tab,
    // Return and Backspace had to be caught by keysym above: their bytes 9, 13 and 8 would become
    // 'i', 'm' and 'h' here.
    if (key >= 'A' && key <= 'Z')
        key = key - 'A' + 'a';
    else if (key >= 1 && key <= 26)
        key += 'a' - 1; // control codes: Ctrl+A arrives as 'a'
    return key;
}

void HandleEvents()
{
    if (!dpy)
        return;
    // Each drain starts from the centre, where the previous one left the pointer if it moved.
    int cx = vid.width / 2;
    int cy = vid.height / 2;
    bool recentre = false;

    XEvent event;
    // XNextEvent blocks on an empty queue, so it is called only while events are pending.
    while (XPending(dpy)) {
        XNextEvent(dpy, &event);
        switch (event.type) {
        case KeyPress: {
            // Kept for RW_Sys_GetClipboardData, which dates its selection request with it.
            myxtime = event.xkey.time;
            const int key = XLateKey(&event.xkey);
            // X key codes fit in eight bits; the mask keeps the index inside the table.
            pressed_keys[event.xkey.keycode & 0xff] = key;
            SendKey(key, true);
            break;
        }
        case KeyRelease: {
            // The modifiers may have changed since the press (Shift let go
            // first): the release names the key its press named, or a
            // binding stays held.
            int &pressed = pressed_keys[event.xkey.keycode & 0xff];
            // A release with no recorded press, such as a key already down when the window got the
            // focus, is translated afresh.
            SendKey(pressed >= 0 ? pressed : XLateKey(&event.xkey), false);
            pressed = -1;
            break;
        }
        case ButtonPress:
        case ButtonRelease: {
            if (event.type == ButtonPress)
                myxtime = event.xbutton.time;
            const int key = ButtonKey(event.xbutton.button);
            if (key)
                SendKey(key, event.type == ButtonPress);
            break;
        }
        case MotionNotify:
            // Without the grab the pointer moves freely, and its distance from the centre says
            // nothing about motion.
            if (!mouse_active)
                break;
            if (dgamouse) {
                // Event positions are relative to the window; adding the window's position takes
                // that offset out again. With win_x at 100, an x of -97 is a motion of 3 and adds
                // 6.
                mx += (event.xmotion.x + win_x) * 2;
                my += (event.xmotion.y + win_y) * 2;
            } else {
                // Each event is measured from the one before, so a batch adds up without a warp in
                // between. In a window 640 wide, x values of 323 and 325 add 6 and then 4. The
                // motion event caused by the warp itself lies at the centre and adds 0 when it
                // starts the next drain.
                mx += (event.xmotion.x - cx) * 2;
                my += (event.xmotion.y - cy) * 2;
                cx = event.xmotion.x;
                cy = event.xmotion.y;
                if (mx || my)
                    recentre = true;
            }
            break;
        case CreateNotify:
            win_x = event.xcreatewindow.x;
            win_y = event.xcreatewindow.y;
            break;
        case ConfigureNotify:
            win_x = event.xconfigure.x;
            win_y = event.xconfigure.y;
            break;
        case ClientMessage:
            // Format 32 means the data is held as longs, so l[0] may be read as an atom.
            if (event.xclient.format == 32 && wmDeleteWindow != None &&
                static_cast<Atom>(event.xclient.data.l[0]) == wmDeleteWindow && ri.ExecuteText)
                ri.ExecuteText(0, "quit");
            break;
        default:
            break;
        }
    }

    // One warp after the loop serves the whole batch and keeps the pointer away from the window's
    // edge, where motion would stop.
    if (recentre && win)
        WarpToCentre();
}

VENDRIL_EXPORT void RW_IN_Init(InputState *input_state)
{
    // The pointer itself is kept, so the host's structure must stay valid as long as input is
    // used.
    in_state = input_state;
    m_filter = ri.GetVar("m_filter", "0", 0);
    in_mouse = ri.GetVar("in_mouse", "1", 1);
    in_dgamouse = ri.GetVar("in_dgamouse", "1", 1);
    freelook = ri.GetVar("freelook", "0", 0);
    lookstrafe = ri.GetVar("lookstrafe", "0", 0);
    sensitivity = ri.GetVar("sensitivity", "3", 0);
    m_pitch = ri.GetVar("m_pitch", "0.022", 0);
    m_yaw = ri.GetVar("m_yaw", "0.022", 0);
    m_forward = ri.GetVar("m_forward", "1", 0);
    m_side = ri.GetVar("m_side", "0.8", 0);

    ri.AddCommand("+mlook", RW_IN_MLookDown);
    ri.AddCommand("-mlook", RW_IN_MLookUp);
    ri.AddCommand("force_centerview", Force_CenterView_f);

    mx = my = 0;
    mouse_avail = 1;
}

// From here on GrabMouse, ReleaseMouse and RW_IN_Move return at once, until RW_IN_Init runs again.
VENDRIL_EXPORT void RW_IN_Shutdown() { mouse_avail = 0; }

VENDRIL_EXPORT void RW_IN_Commands() {}

VENDRIL_EXPORT void RW_IN_Move(MoveCommand *command)
{
    if (!mouse_avail || !in_state)
        return;

    if (Value(m_filter) != 0) {
        // Averages with the previous result, which was itself filtered, so old motion fades out
        // over several moves. A steady 10 after rest gives 5, then 7 (7.5 truncated).
        mx = Truncate<int>((mx + old_mouse_x) * 0.5f);
        my = Truncate<int>((my + old_mouse_y) * 0.5f);
    }
    // Stored before sensitivity is applied; otherwise the next average would mix scaled and
    // unscaled motion.
    old_mouse_x = mx;
    old_mouse_y = my;

    mx = Truncate<int>(static_cast<float>(mx) * Value(sensitivity));
    my = Truncate<int>(static_cast<float>(my) * Value(sensitivity));

    float *angles = in_state->view_angles;
    const bool strafe = StrafeHeld();
    // Sideways motion strafes while the strafe key is held, or during mouse look with lookstrafe
    // set; otherwise it turns the view. At the defaults a sum of 10 becomes 30, which is 24 of
    // side movement or 0.66 degrees of yaw.
    if (strafe || (Value(lookstrafe) != 0 && mlooking)) {
        if (command)
            command->side_move =
                Truncate<int16_t>(command->side_move + Value(m_side) * static_cast<float>(mx));
    } else if (angles) {
        angles[1] -= Value(m_yaw) * static_cast<float>(mx);
    }

    // Only the strafe key takes vertical motion away from the pitch; lookstrafe does not. Y grows
    // downwards in X, so pushing the mouse up gives a negative my and raises forward_move.
    if ((mlooking || Value(freelook) != 0) && !strafe) {
        if (angles)
            angles[0] += Value(m_pitch) * static_cast<float>(my);
    } else if (command) {
        command->forward_move =
            Truncate<int16_t>(command->forward_move - Value(m_forward) * static_cast<float>(my));
    }

    // The motion is spent; left in place, it would be applied again on the next move.
    mx = my = 0;
}

VENDRIL_EXPORT void RW_IN_Frame() {}

VENDRIL_EXPORT void RW_IN_Activate(int active)
{
    // While the screen is switched to a chosen video mode the grab is kept, even if the host
    // reports the window inactive.
    if (active || vidmode_active)
        GrabMouse();
    else
        ReleaseMouse();
}

VENDRIL_EXPORT void KBD_Init(Key_Event_fn key_event) { Key_Event_fp = key_event; }

VENDRIL_EXPORT void KBD_Update() { HandleEvents(); }

VENDRIL_EXPORT void KBD_Close() {}

VENDRIL_EXPORT char *RW_Sys_GetClipboardData()
{
    if (!dpy || !win)
        return nullptr;
    // With no owner there is nobody to answer the request.
    if (XGetSelectionOwner(dpy, XA_PRIMARY) == None)
        return nullptr;

    const Atom property = XInternAtom(dpy, "GETCLIPBOARDDATA_PROP", False);
    XConvertSelection(dpy, XA_PRIMARY, XA_STRING, property, win, myxtime);
    XFlush(dpy);

    // The answer of an earlier request may be waiting in the property; this
    // one's is not waited for.
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long bytes_left = 0;
    unsigned char *data = nullptr;
    // A read of length zero fetches no text but reports in bytes_left how much is stored.
    if (XGetWindowProperty(dpy, win, property, 0, 0, False, AnyPropertyType, &type, &format, &items,
                           &bytes_left, &data) != Success)
        return nullptr;
    // Xlib can allocate a buffer even for an empty read.
    if (data)
        XFree(data);
    data = nullptr;
    if (bytes_left == 0)
        return nullptr;

    unsigned long still_left = 0;
    // The length is counted in units of four bytes, rounded up: 5 bytes need 2 units.
    const long words = static_cast<long>((bytes_left + 3) / 4);
    // Passing True deletes the property once it has been read to the end, so the same answer is
    // not returned twice.
    if (XGetWindowProperty(dpy, win, property, 0, words, True, AnyPropertyType, &type, &format, &items,
                           &still_left, &data) != Success)
        return nullptr;

    // Text arrives in 8-bit items; anything else is not text.
    char *copy = nullptr;
    if (data && format == 8) {
        // In format 8 an item is one byte; the extra byte holds the terminator. The copy is needed
        // because Xlib's buffer must go back through XFree, while the caller uses free.
        copy = static_cast<char *>(malloc(items + 1));
        if (copy) {
            memcpy(copy, data, items);
            copy[items] = '\0';
        }
    }
    if (data)
        XFree(data);
    return copy;
}
