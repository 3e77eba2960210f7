// Console output (standard output, the console log and a print sink, which
// the drawn console fills its text buffer from) and console input (lines
// read from standard input into the command buffer).
#pragma once

#include <string>
#include <string_view>

// Text is cut to kConsoleLineSize - 1 characters per call.
constexpr int kConsoleLineSize = 4096;

// Receives everything printed after standard output and the log have it;
// highlighted text is to be shown in the highlighted half of the console
// font. The drawn console registers itself here: it sits above this code.
using ConPrintSink = void (*)(std::string_view text, bool highlighted);
void Con_SetPrintSink(ConPrintSink sink);

void Con_Printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Printed only while "developer" is non-zero.
void Con_DPrintf(const char *format, ...) __attribute__((format(printf, 1, 2)));
// The Print host service: PRINTLVL_DETAIL text is shown only with developer on.
void Con_HostPrint(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Writes text as it is.
void Con_Print(std::string_view text);
// The same, shown in the highlighted half of the console font on screen.
void Con_PrintHighlighted(std::string_view text);

// A status line (one line of text without its newline) on standard output
// when that is a terminal, written over the one before; nothing anywhere
// otherwise, nor ever in the log or the print sink. Any other output, and
// Con_ClearStatus, wipes it first.
void Con_Status(std::string_view text);
void Con_ClearStatus();

// Opens (truncates) the console log; later output is copied into it.
bool Con_OpenLog(const std::string &path);
void Con_CloseLog();

// Longest console input line kept while waiting for its newline.
constexpr int kConsoleMaxInputLine = 65536;

// Waits up to timeout_ms for standard input and moves every complete line
// into the command buffer. Returns false once input has ended (the last,
// unterminated line has then been passed on too).
bool Con_PollInput(int timeout_ms);
