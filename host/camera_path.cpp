// Reading and writing camera path text. Numbers are written with enough
// digits that a replay of a recording sees the same view to a fraction of a
// unit; they are read back with strtof.
#include "camera_path.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// Time, three origin coordinates and three angles, in the order Path_FormatFrame writes them.
// Path_ParseFrame picks them out by index, so a change here needs both functions changed.
constexpr int kFrameNumbers = 7;

// Returns a view into the caller's text. A '\r' is cut from the end, so files with CRLF line ends
// parse the same.
std::string_view Path_Trim(std::string_view line)
{
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
        line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
        line.remove_prefix(1);
    return line;
}

// Writes frame only when the whole line is good; on false the caller's frame is untouched.
bool Path_ParseFrame(std::string_view line, PathFrame &frame)
{
    // strtof needs a terminated string, which a view into the middle of the text is not.
    const std::string copy(line);
    const char *at = copy.c_str();
    float numbers[kFrameNumbers];
    for (float &number : numbers) {
        char *end = nullptr;
        // strtof sets errno on a range error but does not clear it on success.
        errno = 0;
        number = std::strtof(at, &end);
        // end stays at the start when there is no number to read. strtof also accepts "nan" and
        // "inf", which isfinite turns away.
        if (end == at || errno == ERANGE || !std::isfinite(number))
            return false;
        at = end;
    }
    // Only blanks may follow the seventh number: in "0 1 2 3 4 5 6 7" the scan stops at the 7 and
    // the line is refused.
    while (*at == ' ' || *at == '\t')
        ++at;
    if (*at != '\0')
        return false;
    frame = {numbers[0], {numbers[1], numbers[2], numbers[3]}, {numbers[4], numbers[5], numbers[6]}};
    return true;
}

} // namespace

bool Path_Parse(std::string_view text, CameraPath &path, std::string &error)
{
    path = CameraPath{};
    bool header_seen = false;
    int line_number = 0;
    while (!text.empty()) {
        const size_t newline = text.find('\n');
        std::string_view line = Path_Trim(text.substr(0, newline));
        // A last line without a newline takes all that is left, so the loop ends.
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
        ++line_number;
        if (line.empty() || line.front() == '#')
            continue;
        // Every refusal inside the loop goes through here, so a caller never gets the frames read
        // before the bad line.
        auto fail = [&](const char *why) {
            error = "line " + std::to_string(line_number) + ": " + why;
            path = CameraPath{};
            return false;
        };
        if (!header_seen) {
            if (line != kPathMagic)
                return fail("not a camera path (no \"korrin-path 1\")");
            header_seen = true;
            continue;
        }
        // Recognised only ahead of the first frame; later on such a line is parsed as a frame and
        // refused.
        if (line.starts_with("map ") && path.frames.empty()) {
            path.map = Path_Trim(line.substr(4));
            continue;
        }
        PathFrame frame;
        if (!Path_ParseFrame(line, frame))
            return fail("not a frame (time, x, y, z, pitch, yaw, roll)");
        // Equal times pass, as close frames can round to the same four decimals.
        if (!path.frames.empty() && frame.time < path.frames.back().time)
            return fail("time goes back");
        if (path.frames.size() == kPathMaxFrames)
            return fail("too many frames");
        path.frames.push_back(frame);
    }
    // Reached by text that holds nothing but blank lines and comments. A header with no frames
    // after it counts as a path.
    if (!header_seen) {
        error = "empty";
        return false;
    }
    return true;
}

std::string Path_Header(std::string_view map)
{
    std::string header(kPathMagic);
    header += "\nmap ";
    header += map;
    header += "\n# time x y z pitch yaw roll\n";
    return header;
}

size_t Path_FormatFrame(const PathFrame &frame, char *out, size_t size)
{
    const int length = snprintf(out, size, "%.4f %.3f %.3f %.3f %.3f %.3f %.3f\n", frame.time, frame.origin[0],
                                frame.origin[1], frame.origin[2], frame.angles[0], frame.angles[1], frame.angles[2]);
    if (length < 0 || size == 0)
        return 0;
    // snprintf returns the length the full line would have had. With a size of 16 and a line of 50
    // characters, 15 are in the buffer and 15 is returned.
    return std::min(static_cast<size_t>(length), size - 1);
}
