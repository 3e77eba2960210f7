// The drawn console: the text buffer every printed line goes into, whether
// the console is down, the notify lines shown at the top of the screen while
// it is up, and drawing all of it with the module's Draw_ operations.
#pragma once

// Lines kept, and characters per kept line; a longer line continues on the
// next one. Lines are wrapped to the screen width only when drawn.
constexpr int kConTextLines = 1024;
constexpr int kConLineWidth = 200;
// Newest lines shown at the top of the screen while the console is up.
constexpr int kConNotifyLines = 4;
// Glyph cell of the console font, in host pixels.
constexpr int kConCharSize = 8;

// Forgets every line (the "clear" command).
void Con_Clear();
// Lines printed so far no longer show at the top of the screen.
void Con_ClearNotify();

bool Con_IsOpen();
// Opening releases the mouse and keyboard grab, closing takes it again.
void Con_SetOpen(bool open);
// The keys that open and close the console whatever they are bound to.
bool Con_IsToggleKey(int key);

// Scrolls the text by rows of the screen (positive goes back in time).
void Con_Scroll(int rows);
// Scrolls to the oldest (top) or newest line.
void Con_ScrollToEnd(bool top);

// Draws the console down to lines pixels from the top of the screen: the
// background, the text, the scroll marker and the input line.
void Con_DrawConsole(int lines);
// Draws the notify lines at the top of the screen.
void Con_DrawNotify();

// Takes the printed text from here on (as the console's print sink) and
// registers toggleconsole, clear and con_notifytime.
void Con_ViewInit();
