// Recording and replaying camera paths. A recording appends one line per
// drawn frame to an open file; a replay holds the command buffer, so that
// the commands after "timedemo" (a benchmark's "+quit") wait for its end,
// and keeps every frame's time in a table made before the first frame,
// which it can write out at its end for a benchmark to plot. On a terminal
// it shows how far it has come in a status line.
#include "demo.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "camera_path.h"
#include "clock.h"
#include "cmd.h"
#include "console.h"
#include "cvar.h"
#include "files.h"
#include "map.h"
#include "play.h"

namespace {

constexpr const char *kPathFolder = "paths";
constexpr const char *kPathExtension = ".path";
constexpr const char *kTimesExtension = ".times";
// How often a replay rewrites its progress line.
constexpr double kProgressSeconds = 0.25;

ConsoleVar *timedemo_screenshot = nullptr;
ConsoleVar *timedemo_times = nullptr;

struct Recording {
    FILE *file = nullptr;
    std::string name; // as the game path "paths/NAME.path"
    int frames = 0;
};

struct Replay {
    bool active = false;
    std::string name;
    CameraPath path;
    size_t next = 0;             // the frame to draw next
    bool drawn = false;          // the current frame reached the screen
    double start = 0.0;          // Clock_Seconds before the first frame
    double last = 0.0;           // Clock_Seconds after the previous frame
    std::vector<double> seconds; // of each frame drawn
    std::vector<size_t> shots;   // frames (from 1) whose views are saved, ascending
    double progress_at = 0.0;    // Clock_Seconds of the last progress line
};

Recording demo_recording;
Replay demo_replay;

std::string Demo_GamePath(const std::string &name, const char *extension = kPathExtension)
{
    return std::string(kPathFolder) + "/" + name + extension;
}

// Opens GAME_PATH (a Demo_GamePath) for writing in the game directory,
// making its folder first; null when it cannot.
FILE *Demo_CreateGameFile(const std::string &game_path)
{
    const std::string folder = FS_GameDirPath() + "/" + kPathFolder;
    return FS_CreatePath(folder) ? fopen((FS_GameDirPath() + "/" + game_path).c_str(), "w") : nullptr;
}

// The NAME of "COMMAND NAME"; false, with the usage printed, when it is
// missing or not a name.
bool Demo_PathName(const char *command, const char *use, std::string &name)
{
    if (Cmd_Argc() != 2) {
        Con_Printf("usage: %s NAME (%s %s/NAME%s)\n", command, use, kPathFolder, kPathExtension);
        return false;
    }
    name = Cmd_Argv(1);
    if (!Map_ValidName(name)) {
        Con_Printf("%s: \"%s\" is no path name (letters, digits, '_' and '-')\n", command, name.c_str());
        return false;
    }
    return true;
}

void Demo_Record_f()
{
    std::string name;
    if (!Demo_PathName("record", "writes", name))
        return;
    if (!Map_Active()) {
        Con_Printf("record: no level to record\n");
        return;
    }
    if (demo_replay.active) {
        Con_Printf("record: not during a timedemo\n");
        return;
    }
    Demo_StopRecording();
    const std::string game_path = Demo_GamePath(name);
    FILE *file = Demo_CreateGameFile(game_path);
    if (!file) {
        Con_Printf("record: could not write %s\n", game_path.c_str());
        return;
    }
    const std::string header = Path_Header(Map_Name());
    fputs(header.c_str(), file);
    demo_recording = Recording{file, game_path, 0};
    Con_Printf("record: recording %s\n", game_path.c_str());
}

void Demo_StopRecord_f()
{
    if (!demo_recording.file) {
        Con_Printf("stoprecord: not recording\n");
        return;
    }
    Demo_StopRecording();
}

// Median and 99th percentile by rank, over a copy sorted once at the end.
// Frame times keep a tenth of a microsecond: on a GL whose calls cost
// nothing a frame takes a few tens of them.
void Demo_PrintFigures(const Replay &replay)
{
    std::vector<double> sorted = replay.seconds;
    std::sort(sorted.begin(), sorted.end());
    const size_t count = sorted.size();
    const double median =
        count % 2 ? sorted[count / 2] : (sorted[count / 2 - 1] + sorted[count / 2]) / 2.0;
    const size_t rank = static_cast<size_t>(std::ceil(0.99 * static_cast<double>(count)));
    const double p99 = sorted[std::clamp<size_t>(rank, 1, count) - 1];
    const double total = replay.last - replay.start;
    Con_Printf("timedemo %s: %zu frames, %.3f seconds, %.1f fps, median %.4f ms, 99th percentile %.4f ms\n",
               replay.name.c_str(), count, total, total > 0.0 ? static_cast<double>(count) / total : 0.0,
               median * 1000.0, p99 * 1000.0);
}

// "paths/NAME.times" in the game directory: each frame's time in
// milliseconds, one a line, in the order drawn.
void Demo_WriteTimes(const Replay &replay)
{
    const std::string game_path = Demo_GamePath(replay.name, kTimesExtension);
    FILE *file = Demo_CreateGameFile(game_path);
    bool written = file != nullptr;
    for (size_t i = 0; written && i < replay.seconds.size(); ++i)
        written = fprintf(file, "%.4f\n", replay.seconds[i] * 1000.0) > 0;
    if (file)
        written = fclose(file) == 0 && written;
    if (written)
        Con_Printf("timedemo %s: frame times in %s\n", replay.name.c_str(), game_path.c_str());
    else
        Con_Printf("timedemo %s: could not write %s\n", replay.name.c_str(), game_path.c_str());
}

// The frame numbers of timedemo_screenshot, "N [N ...]"; what is not a
// number from 1 up ends the list.
std::vector<size_t> Demo_ShotFrames()
{
    std::vector<size_t> frames;
    const char *at = timedemo_screenshot->string;
    for (char *end = nullptr;; at = end) {
        const long frame = std::strtol(at, &end, 10);
        if (end == at || frame < 1)
            break;
        frames.push_back(static_cast<size_t>(frame));
    }
    std::sort(frames.begin(), frames.end());
    return frames;
}

// "timedemo NAME: N / TOTAL frames" after the first frame, the last, and
// every kProgressSeconds between; only a terminal shows it.
void Demo_ShowProgress(Replay &replay, double now)
{
    const size_t done = replay.seconds.size(), total = replay.path.frames.size();
    if (done != 1 && done != total && now - replay.progress_at < kProgressSeconds)
        return;
    replay.progress_at = now;
    char line[192];
    snprintf(line, sizeof line, "timedemo %s: %zu / %zu frames", replay.name.c_str(), done, total);
    Con_Status(line);
}

void Demo_EndReplay()
{
    Con_ClearStatus();
    demo_replay = Replay{};
    Cbuf_Hold(false);
}

void Demo_Timedemo_f()
{
    std::string name;
    if (!Demo_PathName("timedemo", "replays", name))
        return;
    const std::string game_path = Demo_GamePath(name);
    void *buffer = nullptr;
    const int length = FS_LoadFile(game_path.c_str(), &buffer);
    if (!buffer) {
        Con_Printf("timedemo: no %s\n", game_path.c_str());
        return;
    }
    Replay replay;
    std::string error;
    const bool parsed = Path_Parse(std::string_view(static_cast<const char *>(buffer), static_cast<size_t>(length)),
                                   replay.path, error);
    FS_FreeFile(buffer);
    if (!parsed) {
        Con_Printf("timedemo: %s: %s\n", game_path.c_str(), error.c_str());
        return;
    }
    if (replay.path.frames.empty()) {
        Con_Printf("timedemo: %s has no frames\n", game_path.c_str());
        return;
    }
    Demo_StopRecording();
    // A path names its map; the level is loaded when it is not the current one.
    if (!replay.path.map.empty() && (!Map_Active() || replay.path.map != Map_Name())) {
        if (!Map_ValidName(replay.path.map)) {
            Con_Printf("timedemo: %s names no map\n", game_path.c_str());
            return;
        }
        Cmd_ExecuteString("map " + replay.path.map);
    }
    replay.active = true;
    replay.name = name;
    replay.seconds.reserve(replay.path.frames.size());
    replay.shots = Demo_ShotFrames();
    demo_replay = std::move(replay);
    Cbuf_Hold(true);
}

} // namespace

void Demo_Init()
{
    Cmd_AddCommand("record", Demo_Record_f);
    Cmd_AddCommand("stoprecord", Demo_StopRecord_f);
    Cmd_AddCommand("timedemo", Demo_Timedemo_f);
    timedemo_screenshot = Cvar_Get("timedemo_screenshot", "0", 0);
    timedemo_times = Cvar_Get("timedemo_times", "0", 0);
}

bool Demo_Replaying()
{
    return demo_replay.active;
}

bool Demo_ReplayFrame()
{
    Replay &replay = demo_replay;
    if (!replay.active)
        return false;
    if (!Map_Active()) {
        Con_Printf("timedemo %s: the level is gone, stopped after %zu frames\n", replay.name.c_str(),
                   replay.seconds.size());
        Demo_EndReplay();
        return false;
    }
    if (replay.next == 0 && replay.seconds.empty())
        replay.start = replay.last = Clock_Seconds();
    const PathFrame &frame = replay.path.frames[replay.next];
    Play_SetCamera({frame.origin, frame.angles, frame.time});
    replay.drawn = false;
    return true;
}

void Demo_ViewDrawn()
{
    if (!demo_replay.active)
        return;
    demo_replay.drawn = true;
    const std::vector<size_t> &shots = demo_replay.shots;
    if (std::binary_search(shots.begin(), shots.end(), demo_replay.next + 1))
        Cmd_ExecuteString("screenshot");
}

void Demo_EndFrame()
{
    if (demo_recording.file && Map_Active()) {
        const PlayCamera camera = Play_Camera();
        char line[256];
        const size_t length = Path_FormatFrame({camera.time, camera.eye, camera.angles}, line, sizeof line);
        fwrite(line, 1, length, demo_recording.file);
        ++demo_recording.frames;
    }

    Replay &replay = demo_replay;
    if (!replay.active || !replay.drawn)
        return;
    const double now = Clock_Seconds();
    replay.seconds.push_back(now - replay.last);
    replay.last = now;
    Demo_ShowProgress(replay, now);
    if (++replay.next < replay.path.frames.size())
        return;
    Demo_PrintFigures(replay);
    if (timedemo_times->value != 0.0f)
        Demo_WriteTimes(replay);
    Demo_EndReplay();
}

void Demo_StopRecording()
{
    if (!demo_recording.file)
        return;
    const bool written = fclose(demo_recording.file) == 0;
    Con_Printf("record: %d frames %s %s\n", demo_recording.frames, written ? "in" : "could not all be written to",
               demo_recording.name.c_str());
    demo_recording = Recording{};
}

void Demo_Drop()
{
    Demo_StopRecording();
    if (demo_replay.active)
        Demo_EndReplay();
}
