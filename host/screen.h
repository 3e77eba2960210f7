// The host's 2D screen: what it draws over the 3D view each frame, between
// R_RenderFrame and GLimp_EndFrame.
#pragma once

// Draws the 2D overlay (console, HUD) in host 2D units of viddef.
void SCR_DrawOverlay();
