// Console output goes to standard output and, once the game directory is
// known, to its console log; both are flushed at every call so that a crash
// or a pipe reader never misses a line. A status line is for a person at a
// terminal alone: it is rewritten in place and wiped before other output.
#include "console.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include <vendril/host_services.h>

#include "cmd.h"
#include "cvar.h"

namespace {

FILE *con_log = nullptr;
ConPrintSink con_print_sink = nullptr;
std::string con_partial_input; // an input line still waiting for its newline
bool con_input_ended = false;
bool con_status_shown = false; // a status line stands on the terminal

// Carriage return, then "erase to the end of the line".
constexpr std::string_view kWipeLine = "\r\033[K";

bool Con_OnTerminal()
{
    static const bool terminal = isatty(STDOUT_FILENO) == 1;
    return terminal;
}

void Con_VPrint(const char *format, va_list args)
{
    char text[kConsoleLineSize];
    vsnprintf(text, sizeof text, format ? format : "", args);
    Con_Print(text);
}

void Con_Write(std::string_view text, bool highlighted)
{
    Con_ClearStatus();
    fwrite(text.data(), 1, text.size(), stdout);
    fflush(stdout);
    if (con_log) {
        fwrite(text.data(), 1, text.size(), con_log);
        fflush(con_log);
    }
    if (con_print_sink)
        con_print_sink(text, highlighted);
}

bool Con_DetailWanted()
{
    return Cvar_VariableValue("developer") != 0.0f;
}

} // namespace

void Con_SetPrintSink(ConPrintSink sink)
{
    con_print_sink = sink;
}

void Con_Print(std::string_view text)
{
    Con_Write(text, false);
}

void Con_PrintHighlighted(std::string_view text)
{
    Con_Write(text, true);
}

void Con_Printf(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    Con_VPrint(format, args);
    va_end(args);
}

void Con_DPrintf(const char *format, ...)
{
    if (!Con_DetailWanted())
        return;
    va_list args;
    va_start(args, format);
    Con_VPrint(format, args);
    va_end(args);
}

void Con_HostPrint(int level, const char *format, ...)
{
    if (level == PRINTLVL_DETAIL && !Con_DetailWanted())
        return;
    va_list args;
    va_start(args, format);
    Con_VPrint(format, args);
    va_end(args);
}

void Con_Status(std::string_view text)
{
    if (!Con_OnTerminal())
        return;
    fwrite(kWipeLine.data(), 1, kWipeLine.size(), stdout);
    fwrite(text.data(), 1, text.size(), stdout);
    fflush(stdout);
    con_status_shown = true;
}

void Con_ClearStatus()
{
    if (!con_status_shown)
        return;
    fwrite(kWipeLine.data(), 1, kWipeLine.size(), stdout);
    fflush(stdout);
    con_status_shown = false;
}

bool Con_OpenLog(const std::string &path)
{
    Con_CloseLog();
    con_log = fopen(path.c_str(), "w");
    if (!con_log) {
        Con_Printf("Could not open console log \"%s\"\n", path.c_str());
        return false;
    }
    return true;
}

void Con_CloseLog()
{
    if (con_log) {
        fclose(con_log);
        con_log = nullptr;
    }
}

bool Con_PollInput(int timeout_ms)
{
    if (con_input_ended)
        return false;

    pollfd input{STDIN_FILENO, POLLIN, 0};
    int ready = poll(&input, 1, timeout_ms);
    if (ready < 0)
        return errno == EINTR;
    if (ready == 0)
        return true;

    bool ended = false;
    if (input.revents & POLLIN) {
        char chunk[4096];
        ssize_t got = read(STDIN_FILENO, chunk, sizeof chunk);
        if (got > 0)
            con_partial_input.append(chunk, static_cast<size_t>(got));
        else if (got == 0 || (errno != EINTR && errno != EAGAIN))
            ended = true;
    } else if (input.revents & (POLLHUP | POLLERR | POLLNVAL)) {
        ended = true;
    }

    size_t line_end;
    while ((line_end = con_partial_input.find('\n')) != std::string::npos) {
        Cbuf_AddText(std::string_view(con_partial_input).substr(0, line_end));
        con_partial_input.erase(0, line_end + 1);
    }
    // A line that never ends must not take all memory.
    if (con_partial_input.size() > static_cast<size_t>(kConsoleMaxInputLine)) {
        Con_Printf("Console input line longer than %d characters, dropped\n", kConsoleMaxInputLine);
        con_partial_input.clear();
    }
    if (ended) {
        if (!con_partial_input.empty())
            Cbuf_AddText(con_partial_input);
        con_partial_input.clear();
        con_input_ended = true;
        return false;
    }
    return true;
}
