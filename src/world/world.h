// World rendering passes, lighting and water as the frame sequence calls
// them.
#pragma once

// The water-ripple sine table, halved once when the module first starts.
extern float r_turbsin[256];

// Marks the world surfaces the scene's dynamic lights reach.
void R_PushDlights();
// Marks the leaves and nodes visible from the view's clusters.
void R_MarkLeaves();
// Draws the sky box and the opaque world.
void R_DrawWorld();
// Draws dynamic lights as glows when flash-blending is on.
void R_RenderDlights();
// Draws the translucent world surfaces gathered during the frame.
void R_DrawAlphaSurfaces();
// The light at a point, three channels.
void R_LightPoint(const float point[3], float colour_out[3]);
