// The 2D overlay: the console sliding down over the view (half the screen
// over a 3D view, all of it without one), the notify lines while it is up,
// the module's counters while r_speeds is set, and the frame-time readout. Everything is drawn through the module's
// Draw_ operations, each checked for none like every other entry of the
// export table.
#include "screen.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <vendril/vendril.h>

#include "clock.h"
#include "console_view.h"
#include "cvar.h"
#include "refload.h"
#include "vid.h"

namespace {

// The readout is recomputed over this many seconds of frames, so that it
// can be read.
constexpr double kFpsInterval = 0.5;
// A frame longer than this (a stall, a module restart) does not move the
// console by more than it would in this long.
constexpr double kMaxSlideStep = 0.1;

ConsoleVar *scr_showfps = nullptr;
ConsoleVar *scr_conspeed = nullptr;

double scr_last_time = -1.0;   // Clock_Seconds of the previous overlay
float scr_console_frac = -1.0f; // console height as a fraction of the screen; < 0 before the first frame

double scr_fps_start = -1.0;   // start of the current measuring interval
int scr_fps_frames = 0;
char scr_fps_text[32] = "";

// Moves the console toward where it should be and returns its height in
// pixels.
int SCR_ConsoleLines(bool view_drawn, double elapsed)
{
    const float target = Con_IsOpen() ? (view_drawn ? 0.5f : 1.0f) : 0.0f;
    const float speed = scr_conspeed ? scr_conspeed->value : 0.0f;
    if (scr_console_frac < 0.0f || !(speed > 0.0f) || !std::isfinite(speed)) {
        scr_console_frac = target;
    } else {
        const float step = speed * static_cast<float>(std::min(elapsed, kMaxSlideStep));
        if (scr_console_frac < target)
            scr_console_frac = std::min(target, scr_console_frac + step);
        else
            scr_console_frac = std::max(target, scr_console_frac - step);
    }
    return static_cast<int>(scr_console_frac * static_cast<float>(viddef.height));
}

void SCR_MeasureFrame(double now)
{
    if (scr_fps_start < 0.0) {
        scr_fps_start = now;
        scr_fps_frames = 0;
        return;
    }
    ++scr_fps_frames;
    const double span = now - scr_fps_start;
    if (span < kFpsInterval)
        return;
    const double fps = scr_fps_frames / span;
    const double ms = span * 1000.0 / scr_fps_frames;
    snprintf(scr_fps_text, sizeof scr_fps_text, "%d fps  %.1f ms", static_cast<int>(fps + 0.5), ms);
    scr_fps_start = now;
    scr_fps_frames = 0;
}

// The module's counters of the last view, in the bottom left corner.
void SCR_DrawSpeeds()
{
    if (Cvar_VariableValue("r_speeds") == 0.0f || !ref_speeds_text[0])
        return;
    SCR_DrawText(kConCharSize, viddef.height - 2 * kConCharSize, ref_speeds_text);
}

void SCR_DrawFps()
{
    if (!scr_showfps || scr_showfps->value == 0.0f || !scr_fps_text[0])
        return;
    const std::string_view text = scr_fps_text;
    SCR_DrawText(viddef.width - kConCharSize * (static_cast<int>(text.size()) + 1), 0, text);
}

} // namespace

void SCR_Init()
{
    scr_showfps = Cvar_Get("scr_showfps", "1", CVAR_ARCHIVE);
    // Screen heights per second; 0 drops the console at once.
    scr_conspeed = Cvar_Get("scr_conspeed", "3", CVAR_ARCHIVE);
    Con_ViewInit();
}

void SCR_DrawText(int x, int y, std::string_view text, int mask)
{
    const RendererExports &re = ref.re;
    if (!re.Draw_Char)
        return;
    for (char c : text) {
        re.Draw_Char(x, y, static_cast<unsigned char>(c) | mask);
        x += kConCharSize;
    }
}

void SCR_DrawOverlay(bool view_drawn)
{
    if (viddef.width <= 0 || viddef.height <= 0)
        return;
    const double now = Clock_Seconds();
    const double elapsed = scr_last_time < 0.0 ? 0.0 : now - scr_last_time;
    scr_last_time = now;
    SCR_MeasureFrame(now);

    const int lines = SCR_ConsoleLines(view_drawn, elapsed);
    if (lines > 0)
        Con_DrawConsole(lines);
    else
        Con_DrawNotify();
    SCR_DrawSpeeds();
    SCR_DrawFps();
}
