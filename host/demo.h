// Camera paths recorded and replayed: "record NAME" writes the camera of
// every frame to paths/NAME.path in the game directory until "stoprecord";
// "timedemo NAME" replays paths/NAME.path one frame per recorded frame, as
// fast as they can be drawn, and prints how fast that was. The recorded
// times are the scene times of the replay, so a replay draws the same
// frames each time.
#pragma once

// Registers record, stoprecord, timedemo, timedemo_screenshot (the frames
// of the next replay, counted from 1, whose views are saved with
// "screenshot": "N [N ...]"; 0 for none) and timedemo_times (non-zero: a
// replay writes its frame times to paths/NAME.times at its end).
void Demo_Init();

// Whether a replay runs: its frames are drawn without a frame limit and
// without the player's input.
bool Demo_Replaying();

// Puts the camera at the replay's next frame. False when the replay cannot
// go on (its level is gone); it has then been stopped.
bool Demo_ReplayFrame();
// Called once the frame's view is drawn, before anything is drawn over it.
void Demo_ViewDrawn();
// Called after the frame's buffer swap: records the camera, or times the
// replayed frame and ends the replay after its last one.
void Demo_EndFrame();

// Ends a recording (a new level, an error), closing its file.
void Demo_StopRecording();
// Ends whatever runs, without figures (after an error that ended the level).
void Demo_Drop();
