// The heapcount command. The counter is looked up by name in the process,
// so korrin links against nothing of the tests.
#include "heap_count.h"

#include <dlfcn.h>

#include <cstdlib>

#include "cmd.h"
#include "console.h"

namespace {

constexpr const char *kCounterSymbol = "heap_counter_allocations";
constexpr long kMaxCountedFrames = 100000;

using HeapCounter = unsigned long long (*)();

struct HeapWatch {
    HeapCounter counter = nullptr;
    long frames = 0;      // to count, 0 when none
    long left = 0;        // of them still to run
    bool started = false; // the count at the start was taken
    unsigned long long start = 0;
};

HeapWatch heap_watch;

void Heap_Count_f()
{
    char *end = nullptr;
    const long frames = Cmd_Argc() == 2 ? std::strtol(Cmd_Argv(1), &end, 10) : 0;
    if (Cmd_Argc() != 2 || *end != '\0' || frames < 1 || frames > kMaxCountedFrames) {
        Con_Printf("usage: heapcount FRAMES (1 to %ld)\n", kMaxCountedFrames);
        return;
    }
    const auto counter = reinterpret_cast<HeapCounter>(dlsym(RTLD_DEFAULT, kCounterSymbol));
    if (!counter) {
        Con_Printf("heapcount: no allocation counter in this process (%s)\n", kCounterSymbol);
        return;
    }
    heap_watch = HeapWatch{counter, frames, frames, false, 0};
}

} // namespace

void Heap_Init()
{
    Cmd_AddCommand("heapcount", Heap_Count_f);
}

void Heap_EndFrame()
{
    HeapWatch &watch = heap_watch;
    if (watch.frames == 0)
        return;
    if (!watch.started) {
        watch.started = true;
        watch.start = watch.counter();
        return;
    }
    if (--watch.left > 0)
        return;
    const unsigned long long allocations = watch.counter() - watch.start;
    Con_Printf("heapcount: %ld frames, %llu heap allocations\n", watch.frames, allocations);
    watch = HeapWatch{};
}
