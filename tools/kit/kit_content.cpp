// The content-building commands: description parsing, picture sources and
// encoders, and the command line of each.
#include "kit/kit_content.h"

#include "kit/kit_alias.h"
#include "kit/kit_file.h"
#include "kit/kit_gamedir.h"
#include "kit/kit_help.h"
#include "kit/kit_jpeg.h"
#include "kit/kit_obj.h"
#include "kit/kit_paint.h"
#include "kit/kit_palette.h"
#include "kit/kit_pcx.h"
#include "kit/kit_png_read.h"
#include "kit/kit_shapes.h"
#include "kit/kit_sprite.h"
#include "kit/kit_tga.h"
#include "kit/kit_wal.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <vector>

namespace kit {

namespace {

// --- words and numbers ---------------------------------------------------------

std::vector<std::string> split_words(std::string_view line)
{
    // A '#' starts a comment wherever it stands, even inside a word: "skin#1" is read as "skin".
    // No word of a description can therefore contain one.
    if (std::size_t hash = line.find('#'); hash != std::string_view::npos)
        line = line.substr(0, hash);
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < line.size()) {
        // The carriage return counts as a blank, so descriptions with CRLF line ends split into
        // the same words.
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
            i++;
        std::size_t j = i;
        while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r')
            j++;
        // After trailing blanks both indices stand at the end of the line, and this test keeps an
        // empty word from being added.
        if (j > i)
            out.emplace_back(line.substr(i, j - i));
        i = j;
    }
    return out;
}

// from_chars knows no "0x", so the prefix is cut off here and the base switched: "0x10" gives 16.
// A leading plus is refused, as from_chars takes only a minus.
bool to_int(const std::string &w, long &out)
{
    int base = 10;
    std::string_view s = w;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out, base);
    // The whole word must be used up, so "12a" fails although 12 was read from it. A value too
    // large for a long fails through `ec`.
    return !s.empty() && ec == std::errc() && end == s.data() + s.size();
}

bool to_float(const std::string &w, double &out)
{
    std::string_view s = w;
    // from_chars accepts a minus but no plus, so a plus is dropped first.
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    // from_chars also reads "inf" and "nan"; isfinite refuses both, so later range tests meet only
    // ordinary numbers.
    return !s.empty() && ec == std::errc() && end == s.data() + s.size() && std::isfinite(out);
}

// Reads the words of one statement in order, with the place to blame.
class Words {
public:
    // Keeps a view of the words, not a copy: the vector behind the span has to outlive this
    // object. `where` is put in front of the error text.
    Words(std::span<const std::string> w, std::string where) : w_(w), where_(std::move(where)) {}

    bool done() const { return i_ >= w_.size(); }
    // No bounds test here; callers ask done() first.
    const std::string &peek() const { return w_[i_]; }
    // Past the end this gives an empty string, which is why word() asks done() itself to report a
    // missing word.
    std::string next() { return done() ? std::string() : w_[i_++]; }

    bool fail(const std::string &what)
    {
        // Only the first failure is kept, so a follow-on error can't hide its cause. The false
        // result lets callers fail and return in one expression.
        if (error_.empty())
            error_ = where_ + what;
        return false;
    }
    const std::string &error() const { return error_; }

    bool word(const char *what, std::string &out)
    {
        if (done())
            return fail(std::string("missing ") + what);
        out = next();
        return true;
    }
    // Both limits are inclusive. `out` may already hold the refused value when this fails, and it
    // stays untouched when the word is missing.
    bool integer(const char *what, long lo, long hi, long &out)
    {
        std::string w;
        if (!word(what, w))
            return false;
        if (!to_int(w, out) || out < lo || out > hi)
            return fail(std::string("bad ") + what + " \"" + w + "\" (" + std::to_string(lo) + " ... " +
                        std::to_string(hi) + ")");
        return true;
    }
    bool number(const char *what, double lo, double hi, double &out)
    {
        std::string w;
        if (!word(what, w))
            return false;
        if (!to_float(w, out) || out < lo || out > hi)
            return fail(std::string("bad ") + what + " \"" + w + "\"");
        return true;
    }

private:
    std::span<const std::string> w_;
    std::size_t i_ = 0;
    std::string where_;
    std::string error_;
};

std::string dir_of(const std::string &path)
{
    // A path without a slash gives ".", so that join still forms a usable path: "list.txt" and
    // "a.png" lead to "./a.png".
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string join(const std::string &dir, const std::string &rel)
{
    // An absolute path is used as it stands; any other is taken from `dir`.
    if (!rel.empty() && rel.front() == '/')
        return rel;
    return dir + "/" + rel;
}

bool read_text(const std::string &path, std::string &text, std::string &error)
{
    Bytes b;
    if (!file_read(path, b, error))
        return false;
    text.assign(b.begin(), b.end());
    return true;
}

// --- picture sources ---------------------------------------------------------------

// Where a picture comes from and how it is written.
struct PicSource {
    // With both flags false there is no source at all. Skin and frame lines may leave it so to
    // name a picture that already exists; parse_pic_words refuses both being true.
    bool painted = false;
    bool from_file = false;
    PaintSpec paint;
    bool size_given = false;
    std::string file;

    bool dither = false;
    int quality = 90;
    int tga_type = 0, tga_bits = 0; // 0: chosen from the picture

    // Tells a given name from none, so that pic_encode knows when to derive one from the game
    // path.
    bool wal_name_given = false;
    std::string wal_name, wal_next;
    std::uint32_t flags = 0, contents = 0, value = 0;

    // Set for every form of the origin word. With neither of the two flags below set, it means
    // that the x and y that follow hold the position.
    bool origin_given = false;
    bool origin_centre = false, origin_bottom = false;
    long origin_x = 0, origin_y = 0;
};

// The picture words of a line: a source (paint PATTERN ... or from FILE)
// and options, in any order.
bool parse_pic_words(Words &w, PicSource &src)
{
    // Keys may come in any order, and a repeated one overwrites the earlier value. Each branch
    // takes just its own words, so the next turn starts on a key again.
    while (!w.done()) {
        std::string key = w.next();
        long n;
        double d;
        if (key == "paint") {
            // Takes only the pattern's name. Size, seed, phase and cells are keys of their own and
            // may even come before it.
            if (!w.word("pattern", src.paint.pattern))
                return false;
            src.painted = true;
        } else if (key == "size") {
            long a = 0, b = 0;
            if (!w.integer("width", 1, PAINT_MAX_SIZE, a) || !w.integer("height", 1, PAINT_MAX_SIZE, b))
                return false;
            src.paint.width = static_cast<int>(a);
            src.paint.height = static_cast<int>(b);
            src.size_given = true;
        } else if (key == "seed") {
            if (!w.integer("seed", 0, 0xFFFFFFFFL, n))
                return false;
            src.paint.seed = static_cast<unsigned>(n);
        } else if (key == "phase") {
            if (!w.number("phase", 0, 1, d))
                return false;
            src.paint.phase = d;
        } else if (key == "cells") {
            long a = 0, b = 0;
            if (!w.integer("cells across", 1, 64, a) || !w.integer("cells down", 1, 64, b))
                return false;
            src.paint.cells_x = static_cast<int>(a);
            src.paint.cells_y = static_cast<int>(b);
        } else if (key == "from") {
            if (!w.word("file", src.file))
                return false;
            src.from_file = true;
        } else if (key == "dither") {
            src.dither = true;
        } else if (key == "quality") {
            if (!w.integer("quality", 1, 100, n))
                return false;
            src.quality = static_cast<int>(n);
        } else if (key == "tga") {
            long t, b;
            // Only the outer limits are tested here. Whether a type goes with a pixel size is left
            // to the TGA writer, whose refusal pic_encode turns into a message.
            if (!w.integer("TGA type", 1, 11, t) || !w.integer("TGA pixel size", 8, 32, b))
                return false;
            src.tga_type = static_cast<int>(t);
            src.tga_bits = static_cast<int>(b);
        } else if (key == "name" || key == "next") {
            std::string v;
            if (!w.word("texture name", v))
                return false;
            // The longest name accepted is WAL_NAME_SIZE - 1 characters, the same length
            // pic_encode cuts its default name to. A given name is refused rather than cut.
            if (v.size() >= WAL_NAME_SIZE)
                return w.fail("texture name \"" + v + "\" is longer than 31 characters");
            (key == "name" ? src.wal_name : src.wal_next) = v;
            src.wal_name_given = src.wal_name_given || key == "name";
        } else if (key == "flags" || key == "contents" || key == "value") {
            if (!w.integer(key.c_str(), 0, 0xFFFFFFFFL, n))
                return false;
            (key == "flags" ? src.flags : key == "contents" ? src.contents : src.value) = static_cast<std::uint32_t>(n);
        } else if (key == "origin") {
            // Recorded before the form is known, since pictures and skins refuse the origin word
            // in every form.
            src.origin_given = true;
            // A keyword is taken only if the next word is one; otherwise two integers must follow.
            // "origin bottom" sets a flag, while "origin 8 0" stores 8 and 0.
            if (!w.done() && (w.peek() == "centre" || w.peek() == "center")) {
                w.next();
                src.origin_centre = true;
            } else if (!w.done() && w.peek() == "bottom") {
                w.next();
                src.origin_bottom = true;
            } else if (!w.integer("origin x", -65536, 65536, src.origin_x) ||
                       !w.integer("origin y", -65536, 65536, src.origin_y)) {
                return false;
            }
        } else {
            return w.fail("unknown word \"" + key + "\"");
        }
    }
    // Can only be judged after the loop, because the two sources may stand anywhere on the line.
    if (src.painted && src.from_file)
        return w.fail("a picture is either painted or read from a file, not both");
    return true;
}

bool pic_make(const PicSource &src, const std::string &base_dir, ImageRgba &img, std::string &error)
{
    // The file is looked for from the description's directory and keeps its own size, so a size
    // word has no effect on it.
    if (src.from_file)
        return picture_load(join(base_dir, src.file), img, error);
    if (!src.painted) {
        error = "no picture source (paint PATTERN size W H, or from FILE)";
        return false;
    }
    if (!src.size_given) {
        error = "a painted picture needs its size";
        return false;
    }
    return paint(src.paint, img, error);
}

bool has_transparency(const ImageRgba &img)
{
    // Starts at the first texel's alpha byte and steps over four bytes at a time. Any value but
    // 255 counts, 254 as much as 0.
    for (std::size_t i = 3; i < img.texels.size(); i += 4)
        if (img.texels[i] != 255)
            return true;
    return false;
}

// Encodes by the extension of `path`; `game_path` gives a wall texture its
// default name (the path without "textures/" and the extension).
bool pic_encode(const ImageRgba &img, std::string_view path, std::string_view game_path, const PicSource &src,
                Bytes &out, std::string &error)
{
    // This is the only thing that picks the encoder. `out` holds a usable file only when the
    // result is true; every branch that fails sets `error`.
    std::string_view ext = extension(path);
    const Palette &pal = pal_base();
    bool ok;
    if (ext == ".pcx") {
        ok = pcx_write(paint_quantise(img, pal, src.dither), pal, out);
        if (!ok)
            error = "a PCX picture is at most 640 x 480";
    } else if (ext == ".wal") {
        WalTexture wal;
        if (src.wal_name_given) {
            wal.name = src.wal_name;
        } else {
            // Default name: "textures/base/wall1.wal" first loses its 9-character prefix, then its
            // extension, and becomes "base/wall1".
            std::string_view n = game_path;
            if (n.substr(0, 9) == "textures/")
                n.remove_prefix(9);
            n = n.substr(0, n.size() - ext.size());
            // Only a name that is too long gives up its directories, and what is still too long is
            // cut at the end. Short names keep them, so textures of the same name in two
            // directories stay apart.
            if (std::size_t slash = n.rfind('/'); n.size() >= WAL_NAME_SIZE && slash != std::string_view::npos)
                n = n.substr(slash + 1);
            wal.name = std::string(n.substr(0, WAL_NAME_SIZE - 1));
        }
        wal.next_name = src.wal_next;
        wal.flags = src.flags;
        wal.contents = src.contents;
        wal.value = src.value;
        wal.image = paint_quantise(img, pal, src.dither);
        ok = wal_write(wal, out);
        if (!ok)
            error = "the wall texture could not be encoded";
    } else if (ext == ".tga") {
        TgaFormat f;
        // Type 2 is uncompressed true colour. A 0 from the description means that no type was
        // given.
        f.type = src.tga_type ? src.tga_type : 2;
        // Without a given size, 32 bits are used only when the picture has transparency to keep;
        // an opaque one takes 24.
        f.pixel_bits = src.tga_bits ? src.tga_bits : has_transparency(img) ? 32 : 24;
        // Types 1 and 9 are colour-mapped, plain and run-length coded. Their pixels are palette
        // indices, so the size becomes 8 bits whatever the line asked for.
        if (f.type == 1 || f.type == 9) {
            std::vector<Rgba> map(256);
            // Alpha moves into the colour map: the transparent index gets 0 and the other 255
            // entries get 255, which is why the map needs 32 bits an entry.
            for (int i = 0; i < 256; i++)
                map[i] = Rgba{pal[i].r, pal[i].g, pal[i].b, static_cast<std::uint8_t>(i == PAL_TRANSPARENT ? 0 : 255)};
            f.map_bits = 32;
            f.pixel_bits = 8;
            ok = tga_write_mapped(paint_quantise(img, pal, src.dither), map, f, out);
        } else {
            ok = tga_write(img, f, out);
        }
        if (!ok)
            error = "TGA type " + std::to_string(f.type) + " does not take " + std::to_string(f.pixel_bits) +
                    "-bit pixels";
    } else if (ext == ".jpg") {
        // JPEG stores no alpha, so transparency in the picture does not survive this format.
        ok = jpeg_write(img, src.quality, out);
        if (!ok)
            error = "the JPEG could not be encoded";
    } else {
        error = "unknown picture format \"" + std::string(ext) + "\" (.pcx, .wal, .tga, .jpg)";
        ok = false;
    }
    return ok;
}

bool pic_from_words(const std::string &out, std::string_view game_path, std::span<const std::string> words,
                    const std::string &base_dir, const std::string &where, std::string &error)
{
    Words w(words, where);
    PicSource src;
    if (!parse_pic_words(w, src)) {
        error = w.error();
        return false;
    }
    // The word parser is shared with sprite frames, so a word that has no meaning for a plain
    // picture has to be refused here.
    if (src.origin_given) {
        error = where + "origin is a sprite frame's, not a picture's";
        return false;
    }
    ImageRgba img;
    Bytes data;
    // Picture and encoding must both succeed before the file is written, so a bad line doesn't
    // touch what is already at `out`.
    if (!pic_make(src, base_dir, img, error) || !pic_encode(img, out, game_path, src, data, error)) {
        error = where + error;
        return false;
    }
    return file_write(out, data, error);
}

// --- models ----------------------------------------------------------------------

struct SkinLine {
    std::string path;
    // False for a line with a path only: the skin is named in the model and its picture is looked
    // for in the game directory, but nothing is written for it.
    bool made = false;
    PicSource src;
    // Kept because pictures are made long after parsing, when an error still has to name its line.
    std::string where;
};

struct ModelSource {
    std::string path;
    std::vector<SkinLine> skins;
    // Zero means that the description gave no size; model_build then takes it from a skin.
    int skin_width = 0, skin_height = 0;
    bool shape_given = false;
    ShapeSpec shape;
    std::vector<std::string> objs;
    bool y_up = false;
    double scale = 1;
    double offset[3] = {0, 0, 0};
    double turn = 0; // degrees about z, +x toward +y
};

bool parse_model(const std::string &source, const std::string &text, ModelSource &m, std::string &error)
{
    int line_no = 0;
    std::size_t at = 0;
    // The `<=` and the size + 1 below work together. For "a\nb" `at` goes 0, 2, 4 and stops, so a
    // last line without a newline is still read. Text that ends in a newline gives one more empty
    // line, which is skipped.
    while (at <= text.size()) {
        std::size_t nl = text.find('\n', at);
        std::string_view line = std::string_view(text).substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        at = nl == std::string::npos ? text.size() + 1 : nl + 1;
        line_no++;
        std::vector<std::string> words = split_words(line);
        if (words.empty())
            continue;
        std::string where = source + ":" + std::to_string(line_no) + ": ";
        // `w` and `kw` both refer into `words`, so that vector must not change while the statement
        // is being read.
        Words w(std::span<const std::string>(words).subspan(1), where);
        const std::string &kw = words[0];
        bool ok = true;
        if (kw == "model") {
            ok = w.word("model path", m.path);
            if (ok && (!game_path_ok(m.path) || extension(m.path) != ALIAS_EXTENSION))
                ok = w.fail("model path \"" + m.path + "\" must be a relative game path ending in " +
                            std::string(ALIAS_EXTENSION));
        } else if (kw == "skin") {
            SkinLine s;
            s.where = where;
            ok = w.word("skin path", s.path);
            if (ok && !game_path_ok(s.path, ALIAS_SKIN_NAME_SIZE))
                ok = w.fail("skin path \"" + s.path + "\" must be a relative game path of 5 to 63 characters");
            // Anything after the path has to name a source. A path alone stands for an existing
            // skin and skips these tests.
            if (ok && !w.done()) {
                ok = parse_pic_words(w, s.src);
                s.made = s.src.painted || s.src.from_file;
                // Reached by a line such as "dither" with neither paint nor from: options without
                // a picture to apply them to.
                if (ok && !s.made)
                    ok = w.fail("a skin line names a picture to paint (paint) or convert (from), or nothing");
                if (ok && s.src.origin_given)
                    ok = w.fail("origin is a sprite frame's, not a skin's");
            }
            // Tested before the push, so a full list refuses the next skin. The push below still
            // happens on failure, but the list is dropped along with the error.
            if (ok && m.skins.size() == static_cast<std::size_t>(ALIAS_MAX_SKINS))
                ok = w.fail("more than 32 skins");
            m.skins.push_back(std::move(s));
        } else if (kw == "skinsize") {
            long a = 0, b = 0;
            // The second number is read only if the first was good. `a` and `b` start at 0 so that
            // the assignments below are defined either way.
            ok = w.integer("skin width", 1, 4096, a) && w.integer("skin height", 1, ALIAS_MAX_SKIN_HEIGHT, b);
            m.skin_width = static_cast<int>(a);
            m.skin_height = static_cast<int>(b);
        } else if (kw == "shape") {
            ok = w.word("shape kind", m.shape.kind);
            m.shape_given = true;
            while (ok && !w.done()) {
                std::string key = w.next();
                long n;
                double d;
                if (key == "frames") {
                    ok = w.integer("frames", 1, 256, n);
                    m.shape.frames = static_cast<int>(n);
                } else if (key == "size") {
                    // One number for all three extents, or three.
                    ok = w.number("size", 0.001, 4096, d);
                    // The first number fills all three extents. For "size 8 4 2" this gives 8 8 8,
                    // and the loop below then replaces the last two with 4 and 2.
                    m.shape.size[0] = m.shape.size[1] = m.shape.size[2] = static_cast<float>(d);
                    double e;
                    // Looks at the next word without taking it. In "size 8 sides 6" the word
                    // "sides" is no number, so the cube stays and the outer loop reads "sides" as
                    // its next key. After a second number a third is required: "size 8 4" fails.
                    if (ok && !w.done() && to_float(w.peek(), e)) {
                        for (int a = 1; ok && a < 3; a++) {
                            ok = w.number("size", 0.001, 4096, d);
                            m.shape.size[a] = static_cast<float>(d);
                        }
                    }
                } else if (key == "radius" || key == "height") {
                    ok = w.number(key.c_str(), 0.001, 4096, d);
                    (key == "radius" ? m.shape.radius : m.shape.height) = static_cast<float>(d);
                } else if (key == "sides" || key == "rings") {
                    ok = w.integer(key.c_str(), 1, 64, n);
                    (key == "sides" ? m.shape.sides : m.shape.rings) = static_cast<int>(n);
                } else {
                    ok = w.fail("unknown shape word \"" + key + "\"");
                }
            }
        } else if (kw == "frames") {
            if (w.done())
                ok = w.fail("frames names one OBJ file per frame");
            // Names are appended, so a long list of frames can be spread over several statements;
            // their order is the order of the frames.
            while (!w.done())
                m.objs.push_back(w.next());
        } else if (kw == "axes") {
            std::string a;
            ok = w.word("axes", a);
            if (ok && a != "z-up" && a != "y-up")
                ok = w.fail("axes are z-up or y-up");
            m.y_up = a == "y-up";
        } else if (kw == "scale") {
            ok = w.number("scale", 1e-6, 1e6, m.scale);
        } else if (kw == "offset") {
            for (int a = 0; ok && a < 3; a++)
                ok = w.number("offset", -1e6, 1e6, m.offset[a]);
        } else if (kw == "turn") {
            ok = w.number("turn", -360, 360, m.turn);
        } else {
            ok = w.fail("unknown statement \"" + kw + "\"");
        }
        // Statements with a fixed number of words must have used them all. The three named here
        // read to the end of the line themselves or report their own errors.
        if (ok && kw != "skin" && kw != "frames" && kw != "shape" && !w.done())
            ok = w.fail("unexpected \"" + w.peek() + "\"");
        if (!ok) {
            error = w.error();
            return false;
        }
    }
    if (m.path.empty()) {
        error = source + ": no model statement";
        return false;
    }
    // True when both sources are there or neither is: with a shape and OBJ files it compares true
    // with true, with nothing given false with false. Exactly one source passes.
    if (m.shape_given == !m.objs.empty()) {
        error = source + ": a model is made from either a shape or OBJ frames";
        return false;
    }
    return true;
}

bool model_mesh(const ModelSource &src, const std::string &source_dir, AliasModel &model, std::string &error)
{
    if (src.shape_given) {
        if (!shape_build(src.shape, model, error))
            return false;
    } else {
        for (std::size_t f = 0; f < src.objs.size(); f++) {
            std::string path = join(source_dir, src.objs[f]), text;
            ObjMesh mesh;
            if (!read_text(path, text, error))
                return false;
            if (!obj_parse(text, mesh, error)) {
                error = path + ": " + error;
                return false;
            }
            // The first file gives the texture coordinates and triangles for the whole model;
            // later files add only positions.
            if (f == 0) {
                model.st = mesh.st;
                model.triangles = mesh.triangles;
            } else {
                // The counts are compared first because the loop below indexes both triangle lists
                // with one counter.
                bool same = mesh.positions.size() == model.frames[0].positions.size() &&
                            mesh.triangles.size() == model.triangles.size();
                // Every frame is drawn with the first frame's triangles, so the same corners must
                // use the same vertex numbers. Texture coordinates of later files are not compared
                // and are not used.
                for (std::size_t t = 0; same && t < mesh.triangles.size(); t++)
                    same = mesh.triangles[t].vertex == model.triangles[t].vertex;
                if (!same) {
                    error = path + ": its positions and faces do not match those of " + src.objs[0];
                    return false;
                }
            }
            // Without a slash, rfind gives npos and adding 1 wraps to 0, so a bare file name is
            // taken whole. "anim/run1.obj" becomes "run1" after the next line, which also cuts it
            // to fit a frame name.
            std::string stem = src.objs[f].substr(src.objs[f].rfind('/') + 1);
            stem = stem.substr(0, stem.rfind('.')).substr(0, ALIAS_FRAME_NAME_SIZE - 1);
            model.frames.push_back({stem, std::move(mesh.positions)});
        }
    }
    // Worked out once for all vertices. A turn of 90 gives a cosine near 0 and a sine of 1, which
    // takes +x to +y.
    const double turn = src.turn * std::numbers::pi / 180, c = std::cos(turn), sn = std::sin(turn);
    for (AliasFrame &f : model.frames)
        for (Vec3f &p : f.positions) {
            // Moves the axes round in a cycle: (1, 2, 3) becomes (3, 1, 2). Such a cycle is a
            // rotation, not a mirroring, so the triangles keep their winding.
            if (src.y_up) // x right, y up, z toward the viewer: the front faces +x
                p = Vec3f{p.z, p.x, p.y};
            // The order is turn, scale, offset, so the offset is in final units and is not scaled.
            // With turn 90, scale 2 and offset 5 0 0, the point (1, 0, 0) ends at (5, 2, 0). Both
            // values are computed before `p` is overwritten, as each needs the old x and y.
            const double x = (p.x * c - p.y * sn) * src.scale, y = (p.x * sn + p.y * c) * src.scale;
            p = Vec3f{static_cast<float>(x + src.offset[0]), static_cast<float>(y + src.offset[1]),
                      static_cast<float>(p.z * src.scale + src.offset[2])};
        }
    return true;
}

// --- sprites ------------------------------------------------------------------------

struct FrameLine {
    std::string path;
    // False when the line names a picture already in the game directory, which sprite_build then
    // only measures.
    bool made = false;
    PicSource src;
    std::string where;
};

bool parse_sprite(const std::string &source, const std::string &text, std::string &path,
                  std::vector<FrameLine> &frames, std::string &error)
{
    int line_no = 0;
    std::size_t at = 0;
    // Steps through lines as parse_model does; the last line needs no newline.
    while (at <= text.size()) {
        std::size_t nl = text.find('\n', at);
        std::string_view line = std::string_view(text).substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        at = nl == std::string::npos ? text.size() + 1 : nl + 1;
        line_no++;
        std::vector<std::string> words = split_words(line);
        if (words.empty())
            continue;
        std::string where = source + ":" + std::to_string(line_no) + ": ";
        Words w(std::span<const std::string>(words).subspan(1), where);
        bool ok = true;
        if (words[0] == "sprite") {
            ok = w.word("sprite path", path);
            if (ok && (!game_path_ok(path) || extension(path) != SPRITE_EXTENSION))
                ok = w.fail("sprite path \"" + path + "\" must be a relative game path ending in " +
                            std::string(SPRITE_EXTENSION));
            if (ok && !w.done())
                ok = w.fail("unexpected \"" + w.peek() + "\"");
        } else if (words[0] == "frame" || words[0] == "animate") {
            // A plain frame is handled as an animation of one, so both statements share the loop
            // below.
            long count = 1;
            std::string pattern;
            if (words[0] == "animate")
                ok = w.integer("frame count", 1, SPRITE_MAX_FRAMES, count);
            ok = ok && w.word("frame path", pattern);
            PicSource src;
            ok = ok && parse_pic_words(w, src);
            // Without the marker every frame of the animation would get the same path and
            // overwrite the one before.
            if (ok && words[0] == "animate" && pattern.find("%d") == std::string::npos)
                ok = w.fail("an animate path holds %d for the frame number");
            for (long i = 0; ok && i < count; i++) {
                FrameLine f;
                f.where = where;
                // Each frame gets its own copy of the picture words, since the phase below differs
                // from frame to frame.
                f.src = src;
                f.made = src.painted || src.from_file;
                f.path = pattern;
                if (words[0] == "animate") {
                    // Replaces the first "%d" only, with numbers from 0 and no padding:
                    // "s/puff%d.pcx" gives "s/puff0.pcx", "s/puff1.pcx" and so on.
                    f.path.replace(pattern.find("%d"), 2, std::to_string(i));
                    // Spreads the phases evenly and stops short of 1: four frames get 0, 0.25, 0.5
                    // and 0.75. This replaces any phase given on the line.
                    f.src.paint.phase = static_cast<double>(i) / count;
                }
                // Checked after the number is put in, because the number can lengthen the path
                // beyond its limit.
                if (!game_path_ok(f.path, SPRITE_NAME_SIZE))
                    ok = w.fail("frame path \"" + f.path + "\" must be a relative game path of 5 to 63 characters");
                else if (frames.size() == static_cast<std::size_t>(SPRITE_MAX_FRAMES))
                    ok = w.fail("more than 32 frames");
                frames.push_back(std::move(f));
            }
        } else {
            ok = w.fail("unknown statement \"" + words[0] + "\"");
        }
        if (!ok) {
            error = w.error();
            return false;
        }
    }
    // Statements may come in any order, so a missing one shows only after the last line.
    if (path.empty()) {
        error = source + ": no sprite statement";
        return false;
    }
    if (frames.empty()) {
        error = source + ": no frames";
        return false;
    }
    return true;
}

std::vector<std::string> arg_words(int argc, char **argv, int from)
{
    std::vector<std::string> w;
    for (int i = from; i < argc; i++)
        w.emplace_back(argv[i]);
    return w;
}

} // namespace

bool picture_load(const std::string &path, ImageRgba &out, std::string &error)
{
    Bytes data;
    if (!file_read(path, data, error))
        return false;
    std::string_view ext = extension(path);
    Report rep;
    bool ok;
    // The PNG reader writes its message straight into `error`, while the others fill the report;
    // hence the early return past the shared handling at the end.
    if (ext == ".png") {
        ok = png_read(data, out, error);
        if (!ok)
            error = path + ": " + error;
        return ok;
    } else if (ext == ".pcx") {
        Image8 img;
        Palette pal;
        ok = pcx_read(data, img, pal, &rep);
        if (ok) {
            // Indexed pixels become four bytes each, coloured by the palette stored in the PCX
            // itself. The transparent index turns into alpha 0, which has_transparency can find
            // again later.
            out = rgba_make(img.width, img.height);
            for (std::size_t i = 0; i < img.pixels.size(); i++) {
                Rgb c = pal[img.pixels[i]];
                std::uint8_t *t = &out.texels[i * 4];
                t[0] = c.r;
                t[1] = c.g;
                t[2] = c.b;
                t[3] = img.pixels[i] == PAL_TRANSPARENT ? 0 : 255;
            }
        }
    } else if (ext == ".wal") {
        WalTexture wal;
        ok = wal_read(data, wal, &rep);
        if (ok) {
            // Unlike the PCX branch, this one colours the indices with the kit's base palette, the
            // same one pic_encode uses to write wall textures.
            const Palette &pal = pal_base();
            out = rgba_make(wal.image.width, wal.image.height);
            for (std::size_t i = 0; i < wal.image.pixels.size(); i++) {
                Rgb c = pal[wal.image.pixels[i]];
                std::uint8_t *t = &out.texels[i * 4];
                t[0] = c.r;
                t[1] = c.g;
                t[2] = c.b;
                t[3] = wal.image.pixels[i] == PAL_TRANSPARENT ? 0 : 255;
            }
        }
    } else if (ext == ".tga") {
        ok = tga_read(data, out, &rep);
    } else if (ext == ".jpg") {
        ok = jpeg_read(data, out, &rep);
    } else {
        error = path + ": not a picture the kit reads (.png, .pcx, .wal, .tga, .jpg)";
        return false;
    }
    // Only the first problem is passed on. The fallback text serves a reader that failed without
    // reporting anything.
    if (!ok)
        error = path + ": " + (rep.problems.empty() ? std::string("cannot be decoded") : rep.problems[0]);
    return ok;
}

bool pic_build(const std::string &out, std::string_view game_path, std::span<const std::string> words,
               const std::string &base_dir, std::string &error)
{
    // A single picture has no description line to blame, so its output path takes that place in
    // messages.
    return pic_from_words(out, game_path, words, base_dir, out + ": ", error);
}

bool pics_build(const std::string &list, const std::string &gamedir, std::string &error)
{
    std::string text;
    if (!read_text(list, text, error))
        return false;
    // Source files are found relative to the list, while results go below `gamedir`; the working
    // directory matters only if those paths are relative.
    const std::string base = dir_of(list);
    int line_no = 0;
    std::size_t at = 0;
    while (at <= text.size()) {
        std::size_t nl = text.find('\n', at);
        std::string_view line = std::string_view(text).substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        at = nl == std::string::npos ? text.size() + 1 : nl + 1;
        line_no++;
        std::vector<std::string> words = split_words(line);
        if (words.empty())
            continue;
        std::string where = list + ":" + std::to_string(line_no) + ": ";
        if (!game_path_ok(words[0])) {
            error = where + "\"" + words[0] + "\" is not a relative game path of 5 to 63 characters";
            return false;
        }
        // Each picture is written as soon as its line is done. An error stops the run but leaves
        // the pictures of earlier lines in place.
        if (!pic_from_words(gamedir + "/" + words[0], words[0], std::span<const std::string>(words).subspan(1), base,
                            where, error))
            return false;
    }
    return true;
}

bool model_build(const std::string &source, const std::string &gamedir, std::string &error)
{
    std::string text;
    if (!read_text(source, text, error))
        return false;
    ModelSource src;
    if (!parse_model(source, text, src, error))
        return false;
    const std::string base = dir_of(source);
    AliasModel model;
    // The mesh is built before any skin is touched, so a bad shape or OBJ file ends the command
    // with nothing written.
    if (!model_mesh(src, base, model, error))
        return false;

    // The skins made here, in their own files; the header's skin size is the
    // skinsize statement's, else the first skin's that is made or found.
    model.skin_width = src.skin_width;
    model.skin_height = src.skin_height;
    std::vector<std::pair<std::string, Bytes>> outputs;
    for (const SkinLine &s : src.skins) {
        // Every skin line is listed in the model, made or not, in the order of the description.
        model.skins.push_back(s.path);
        int w = 0, h = 0;
        if (s.made) {
            PicSource ps = s.src;
            // A painted skin without a size takes the one known so far, from skinsize or an
            // earlier skin. If there is none yet, pic_make refuses it. The change is made on a
            // copy because the parsed source is const.
            if (ps.painted && !ps.size_given && model.skin_width) {
                ps.paint.width = model.skin_width;
                ps.paint.height = model.skin_height;
                ps.size_given = true;
            }
            ImageRgba img;
            Bytes data;
            if (!pic_make(ps, base, img, error) || !pic_encode(img, s.path, s.path, ps, data, error)) {
                error = s.where + error;
                return false;
            }
            w = img.width;
            h = img.height;
            // Results are held in memory until all skins and the model itself have been encoded,
            // so a mistake in a later line leaves the game directory as it was.
            outputs.emplace_back(gamedir + "/" + s.path, std::move(data));
        } else if (!picture_file_size(gamedir + "/" + s.path, w, h)) {
            continue; // an existing skin elsewhere; skinsize must say its size
        }
        // Only the first skin with a known size gets here without a skinsize; from then on the
        // size is fixed and later skins are measured against it.
        if (!model.skin_width) {
            model.skin_width = w;
            model.skin_height = h;
        }
        // With skinsize 128 128, a 64 x 64 skin is refused, whether it was made here or found in
        // the game directory.
        if (w != model.skin_width || h != model.skin_height) {
            error = s.where + "skin is " + std::to_string(w) + " x " + std::to_string(h) + ", the model's skins are " +
                    std::to_string(model.skin_width) + " x " + std::to_string(model.skin_height);
            return false;
        }
    }
    // Reached when there are no skins, or none of them was made or found, and no skinsize was
    // given.
    if (!model.skin_width) {
        error = source + ": no skin size: give skinsize W H, or a skin to make or find";
        return false;
    }
    Bytes file;
    if (!alias_write(model, file, error)) {
        error = source + ": " + error;
        return false;
    }
    // Added last, so the model file is written after the skins it names. If a write fails, the
    // files before it remain.
    outputs.emplace_back(gamedir + "/" + src.path, std::move(file));
    for (const auto &[path, data] : outputs)
        if (!file_write(path, data, error))
            return false;
    return true;
}

bool sprite_build(const std::string &source, const std::string &gamedir, std::string &error)
{
    std::string text, path;
    if (!read_text(source, text, error))
        return false;
    std::vector<FrameLine> lines;
    if (!parse_sprite(source, text, path, lines, error))
        return false;
    const std::string base = dir_of(source);
    Sprite sprite;
    std::vector<std::pair<std::string, Bytes>> outputs;
    for (const FrameLine &f : lines) {
        int w, h;
        if (f.made) {
            ImageRgba img;
            Bytes data;
            if (!pic_make(f.src, base, img, error) || !pic_encode(img, f.path, f.path, f.src, data, error)) {
                error = f.where + error;
                return false;
            }
            w = img.width;
            h = img.height;
            outputs.emplace_back(gamedir + "/" + f.path, std::move(data));
        } else if (!picture_file_size(gamedir + "/" + f.path, w, h)) {
            // A model can do without an absent skin if skinsize is given, but a frame's size has
            // no other source, so here a missing picture is an error.
            error = f.where + f.path + " is neither made here nor a picture in " + gamedir;
            return false;
        }
        // The default origin is the centre, rounded down: a 64 x 33 frame gets 32, 16.
        SpriteFrame fr{w, h, w / 2, h / 2, f.path};
        // Only y changes, so the origin stays in the middle of the width.
        if (f.src.origin_bottom)
            fr.origin_y = 0;
        else if (f.src.origin_given && !f.src.origin_centre) {
            // Explicit coordinates are not limited to the frame's own area; the parser allows
            // -65536 to 65536.
            fr.origin_x = static_cast<int>(f.src.origin_x);
            fr.origin_y = static_cast<int>(f.src.origin_y);
        }
        sprite.frames.push_back(fr);
    }
    Bytes file;
    if (!sprite_write(sprite, file, error)) {
        error = source + ": " + error;
        return false;
    }
    outputs.emplace_back(gamedir + "/" + path, std::move(file));
    for (const auto &[p, data] : outputs)
        if (!file_write(p, data, error))
            return false;
    return true;
}

bool sky_build(const std::string &name, const std::string &gamedir, int size, unsigned seed, std::string &error)
{
    // The name becomes part of a file name below env/, so a slash or ".." is refused to keep the
    // faces in that directory.
    if (name.empty() || name.size() > 40 || name.find('/') != std::string::npos || name.find("..") != std::string::npos) {
        error = "bad sky name \"" + name + "\"";
        return false;
    }
    if (size < 1 || size > PCX_MAX_HEIGHT) {
        error = "sky faces are 1 ... 480 texels square";
        return false;
    }
    // `k` picks both the painted face and its suffix, so paint_sky_face and SKY_SUFFIXES must
    // agree on the order of the faces.
    for (int k = 0; k < 6; k++) {
        ImageRgba face = paint_sky_face(k, size, seed);
        std::string base = gamedir + "/env/" + name + std::string(SKY_SUFFIXES[k]);
        Bytes tga, pcx;
        // Each face is made in two formats, a 24-bit true-colour TGA and a dithered PCX in the
        // base palette. Both are encoded before either is written.
        if (!tga_write(face, TgaFormat{2, 24, 0, false}, tga) ||
            !pcx_write(paint_quantise(face, pal_base(), true), pal_base(), pcx)) {
            error = base + ": could not be encoded";
            return false;
        }
        // Faces are written one by one, so a failure at a later face leaves the earlier ones on
        // disk.
        if (!file_write(base + ".tga", tga, error) || !file_write(base + ".pcx", pcx, error))
            return false;
    }
    return true;
}

// The result tells whether the command was one of these; `status`, the exit code, is set only when
// it is true. A false result leaves other commands to the caller.
bool content_command(int argc, char **argv, int &status)
{
    if (argc < 2)
        return false;
    std::string cmd = argv[1], error;
    bool ok;
    // These take exactly a source and a game directory. Any other count falls through to the
    // branch that reports too few or too many arguments.
    if ((cmd == "model" || cmd == "sprite" || cmd == "pics") && argc == 4) {
        ok = cmd == "model" ? model_build(argv[2], argv[3], error)
             : cmd == "sprite" ? sprite_build(argv[2], argv[3], error)
                               : pics_build(argv[2], argv[3], error);
    } else if ((cmd == "pic" || cmd == "wal") && argc >= 4) {
        std::string out = argv[2];
        // Apart from this test "wal" does the same as "pic"; the extension is what selects the
        // encoder.
        if (cmd == "wal" && extension(out) != ".wal") {
            ok = false;
            error = out + ": a wall texture's file ends in .wal";
        } else {
            std::vector<std::string> words = arg_words(argc, argv, 3);
            // There is no game directory here, so the bare file name serves as the game path:
            // "out/wall1.wal" gets the default texture name "wall1". Source files are looked for
            // from the working directory.
            std::string name = out.substr(out.rfind('/') + 1);
            ok = pic_build(out, name, words, ".", error);
        }
    } else if (cmd == "sky" && argc >= 4) {
        std::vector<std::string> words = arg_words(argc, argv, 4);
        Words w(words, "sky: ");
        long size = 256, seed = 0;
        ok = true;
        // Only the optional words after the name and the directory are read here; without them the
        // sky is 256 texels square with seed 0.
        while (ok && !w.done()) {
            std::string key = w.next();
            if (key == "size")
                ok = w.integer("size", 1, PCX_MAX_HEIGHT, size);
            else if (key == "seed")
                ok = w.integer("seed", 0, 0xFFFFFFFFL, seed);
            else
                ok = w.fail("unknown word \"" + key + "\"");
        }
        if (!ok) {
            // A mistake in the words counts as wrong usage and goes to the help text, which
            // supplies the status. A failure while building is printed below and gives 1.
            status = help_refuse(help_find(cmd), w.error().c_str());
            return true;
        }
        ok = sky_build(argv[2], argv[3], static_cast<int>(size), static_cast<unsigned>(seed), error);
    } else if (cmd == "model" || cmd == "sprite" || cmd == "pics" || cmd == "pic" || cmd == "wal" || cmd == "sky") {
        // "Too many" can only concern model, sprite and pics: the other three accept any count
        // from 4 up and come here only with fewer.
        status = help_refuse(help_find(cmd), argc < 4 ? "too few arguments" : "too many arguments");
        return true;
    } else {
        return false;
    }
    if (!ok)
        std::fprintf(stderr, "vendril-kit %s: %s\n", cmd.c_str(), error.c_str());
    status = ok ? 0 : 1;
    return true;
}

} // namespace kit
