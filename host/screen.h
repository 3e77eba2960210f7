// The host's 2D screen: what it draws over the 3D view each frame, between
// R_RenderFrame and GLimp_EndFrame: the console (or its notify lines), the
// module's counters (r_speeds) and the frame-time readout.
#pragma once

#include <string_view>

// Registers scr_showfps and scr_conspeed.
void SCR_Init();

// Draws the 2D overlay in host 2D units of viddef; view_drawn tells whether
// a 3D view was drawn under it this frame.
void SCR_DrawOverlay(bool view_drawn);

// Draws text with Draw_Char from (x, y) to the right, each character's code
// ORed with mask (128 for the highlighted half of the font).
void SCR_DrawText(int x, int y, std::string_view text, int mask = 0);
