// The host's side of the video set-up: the mode table the module asks
// about, the video menu and the size the host lays its 2D screen out for.
#pragma once

struct HostVideoDef {
    int width = 0;
    int height = 0;
};

extern HostVideoDef viddef;
extern bool vid_menu_ready;

// The GetModeInfo, MenuInit and NewWindow services.
int VID_GetModeInfo(int *out_width, int *out_height, int mode);
void VID_MenuInit();
void VID_NewWindow(int width, int height);
