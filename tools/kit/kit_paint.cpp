// The procedural patterns, the palette quantiser and the sky faces.
//
// Every wall pattern is a function of the texel's place (u, v) in 0 ... 1
// built from noise whose lattice wraps at whole periods, so the picture tiles
// with no seam whatever its size.
#include "kit/kit_paint.h"

#include "kit/kit_palette.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <unordered_map>

namespace kit {

namespace {

// Paints pictures one texel at a time from hashed lattice noise. `paint` finds a pattern function
// by name and calls it for each texel with a Ctx giving the texel's centre and size; the Col that
// comes back is rounded to bytes only at the end. The patterns build their grain from `fbm` and
// their cells from `voronoi`, both of which rest on `hash`. `paint_quantise` is a separate later
// step from colours to palette indices, and `paint_sky_face` skips the pattern table, colouring
// the world direction that `sky_direction` gives for each texel. Nothing random is kept between
// calls, so equal input gives equal pictures.
constexpr double TAU = 2 * std::numbers::pi;

// Channels are on the 0 ... 255 scale but may run past it while shades are stacked; `to_byte`
// brings them back into range.
struct Col {
    double r = 0, g = 0, b = 0, a = 255;
};

Col rgb(double r, double g, double b) { return {r, g, b, 255}; }
// Straight blend of all four channels, alpha included. t is not clamped, so callers keep it in 0
// ... 1 or the result overshoots both colours.
Col mix(Col x, Col y, double t)
{
    return {x.r + (y.r - x.r) * t, x.g + (y.g - x.g) * t, x.b + (y.b - x.b) * t, x.a + (y.a - x.a) * t};
}
// Scales the colour and leaves alpha alone, as `add` does, so shading can't make a texel
// transparent.
Col shade(Col c, double k) { return {c.r * k, c.g * k, c.b * k, c.a}; }
Col add(Col c, Col d, double k) { return {c.r + d.r * k, c.g + d.g * k, c.b + d.b * k, c.a}; }

double clamp01(double t) { return std::clamp(t, 0.0, 1.0); }
// Eased step from 0 at e0 to 1 at e1, flat at both ends; halfway gives 0.5. The two edges must
// differ, since their difference is the divisor.
double smooth(double e0, double e1, double x)
{
    double t = clamp01((x - e0) / (e1 - e0));
    return t * t * (3 - 2 * t);
}

// Mixes a lattice point and a seed into 32 bits. The work is done unsigned so that negative
// coordinates and overflowing products wrap in a defined way. Callers also use z as a channel
// number, so that one cell can yield several unrelated values. Changing any constant here changes
// every picture.
std::uint32_t hash(std::int32_t x, std::int32_t y, std::int32_t z, unsigned seed)
{
    std::uint32_t h = static_cast<std::uint32_t>(x) * 0x8DA6B343u ^ static_cast<std::uint32_t>(y) * 0xD8163841u ^
                      static_cast<std::uint32_t>(z) * 0xCB1AB31Fu ^ (seed + 1) * 0x9E3779B9u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return h;
}
// Dividing by 2 to the 32nd gives 0 up to but not including 1.
double rnd(std::int32_t x, std::int32_t y, std::int32_t z, unsigned seed) { return hash(x, y, z, seed) / 4294967296.0; }

// C++'s % keeps the sign of i, so -1 % 4 is -1; adding n and reducing again gives 3. n must be
// above 0.
int wrap(int i, int n) { return ((i % n) + n) % n; }
double wrap_unit(double t) { return t - std::floor(t); }

// Value noise on a lattice that repeats every px x py cells; 0 ... 1.
double vnoise(double x, double y, int px, int py, unsigned seed)
{
    double fx = std::floor(x), fy = std::floor(y);
    int x0 = static_cast<int>(fx), y0 = static_cast<int>(fy);
    double tx = x - fx, ty = y - fy;
    tx = tx * tx * (3 - 2 * tx);
    ty = ty * ty * (3 - 2 * ty);
    auto at = [&](int i, int j) { return rnd(wrap(x0 + i, px), wrap(y0 + j, py), 0, seed); };
    double a = at(0, 0) + (at(1, 0) - at(0, 0)) * tx;
    double b = at(0, 1) + (at(1, 1) - at(0, 1)) * tx;
    return a + (b - a) * ty;
}

// Fractal sum over 0 ... 1 x 0 ... 1 that tiles: octave k has 2^k times the
// base period; 0 ... 1.
double fbm(double u, double v, int period_x, int period_y, int octaves, unsigned seed)
{
    double sum = 0, amp = 0.5, norm = 0;
    for (int k = 0; k < octaves; k++) {
        int px = period_x << k, py = period_y << k;
        sum += amp * vnoise(u * px, v * py, px, py, seed + 101 * k);
        norm += amp;
        amp *= 0.5;
    }
    return sum / norm;
}

// Value noise in space for the sky (no tiling needed there).
double vnoise3(double x, double y, double z, unsigned seed)
{
    double fx = std::floor(x), fy = std::floor(y), fz = std::floor(z);
    int x0 = static_cast<int>(fx), y0 = static_cast<int>(fy), z0 = static_cast<int>(fz);
    double t[3] = {x - fx, y - fy, z - fz};
    for (double &s : t)
        s = s * s * (3 - 2 * s);
    double c[2][2][2];
    for (int i = 0; i < 2; i++)
        for (int j = 0; j < 2; j++)
            for (int k = 0; k < 2; k++)
                c[i][j][k] = rnd(x0 + i, y0 + j, z0 + k, seed);
    double v[2][2];
    for (int j = 0; j < 2; j++)
        for (int k = 0; k < 2; k++)
            v[j][k] = c[0][j][k] + (c[1][j][k] - c[0][j][k]) * t[0];
    double w0 = v[0][0] + (v[1][0] - v[0][0]) * t[1], w1 = v[0][1] + (v[1][1] - v[0][1]) * t[1];
    return w0 + (w1 - w0) * t[2];
}

// Like `fbm` but free of periods, so the frequency factor need not be whole; 2.03 keeps the
// octaves' lattices from lining up with one another.
double fbm3(double x, double y, double z, int octaves, unsigned seed)
{
    double sum = 0, amp = 0.5, norm = 0, f = 1;
    for (int k = 0; k < octaves; k++) {
        sum += amp * vnoise3(x * f, y * f, z * f, seed + 101 * k);
        norm += amp;
        amp *= 0.5;
        f *= 2.03;
    }
    return sum / norm;
}

// Cells around one random point in each square of an n x m grid that wraps:
// the distances (in grid squares) to the nearest and second-nearest points
// and the nearest one's identity.
struct Cell {
    double d1, d2;
    std::uint32_t id;
};

// Looks at the square holding the point and its eight neighbours. The random offset and the
// identity come from the wrapped square, the position from the unwrapped one, so a cell cut by the
// picture's edge has the same shape and identity on both sides, with distances measured straight
// across the seam. Points keep 0.15 away from the sides of their square, so two of them are at
// least 0.3 apart. Callers use d2 - d1 as a measure of closeness to a border, where it falls to 0.
Cell voronoi(double u, double v, int n, int m, unsigned seed)
{
    double x = u * n, y = v * m;
    int cx = static_cast<int>(std::floor(x)), cy = static_cast<int>(std::floor(y));
    Cell best{1e9, 1e9, 0};
    for (int j = -1; j <= 1; j++)
        for (int i = -1; i <= 1; i++) {
            int gx = wrap(cx + i, n), gy = wrap(cy + j, m);
            double px = cx + i + 0.15 + 0.7 * rnd(gx, gy, 1, seed);
            double py = cy + j + 0.15 + 0.7 * rnd(gx, gy, 2, seed);
            double d = std::hypot(px - x, py - y);
            if (d < best.d1) {
                best.d2 = best.d1;
                best.d1 = d;
                best.id = hash(gx, gy, 3, seed);
            } else if (d < best.d2) {
                best.d2 = d;
            }
        }
    return best;
}

// Uses the low 24 bits of an identity as a fraction, 0 up to but not including 1.
double unit(std::uint32_t id) { return (id & 0xFFFFFF) / 16777216.0; }

// What a pattern function may know of its texel. The texel sizes let it draw lines of a set number
// of texels at any picture size; they must be multiplied by the number of cells across when
// compared with a fraction of a cell.
struct Ctx {
    const PaintSpec &pattern;
    double u, v;  // 0 ... 1 across the picture
    double px_u;  // one texel in u
    double px_v;  // one texel in v
};

// --- wall patterns ------------------------------------------------------------

// Four courses of two bricks, each course half a brick along from the last,
// separated by mortar about two texels wide.
Col pat_bricks(const Ctx &c)
{
    const unsigned s = c.pattern.seed;
    const int courses = 4, per = 2;
    double row_f = c.v * courses;
    int row = static_cast<int>(std::floor(row_f));
    double fy = row_f - row;
    double bx = c.u * per + (row & 1) * 0.5;
    int col = static_cast<int>(std::floor(bx));
    double fx = bx - col;
    // Done after fx is taken. In the shifted rows the brick at the right edge runs on at the left:
    // in row 1, u = 0.9 gives bx = 2.3 and column 2, which wraps to 0, the column of u = 0.1, so
    // both halves get one colour.
    col = wrap(col, per);
    // Both widths follow the picture's height: at 64 rows, 1 / (px_v * 32) is 2, so the joint is 2
    // texels, or 0.125 of a course of 16. The lower bound of 1 keeps a joint in small pictures.
    double mortar_y = std::max(1.0, std::round(1.0 / (c.px_v * 32))) * c.px_v * courses;
    double mortar_x = std::max(1.0, std::round(1.0 / (c.px_v * 32))) * c.px_u * per;
    double grain = fbm(c.u, c.v, 8, 8, 4, s + 7);
    if (fy < mortar_y || fx < mortar_x)
        return shade(rgb(128, 122, 112), 0.75 + 0.4 * grain);
    double id = rnd(col, row, 0, s);
    Col brick = mix(rgb(150, 62, 44), rgb(176, 96, 60), id);
    brick = shade(brick, 0.97 + 0.35 * (grain - 0.5));
    // A bevel: light on the upper left edges, shadow on the lower right.
    double ex = (fx - mortar_x) / (1 - mortar_x), ey = (fy - mortar_y) / (1 - mortar_y);
    double edge = 0.06;
    if (ey < edge || ex < edge)
        brick = shade(brick, 1.12);
    else if (ey > 1 - edge || ex > 1 - edge)
        brick = shade(brick, 0.78);
    // Dividing by the texel size gives the column or row plus a half, so the cast lands on the
    // whole texel despite rounding. About one texel in twenty is darkened.
    if (rnd(static_cast<int>(c.u / c.px_u), static_cast<int>(c.v / c.px_v), 9, s) < 0.05)
        brick = shade(brick, 0.8);
    return brick;
}

// Four plates with dark seams, rivets in their corners and brushed streaks.
Col pat_metal(const Ctx &c)
{
    const unsigned s = c.pattern.seed;
    double pu = c.u * 2, pv = c.v * 2;
    int plate = static_cast<int>(pu) + 2 * static_cast<int>(pv);
    double fx = pu - std::floor(pu), fy = pv - std::floor(pv);
    // Two noise cells across against 32 down stretch the grain into horizontal streaks.
    double streak = fbm(c.u, c.v, 2, 32, 3, s + 3);
    Col base = shade(rgb(124, 134, 150), 0.9 + 0.12 * rnd(plate, 0, 0, s) + 0.25 * (streak - 0.5));
    // One texel as a fraction of a plate, since a plate spans half the picture. The tests below
    // run outward in: the first texel is seam, the second a highlight, the last a shadow.
    double tx = 2 * c.px_u, ty = 2 * c.px_v;
    if (fx < tx || fy < ty)
        return rgb(38, 42, 52);
    if (fx < 2 * tx || fy < 2 * ty)
        base = shade(base, 1.25);
    else if (fx > 1 - tx || fy > 1 - ty)
        base = shade(base, 0.7);
    // Rivets, lit from the upper left.
    for (double rx : {0.12, 0.88})
        for (double ry : {0.12, 0.88}) {
            // Offsets in units of three texels, so a rivet has a radius of 3 texels at any picture
            // size, with a dark ring out to about 4. The rivet returns at once; the ring only
            // darkens the plate.
            double dx = (fx - rx) / (2 * c.px_u) / 3, dy = (fy - ry) / (2 * c.px_v) / 3;
            double d = std::hypot(dx, dy);
            if (d < 1) {
                double light = 0.75 - 0.5 * (dx + dy) * (1 - d);
                return shade(rgb(170, 178, 192), std::clamp(light, 0.4, 1.4));
            }
            if (d < 1.35)
                base = shade(base, 0.8);
        }
    return base;
}

// Flagstones: cells of a wrapping grid with dark joints between them.
Col pat_stone(const Ctx &c)
{
    const unsigned s = c.pattern.seed;
    // Moves the sampling point by up to 0.015 of the picture each way, which bends the straight
    // cell borders. The noise tiles, and wrapping the moved point brings it back into 0 ... 1, so
    // the seam stays hidden.
    double wu = c.u + 0.03 * (fbm(c.u, c.v, 4, 4, 2, s + 11) - 0.5);
    double wv = c.v + 0.03 * (fbm(c.u, c.v, 4, 4, 2, s + 12) - 0.5);
    Cell cell = voronoi(wrap_unit(wu), wrap_unit(wv), 5, 5, s);
    double edge = cell.d2 - cell.d1;
    double speck = fbm(c.u, c.v, 16, 16, 3, s + 5);
    if (edge < 0.07)
        return shade(rgb(58, 54, 50), 0.8 + 0.4 * speck);
    Col stone = mix(rgb(112, 106, 96), rgb(142, 134, 118), unit(cell.id));
    stone = shade(stone, 0.8 + 0.4 * speck);
    if (edge < 0.13)
        stone = shade(stone, 0.88);
    return stone;
}

// Vertical planks with grain rings and dark gaps.
Col pat_wood(const Ctx &c)
{
    const unsigned s = c.pattern.seed;
    const int planks = 4;
    double pu = c.u * planks;
    int plank = static_cast<int>(std::floor(pu));
    double fx = pu - plank;
    if (fx < c.px_u * planks * 1.0)
        return rgb(40, 25, 15);
    double warp = fbm(c.u, c.v, 4, 2, 3, s + plank);
    // Three or four whole ring cycles from top to bottom; a whole number is needed for the planks
    // to tile vertically.
    int k = 3 + plank % 2;
    double ring = 0.5 + 0.5 * std::sin(TAU * (c.v * k + warp * 2.5 + fx * 0.4));
    // Cubing thins the dark rings: 0.5 drops to 0.125, close to the light colour, while 1 stays 1.
    ring = std::pow(ring, 3);
    Col wood = mix(rgb(152, 102, 58), rgb(100, 62, 34), ring);
    wood = shade(wood, 0.85 + 0.25 * rnd(plank, 0, 4, s) + 0.15 * (fbm(c.u, c.v, 2, 32, 2, s + 9) - 0.5));
    if (fx > 1 - c.px_u * planks * 1.5)
        wood = shade(wood, 0.75);
    return wood;
}

// Rippled water: crossing waves bent by noise, bright crests.
Col pat_water(const Ctx &c)
{
    const unsigned s = c.pattern.seed;
    double n = fbm(c.u, c.v, 3, 3, 4, s);
    // The factors of u and v inside each sine are whole numbers, so both waves complete full
    // cycles over the picture and tile. w lies in -1 ... 1, which puts t in 0.05 ... 0.95, so
    // crests keep some of the water colour even at their brightest.
    double w = 0.5 * std::sin(TAU * (2 * c.u + c.v + 0.8 * n)) + 0.5 * std::sin(TAU * (-c.u + 3 * c.v + 1.3 * n));
    double t = 0.5 + 0.5 * w * 0.9;
    Col water = mix(rgb(16, 52, 86), rgb(52, 128, 150), t);
    if (t > 0.86)
        water = mix(water, rgb(150, 210, 220), smooth(0.86, 1.0, t));
    return water;
}

// Green ooze with bubbles.
Col pat_slime(const Ctx &c)
{
    const unsigned s = c.pattern.seed;
    double n = fbm(c.u, c.v, 4, 4, 4, s);
    Col slime = mix(rgb(40, 96, 20), rgb(112, 188, 48), n);
    Cell b = voronoi(c.u, c.v, 6, 6, s + 1);
    double r = 0.18 + 0.2 * unit(b.id);
    // Multiplying scrambles the identity, so that whether a cell holds a bubble isn't read from
    // the same value that set its radius. About six cells in ten have one: a body out to three
    // quarters of r, then a brighter rim.
    if (unit(b.id * 2654435761u) < 0.6) {
        if (b.d1 < r * 0.75)
            slime = mix(slime, rgb(150, 220, 80), 0.35 + 0.4 * (1 - b.d1 / r));
        else if (b.d1 < r)
            slime = mix(slime, rgb(196, 244, 120), 0.7);
    }
    return slime;
}

// Dark crust broken by glowing seams of molten rock.
Col pat_lava(const Ctx &c)
{
    const unsigned s = c.pattern.seed;
    double wu = c.u + 0.05 * (fbm(c.u, c.v, 3, 3, 3, s + 1) - 0.5);
    double wv = c.v + 0.05 * (fbm(c.u, c.v, 3, 3, 3, s + 2) - 0.5);
    Cell cell = voronoi(wrap_unit(wu), wrap_unit(wv), 4, 4, s);
    double edge = cell.d2 - cell.d1;
    double n = fbm(c.u, c.v, 8, 8, 3, s + 3);
    // Hottest on a cell border, where edge is 0, and cooling to nothing by 0.22, give or take
    // 0.175 of noise. The clamp is needed because the noise can push the sum past either end.
    double heat = 1 - smooth(0.02, 0.22, edge) + 0.35 * (n - 0.5);
    heat = clamp01(heat);
    Col crust = mix(rgb(44, 18, 10), rgb(92, 36, 16), n);
    // The two ramps meet at the same orange at heat 0.7, so no line shows between them. Below 0.25
    // the blend that follows leaves bare crust.
    Col melt = heat > 0.7 ? mix(rgb(255, 140, 0), rgb(255, 232, 120), smooth(0.7, 1.0, heat))
                          : mix(rgb(200, 40, 8), rgb(255, 140, 0), smooth(0.35, 0.7, heat));
    return mix(crust, melt, smooth(0.25, 0.55, heat));
}

// Boards inside a dark frame, one board per grid cell, with nails at the
// frame's corners.
Col pat_crate(const Ctx &c)
{
    const unsigned s = c.pattern.seed;
    int nx = std::max(1, c.pattern.cells_x), ny = std::max(1, c.pattern.cells_y);
    double cu = c.u * nx, cv = c.v * ny;
    int cell = static_cast<int>(cu) + nx * static_cast<int>(cv);
    double fx = cu - std::floor(cu), fy = cv - std::floor(cv);
    double border = 0.13;
    // Periods are multiples of the cell counts, so the grain fits whole cells and the picture
    // still tiles; adding the cell number to the seed gives each crate its own grain.
    double grain = fbm(c.u, c.v, 2 * nx, 12 * ny, 3, s + cell);
    bool frame = fx < border || fx > 1 - border || fy < border || fy > 1 - border;
    if (frame) {
        Col f = shade(rgb(112, 72, 36), 0.85 + 0.3 * grain);
        // Folding each cell onto one corner lets a single test draw all four nails. A nail is
        // centred 0.039 of a cell from both edges with a radius of about 0.021.
        double dx = std::min(fx, 1 - fx), dy = std::min(fy, 1 - fy);
        if (dx < border * 0.5 && dy < border * 0.5 && std::hypot(dx - border * 0.3, dy - border * 0.3) < border * 0.16)
            return rgb(150, 156, 166);
        if (std::min(dx, dy) < 1.5 * std::min(c.px_u * nx, c.px_v * ny))
            f = shade(f, 0.6);
        return f;
    }
    // Stretches the space inside the frame to 0 ... 3: the whole part numbers the board and the
    // fraction runs down it, its first 0.06 being the dark gap.
    double board = (fy - border) / (1 - 2 * border) * 3;
    double bf = board - std::floor(board);
    Col wood = mix(rgb(176, 128, 72), rgb(140, 96, 52), grain);
    wood = shade(wood, 0.9 + 0.2 * rnd(cell, static_cast<int>(board), 5, s));
    if (bf < 0.06)
        wood = shade(wood, 0.55);
    return wood;
}

// Scales with dark rims and darker blotches.
Col pat_hide(const Ctx &c)
{
    const unsigned s = c.pattern.seed;
    Cell cell = voronoi(c.u, c.v, 12, 12, s);
    double edge = cell.d2 - cell.d1;
    double blot = fbm(c.u, c.v, 3, 3, 3, s + 4);
    Col scale = mix(rgb(84, 104, 44), rgb(128, 136, 64), unit(cell.id));
    if (blot > 0.58)
        scale = mix(scale, rgb(70, 52, 30), smooth(0.58, 0.7, blot));
    // Brightness rises from 0.75 on the rim to 1.2 in the middle of a scale, which makes each one
    // look domed.
    scale = shade(scale, 0.75 + 0.45 * smooth(0.0, 0.35, edge));
    return scale;
}

// Flat-coloured facets with bright edges and the odd full-bright sparkle.
Col pat_crystal(const Ctx &c)
{
    const unsigned s = c.pattern.seed;
    Cell cell = voronoi(c.u, c.v, 4, 4, s);
    double edge = cell.d2 - cell.d1;
    // The lowest bit picks the colour and the bits above it the brightness, so the two vary
    // independently.
    Col facet = (cell.id & 1) ? rgb(40, 200, 184) : rgb(168, 80, 220);
    facet = shade(facet, 0.45 + 0.55 * unit(cell.id >> 1));
    if (edge < 0.05)
        facet = mix(facet, rgb(200, 240, 255), 0.8);
    if (rnd(static_cast<int>(c.u / c.px_u), static_cast<int>(c.v / c.px_v), 8, s) > 0.992)
        facet = rgb(255, 252, 236);
    return facet;
}

// The skin of the `tool` shape, region by region: gunmetal plates with
// bevels and rivets for the body's six faces, a steel barrel banded toward
// the muzzle, a ridged rubber grip and a glowing cyan cell.
Col pat_tool(const Ctx &c)
{
    const unsigned s = c.pattern.seed;
    const double grain = fbm(c.u, c.v, 8, 8, 3, s);
    // The regions are told apart by the order of these tests: three by two plates at the upper
    // left, the barrel in the last quarter of the upper half, then grip and cell side by side
    // below. Moving a limit here moves it away from the texture coordinates that rely on the
    // layout.
    if (c.v < 0.5 && c.u < 0.75) {
        double cu = c.u / 0.25, cv = c.v / 0.25;
        double fx = cu - std::floor(cu), fy = cv - std::floor(cv);
        double edge = std::min({fx, fy, 1 - fx, 1 - fy});
        Col plate = shade(rgb(82, 90, 104), 0.85 + 0.3 * grain);
        if (edge < 0.06)
            return shade(plate, 0.55);
        if (edge < 0.12)
            plate = shade(plate, fx < 0.5 && fy < 0.5 ? 1.3 : 0.8);
        if (std::hypot(fx - 0.2, fy - 0.2) < 0.05 || std::hypot(fx - 0.8, fy - 0.2) < 0.05)
            return rgb(176, 184, 196);
        // A yellow warning stripe across the middle of each plate.
        if (std::fabs(fy - 0.62) < 0.05)
            plate = mix(plate, rgb(220, 180, 40), 0.8);
        return plate;
    }
    if (c.v < 0.5) {
        double along = c.v / 0.5; // rear to muzzle
        Col steel = shade(rgb(120, 126, 136), 0.8 + 0.35 * fbm(c.u, c.v, 2, 16, 2, s + 1));
        // Bands are 1/40 of the barrel's length and alternate dark and bright: 0.73 * 40 is 29.2,
        // which leaves 1.2 and a bright band.
        if (along > 0.72)
            steel = shade(steel, std::fmod(along * 40, 2) < 1 ? 0.6 : 1.15);
        return steel;
    }
    if (c.u < 0.5) {
        double ridge = 0.5 + 0.5 * std::sin(TAU * c.v * 24);
        return shade(rgb(46, 40, 38), 0.7 + 0.4 * ridge + 0.2 * (grain - 0.5));
    }
    // 1 halfway down the region at v = 0.75, falling to 0 at v = 0.5 and 1.
    double core = 1 - std::fabs((c.v - 0.75) / 0.25);
    Col glow = mix(rgb(20, 120, 150), rgb(200, 255, 255), smooth(0.2, 1.0, core));
    return shade(glow, 0.9 + 0.2 * grain);
}

// --- sprite patterns ------------------------------------------------------------

// A round glow with four soft rays; phase pulses its size.
Col pat_flare(const Ctx &c)
{
    double dx = (c.u - 0.5) * 2, dy = (c.v - 0.5) * 2;
    double r = std::hypot(dx, dy);
    // Phase 0.25 gives full size, 0.75 half size, and 0 and 1 agree, so the pulse loops.
    double size = 0.75 + 0.25 * std::sin(TAU * c.pattern.phase);
    double glow = std::exp(-r * r / (0.18 * size * size));
    double ang = std::atan2(dy, dx);
    // The cosine of twice the angle peaks four times a turn, along the axes, and the high power
    // narrows each peak to a ray that fades out at r = size.
    glow += 0.5 * std::pow(std::fabs(std::cos(2 * ang)), 24) * std::max(0.0, 1 - r / size);
    glow = clamp01(glow);
    Col col = glow > 0.7 ? mix(rgb(255, 232, 0), rgb(255, 252, 236), smooth(0.7, 1, glow))
                         : mix(rgb(255, 120, 0), rgb(255, 232, 0), smooth(0.3, 0.7, glow));
    // Alpha is all or nothing, cut where the colour ramp starts.
    col.a = glow > 0.3 ? 255 : 0;
    return col;
}

// A ball of fire that swells, reddens and turns to smoke as the phase runs
// from 0 to 1.
Col pat_blast(const Ctx &c)
{
    const unsigned s = c.pattern.seed;
    double p = clamp01(c.pattern.phase);
    double dx = (c.u - 0.5) * 2, dy = (c.v - 0.5) * 2;
    double r = std::hypot(dx, dy);
    double radius = 0.3 + 0.65 * std::sqrt(p);
    // The noise changes at every seventh of the phase, so the flames flicker between frames
    // instead of only growing.
    double n = fbm(c.u, c.v, 4, 4, 4, s + static_cast<unsigned>(p * 7));
    double d = r / radius + (n - 0.5) * 0.6;
    Col none{0, 0, 0, 0};
    if (d >= 1)
        return none;
    // Cooling comes from both distance and age. At p = 1 heat is at most 1.3 * 0.2 = 0.26, below
    // the 0.3 of the fire ramps, so only smoke colours are left.
    double heat = (1 - d) * (1.2 - p);
    Col col;
    if (heat > 0.6)
        col = mix(rgb(255, 232, 0), rgb(255, 252, 236), smooth(0.6, 1.0, heat));
    else if (heat > 0.3)
        col = mix(rgb(255, 72, 16), rgb(255, 176, 0), smooth(0.3, 0.6, heat));
    else
        col = mix(rgb(80, 76, 72), rgb(200, 60, 20), smooth(0.05, 0.3, heat));
    // Smoke breaks up late in the animation.
    if (p > 0.6 && n < 0.35 + 0.5 * (p - 0.6))
        return none;
    return col;
}

// A grey puff that spreads and thins out.
Col pat_smoke(const Ctx &c)
{
    const unsigned s = c.pattern.seed;
    double p = clamp01(c.pattern.phase);
    double dx = (c.u - 0.5) * 2, dy = (c.v - 0.5) * 2;
    double r = std::hypot(dx, dy) / (0.5 + 0.45 * p);
    double n = fbm(c.u, c.v, 4, 4, 4, s);
    // Thins with distance and age, with noise making the outline ragged. The noise doesn't depend
    // on the phase, so the puff keeps its features as it spreads.
    double dens = (1 - r) + (n - 0.5) * 0.8 - 0.3 * p;
    Col col = shade(rgb(120, 118, 116), 0.7 + 0.5 * n);
    col.a = dens > 0.15 ? 255 : 0;
    return col;
}

struct Pattern {
    std::string_view name;
    Col (*fn)(const Ctx &);
};

constexpr Pattern patterns[] = {
    {"bricks", pat_bricks}, {"metal", pat_metal}, {"stone", pat_stone}, {"wood", pat_wood},
    {"water", pat_water},   {"slime", pat_slime}, {"lava", pat_lava},   {"crate", pat_crate},
    {"hide", pat_hide},     {"crystal", pat_crystal}, {"flare", pat_flare}, {"blast", pat_blast},
    {"smoke", pat_smoke},   {"tool", pat_tool},
};

// The names handed out by `paint_patterns`, while `paint` searches the table above. A new pattern
// goes into both; the assertion compares their lengths, not their spelling.
constexpr std::string_view pattern_names[] = {
    "bricks", "metal", "stone", "wood",  "water", "slime", "lava",  "crate",
    "hide",   "crystal", "flare", "blast", "smoke", "tool",
};
static_assert(std::size(pattern_names) == std::size(patterns));

// Rounds before clamping, so 300 gives 255 and -4 gives 0 where a bare cast would not.
std::uint8_t to_byte(double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

} // namespace

std::span<const std::string_view> paint_patterns() { return pattern_names; }

bool paint(const PaintSpec &pattern, ImageRgba &out, std::string &error)
{
    const Pattern *pat = nullptr;
    for (const Pattern &p : patterns)
        if (p.name == pattern.pattern)
            pat = &p;
    if (!pat) {
        error = "unknown pattern \"" + pattern.pattern + "\"";
        return false;
    }
    if (pattern.width < 1 || pattern.height < 1 || pattern.width > PAINT_MAX_SIZE || pattern.height > PAINT_MAX_SIZE) {
        error = "bad picture size " + std::to_string(pattern.width) + " x " + std::to_string(pattern.height);
        return false;
    }
    // Built apart from `out`, which is left as it was when the name or size is refused.
    ImageRgba img = rgba_make(pattern.width, pattern.height);
    for (int y = 0; y < pattern.height; y++)
        for (int x = 0; x < pattern.width; x++) {
            // Sampling at texel centres keeps u and v strictly between 0 and 1, so a pattern's u *
            // n stays below n and its cell numbers stay in range.
            Ctx c{pattern, (x + 0.5) / pattern.width, (y + 0.5) / pattern.height, 1.0 / pattern.width, 1.0 / pattern.height};
            Col col = pat->fn(c);
            std::uint8_t *t = &img.texels[(static_cast<std::size_t>(y) * pattern.width + x) * 4];
            t[0] = to_byte(col.r);
            t[1] = to_byte(col.g);
            t[2] = to_byte(col.b);
            t[3] = to_byte(col.a);
        }
    out = std::move(img);
    return true;
}

// Texels under half alpha take the transparent index, the rest the nearest palette colour.
// Dithering adds an offset from a repeating 4 x 4 grid before the search, equal in all three
// channels so that it shifts brightness more than hue. The offsets run from -8 to 8: grid value 15
// gives 7.5 * 1.1 = 8.25, rounded to 8.
Image8 paint_quantise(const ImageRgba &image, const Palette &palette, bool dither)
{
    static constexpr int bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    Image8 out = image8_make(image.width, image.height);
    // Remembers the answer for each distinct colour after dithering, so the palette is searched
    // once per colour and not once per texel.
    std::unordered_map<std::uint32_t, std::uint8_t> nearest;
    for (int y = 0; y < image.height; y++)
        for (int x = 0; x < image.width; x++) {
            std::size_t i = static_cast<std::size_t>(y) * image.width + x;
            const std::uint8_t *t = &image.texels[i * 4];
            if (t[3] < 128) {
                out.pixels[i] = PAL_TRANSPARENT;
                continue;
            }
            int d = dither ? static_cast<int>(std::lround((bayer[y & 3][x & 3] - 7.5) * 1.1)) : 0;
            Rgb c{static_cast<std::uint8_t>(std::clamp(t[0] + d, 0, 255)),
                  static_cast<std::uint8_t>(std::clamp(t[1] + d, 0, 255)),
                  static_cast<std::uint8_t>(std::clamp(t[2] + d, 0, 255))};
            std::uint32_t key = static_cast<std::uint32_t>(c.r) << 16 | c.g << 8 | c.b;
            auto it = nearest.find(key);
            if (it == nearest.end())
                it = nearest.emplace(key, pal_nearest(palette, c)).first;
            out.pixels[i] = it->second;
        }
    return out;
}

// --- sky ----------------------------------------------------------------------------

SkyDir sky_direction(int suffix, double u, double v)
{
    // The module draws cube face f with the picture of suffix
    // skytexorder[f] and places face coordinates (s, t, 1) at world axes
    // st_to_vec[f] (1 = x or s, 2 = y or t, 3 = z or depth, minus negates);
    // its texture coordinate is ((s + 1) / 2, 1 - (t + 1) / 2).
    static constexpr int face_of_suffix[6] = {0, 2, 1, 3, 4, 5};
    static constexpr int st_to_vec[6][3] = {{3, -1, 2}, {-3, 1, 2}, {1, 3, 2}, {-1, -3, 2}, {-2, -1, 3}, {2, -1, -3}};
    const int f = face_of_suffix[suffix];
    double b[3] = {2 * u - 1, 1 - 2 * v, 1};
    double d[3];
    for (int k = 0; k < 3; k++) {
        int e = st_to_vec[f][k];
        // Entries count from 1 so that the sign can carry the negation. The centre of suffix 0 has
        // b = (0, 0, 1), and the row {3, -1, 2} turns that into (1, 0, 0).
        d[k] = e < 0 ? -b[-e - 1] : b[e - 1];
    }
    return {d[0], d[1], d[2]};
}

// Colour depends on the direction and the seed alone, so faces painted with the same seed meet
// without a seam along their shared edges; give all six the same one.
ImageRgba paint_sky_face(int suffix, int size, unsigned seed)
{
    const SkyDir sun_raw{0.55, 0.35, 0.22};
    double sl = std::sqrt(sun_raw.x * sun_raw.x + sun_raw.y * sun_raw.y + sun_raw.z * sun_raw.z);
    // Made unit length so that its dot product with a unit direction is the cosine of the angle to
    // the sun.
    const SkyDir sun{sun_raw.x / sl, sun_raw.y / sl, sun_raw.z / sl};
    const Col horizon = rgb(232, 196, 156), low = rgb(150, 170, 204), zenith = rgb(34, 70, 150);
    const Col haze = rgb(88, 92, 104), deep = rgb(40, 44, 56);

    ImageRgba img = rgba_make(size, size);
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++) {
            SkyDir d = sky_direction(suffix, (x + 0.5) / size, (y + 0.5) / size);
            double len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
            double dx = d.x / len, dy = d.y / len, dz = d.z / len;
            Col c;
            if (dz >= 0) {
                // The square root spends more of the ramp near the horizon: e reaches 0.35 at dz =
                // 0.1225, only about 7 degrees up.
                double e = std::sqrt(dz);
                c = e < 0.35 ? mix(horizon, low, smooth(0.0, 0.35, e)) : mix(low, zenith, smooth(0.35, 1.0, e));
            } else {
                c = mix(haze, deep, smooth(0.0, 0.5, -dz));
            }
            double sd = std::max(0.0, dx * sun.x + dy * sun.y + dz * sun.z);
            // The low power makes a wide halo, at half strength about 19 degrees out, and the high
            // one the disc, at half strength after about 3.
            c = add(c, rgb(255, 200, 130), 0.35 * std::pow(sd, 12) + 0.9 * std::pow(sd, 400));

            // Clouds on a plane above the viewer, thinning out toward the
            // horizon where the plane's coordinates run away.
            if (dz > 0.015) {
                double px = dx / dz * 2.2, py = dy / dz * 2.2;
                double n = fbm3(px, py, 0.37, 5, seed);
                // The second factor is 0 at the height where clouds begin, so they fade in without
                // a visible line.
                double cover = smooth(0.46, 0.7, n) * smooth(0.015, 0.25, dz);
                // Clouds brighten toward the sun and darken where the noise is thickest.
                double lit = 0.75 + 0.35 * std::pow(sd, 3) - 0.25 * smooth(0.6, 0.9, n);
                c = mix(c, shade(rgb(236, 232, 226), lit), cover * 0.9);
            }
            std::uint8_t *t = &img.texels[(static_cast<std::size_t>(y) * size + x) * 4];
            t[0] = to_byte(c.r);
            t[1] = to_byte(c.g);
            t[2] = to_byte(c.b);
            t[3] = 255;
        }
    return img;
}

} // namespace kit
