// The frame loop. Each frame runs, in order: a module restart when one was
// asked for, the queued commands, then with a window the module's input, the
// player's move (or a replay's camera), R_BeginFrame, the scene, the 2D
// overlay and GLimp_EndFrame, and last the console input and the wait that
// holds the frame rate (none during a replay). The loop owns the level, so
// it also decides what an ABORT error ends.
#include "frame.h"

#include <cmath>

#include <vendril/vendril.h>

#include "clock.h"
#include "cmd.h"
#include "console.h"
#include "cvar.h"
#include "demo.h"
#include "error.h"
#include "heap_count.h"
#include "input.h"
#include "map.h"
#include "play.h"
#include "refload.h"
#include "scene.h"
#include "screen.h"

namespace {

// How long a frame without a window waits for console input; it is also
// what paces such frames.
constexpr int kInputPollMs = 20;

ConsoleVar *host_vid_ref = nullptr;
ConsoleVar *host_maxfps = nullptr;
ConsoleVar *host_frames = nullptr;

double host_first_frame = 0.0;  // Clock_Seconds at the first frame
double host_last_frame = 0.0;   // Clock_Seconds at the previous frame
int host_frame_count = 0;
bool host_input_open = true;    // standard input has not ended

// An ABORT error anywhere (a command, a module restart, a step of a frame)
// ends the level at once, so that whatever runs after it in the same pass
// starts without one. No level is loaded yet; the preview scene stands in
// for one.
void Host_DropLevel()
{
    Demo_Drop();
    Scene_Drop();
    Map_Drop();
}

// The restart itself waits for the start of the next frame, outside any
// command and any module call.
void Host_VidRestart_f()
{
    host_vid_ref->modified = 1;
}

void Host_VideoFrame(double time, double seconds, int msec)
{
    Host_Guard([msec] { IN_Frame(msec); });
    // A replay's camera ignores the player's input.
    if (!Demo_ReplayFrame())
        Play_Frame(static_cast<float>(seconds));
    const RendererExports &re = ref.re;
    Host_Guard([&re, time] {
        if (re.R_BeginFrame)
            re.R_BeginFrame(0.0f);
        bool view_drawn = false;
        if (re.R_RenderFrame)
            if (SceneDef *scene = Scene_Prepare(static_cast<float>(time), in_view_angles)) {
                re.R_RenderFrame(scene);
                view_drawn = true;
                Demo_ViewDrawn();
            }
        SCR_DrawOverlay(view_drawn);
    });
    // The swap closes the frame even when drawing it was cut short.
    Host_Guard([&re] {
        if (re.GLimp_EndFrame)
            re.GLimp_EndFrame();
    });
    Demo_EndFrame();
}

void Host_ReadConsole()
{
    // With a window the frame must not wait for typing.
    if (host_input_open)
        host_input_open = Con_PollInput(ref.has_window ? 0 : kInputPollMs);
    // Without one, the end of input is the end of the session.
    if (!host_input_open && !ref.has_window)
        Cbuf_AddText("quit");
}

void Host_CountFrame()
{
    ++host_frame_count;
    const float limit = host_frames->value;
    if (limit > 0.0f && static_cast<float>(host_frame_count) >= limit) {
        Con_Printf("korrin: %d frames in %.2f seconds\n", host_frame_count, Clock_Seconds() - host_first_frame);
        Cmd_ExecuteString("quit");
    }
}

void Host_LimitFrameRate(double frame_start)
{
    if (Demo_Replaying())
        return;
    const float maxfps = host_maxfps->value;
    if (!(maxfps > 0.0f) || !std::isfinite(maxfps))
        return;
    Clock_SleepUntil(frame_start + 1.0 / maxfps);
}

} // namespace

void Host_FrameInit()
{
    Clock_Start();
    Host_SetAbortHandler(Host_DropLevel);
    host_vid_ref = Cvar_Get("vid_ref", "gl", CVAR_ARCHIVE);
    host_maxfps = Cvar_Get("host_maxfps", "0", CVAR_ARCHIVE);
    host_frames = Cvar_Get("host_frames", "0", 0);
    Cmd_AddCommand("vid_restart", Host_VidRestart_f);
}

void Host_StartFrames()
{
    host_vid_ref->modified = 0;
    host_first_frame = host_last_frame = Clock_Seconds();
    host_frame_count = 0;
}

void Host_Frame()
{
    const double frame_start = Clock_Seconds();
    const double elapsed = frame_start - host_last_frame;
    const int msec = elapsed < 1.0 ? static_cast<int>(elapsed * 1000.0) : 1000;
    host_last_frame = frame_start;

    // The module asks for this through vid_ref when a video setting changed.
    if (host_vid_ref->modified) {
        host_vid_ref->modified = 0;
        Ref_Restart();
    }

    Cbuf_Execute();
    if (host_quit_requested)
        return;

    Host_Guard(Map_Frame);
    if (ref.has_window)
        Host_VideoFrame(frame_start, elapsed, msec);

    Host_ReadConsole();
    Host_CountFrame();
    if (!host_quit_requested)
        Host_LimitFrameRate(frame_start);
    Heap_EndFrame();
}
