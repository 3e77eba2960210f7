// The picture records the kit's writers take and its readers produce.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace kit {

// 8-bit palette indices, rows from the top.
struct Image8 {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};

// Four bytes per texel (red, green, blue, alpha), rows from the top.
struct ImageRgba {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> texels;
};

struct Rgb {
    std::uint8_t r, g, b;
    friend constexpr bool operator==(Rgb, Rgb) = default;
};

struct Rgba {
    std::uint8_t r, g, b, a;
    friend constexpr bool operator==(Rgba, Rgba) = default;
};

// 256 colours, red, green, blue each; the PCX and in-memory layout.
using Palette = std::array<Rgb, 256>;

inline Image8 image8_make(int width, int height, std::uint8_t fill = 0)
{
    return Image8{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height, fill)};
}
inline ImageRgba rgba_make(int width, int height)
{
    return ImageRgba{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4, 0)};
}

} // namespace kit
