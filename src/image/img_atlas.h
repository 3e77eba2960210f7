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
//
// The place is the leftmost start whose w columns are all lower than the
// best place found so far, taken in turn from the left; the rectangle sits
// on the highest of its columns. Starts that cannot win are not looked at:
// a start's columns are read from the right, and when one of them is as
// high as the best so far, every start up to that column would hold it
// too, so the next start worth reading is the one after it; a start that
// wins makes its highest column (the rightmost of equals) the new best, so
// the next worth reading is again the one after that column.
inline bool Atlas_AllocBlock(std::span<int> filled, int height, int w, int h, int *x, int *y)
{
    const int width = static_cast<int>(filled.size());
    if (w < 1 || h < 1 || w > width || h > height)
        return false;

    int best = height;
    int best_x = 0;
    const int *column = filled.data();
    // The last column is never used: a start must lie below width - w.
    for (int i = 0; i < width - w;) {
        int highest = -1;
        int highest_at = i;
        int j = w - 1;
        for (; j >= 0; --j) {
            const int rows = column[i + j];
            if (rows >= best)
                break;
            if (rows > highest) {
                highest = rows;
                highest_at = i + j;
            }
        }
        if (j >= 0) {
            i += j + 1;
            continue;
        }
        // A filled column below 0 counts as empty.
        best = std::max(highest, 0);
        best_x = i;
        i = highest_at + 1;
    }
    if (best + h > height)
        return false;

    std::fill_n(filled.begin() + best_x, w, best + h);
    *x = best_x;
    *y = best;
    return true;
}
