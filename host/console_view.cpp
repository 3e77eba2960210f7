// The console's text buffer and its drawing. Lines live in a fixed ring and
// are wrapped to the screen width as they are drawn, so a new window size
// needs no reflow and a frame allocates nothing.
#include "console_view.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include <vendril/vendril.h>

#include "clock.h"
#include "cmd.h"
#include "console.h"
#include "console_edit.h"
#include "cvar.h"
#include "input.h"
#include "refload.h"
#include "screen.h"
#include "vid.h"

namespace {

// The console background; its bottom edge sits at the console's bottom.
constexpr const char *kConBackground = "conback";
// A column of '^' every this many columns marks a scrolled-back view.
constexpr int kConMarkerSpacing = 4;
// The input line sits this far above the console's bottom edge, the text
// right above it.
constexpr int kConInputMargin = 16;
// Blinks per second of the cursor, and its glyphs: a block at the end of
// the line, an underline over a character.
constexpr double kConCursorBlinkRate = 4.0;
constexpr int kConCursorBlock = 11;
constexpr int kConCursorUnderline = '_';
// How many lines back the notify lines are looked for, so that a run of
// empty lines does not hide what came before them.
constexpr int kConNotifySearch = 16;

struct ConLine {
    double time; // Clock_Seconds when the line began
    int length;
    char text[kConLineWidth];
};

std::array<ConLine, kConTextLines> con_lines;
uint64_t con_line_count = 0;   // lines begun; line n lives at n % kConTextLines
bool con_line_open = false;    // the newest line has not ended yet
uint64_t con_notify_from = 0;  // lines before this one are not notified
bool con_open = false;
int con_backscroll = 0;        // screen rows scrolled back from the newest
int con_last_columns = 0;      // layout of the last drawn console
int con_last_rows = 0;

ConsoleVar *con_notifytime = nullptr;

// What the host knows about the background picture of the current window.
unsigned con_background_generation = 0;
bool con_background_present = false;

uint64_t Con_OldestLine()
{
    return con_line_count > kConTextLines ? con_line_count - kConTextLines : 0;
}

ConLine &Con_Line(uint64_t number)
{
    return con_lines[static_cast<size_t>(number % kConTextLines)];
}

void Con_BeginLine()
{
    ConLine &line = Con_Line(con_line_count++);
    line.time = Clock_Seconds();
    line.length = 0;
    con_line_open = true;
}

int Con_Columns()
{
    return std::max(1, viddef.width / kConCharSize - 2);
}

int Con_RowsOf(const ConLine &line, int columns)
{
    return line.length == 0 ? 1 : (line.length + columns - 1) / columns;
}

int Con_TotalRows(int columns)
{
    int rows = 0;
    for (uint64_t n = Con_OldestLine(); n < con_line_count; ++n)
        rows += Con_RowsOf(Con_Line(n), columns);
    return rows;
}

void Con_DrawRow(int y, const ConLine &line, int row, int columns)
{
    const int start = row * columns;
    const int count = std::min(columns, line.length - start);
    if (count > 0)
        SCR_DrawText(kConCharSize, y, std::string_view(line.text + start, static_cast<size_t>(count)));
}

bool Con_BackgroundPresent()
{
    if (con_background_generation == ref_window_generation)
        return con_background_present;
    // Asked once per window: a missing picture would be looked for and
    // reported at every frame otherwise.
    con_background_generation = ref_window_generation;
    const RendererExports &re = ref.re;
    if (re.Draw_GetPicSize) {
        int width = -1, height = -1;
        re.Draw_GetPicSize(&width, &height, kConBackground);
        con_background_present = width > 0 && height > 0;
    } else if (re.Draw_FindPic) {
        con_background_present = re.Draw_FindPic(kConBackground) != nullptr;
    } else {
        con_background_present = true;
    }
    return con_background_present;
}

void Con_DrawBackground(int lines)
{
    const RendererExports &re = ref.re;
    const int width = viddef.width;
    const int height = viddef.height;
    if (re.Draw_StretchPic && Con_BackgroundPresent())
        re.Draw_StretchPic(0, lines - height, width, height, kConBackground);
    else if (re.Draw_Fill)
        re.Draw_Fill(0, 0, width, lines, 0);
}

void Con_DrawInput(int y, int columns)
{
    const ConInputView input = Con_InputLine();
    const RendererExports &re = ref.re;
    if (!re.Draw_Char)
        return;
    re.Draw_Char(kConCharSize, y, ']' | 128);
    // Columns after the prompt; the text slides left to keep the cursor in
    // view.
    const int room = std::max(1, columns - 1);
    const int first = input.cursor >= room ? input.cursor - room + 1 : 0;
    const std::string_view shown = input.text.substr(static_cast<size_t>(first), static_cast<size_t>(room));
    const int x = 2 * kConCharSize;
    SCR_DrawText(x, y, shown);
    if (static_cast<int64_t>(Clock_Seconds() * kConCursorBlinkRate) % 2 == 0) {
        const bool at_end = input.cursor >= static_cast<int>(input.text.size());
        re.Draw_Char(x + (input.cursor - first) * kConCharSize, y,
                     at_end ? kConCursorBlock : kConCursorUnderline);
    }
}

// The print sink: highlighted text is drawn from the font's highlighted
// half (codes 128 and up).
void Con_AddText(std::string_view text, bool highlighted)
{
    const int mask = highlighted ? 128 : 0;
    for (char c : text) {
        if (c == '\r')
            continue;
        if (!con_line_open)
            Con_BeginLine();
        if (c == '\n') {
            con_line_open = false;
            continue;
        }
        if (Con_Line(con_line_count - 1).length == kConLineWidth)
            Con_BeginLine();
        ConLine &line = Con_Line(con_line_count - 1);
        line.text[line.length++] = static_cast<char>((c == '\t' ? ' ' : c) | mask);
    }
}

void Con_ToggleConsole_f()
{
    Con_SetOpen(!con_open);
}

} // namespace

void Con_Clear()
{
    con_line_count = 0;
    con_line_open = false;
    con_notify_from = 0;
    con_backscroll = 0;
}

void Con_ClearNotify()
{
    // A line still being written counts as seen too.
    con_notify_from = con_line_count;
}

bool Con_IsOpen()
{
    return con_open;
}

void Con_SetOpen(bool open)
{
    if (open == con_open)
        return;
    con_open = open;
    Con_ClearNotify();
    IN_SetGrab(!open);
}

bool Con_IsToggleKey(int key)
{
    return key == '`' || key == '~';
}

void Con_Scroll(int rows)
{
    const int columns = con_last_columns > 0 ? con_last_columns : Con_Columns();
    // The marker takes one row, so the oldest row can still be seen at the
    // top of a full screen.
    const int visible = std::max(1, con_last_rows - 1);
    const int most = std::max(0, Con_TotalRows(columns) - visible);
    con_backscroll = std::clamp(con_backscroll + rows, 0, most);
}

void Con_ScrollToEnd(bool top)
{
    con_backscroll = 0;
    if (top)
        Con_Scroll(kConTextLines * kConLineWidth);
}

void Con_DrawConsole(int lines)
{
    if (lines <= 0)
        return;
    Con_DrawBackground(lines);

    const int columns = Con_Columns();
    const int input_y = lines - kConInputMargin;
    const int bottom_y = input_y - kConCharSize;
    con_last_columns = columns;
    con_last_rows = std::max(0, (bottom_y + kConCharSize) / kConCharSize);
    // The width may have changed since the scroll position was set.
    con_backscroll = std::min(con_backscroll, std::max(0, Con_TotalRows(columns) - 1));

    int y = bottom_y;
    if (con_backscroll > 0) {
        if (ref.re.Draw_Char)
            for (int column = 0; column < columns; column += kConMarkerSpacing)
                ref.re.Draw_Char(kConCharSize * (column + 1), y, '^');
        y -= kConCharSize;
    }
    int skip = con_backscroll;
    for (uint64_t n = con_line_count; n > Con_OldestLine() && y > -kConCharSize; --n) {
        const ConLine &line = Con_Line(n - 1);
        for (int row = Con_RowsOf(line, columns) - 1; row >= 0 && y > -kConCharSize; --row) {
            if (skip > 0) {
                --skip;
                continue;
            }
            Con_DrawRow(y, line, row, columns);
            y -= kConCharSize;
        }
    }
    Con_DrawInput(input_y, columns);
}

void Con_DrawNotify()
{
    const double now = Clock_Seconds();
    const double shown_for = con_notifytime ? con_notifytime->value : 0.0;
    const uint64_t first = std::max(con_notify_from, Con_OldestLine());

    std::array<const ConLine *, kConNotifyLines> chosen{};
    int count = 0;
    for (uint64_t n = con_line_count; n > first && con_line_count - n < kConNotifySearch && count < kConNotifyLines;
         --n) {
        const ConLine &line = Con_Line(n - 1);
        if (now - line.time >= shown_for)
            break; // older lines are older still
        if (line.length > 0)
            chosen[static_cast<size_t>(count++)] = &line;
    }
    const int columns = Con_Columns();
    int y = 0;
    for (int i = count - 1; i >= 0; --i) {
        const ConLine &line = *chosen[static_cast<size_t>(i)];
        for (int row = 0; row < Con_RowsOf(line, columns); ++row) {
            Con_DrawRow(y, line, row, columns);
            y += kConCharSize;
        }
    }
}

void Con_ViewInit()
{
    Con_SetPrintSink(Con_AddText);
    con_notifytime = Cvar_Get("con_notifytime", "3", CVAR_ARCHIVE);
    Cmd_AddCommand("toggleconsole", Con_ToggleConsole_f);
    Cmd_AddCommand("clear", Con_Clear);
}
