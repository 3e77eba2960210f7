// TGA writer and reader.
#include "kit/kit_tga.h"

#include <cstring>

namespace kit {

namespace {

// Encodes RGBA or palette-indexed pictures as TGA and decodes TGA files to RGBA; image types from
// 9 up are run-length coded. The writers check the format, pack the pixels into their stored
// bytes, and then emit header, colour map and rows in file order. The reader checks the header,
// the map and the amount of data before it allocates the picture, then decodes with one file
// position that map entries, packets and pixels all advance. Each side works in a local buffer and
// replaces the caller's output only on success.
bool tga_is_rle(int type) { return type >= 9; }

// One pixel's bytes as they are stored; up to four.
struct Packed {
    std::uint8_t b[4];
    int n;
    // Only the `n` stored bytes are compared. A 24-bit pixel also carries its alpha in b[3], and
    // comparing that would break up runs that are identical in the file.
    bool operator==(const Packed &o) const { return n == o.n && std::memcmp(b, o.b, n) == 0; }
};

Packed tga_pack(const std::uint8_t *t, int bits)
{
    Packed p{};
    switch (bits) {
    case 8:
        // The weights add up to 256 and 128 rounds to nearest, so white stays exactly 255.
        p.b[0] = static_cast<std::uint8_t>((t[0] * 77 + t[1] * 150 + t[2] * 29 + 128) >> 8);
        p.n = 1;
        break;
    case 15:
    case 16: {
        // Red takes bits 10 to 14, green 5 to 9 and blue 0 to 4, stored low byte first. The colour
        // 255, 128, 0 packs to 0x7E00, and at 16 bits an alpha of 128 or more sets bit 15, giving
        // 0xFE00.
        unsigned v = (t[0] >> 3) << 10 | (t[1] >> 3) << 5 | t[2] >> 3;
        if (bits == 16 && t[3] >= 128)
            v |= 0x8000;
        p.b[0] = static_cast<std::uint8_t>(v);
        p.b[1] = static_cast<std::uint8_t>(v >> 8);
        p.n = 2;
        break;
    }
    default:
        // Stored order is blue, green, red, alpha; with 24 bits `n` is 3 and the alpha byte is
        // left out.
        p.b[0] = t[2];
        p.b[1] = t[1];
        p.b[2] = t[0];
        p.b[3] = t[3];
        p.n = bits / 8;
        break;
    }
    return p;
}

void tga_put(Bytes &out, const Packed &p) { out.insert(out.end(), p.b, p.b + p.n); }

void tga_header(Bytes &out, const TgaFormat &f, int map_length, int w, int h, int alpha_bits)
{
    bool mapped = f.type == 1 || f.type == 9;
    // The order of these calls is the file layout: together they write 18 bytes, and tga_read
    // fetches the same fields by fixed offset.
    put_u8(out, 0);               // no id
    put_u8(out, mapped ? 1 : 0);  // colour-map type
    put_u8(out, f.type);
    put_u16(out, 0);              // first map index
    put_u16(out, mapped ? map_length : 0);
    put_u8(out, mapped ? f.map_bits : 0);
    put_u16(out, 0);              // origin
    put_u16(out, 0);
    put_u16(out, w);
    put_u16(out, h);
    put_u8(out, f.pixel_bits);
    // The low bits give the number of alpha bits, and 0x20 marks rows stored from the top, the
    // same bit tga_read tests.
    put_u8(out, alpha_bits | (f.top_first ? 0x20 : 0));
}

// Rows of packed pixels in file order, raw or with run and raw packets; a
// packet never crosses a row.
void tga_rows(Bytes &out, const std::vector<Packed> &px, int w, int h, const TgaFormat &f)
{
    for (int t = 0; t < h; t++) {
        // Without top_first the first row in the file is the picture's last one.
        const Packed *row = px.data() + static_cast<std::size_t>(f.top_first ? t : h - 1 - t) * w;
        if (!tga_is_rle(f.type)) {
            for (int x = 0; x < w; x++)
                tga_put(out, row[x]);
            continue;
        }
        for (int x = 0; x < w;) {
            int run = 1;
            // A packet stores its length minus one in 7 bits, hence the limit of 128. A run of 5
            // is written as 0x84 followed by a single pixel.
            while (x + run < w && run < 128 && row[x + run] == row[x])
                run++;
            if (run > 1) {
                put_u8(out, 0x80 | (run - 1));
                tga_put(out, row[x]);
                x += run;
                continue;
            }
            int n = 1;
            // A raw packet stops just before two equal pixels, leaving them to start a run. The
            // row A B C C becomes 0x01 A B, then 0x81 C. The x + n + 1 < w test keeps the
            // comparison inside the row.
            while (x + n < w && n < 128 && !(x + n + 1 < w && row[x + n] == row[x + n + 1]))
                n++;
            put_u8(out, n - 1);
            for (int i = 0; i < n; i++)
                tga_put(out, row[x + i]);
            x += n;
        }
    }
}

bool tga_size_ok(int w, int h, std::size_t have)
{
    // The header holds each dimension in 16 bits, which sets the upper limit. The cast makes the
    // multiplication happen in size_t rather than int.
    return w > 0 && h > 0 && w <= 65535 && h <= 65535 && have == static_cast<std::size_t>(w) * h;
}

} // namespace

bool tga_write(const ImageRgba &image, const TgaFormat &f, Bytes &out)
{
    bool grey = f.type == 3 || f.type == 11, colour = f.type == 2 || f.type == 10;
    // Grey is written with 8 bits only and colour with 15, 16, 24 or 32. Mapped types match
    // neither and are refused here; they belong to tga_write_mapped.
    bool bits_ok = grey ? f.pixel_bits == 8
                        : colour && (f.pixel_bits == 15 || f.pixel_bits == 16 || f.pixel_bits == 24 ||
                                     f.pixel_bits == 32);
    // Dividing by 4 drops a remainder, so a buffer that ends in a partial texel needs the separate
    // modulo test.
    if (!bits_ok || !tga_size_ok(image.width, image.height, image.texels.size() / 4) ||
        image.texels.size() % 4 != 0)
        return false;

    std::vector<Packed> px(static_cast<std::size_t>(image.width) * image.height);
    for (std::size_t i = 0; i < px.size(); i++)
        px[i] = tga_pack(&image.texels[i * 4], f.pixel_bits);

    Bytes file;
    tga_header(file, f, 0, image.width, image.height, f.pixel_bits == 32 ? 8 : f.pixel_bits == 16 ? 1 : 0);
    tga_rows(file, px, image.width, image.height, f);
    out = std::move(file);
    return true;
}

bool tga_write_mapped(const Image8 &image, std::span<const Rgba> map, const TgaFormat &f, Bytes &out)
{
    bool map_bits_ok = f.map_bits == 8 || f.map_bits == 16 || f.map_bits == 24 || f.map_bits == 32;
    if ((f.type != 1 && f.type != 9) || f.pixel_bits != 8 || !map_bits_ok || map.empty() || map.size() > 256 ||
        !tga_size_ok(image.width, image.height, image.pixels.size()))
        return false;
    // Each index must have a map entry; tga_read would turn one without into transparent black.
    for (std::uint8_t v : image.pixels)
        if (v >= map.size())
            return false;

    std::vector<Packed> px(image.pixels.size());
    for (std::size_t i = 0; i < px.size(); i++)
        px[i] = Packed{{image.pixels[i]}, 1};

    Bytes file;
    tga_header(file, f, static_cast<int>(map.size()), image.width, image.height,
               f.map_bits == 32 ? 8 : f.map_bits == 16 ? 1 : 0);
    // The map goes between header and rows and uses the same packing as pixels, so an 8-bit map
    // stores grey levels.
    for (const Rgba &c : map) {
        std::uint8_t t[4] = {c.r, c.g, c.b, c.a};
        tga_put(file, tga_pack(t, f.map_bits));
    }
    tga_rows(file, px, image.width, image.height, f);
    out = std::move(file);
    return true;
}

namespace {

// The module's 16-bit colour: 5 bits each, shifted up without filling the
// low bits; bit 15 is alpha only where the caller says so.
Rgba tga_rgb16(std::uint8_t lo, std::uint8_t hi, bool alpha_bit)
{
    // Undoes the packing above: 0x7E00 arrives as lo 0x00 and hi 0x7E and gives 248, 128, 0. The
    // low three bits stay zero, so 255 does not come back as 255.
    return Rgba{static_cast<std::uint8_t>((hi << 1) & 0xF8),
                static_cast<std::uint8_t>(((hi & 3) << 3 | lo >> 5) << 3),
                static_cast<std::uint8_t>((lo << 3) & 0xFF),
                static_cast<std::uint8_t>(alpha_bit ? ((hi & 0x80) ? 255 : 0) : 255)};
}

Rgba tga_decode(const std::uint8_t *p, int bits, bool alpha_bit)
{
    switch (bits) {
    case 8:
        return Rgba{p[0], p[0], p[0], 255};
    case 15:
    case 16:
        return tga_rgb16(p[0], p[1], alpha_bit);
    case 24:
        return Rgba{p[2], p[1], p[0], 255};
    default:
        return Rgba{p[2], p[1], p[0], p[3]};
    }
}

} // namespace

bool tga_read(ByteView file, ImageRgba &image, Report *rep)
{
    const std::size_t size = file.size();
    if (size < TGA_HEADER_SIZE) {
        report(rep, "truncated header: %zu bytes, a TGA header takes %zu", size, TGA_HEADER_SIZE);
        return false;
    }
    unsigned id_length = file[0], map_type = file[1], type = file[2];
    unsigned map_first = get_u16(file, 3), map_length = get_u16(file, 5), map_bits = file[7];
    int w = static_cast<int>(get_u16(file, 12)), h = static_cast<int>(get_u16(file, 14));
    unsigned bits = file[16], attributes = file[17];

    // Header problems are collected so that one pass reports them all; the reports that leave `ok`
    // alone do not stop the read.
    bool ok = true;
    if (type != 1 && type != 2 && type != 3 && type != 9 && type != 10 && type != 11) {
        report(rep, "image type %u is not one of 1, 2, 3, 9, 10, 11", type);
        ok = false;
    }
    if (bits != 8 && bits != 15 && bits != 16 && bits != 24 && bits != 32) {
        report(rep, "pixel size %u is not one of 8, 15, 16, 24, 32 bits", bits);
        ok = false;
    }
    if (map_type > 1)
        report(rep, "colour-map type %u is not 0 or 1", map_type);
    // Pixel or map data starts after the id. Refusing a position past the end here is what keeps
    // the later unsigned `size - pos` from wrapping.
    std::size_t pos = TGA_HEADER_SIZE + id_length;
    if (pos > size) {
        report(rep, "the %u-byte id runs past the end of the file", id_length);
        ok = false;
    }
    if (w == 0 || h == 0) {
        report(rep, "empty picture: %d x %d", w, h);
        ok = false;
    }
    if (!ok)
        return false;

    bool map_kind = type == 1 || type == 9;
    // A mapped type without a map is still read: its pixels go through tga_decode like those of
    // any other image.
    bool mapped = map_kind && map_type == 1;
    if (map_kind && !mapped)
        report(rep, "colour-mapped image type %u without a colour map (indices read as grey)", type);
    // Only mapped images move `pos` past a map, so here the map's bytes are read as the first
    // pixels.
    if (!map_kind && map_type == 1)
        report(rep, "image type %u carries a colour map, which readers do not skip", type);
    if ((type == 3 || type == 11) && bits != 8)
        report(rep, "greyscale image of %u-bit pixels (read as colour)", bits);
    if ((type == 2 || type == 10) && bits == 8)
        report(rep, "true-colour image of 8-bit pixels (read as grey)");
    if (mapped && bits != 8 && bits != 15 && bits != 16)
        report(rep, "colour-mapped image of %u-bit pixels (only 8-bit and 16-bit indices are read)", bits);
    if ((attributes >> 6) == 3)
        report(rep, "row interleave 3 is reserved (read as none)");

    std::vector<Rgba> map;
    if (mapped) {
        if (map_bits != 8 && map_bits != 16 && map_bits != 24 && map_bits != 32) {
            report(rep, "colour-map entry size %u is not one of 8, 16, 24, 32 bits", map_bits);
            return false;
        }
        if (map_first + map_length + 1 > TGA_MAX_MAP) {
            report(rep, "colour map of first index %u and length %u is over %d entries", map_first, map_length,
                   TGA_MAX_MAP);
            return false;
        }
        if (map_first != 0)
            report(rep, "colour-map first index is %u, not 0 (readers disagree on what it means)", map_first);
        if (map_length == 0)
            report(rep, "empty colour map");
        std::size_t entry = (map_bits + 7) / 8;
        if (map_length * entry > size - pos) {
            report(rep, "colour map of %u entries runs past the end of the file", map_length);
            return false;
        }
        map.resize(map_length);
        for (Rgba &c : map) {
            // Map entries honour bit 15 as alpha; 16-bit pixels in the image itself are decoded
            // with `false` and come out opaque.
            c = tga_decode(file.data() + pos, static_cast<int>(map_bits), true);
            pos += entry;
        }
    }

    // Rounding up gives 15-bit pixels two bytes.
    const std::size_t pixel_bytes = (bits + 7) / 8;
    const std::size_t count = static_cast<std::size_t>(w) * h;
    const std::size_t remaining = size - pos;
    const bool rle = type >= 9;
    // Refuse before allocating when the data cannot possibly hold the picture.
    if (!rle && count * pixel_bytes > remaining) {
        report(rep, "pixel data truncated: %zu bytes needed, %zu left", count * pixel_bytes, remaining);
        return false;
    }
    // One packet covers at most 128 pixels and takes more than one byte, so this bound refuses
    // only impossible files: 10 bytes can never hold more than 1280 pixels. Shorter shortfalls are
    // caught while decoding.
    if (rle && count > remaining * 128) {
        report(rep, "RLE data runs past the end of the file: %zu bytes cannot hold %zu pixels", remaining, count);
        return false;
    }

    ImageRgba out = rgba_make(w, h);
    const unsigned interleave = attributes >> 6;
    const int step = interleave == 2 ? 4 : interleave == 1 ? 2 : 1;
    const bool top_first = attributes & 0x20;
    // The packet state lives outside the row loop, so a packet that crosses a row boundary is read
    // correctly, though tga_rows never writes one.
    std::size_t bad_index = 0, packet_left = 0;
    bool packet_run = false;
    Rgba run_value{};
    int t = 0, base = 0;
    // Reads one stored pixel at `pos` and advances past it, or returns false without moving when
    // too few bytes are left. Run values, raw packets and uncompressed data all come through here.
    auto pixel = [&](Rgba &c) -> bool {
        if (pixel_bytes > size - pos)
            return false;
        const std::uint8_t *p = file.data() + pos;
        pos += pixel_bytes;
        if (mapped) {
            // Only the first, low byte selects the entry; `pos` has already moved past the full
            // stored width.
            unsigned index = p[0];
            if (index < map.size()) {
                c = map[index];
            } else {
                // An index past the map does not fail the read: it gives transparent black and is
                // counted for one report at the end.
                c = Rgba{0, 0, 0, 0};
                bad_index++;
            }
        } else {
            c = tga_decode(p, static_cast<int>(bits), false);
        }
        return true;
    };
    for (int r = 0; r < h; r++) {
        // `t` counts rows in stored orientation, after interleaving; the flip for files stored
        // bottom first is applied on top of it.
        int dest = top_first ? t : h - 1 - t;
        std::uint8_t *row = out.texels.data() + static_cast<std::size_t>(dest) * w * 4;
        for (int x = 0; x < w; x++) {
            Rgba c;
            if (rle) {
                if (packet_left == 0) {
                    if (pos >= size) {
                        report(rep, "RLE data runs past the end of the file in file row %d", r);
                        return false;
                    }
                    std::uint8_t p = file[pos++];
                    packet_left = (p & 0x7F) + 1;
                    packet_run = p & 0x80;
                    // A run's pixel is read once, when its packet opens, and then repeated; a raw
                    // packet reads a new pixel on each pass below.
                    if (packet_run && !pixel(run_value)) {
                        report(rep, "RLE packet runs past the end of the file in file row %d", r);
                        return false;
                    }
                }
                packet_left--;
                if (packet_run) {
                    c = run_value;
                } else if (!pixel(c)) {
                    report(rep, "RLE packet runs past the end of the file in file row %d", r);
                    return false;
                }
            } else if (!pixel(c)) {
                report(rep, "pixel data truncated in file row %d", r);
                return false;
            }
            row[x * 4 + 0] = c.r;
            row[x * 4 + 1] = c.g;
            row[x * 4 + 2] = c.b;
            row[x * 4 + 3] = c.a;
        }
        t += step;
        // When a pass runs off the picture, the next begins one row further down. With 5 rows and
        // a step of 2 the order is 0, 2, 4, 1, 3; with a step of 1 it is simply 0 to 4.
        if (t >= h) {
            base++;
            t = base;
        }
    }
    // Pixels left over in the last packet are only reported, because the picture is already
    // complete.
    if (packet_left)
        report(rep, "the last RLE packet covers %zu pixels past the picture", packet_left);
    if (bad_index)
        report(rep, "%zu pixels index past the %zu-entry colour map", bad_index, map.size());
    image = std::move(out);
    return true;
}

} // namespace kit
