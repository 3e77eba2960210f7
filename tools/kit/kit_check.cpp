// The checkers of `vendril-kit check`.
#include "kit/kit_check.h"

#include "kit/kit_alias.h"
#include "kit/kit_bsp_check.h"
#include "kit/kit_bsp_refs.h"
#include "kit/kit_file.h"
#include "kit/kit_font.h"
#include "kit/kit_jpeg.h"
#include "kit/kit_palette.h"
#include "kit/kit_pcx.h"
#include "kit/kit_sprite.h"
#include "kit/kit_tga.h"
#include "kit/kit_wal.h"

#include <cctype>
#include <cstdio>

namespace kit {

namespace {

// Recognises a content file by its path and runs the matching checker over its bytes. One table
// pairs a path test with a check function and the first matching entry wins, so the path alone
// decides how the bytes are read. The checkers share nothing but the Report passed to them: they
// append problems to it, and set its summary once they have something to say about the file. A
// true result from the entry points only means that some kind handles the path; whether the file
// is good has to be read from the problem list.
bool ends_with_nocase(std::string_view s, std::string_view suffix)
{
    // Without this test the subtraction below would wrap around for a path shorter than the
    // suffix.
    if (s.size() < suffix.size())
        return false;
    s.remove_prefix(s.size() - suffix.size());
    // Only the path's characters are lowered, so a suffix has to be given in lower case: "A.PCX"
    // matches ".pcx", but nothing would match ".PCX". The cast keeps tolower defined for bytes
    // above 127.
    for (std::size_t i = 0; i < s.size(); i++)
        if (std::tolower(static_cast<unsigned char>(s[i])) != suffix[i])
            return false;
    return true;
}

// The result is a view into `path` and lives only as long as the caller's string. "pics/16to8.dat"
// gives "16to8.dat"; a path without a slash comes back whole.
std::string_view base_name(std::string_view path)
{
    std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// `fmt` must take exactly two ints, and the text is cut at 63 characters.
std::string summary(const char *fmt, int a, int b)
{
    char text[64];
    std::snprintf(text, sizeof text, fmt, a, b);
    return text;
}

void check_pcx(std::string_view path, ByteView data, Report &rep)
{
    Image8 img;
    Palette pal;
    if (!pcx_read(data, img, pal, &rep))
        return;
    rep.summary = summary("PCX %d x %d", img.width, img.height);
    // The font's size is tested only once the picture has decoded. The name is compared exactly,
    // case included, while the extension that led here was matched in any case.
    if (base_name(path) == "conchars.pcx" && (img.width != FONT_SIZE || img.height != FONT_SIZE))
        report(&rep, "console font is %d x %d, not %d x %d", img.width, img.height, FONT_SIZE, FONT_SIZE);
}

void check_tga(std::string_view, ByteView data, Report &rep)
{
    ImageRgba img;
    if (tga_read(data, img, &rep))
        rep.summary = summary("TGA %d x %d", img.width, img.height);
}

void check_jpeg(std::string_view, ByteView data, Report &rep)
{
    ImageRgba img;
    if (jpeg_read(data, img, &rep))
        rep.summary = summary("JPEG %d x %d", img.width, img.height);
}

void check_wal(std::string_view, ByteView data, Report &rep)
{
    WalTexture wal;
    if (wal_read(data, wal, &rep))
        rep.summary = summary("WAL %d x %d", wal.image.width, wal.image.height);
}

// The 16-bit-to-palette table. With a colormap.pcx beside it, every entry
// must also be a nearest palette colour to its cell's centre.
void check_16to8(std::string_view path, ByteView data, Report &rep)
{
    // Both loops below index all 65536 cells without a bounds test, so any other size has to end
    // the check here.
    if (data.size() != 65536) {
        report(&rep, "%zu bytes, not 65536", data.size());
        return;
    }
    int transparent = 0, first_transparent = -1;
    // The counter moves only for transparent cells, and its old value is 0 just once. With 255 in
    // cells 10 and 40 the result is a count of 2 and a first cell of 10.
    for (int cell = 0; cell < 65536; cell++)
        if (data[cell] == PAL_TRANSPARENT && transparent++ == 0)
            first_transparent = cell;
    if (transparent)
        report(&rep, "%d cells map to the transparent index 255, the first is cell %d", transparent,
               first_transparent);
    rep.summary = "16-bit-to-palette table";

    // Keeps the trailing slash: "pics/16to8.dat" gives "pics/". A bare file name gives an empty
    // string, so the palette is then looked for in the working directory.
    std::string dir(path.substr(0, path.size() - base_name(path).size()));
    Bytes pcx;
    std::string error;
    Image8 img;
    Palette pal;
    // The palette picture is optional. If it can't be read or decoded the check ends quietly, and
    // the null report keeps its problems out of this table's list.
    if (!file_read(dir + "colormap.pcx", pcx, error) || !pcx_read(pcx, img, pal, nullptr))
        return;
    int wrong = 0, first = -1, first_best = 0;
    for (int cell = 0; cell < 65536; cell++) {
        Rgb centre = pal_565_centre(cell);
        std::uint8_t best = pal_nearest(pal, centre);
        // Compares distances, not indices, because two palette colours can be equally near to a
        // centre and either is then right. Only a strictly farther colour counts as wrong.
        if (pal_distance2(pal[data[cell]], centre) > pal_distance2(pal[best], centre) && wrong++ == 0) {
            first = cell;
            first_best = best;
        }
    }
    if (wrong)
        report(&rep, "%d cells are not mapped to a nearest colour of colormap.pcx, the first is cell %d (%u, nearest %d)",
               wrong, first, data[first], first_best);
    else
        rep.summary += ", nearest colours of colormap.pcx";
}

// The records, then what the map names in its game directory.
void check_world(std::string_view path, ByteView data, Report &rep)
{
    // The map is decoded for the reference check only when the list is still empty. The test looks
    // at the whole list, so a report that arrives with problems in it also skips the second half.
    bsp_check(data, rep);
    BspData d;
    if (rep.problems.empty() && bsp_read(data, d, nullptr))
        bsp_check_references(path, d, rep);
}

// Searched from the top. The lambdas capture nothing, which is what lets them convert to the plain
// function pointers of CheckKind.
constexpr CheckKind check_table[] = {
    {"PCX picture", [](std::string_view p) { return ends_with_nocase(p, ".pcx"); }, check_pcx},
    {"TGA picture", [](std::string_view p) { return ends_with_nocase(p, ".tga"); }, check_tga},
    {"JPEG picture", [](std::string_view p) { return ends_with_nocase(p, ".jpg") || ends_with_nocase(p, ".jpeg"); },
     check_jpeg},
    {"wall texture", [](std::string_view p) { return ends_with_nocase(p, ".wal"); }, check_wal},
    {"16-bit-to-palette table", [](std::string_view p) { return base_name(p) == "16to8.dat"; }, check_16to8},
    {"alias model", [](std::string_view p) { return ends_with_nocase(p, ALIAS_EXTENSION); }, alias_check},
    {"sprite", [](std::string_view p) { return ends_with_nocase(p, SPRITE_EXTENSION); }, sprite_check},
    {"world map", [](std::string_view p) { return ends_with_nocase(p, ".bsp"); }, check_world},
};

} // namespace

std::span<const CheckKind> check_kinds() { return check_table; }

// The pointer leads into the static table, so it stays valid and is not the caller's to free.
const CheckKind *check_kind_for(std::string_view path)
{
    for (const CheckKind &k : check_table)
        if (k.matches(path))
            return &k;
    return nullptr;
}

bool check_bytes(std::string_view path, ByteView data, Report &rep)
{
    const CheckKind *kind = check_kind_for(path);
    if (!kind) {
        report(&rep, "unknown kind of file (known: .pcx, .tga, .jpg, .wal, 16to8.dat, .krp, .krs, .bsp)");
        return false;
    }
    kind->check(path, data, rep);
    return true;
}

bool check_file(const std::string &path, Report &rep)
{
    // A path of no known kind is refused before the file is opened; check_bytes gets an empty view
    // just to write its message.
    if (!check_kind_for(path))
        return check_bytes(path, {}, rep);
    Bytes data;
    std::string error;
    if (!file_read(path, data, error)) {
        report(&rep, "cannot read: %s", error.c_str());
        // True even though reading failed: the kind is known, and the failure stands in the report
        // as a problem.
        return true;
    }
    return check_bytes(path, data, rep);
}

} // namespace kit
