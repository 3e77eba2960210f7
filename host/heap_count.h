// "heapcount FRAMES": how many heap allocations the whole process makes over
// the next FRAMES frames, for checking that a running level allocates
// nothing. The count comes from a counting library preloaded into the
// process (the tests have one); without it the command says so.
#pragma once

// Registers heapcount.
void Heap_Init();

// Called at the very end of every frame: the counted frames run from the
// end of the frame that ran the command.
void Heap_EndFrame();
