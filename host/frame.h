// The main loop's frame: commands, the module restart, input, the 3D view,
// the 2D overlay, the buffer swap, console input and the frame pacing; and
// what an ABORT error ends.
#pragma once

// Starts the clock, makes ABORT errors end the level, and registers
// host_maxfps, host_frames and vid_restart.
void Host_FrameInit();
// Called once start-up is done: the first frame starts from here, and a
// restart request made before it was already served by that start-up.
void Host_StartFrames();
// One iteration of the main loop.
void Host_Frame();
