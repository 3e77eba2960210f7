// Video modes, the video menu flag and the host's screen size.
#include "vid.h"

#include <array>

#include "console.h"

HostVideoDef viddef;
bool vid_menu_ready = false;

namespace {

struct VideoMode {
    int width;
    int height;
};

// The mode number is the index into this table, so reordering entries changes what each number
// selects.
constexpr std::array<VideoMode, 11> vid_modes = {{
    {320, 240}, {400, 300}, {512, 384}, {640, 480}, {800, 600}, {960, 720},
    {1024, 768}, {1152, 864}, {1280, 1024}, {1600, 1200}, {2048, 1536},
}};

} // namespace

// Mode 3 gives 640x480 and returns 1; a number outside the table returns 0 and leaves the outputs
// untouched. Either pointer may be null.
int VID_GetModeInfo(int *out_width, int *out_height, int mode)
{
    if (mode < 0 || mode >= static_cast<int>(vid_modes.size()))
        return 0;
    const VideoMode &found = vid_modes[static_cast<size_t>(mode)];
    if (out_width)
        *out_width = found.width;
    if (out_height)
        *out_height = found.height;
    return 1;
}

void VID_MenuInit()
{
    vid_menu_ready = true;
    Con_DPrintf("Video menu ready\n");
}

void VID_NewWindow(int width, int height)
{
    // Scene_Prepare reads this size on each call.
    viddef.width = width;
    viddef.height = height;
    Con_DPrintf("Screen laid out for %dx%d\n", width, height);
}
