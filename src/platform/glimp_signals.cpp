// The fatal-signal path: a crash, a kill or Ctrl+C ends the process with
// status 128 + signal, the GL call log written out and the desktop's video
// mode given back. The signal may have interrupted Xlib on the window's
// display with its lock held, so the handler never touches that connection:
// it restores the mode through a second connection, opened when the mode is
// switched and used for nothing else, and an alarm ends the process if even
// that hangs. The pointer and keyboard grabs belong to the window's
// connection and end with the process. The handlers the process had before
// are put back at shutdown, so no signal jumps into an unloaded module.
#include <signal.h>
#include <unistd.h>

#include <cstring>

#include <X11/Xlib.h>
#include <X11/extensions/xf86vmode.h>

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

// The restore connection and the desktop's mode line, copied so that the
// handler reads nothing the main thread may be freeing.
Display *restore_display = nullptr;
int restore_screen = 0;
XF86VidModeModeInfo restore_mode;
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

void WriteAll(int fd, const char *text, size_t length)
{
    while (length > 0) {
        const ssize_t written = write(fd, text, length);
        if (written <= 0)
            return;
        text += written;
        length -= static_cast<size_t>(written);
    }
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

    if (restore_armed && restore_display) {
        XF86VidModeSwitchToMode(restore_display, restore_screen, &restore_mode);
        XSync(restore_display, False);
    }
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
    restore_screen = screen;
    restore_mode = desktop;
    // The private data lives with the main connection's mode list.
    restore_mode.privsize = 0;
    restore_mode.c_private = nullptr;
    restore_armed = 1;
    return true;
}

void GLimp_DisarmModeRestore()
{
    restore_armed = 0;
    if (restore_display)
        XCloseDisplay(restore_display);
    restore_display = nullptr;
}
