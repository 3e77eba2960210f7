// The console's input line. The module reports letters in lower case
// whatever the shift state (other characters arrive shifted), so the shift
// key is applied here.
#include "console_edit.h"

#include <strings.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <vendril/input.h>

#include "cmd.h"
#include "console.h"
#include "console_view.h"
#include "cvar.h"
#include "keys.h"
#include "refload.h"

namespace {

// Rows scrolled by Page Up and Page Down, and by a turn of the wheel.
constexpr int kConPageRows = 4;
constexpr int kConWheelRows = 2;

// Every edit keeps 0 <= cursor <= length <= kConInputSize - 1 and text[length] == '\0'; the
// memmove sizes below rely on it.
struct ConInput {
    char text[kConInputSize]; // NUL-terminated
    int length;
    int cursor;
};

ConInput con_input{};
std::array<std::array<char, kConInputSize>, kConHistorySize> con_history{};
// Grows without wrapping; only the slot index wraps, so a line number stays comparable with
// con_history_at after old lines have been overwritten.
int con_history_count = 0; // lines entered; line n lives at n % kConHistorySize
int con_history_at = 0;    // the line shown while browsing; con_history_count for a new one

// Plain ASCII from space to '~'. Con_KeyDown also relies on this range to drop key codes that
// stand for no character.
bool Con_Printable(int c)
{
    return c >= ' ' && c < 127;
}

// Replaces the whole line, cutting text that does not fit. The cursor is clamped to the new
// length, so callers pass kConInputSize to mean "at the end". text must not point into con_input,
// since memcpy does not allow overlap.
void Con_SetInput(std::string_view text, size_t cursor)
{
    const size_t length = std::min(text.size(), static_cast<size_t>(kConInputSize - 1));
    memcpy(con_input.text, text.data(), length);
    con_input.text[length] = '\0';
    con_input.length = static_cast<int>(length);
    con_input.cursor = static_cast<int>(std::min(cursor, length));
}

void Con_Insert(char c)
{
    if (con_input.length >= kConInputSize - 1)
        return;
    char *at = con_input.text + con_input.cursor;
    // The extra 1 moves the terminator too: with "ac" and the cursor at 1, two bytes move, 'c' and
    // the NUL.
    memmove(at + 1, at, static_cast<size_t>(con_input.length - con_input.cursor + 1));
    *at = c;
    ++con_input.length;
    ++con_input.cursor;
}

// Removes the character at index at.
void Con_Erase(int at)
{
    // Catches Backspace at the start of the line (at is -1) and Delete at its end (at equals
    // length).
    if (at < 0 || at >= con_input.length)
        return;
    memmove(con_input.text + at, con_input.text + at + 1, static_cast<size_t>(con_input.length - at));
    --con_input.length;
    // Backspace removes the character before the cursor, which must then follow the text left;
    // Delete removes the one under it and the cursor stays.
    if (con_input.cursor > at)
        --con_input.cursor;
}

// number must be one of the last kConHistorySize lines entered; an older one would give the newer
// line that took over its slot.
const char *Con_HistoryLine(int number)
{
    return con_history[static_cast<size_t>(number % kConHistorySize)].data();
}

void Con_RememberLine(std::string_view line)
{
    if (line.empty())
        return;
    // Only a repeat of the latest line is skipped; the same line further back is stored again.
    if (con_history_count > 0 && line == Con_HistoryLine(con_history_count - 1))
        return;
    auto &slot = con_history[static_cast<size_t>(con_history_count % kConHistorySize)];
    const size_t length = std::min(line.size(), slot.size() - 1);
    memcpy(slot.data(), line.data(), length);
    slot[length] = '\0';
    ++con_history_count;
}

void Con_HistoryBack()
{
    const int oldest = std::max(0, con_history_count - kConHistorySize);
    if (con_history_at <= oldest)
        return;
    --con_history_at;
    Con_SetInput(Con_HistoryLine(con_history_at), kConInputSize);
}

void Con_HistoryForward()
{
    if (con_history_at >= con_history_count)
        return;
    ++con_history_at;
    // One step past the newest line gives an empty input line, ready for a new command.
    Con_SetInput(con_history_at == con_history_count ? "" : Con_HistoryLine(con_history_at), kConInputSize);
}

// Echoes and remembers the line, then queues it: the command runs when the buffer is next
// executed, not inside this key press. An empty line still echoes its "]".
void Con_Submit()
{
    const std::string line(con_input.text, static_cast<size_t>(con_input.length));
    Con_PrintHighlighted("]" + line + "\n");
    Con_RememberLine(line);
    if (!line.empty())
        Cbuf_AddText(line);
    // Set after Con_RememberLine, which may have raised the count, so that the next Up shows the
    // newest line.
    con_history_at = con_history_count;
    Con_SetInput("", 0);
    Con_ScrollToEnd(false);
}

// Ignores case just as Con_NameEqual does, so that sorting puts equal names side by side, where
// std::unique can find them.
bool Con_NameLess(const std::string &a, const std::string &b)
{
    return strcasecmp(a.c_str(), b.c_str()) < 0;
}

bool Con_NameEqual(const std::string &a, const std::string &b)
{
    return strcasecmp(a.c_str(), b.c_str()) == 0;
}

// Completes the name of the command being typed before the cursor (the
// first word after the last ';'), to the one command or variable it can
// be, or as far as all candidates agree, listing them.
void Con_Complete()
{
    const std::string before(con_input.text, static_cast<size_t>(con_input.cursor));
    const std::string after(con_input.text + con_input.cursor);
    size_t start = 0;
    bool quoted = false;
    // Finds where the current command starts, splitting at ';' outside quotes as the command
    // buffer does.
    for (size_t i = 0; i < before.size(); ++i) {
        if (before[i] == '"')
            quoted = !quoted;
        else if (before[i] == ';' && !quoted)
            start = i + 1;
    }
    while (start < before.size() && before[start] == ' ')
        ++start;
    const std::string word = before.substr(start);
    // Arguments are not completed.
    if (quoted || word.find_first_of(" \"") != std::string::npos)
        return;

    std::vector<std::string> names = Cmd_CompleteNames(word);
    std::vector<std::string> variables = Cvar_CompleteNames(word);
    names.insert(names.end(), variables.begin(), variables.end());
    if (names.empty())
        return;
    std::sort(names.begin(), names.end(), Con_NameLess);
    // A name found both as command and as variable must count once, or it would never be taken as
    // the single match.
    names.erase(std::unique(names.begin(), names.end(), Con_NameEqual), names.end());

    std::string completion;
    if (names.size() == 1) {
        completion = names.front() + ' ';
    } else {
        completion = names.front();
        // Shortens the completion to what all names share, ignoring case: "echo" and "exec" leave
        // "e". The letters keep the case of the first name.
        for (const std::string &name : names) {
            size_t same = 0;
            while (same < completion.size() && same < name.size() &&
                   tolower(static_cast<unsigned char>(completion[same])) ==
                       tolower(static_cast<unsigned char>(name[same])))
                ++same;
            completion.resize(same);
        }
        Con_PrintHighlighted("]" + std::string(con_input.text, static_cast<size_t>(con_input.length)) + "\n");
        for (const std::string &name : names)
            Con_Printf("  %s\n", name.c_str());
    }
    // With "map a; ec" before the cursor and echo the only match, start is 7 and head becomes "map
    // a; echo ", with the cursor at 12, ahead of whatever followed it.
    const std::string head = before.substr(0, start) + completion;
    Con_SetInput(head + after, head.size());
}

// The X primary selection, up to its first line break.
void Con_Paste()
{
    if (!ref.input.RW_Sys_GetClipboardData)
        return;
    char *text = ref.input.RW_Sys_GetClipboardData();
    if (!text)
        return;
    for (const char *c = text; *c && *c != '\n' && *c != '\r'; ++c) {
        // Through unsigned char, bytes above 127 stay positive and are skipped as unprintable.
        const int code = static_cast<unsigned char>(*c);
        if (code == '\t' || Con_Printable(code))
            Con_Insert(code == '\t' ? ' ' : *c);
    }
    free(text);
}

} // namespace

bool Con_TakesKey(int key)
{
    // The function keys and Pause are refused, so they stay free for use outside the input line.
    return !(key >= KEY_F1 && key <= KEY_F12) && key != KEY_PAUSE;
}

void Con_KeyDown(int key)
{
    const bool ctrl = Key_IsDown(KEY_CTRL);
    const bool shift = Key_IsDown(KEY_SHIFT);
    switch (key) {
    case KEY_ESCAPE:
        Con_SetOpen(false);
        return;
    case KEY_ENTER:
    case KEY_KP_ENTER:
        Con_Submit();
        return;
    case KEY_TAB:
        Con_Complete();
        return;
    case KEY_BACKSPACE:
        Con_Erase(con_input.cursor - 1);
        return;
    case KEY_DEL:
    case KEY_KP_DEL:
        Con_Erase(con_input.cursor);
        return;
    case KEY_LEFTARROW:
    case KEY_KP_LEFTARROW:
        con_input.cursor = std::max(0, con_input.cursor - 1);
        return;
    case KEY_RIGHTARROW:
    case KEY_KP_RIGHTARROW:
        con_input.cursor = std::min(con_input.length, con_input.cursor + 1);
        return;
    case KEY_HOME:
    case KEY_KP_HOME:
        if (ctrl)
            Con_ScrollToEnd(true);
        else
            con_input.cursor = 0;
        return;
    case KEY_END:
    case KEY_KP_END:
        if (ctrl)
            Con_ScrollToEnd(false);
        else
            con_input.cursor = con_input.length;
        return;
    case KEY_UPARROW:
    case KEY_KP_UPARROW:
        Con_HistoryBack();
        return;
    case KEY_DOWNARROW:
    case KEY_KP_DOWNARROW:
        Con_HistoryForward();
        return;
    case KEY_PGUP:
    case KEY_KP_PGUP:
        Con_Scroll(kConPageRows);
        return;
    case KEY_PGDN:
    case KEY_KP_PGDN:
        Con_Scroll(-kConPageRows);
        return;
    case KEY_MWHEELUP:
        Con_Scroll(kConWheelRows);
        return;
    case KEY_MWHEELDOWN:
        Con_Scroll(-kConWheelRows);
        return;
    case KEY_INS:
        if (shift)
            Con_Paste();
        return;
    default:
        break;
    }
    // Checked after the switch, so that Ctrl with Home or End still scrolls. Any other Ctrl
    // combination is swallowed here instead of typing its letter.
    if (ctrl) {
        if (key == 'v')
            Con_Paste();
        return;
    }
    if (!Con_Printable(key))
        return;
    Con_Insert(static_cast<char>(shift && key >= 'a' && key <= 'z' ? key - 'a' + 'A' : key));
}

// The view points into con_input itself: the next edit changes the text under it, so it should be
// used at once and not kept.
ConInputView Con_InputLine()
{
    return {std::string_view(con_input.text, static_cast<size_t>(con_input.length)), con_input.cursor};
}
