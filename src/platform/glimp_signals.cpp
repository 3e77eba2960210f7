// The fatal-signal path: a crash, a kill or Ctrl+C ends the process with
// status 128 + signal, the GL call log written out and the desktop's video
// mode given back. The signal may have interrupted Xlib with a lock held:
// the window's display lock, or the library-wide one that every extension
// call takes to find its display. So the handler calls no Xlib at all: it
// writes the switch back to the desktop's mode line, made into protocol
// bytes when the mode was switched, to a second connection opened then and
// used for nothing else, and reads the reply of a round trip behind it; an
// alarm ends the process if even that hangs. The pointer and keyboard grabs
// belong to the window's connection and end with the process. The handlers
// the process had before are put back at shutdown, so no signal jumps into
// an unloaded module.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/xf86vmode.h>
#include <X11/extensions/xf86vmproto.h>

#include "glbind/kgl.h"
#include "platform/glw.h"
#include "platform/x11_state.h"

namespace {

constexpr int kFatalSignals[] = {SIGHUP,  SIGINT, SIGQUIT, SIGILL,  SIGTRAP,
                                 SIGABRT, SIGBUS, SIGFPE,  SIGSEGV, SIGTERM};
constexpr int kSignalCount = sizeof kFatalSignals / sizeof kFatalSignals[0];
// Seconds the handler may take before the alarm ends the process.
constexpr unsigned kRestoreDeadline = 1;

struct sigaction previous_actions[kSignalCount];
struct sigaction previous_alarm;
bool handlers_installed = false;

// The restore connection, and the requests the handler writes to it: the
// switch to the desktop's mode line and a request with a reply, whose
// arrival says the server has done the switch.
Display *restore_display = nullptr;
int restore_fd = -1;
union {
    xXF86VidModeSwitchToModeReq current;
    xXF86OldVidModeSwitchToModeReq old; // servers before version 2
} restore_switch;
size_t restore_switch_size = 0;
xReq restore_round_trip;
volatile sig_atomic_t restore_armed = 0;

volatile sig_atomic_t fatal_signal_seen = 0;

// The decimal form of a non-negative number, without the C library.
int FormatDecimal(char *out, int value)
{
    char digits[12];
    int count = 0;
    unsigned magnitude = value < 0 ? 0u : static_cast<unsigned>(value);
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude && count < static_cast<int>(sizeof digits));
    for (int i = 0; i < count; ++i)
        out[i] = digits[count - 1 - i];
    return count;
}

// Waits until fd is ready for `events`; the connections Xlib opens do not
// block, and the alarm bounds the wait. False when fd has failed.
bool WaitFor(int fd, short events)
{
    pollfd waiting{fd, events, 0};
    while (poll(&waiting, 1, -1) < 0)
        if (errno != EINTR)
            return false;
    return (waiting.revents & events) != 0;
}

bool WriteAll(int fd, const void *bytes, size_t length)
{
    const auto *next = static_cast<const char *>(bytes);
    while (length > 0) {
        const ssize_t written = write(fd, next, length);
        if (written < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!WaitFor(fd, POLLOUT))
                return false;
            continue;
        }
        if (written <= 0)
            return false;
        next += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

bool ReadAll(int fd, void *bytes, size_t length)
{
    auto *next = static_cast<char *>(bytes);
    while (length > 0) {
        const ssize_t got = read(fd, next, length);
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!WaitFor(fd, POLLIN))
                return false;
            continue;
        }
        if (got <= 0)
            return false;
        next += got;
        length -= static_cast<size_t>(got);
    }
    return true;
}

// Lays out the switch to `mode` as the extension's client library does, in
// this machine's byte order, which the connection declared, and without the
// mode's private data, which lives with the window connection's list.
// Returns the request's size.
template <typename Request>
size_t LayOutSwitch(Request &request, int opcode, int screen, const XF86VidModeModeInfo &mode)
{
    request.reqType = static_cast<CARD8>(opcode);
    request.xf86vidmodeReqType = X_XF86VidModeSwitchToMode;
    request.length = sizeof request / 4;
    request.screen = static_cast<CARD32>(screen);
    request.dotclock = mode.dotclock;
    request.hdisplay = mode.hdisplay;
    request.hsyncstart = mode.hsyncstart;
    request.hsyncend = mode.hsyncend;
    request.htotal = mode.htotal;
    if constexpr (requires { request.hskew; })
        request.hskew = mode.hskew;
    request.vdisplay = mode.vdisplay;
    request.vsyncstart = mode.vsyncstart;
    request.vsyncend = mode.vsyncend;
    request.vtotal = mode.vtotal;
    request.flags = mode.flags;
    return sizeof request;
}
static_assert(sizeof(xXF86VidModeSwitchToModeReq) == sz_xXF86VidModeSwitchToModeReq);
static_assert(sizeof(xXF86OldVidModeSwitchToModeReq) == sz_xXF86OldVidModeSwitchToModeReq);

// Sends the prepared switch and waits for the round trip's reply. Ending
// the process before the server has read the switch could lose it: a
// connection closed with unread data in it is reset, and the server drops
// what it had not read yet. Every packet the server sends on this
// connection is 32 bytes: no events are selected on it, and neither the
// error of a refused switch nor this reply carries more.
void SwitchBackToTheDesktop()
{
    if (!WriteAll(restore_fd, &restore_switch, restore_switch_size) ||
        !WriteAll(restore_fd, &restore_round_trip, sizeof restore_round_trip))
        return;
    unsigned char packet[32];
    while (ReadAll(restore_fd, packet, sizeof packet))
        if (packet[0] == X_Reply)
            return;
}

// The watchdog: whatever the handler was stuck in, the process ends with
// the first signal's status.
void AlarmHandler(int)
{
    _exit(128 + (fatal_signal_seen ? fatal_signal_seen : SIGALRM));
}

void FatalSignalHandler(int signal_number)
{
    // A second fatal signal while the handler runs (a crash inside the
    // restore, say) ends the process at once with the first one's status.
    if (fatal_signal_seen)
        _exit(128 + fatal_signal_seen);
    fatal_signal_seen = signal_number;

    struct sigaction alarm_action {};
    alarm_action.sa_handler = AlarmHandler;
    sigemptyset(&alarm_action.sa_mask);
    sigaction(SIGALRM, &alarm_action, nullptr);
    alarm(kRestoreDeadline);

    static constexpr char kHead[] = "Received signal ";
    static constexpr char kTail[] = ", exiting...\n";
    char message[sizeof kHead + sizeof kTail + 12];
    size_t length = 0;
    memcpy(message, kHead, sizeof kHead - 1);
    length += sizeof kHead - 1;
    length += static_cast<size_t>(FormatDecimal(message + length, signal_number));
    memcpy(message + length, kTail, sizeof kTail - 1);
    length += sizeof kTail - 1;
    WriteAll(STDOUT_FILENO, message, length);

    GLimp_LogFlushFromSignal();

    if (restore_armed)
        SwitchBackToTheDesktop();
    _exit(128 + signal_number);
}

} // namespace

void GLimp_InstallSignalHandlers()
{
    if (handlers_installed)
        return;
    struct sigaction action {};
    action.sa_handler = FatalSignalHandler;
    sigemptyset(&action.sa_mask);
    // Not deferred: a fault inside the handler must reach the re-entry check
    // rather than kill the process with the desktop still switched.
    action.sa_flags = SA_NODEFER;
    for (int i = 0; i < kSignalCount; ++i)
        sigaction(kFatalSignals[i], &action, &previous_actions[i]);
    sigaction(SIGALRM, nullptr, &previous_alarm);
    handlers_installed = true;
}

void GLimp_RestoreSignalHandlers()
{
    if (!handlers_installed)
        return;
    for (int i = 0; i < kSignalCount; ++i)
        sigaction(kFatalSignals[i], &previous_actions[i], nullptr);
    sigaction(SIGALRM, &previous_alarm, nullptr);
    handlers_installed = false;
}

bool GLimp_ArmModeRestore(Display *display, int screen, const XF86VidModeModeInfo &desktop)
{
    GLimp_DisarmModeRestore();
    restore_display = XOpenDisplay(DisplayString(display));
    if (!restore_display)
        return false;
    int opcode = 0;
    int first_event = 0;
    int first_error = 0;
    int major = 0;
    int minor = 0;
    if (!XQueryExtension(restore_display, XF86VIDMODENAME, &opcode, &first_event, &first_error) ||
        !XF86VidModeQueryVersion(restore_display, &major, &minor)) {
        GLimp_DisarmModeRestore();
        return false;
    }
    // Nothing of Xlib's may be left to send: the handler's bytes must be
    // the next the server reads from this connection.
    XSync(restore_display, False);
    restore_fd = ConnectionNumber(restore_display);

    std::memset(&restore_switch, 0, sizeof restore_switch);
    restore_switch_size = major < 2 ? LayOutSwitch(restore_switch.old, opcode, screen, desktop)
                                    : LayOutSwitch(restore_switch.current, opcode, screen, desktop);
    restore_round_trip = {};
    restore_round_trip.reqType = X_GetInputFocus;
    restore_round_trip.length = 1;
    // The handler may run between any two of these stores; it must see the
    // requests whole once it sees the flag.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    restore_armed = 1;
    return true;
}

void GLimp_DisarmModeRestore()
{
    restore_armed = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    restore_fd = -1;
    if (restore_display)
        XCloseDisplay(restore_display);
    restore_display = nullptr;
}
