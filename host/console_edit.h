// The console's input line: typing and editing, the command history, name
// completion and pasting, fed by the keys the open console takes.
#pragma once

#include <string_view>

// Longest input line, and lines of history kept.
constexpr int kConInputSize = 256;
constexpr int kConHistorySize = 32;

// Whether the open console takes a key rather than its binding: everything
// but the function keys and Pause, which keep their bindings (F12 takes a
// screenshot of the console as well).
bool Con_TakesKey(int key);
// A key press given to the console.
void Con_KeyDown(int key);

struct ConInputView {
    std::string_view text;
    int cursor; // 0 .. text.size()
};
// The line being typed, for drawing.
ConInputView Con_InputLine();
