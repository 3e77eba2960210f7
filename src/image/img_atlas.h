// The rectangle packer of texture atlases (the scrap of small pictures and
// the lightmap pages): each column of a page remembers how far down it is
// filled, and a rectangle goes where the columns it spans are filled least,
// leftmost first. The last column is never used, so a rectangle as wide as
// the page never fits.
//
// The place is, by definition, found by taking the starts from the left and
// keeping each whose w columns all lie lower than the best place so far; the
// rectangle sits on the highest of its columns (below 0 counts as 0). Two
// ways give that answer: a scan that skips the starts that cannot win, and,
// where SSE2 is there, the highest column of every start computed eight
// starts at a time, of which the leftmost lowest wins.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Where Atlas_AllocBlock's scan would place a w x h rectangle: true with
// the corner in *x (the start) and *y (the height it sits on); false when no
// start lies lower than height.
//
// Starts that cannot win are not looked at: a start's columns are read from
// the right, and when one of them is as high as the best so far, every start
// up to that column would hold it too, so the next start worth reading is
// the one after it; a start that wins makes its highest column (the
// rightmost of equals) the new best, so the next worth reading is again the
// one after that column.
inline bool Atlas_ScanPlace(std::span<const int> filled, int height, int w, int *x, int *y)
{
    const int width = static_cast<int>(filled.size());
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
    *x = best_x;
    *y = best;
    return best < height;
}

#if defined(__SSE2__)
// Pages up to this wide and high take the eight-at-a-time way; their
// columns fit 16-bit lanes.
inline constexpr int ATLAS_LANE_WIDTH = 256;
inline constexpr int ATLAS_LANE_HEIGHT = INT16_MAX;

// The same place as Atlas_ScanPlace, from the highest column of every
// start: the leftmost lowest start wins when the lowest is 0 or more; a
// start below 0 counts as 0 and so does every later one that wins, so then
// the last start below 0 wins. Columns are taken into 16-bit lanes
// saturated, which keeps every height below height exact and every other
// as high or as negative as it was.
inline bool Atlas_LanePlace(std::span<const int> filled, int height, int w, int *x, int *y)
{
    const int width = static_cast<int>(filled.size());
    const int starts = width - w;
    if (starts <= 0)
        return false;

    // highest[i]: first filled[i], then the highest of ever wider runs of
    // columns from i, up to w. Lanes past the page hold the lowest value
    // so that they never raise a start that reaches them.
    alignas(16) int16_t highest[2 * ATLAS_LANE_WIDTH + 24];
    const auto lanes = [&highest](int at) { return reinterpret_cast<__m128i *>(highest + at); };
    const int *column = filled.data();
    const int whole = width & ~7;
    for (int c = 0; c < whole; c += 8) {
        const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i *>(column + c));
        const __m128i right = _mm_loadu_si128(reinterpret_cast<const __m128i *>(column + c + 4));
        _mm_store_si128(lanes(c), _mm_packs_epi32(left, right));
    }
    for (int c = whole; c < width + w + 8; c += 8)
        _mm_storeu_si128(lanes(c), _mm_set1_epi16(INT16_MIN));
    for (int c = whole; c < width; ++c)
        highest[c] = static_cast<int16_t>(std::clamp<int>(column[c], INT16_MIN, INT16_MAX));

    // Runs of 1, 2, 4 ... columns, then the last step to w overlapping the
    // run before. Each group of lanes is read before it is written, and the
    // lanes ahead it reads are not written yet.
    const int groups = (width + 7) / 8;
    const auto widen = [&](int by) {
        for (int g = 0; g < groups; ++g)
            _mm_store_si128(lanes(8 * g), _mm_max_epi16(_mm_load_si128(lanes(8 * g)),
                                                         _mm_loadu_si128(lanes(8 * g + by))));
    };
    int run = 1;
    for (; 2 * run <= w; run *= 2)
        widen(run);
    if (w > run)
        widen(w - run);

    // The lowest start, over whole groups: lanes past the last start are
    // left out by holding the highest value.
    for (int i = starts; i < starts + 8; ++i)
        highest[i] = INT16_MAX;
    const int start_groups = (starts + 7) / 8;
    __m128i low = _mm_load_si128(lanes(0));
    for (int g = 1; g < start_groups; ++g)
        low = _mm_min_epi16(low, _mm_load_si128(lanes(8 * g)));
    low = _mm_min_epi16(low, _mm_srli_si128(low, 8));
    low = _mm_min_epi16(low, _mm_srli_si128(low, 4));
    low = _mm_min_epi16(low, _mm_srli_si128(low, 2));
    const int lowest = static_cast<int16_t>(_mm_cvtsi128_si32(low));

    int best = height;
    int best_x = 0;
    if (lowest < 0) {
        for (int i = 0; i < starts; ++i)
            if (highest[i] < 0)
                best_x = i;
        best = 0;
    } else if (lowest < height) {
        const __m128i wanted = _mm_set1_epi16(static_cast<int16_t>(lowest));
        for (int g = 0;; ++g) {
            const int equal = _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_load_si128(lanes(8 * g)), wanted));
            if (equal) {
                best_x = 8 * g + __builtin_ctz(static_cast<unsigned>(equal)) / 2;
                break;
            }
        }
        best = lowest;
    }
    *x = best_x;
    *y = best;
    return best < height;
}
#endif

// Places a w x h rectangle on a page as wide as filled has columns and
// height texels high: true with its corner in *x, *y and the columns marked,
// false (filled unchanged) when it has no area or does not fit.
inline bool Atlas_AllocBlock(std::span<int> filled, int height, int w, int h, int *x, int *y)
{
    const int width = static_cast<int>(filled.size());
    if (w < 1 || h < 1 || w > width || h > height)
        return false;

    int best_x = 0;
    int best = height;
#if defined(__SSE2__)
    if (width <= ATLAS_LANE_WIDTH && height <= ATLAS_LANE_HEIGHT)
        Atlas_LanePlace(filled, height, w, &best_x, &best);
    else
#endif
        Atlas_ScanPlace(filled, height, w, &best_x, &best);
    if (best + h > height)
        return false;

    std::fill_n(filled.begin() + best_x, w, best + h);
    *x = best_x;
    *y = best;
    return true;
}
