// The rectangle packer of texture atlases (the scrap of small pictures and
// the lightmap pages): each column of a page remembers how far down it is
// filled, and a rectangle goes where the columns it spans are filled least,
// leftmost first. The last column is never used, so a rectangle as wide as
// the page never fits.
#pragma once

#include <algorithm>
#include <span>

// Places a w x h rectangle on a page as wide as filled has columns and
// height texels high: true with its corner in *x, *y and the columns marked,
// false (filled unchanged) when it has no area or does not fit.
inline bool Atlas_AllocBlock(std::span<int> filled, int height, int w, int h, int *x, int *y)
{
    const int width = static_cast<int>(filled.size());
    if (w < 1 || h < 1 || w > width || h > height)
        return false;

    int best = height;
    int best_x = 0;
    for (int i = 0; i < width - w; ++i) {
        int best2 = 0;
        int j = 0;
        for (; j < w; ++j) {
            if (filled[i + j] >= best)
                break;
            best2 = std::max(best2, filled[i + j]);
        }
        if (j == w) {
            best_x = i;
            best = best2;
        }
    }
    if (best + h > height)
        return false;

    std::fill_n(filled.begin() + best_x, w, best + h);
    *x = best_x;
    *y = best;
    return true;
}
