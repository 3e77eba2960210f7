// Parsing what apitrace and glretrace print, and the module's screenshots.
#include "trace_replay.h"

#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <sstream>

namespace {

// Turns the text and picture data of a replay into values a test can compare. Call numbers taken
// from a dump are joined into a callset for the replay; the pictures it yields and the module's
// screenshots both become RgbImage, so Trace_DifferentPixels can compare them byte by byte. The
// functions share no state, and both picture readers check the declared size against the bytes
// present before copying pixels.
constexpr size_t kTgaHeaderSize = 18;

// The next number of a PNM header at `at`, after white space and comments.
bool PnmNumber(std::string_view stream, size_t &at, long &value)
{
    while (at < stream.size()) {
        if (std::isspace(static_cast<unsigned char>(stream[at]))) {
            ++at;
        } else if (stream[at] == '#') {
            while (at < stream.size() && stream[at] != '\n')
                ++at;
        } else {
            break;
        }
    }
    const size_t start = at;
    value = 0;
    // Digits stop being taken once the value reaches 1000000, so it is at most 9999999. That keeps
    // the long from overflowing and, with a 64-bit size_t, the later width * height * 3 as well.
    while (at < stream.size() && std::isdigit(static_cast<unsigned char>(stream[at])) && value < 1000000)
        value = value * 10 + (stream[at++] - '0');
    // Tells a missing number from a real 0. The character after the digits is left unread for the
    // caller to check.
    return at > start;
}

} // namespace

std::string Trace_Program(const char *name)
{
    const char *path = std::getenv("PATH");
    std::istringstream folders(path ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const std::string candidate = folder + "/" + name;
        // An empty PATH entry would give "/name" in the root folder, so it is skipped.
        if (!folder.empty() && access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    const std::string debian = std::string("/usr/bin/") + name;
    return access(debian.c_str(), X_OK) == 0 ? debian : std::string();
}

std::vector<unsigned long> Trace_ReadPixelsCalls(std::string_view dump)
{
    constexpr std::string_view kCall = " glReadPixels(";
    std::vector<unsigned long> calls;
    while (!dump.empty()) {
        const size_t end = dump.find('\n');
        const std::string_view line = dump.substr(0, end);
        // The last line may lack a newline. Without the npos case, end + 1 would wrap to 0 and the
        // same text would be read for ever.
        dump = end == std::string_view::npos ? std::string_view() : dump.substr(end + 1);
        size_t digits = 0;
        unsigned long number = 0;
        while (digits < line.size() && std::isdigit(static_cast<unsigned char>(line[digits])))
            number = number * 10 + static_cast<unsigned long>(line[digits++] - '0');
        // The name must follow the digits directly: "1204 glReadPixels(x = 0" gives 1204, while a
        // line that starts with anything but a digit is passed over.
        if (digits > 0 && line.substr(digits).starts_with(kCall))
            calls.push_back(number);
    }
    return calls;
}

std::string Trace_CallSet(const std::vector<unsigned long> &calls)
{
    std::string set;
    // Calls 12 and 40 give "12,40"; no calls give an empty string.
    for (unsigned long call : calls)
        set += (set.empty() ? "" : ",") + std::to_string(call);
    return set;
}

bool Trace_ReadPnmStream(std::string_view stream, std::vector<RgbImage> &images)
{
    images.clear();
    size_t at = 0;
    // An empty stream succeeds with no images. On failure, pictures read before the bad one stay
    // in images.
    while (at < stream.size()) {
        if (stream.substr(at, 2) != "P6")
            return false;
        at += 2;
        long width = 0, height = 0, maximum = 0;
        if (!PnmNumber(stream, at, width) || !PnmNumber(stream, at, height) || !PnmNumber(stream, at, maximum) ||
            maximum != 255 || width <= 0 || height <= 0 || at >= stream.size() ||
            !std::isspace(static_cast<unsigned char>(stream[at])))
            return false;
        // Only one is skipped, because the first pixel byte may itself have the value of a space
        // or newline. After "P6 2 1 255" and its newline come 2 * 1 * 3 = 6 pixel bytes.
        ++at; // the one white space before the pixels
        const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 3;
        // The subtraction cannot wrap, since at was below the size before its last step.
        if (stream.size() - at < bytes)
            return false;
        RgbImage image{static_cast<int>(width), static_cast<int>(height), {}};
        image.rgb.assign(stream.begin() + static_cast<std::ptrdiff_t>(at),
                         stream.begin() + static_cast<std::ptrdiff_t>(at + bytes));
        images.push_back(std::move(image));
        at += bytes;
    }
    return true;
}

bool Trace_ReadScreenshot(std::string_view tga, RgbImage &image)
{
    if (tga.size() < kTgaHeaderSize)
        return false;
    // The cast keeps bytes of 0x80 and above from turning negative where char is signed, which
    // would spoil the sizes built from them.
    const auto byte = [&tga](size_t i) { return static_cast<std::uint8_t>(tga[i]); };
    // Sizes are stored low byte first: 0x80, 0x02 gives 0x280, which is 640.
    const int width = byte(12) | byte(13) << 8, height = byte(14) | byte(15) << 8;
    const size_t row = static_cast<size_t>(width) * 3;
    // Byte 0 is the length of an ID field; it must be 0 for the pixels to start right after the
    // header. Bit 0x20 of byte 17 marks rows stored top first. The size must match exactly, so a
    // file with a trailing footer is refused.
    if (byte(0) != 0 || byte(2) != 2 || byte(16) != 24 || (byte(17) & 0x20) != 0 || width == 0 || height == 0 ||
        tga.size() != kTgaHeaderSize + row * static_cast<size_t>(height))
        return false;
    image = RgbImage{width, height, std::vector<std::uint8_t>(row * static_cast<size_t>(height))};
    for (int y = 0; y < height; ++y) {
        // Flips the rows: in a picture 2 wide and 3 high, row is 6 and y = 0 reads from 18 + 6 * 2
        // = 30, the last stored row.
        const size_t from = kTgaHeaderSize + row * static_cast<size_t>(height - 1 - y);
        std::uint8_t *to = image.rgb.data() + row * static_cast<size_t>(y);
        for (size_t x = 0; x < row; x += 3) {
            to[x] = byte(from + x + 2);
            to[x + 1] = byte(from + x + 1);
            to[x + 2] = byte(from + x);
        }
    }
    return true;
}

size_t Trace_DifferentPixels(const RgbImage &a, const RgbImage &b)
{
    if (a.width != b.width || a.height != b.height || a.rgb.size() != b.rgb.size())
        return SIZE_MAX;
    size_t different = 0;
    for (size_t i = 0; i + 2 < a.rgb.size(); i += 3)
        different += a.rgb[i] != b.rgb[i] || a.rgb[i + 1] != b.rgb[i + 1] || a.rgb[i + 2] != b.rgb[i + 2];
    return different;
}
