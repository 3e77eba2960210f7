// The 2D operations of the export table: console characters, pictures,
// tiles, fills, the fade and raw 8-bit frames.
#pragma once

#include "image/image.h"

Image *Draw_FindPic(const char *name);
void Draw_GetPicSize(int *out_width, int *out_height, const char *name);
void Draw_Pic(int x, int y, const char *name);
void Draw_StretchPic(int x, int y, int w, int h, const char *name);
void Draw_Char(int x, int y, int character);
void Draw_TileClear(int x, int y, int w, int h, const char *name);
void Draw_Fill(int x, int y, int w, int h, int colour_index);
void Draw_FadeScreen();
void Draw_StretchRaw(int x, int y, int w, int h, int cols, int rows, unsigned char *pixels);
