// PCX writer and reader.
#include "kit/kit_pcx.h"

namespace kit {

// Turns a palettised picture into PCX bytes and back. The writer lays down a header, run-length
// codes for one row after another, a marker byte and the palette, so the reader can find the
// palette by counting back from the end of the file. The reader separates faults that stop
// decoding, which make it return false, from oddities it only reports before carrying on. Both
// build their picture or file in a local and move it to the caller at the end, so a failed call
// leaves the output bytes or image as they were.
bool pcx_write(const Image8 &image, const Palette &palette, Bytes &out)
{
    int w = image.width, h = image.height;
    if (w <= 0 || h <= 0 || w > PCX_MAX_WIDTH || h > PCX_MAX_HEIGHT ||
        image.pixels.size() != static_cast<std::size_t>(w) * h)
        return false;

    Bytes file;
    file.reserve(PCX_HEADER_SIZE + image.pixels.size() + 1 + PCX_PALETTE_SIZE);
    put_u8(file, 0x0A);  // manufacturer
    put_u8(file, 5);     // version
    put_u8(file, 1);     // run-length encoding
    put_u8(file, 8);     // bits per pixel
    put_u16(file, 0);    // xmin
    put_u16(file, 0);    // ymin
    // The header stores the last column and row, not the size: a picture 64 wide writes 63, and
    // the reader adds the one back.
    put_u16(file, w - 1);
    put_u16(file, h - 1);
    put_u16(file, 72);   // resolution, dots per inch
    put_u16(file, 72);
    put_zeros(file, 48); // 16-colour palette, unused at 8 bits
    put_u8(file, 0);     // reserved
    put_u8(file, 1);     // planes
    put_u16(file, w);    // bytes per line: no padding (see the header)
    put_u16(file, 1);    // palette type: colour
    // Works only while the buffer holds nothing but the header, because the padding is counted
    // from its current size.
    put_zeros(file, PCX_HEADER_SIZE - file.size());

    for (int y = 0; y < h; y++) {
        const std::uint8_t *row = image.pixels.data() + static_cast<std::size_t>(y) * w;
        for (int x = 0; x < w;) {
            std::uint8_t v = row[x];
            int run = 1;
            // A run stops at the row's end, so each row decodes on its own, and at 63, the most
            // that six count bits hold. For example, 100 equal pixels of value 5 become FF 05 E5
            // 05, runs of 63 and 37.
            while (x + run < w && run < 63 && row[x + run] == v)
                run++;
            // A lone byte with both top bits set would read as a run count.
            if (run > 1 || (v & 0xC0) == 0xC0)
                put_u8(file, 0xC0 | run);
            put_u8(file, v);
            x += run;
        }
    }

    put_u8(file, 0x0C);
    for (const Rgb &c : palette) {
        put_u8(file, c.r);
        put_u8(file, c.g);
        put_u8(file, c.b);
    }
    out = std::move(file);
    return true;
}

// The palette is filled before the header verdict is acted on, so it may change even when the
// result is false; the image does not.
bool pcx_read(ByteView file, Image8 &image, Palette &palette, Report *rep)
{
    const std::size_t size = file.size();
    if (size < PCX_HEADER_SIZE) {
        report(rep, "truncated header: %zu bytes, a PCX header takes %zu", size, PCX_HEADER_SIZE);
        return false;
    }

    bool header_ok = true;
    // Records a failure without returning, so one call reports every bad header field.
    auto require = [&](bool ok, const char *what, unsigned got, unsigned want) {
        if (!ok) {
            report(rep, "%s is %u, not %u", what, got, want);
            header_ok = false;
        }
    };
    require(file[0] == 0x0A, "manufacturer byte", file[0], 0x0A);
    require(file[1] == 5, "version", file[1], 5);
    require(file[2] == 1, "encoding", file[2], 1);
    require(file[3] == 8, "bits per pixel", file[3], 8);

    unsigned xmin = get_u16(file, 4), ymin = get_u16(file, 6);
    unsigned xmax = get_u16(file, 8), ymax = get_u16(file, 10);
    unsigned planes = file[65], bytes_per_line = get_u16(file, 66);
    int w = static_cast<int>(xmax) + 1, h = static_cast<int>(ymax) + 1;
    if (xmax > PCX_MAX_WIDTH - 1) {
        report(rep, "width %d is over %d", w, PCX_MAX_WIDTH);
        header_ok = false;
    }
    if (ymax > PCX_MAX_HEIGHT - 1) {
        report(rep, "height %d is over %d", h, PCX_MAX_HEIGHT);
        header_ok = false;
    }
    if (planes != 1)
        report(rep, "%u colour planes, not 1", planes);
    if (xmin != 0 || ymin != 0)
        report(rep, "picture origin is %u,%u, not 0,0 (its size is taken from xmax and ymax alone)", xmin, ymin);
    if (bytes_per_line != static_cast<unsigned>(w))
        report(rep, "bytes per line is %u but rows are %d pixels (rows decode exactly their width)", bytes_per_line, w);

    bool palette_ok = size >= PCX_HEADER_SIZE + 1 + PCX_PALETTE_SIZE;
    std::size_t data_end = size;
    if (!palette_ok) {
        report(rep, "no palette: %zu bytes leave no room for a marker and 768 palette bytes after the header", size);
    } else {
        // Pixel data should end here, at the marker. A wrong marker is only reported, and the
        // palette is still taken from the file's last bytes.
        data_end = size - PCX_PALETTE_SIZE - 1;
        if (file[data_end] != 0x0C)
            report(rep, "palette marker is 0x%02X, not 0x0C", file[data_end]);
    }
    if (size >= PCX_PALETTE_SIZE) {
        const std::uint8_t *p = file.data() + size - PCX_PALETTE_SIZE;
        for (Rgb &c : palette) {
            c = Rgb{p[0], p[1], p[2]};
            p += 3;
        }
    }
    if (!header_ok)
        return false;

    Image8 out = image8_make(w, h);
    std::size_t pos = PCX_HEADER_SIZE;
    int crossing = 0, crossing_row = 0, empty_runs = 0, into_palette_row = -1;
    bool truncated = false;
    for (int y = 0; y < h && !truncated; y++) {
        std::uint8_t *row = out.pixels.data() + static_cast<std::size_t>(y) * w;
        for (int x = 0; x < w;) {
            // The limit is the file's end, not the marker, so data that spills into the palette
            // still decodes and is reported afterwards.
            if (pos >= size) {
                report(rep, "RLE data runs past the end of the file in row %d", y);
                truncated = true;
                break;
            }
            std::uint8_t b = file[pos++];
            int run = 1;
            if ((b & 0xC0) == 0xC0) {
                run = b & 0x3F;
                if (pos >= size) {
                    report(rep, "RLE data runs past the end of the file in row %d", y);
                    truncated = true;
                    break;
                }
                b = file[pos++];
                if (run == 0)
                    empty_runs++;
            }
            // The position has already moved past the byte just read, so being greater than the
            // marker's offset means the marker or a palette byte was used as pixel data.
            if (pos > data_end && into_palette_row < 0)
                into_palette_row = y;
            if (x + run > w) {
                if (crossing++ == 0)
                    crossing_row = y;
                // The excess is dropped, not carried into the next row: at column 8 of 10, a run
                // of 5 writes two pixels. This also keeps the fill inside the row.
                run = w - x;
            }
            for (int i = 0; i < run; i++)
                row[x + i] = b;
            // A run of length 0 leaves the column where it is, but its two bytes are consumed, so
            // the loop still ends.
            x += run;
        }
    }
    if (truncated)
        return false;
    if (into_palette_row >= 0 && palette_ok)
        report(rep, "pixel data runs into the palette in row %d", into_palette_row);
    else if (palette_ok && pos < data_end)
        report(rep, "%zu unused bytes between the pixel data and the palette", data_end - pos);
    if (crossing)
        report(rep, "%d runs cross the end of their row, the first in row %d", crossing, crossing_row);
    if (empty_runs)
        report(rep, "%d runs of length 0", empty_runs);

    image = std::move(out);
    return size >= PCX_PALETTE_SIZE;
}

} // namespace kit
