// Camera paths: the view of every frame of a walk (scene time, eye position
// and view angles) as a text file, written by "record" and replayed by
// "timedemo". The file reads
//
//     korrin-path 1
//     map NAME
//     TIME X Y Z PITCH YAW ROLL
//     ...
//
// one line per frame with times that never decrease; blank lines and lines
// starting with '#' are skipped.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "vec3.h"

constexpr std::string_view kPathMagic = "korrin-path 1";
// A path longer than this is refused: hours of frames.
constexpr size_t kPathMaxFrames = 1 << 20;

struct PathFrame {
    float time = 0.0f; // scene seconds
    Vec3 origin{};
    Vec3 angles{};
};

struct CameraPath {
    std::string map; // the map it was recorded on; may be empty
    std::vector<PathFrame> frames;
};

// Reads a path; false with a reason naming the line when the text is not
// one (a missing header, a line that is not seven finite numbers, a time
// earlier than the one before, too many frames).
bool Path_Parse(std::string_view text, CameraPath &path, std::string &error);

// The header for a path recorded on `map`.
std::string Path_Header(std::string_view map);
// One frame's line, newline included, into out without allocating;
// returns its length (cut to the buffer's size).
size_t Path_FormatFrame(const PathFrame &frame, char *out, size_t size);
