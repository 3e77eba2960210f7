// Reading back a GL trace's replay for comparison with korrin's own
// screenshots: the calls of a trace at which the module read the window
// (its screenshots), the pictures glretrace writes as a PNM stream, and the
// module's TGA screenshots, all as RGB rows top row first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct RgbImage {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb; // width * height pixels, top row first
};

// Where apitrace and glretrace are: /usr/bin, where Debian's package puts
// them, unless they are found first on PATH; empty when neither has them.
std::string Trace_Program(const char *name);

// The numbers of the glReadPixels calls in the text of "apitrace dump
// --grep=glReadPixels", in trace order.
std::vector<unsigned long> Trace_ReadPixelsCalls(std::string_view dump);

// A callset for glretrace's -S: "N,N,...".
std::string Trace_CallSet(const std::vector<unsigned long> &calls);

// The binary PNM pictures (P6, 8 bits) of "glretrace -s -", in order; false
// when the stream is not such pictures to its end.
bool Trace_ReadPnmStream(std::string_view stream, std::vector<RgbImage> &images);

// A screenshot as the module writes it: uncompressed 24-bit TGA, rows bottom
// to top, pixels blue-green-red. False when it is not such a file.
bool Trace_ReadScreenshot(std::string_view tga, RgbImage &image);

// Pixels that differ between two pictures of the same size; SIZE_MAX when
// the sizes differ.
size_t Trace_DifferentPixels(const RgbImage &a, const RgbImage &b);
