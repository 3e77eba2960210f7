// The program the frame probe's test runs with the probe preloaded: frames
// ended by the test GL driver's buffer swap, each making a known set of
// allocations and GL calls, so that the probe's report can be checked
// against what really happened.
//
//   frame_probe_client TESTGL_LIBRARY
#include <dlfcn.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Where the allocations go, so that the compiler keeps every one.
void *volatile kept[16];
int kept_count = 0;

void Keep(void *block) { kept[kept_count++ % 16] = block; }

using SwapFn = void (*)(void *, unsigned long);
using BindFn = void (*)(unsigned, unsigned);

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    void *driver = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!driver) {
        std::fprintf(stderr, "frame_probe_client: %s\n", dlerror());
        return 1;
    }
    const auto swap = reinterpret_cast<SwapFn>(dlsym(driver, "glXSwapBuffers"));
    const auto bind = reinterpret_cast<BindFn>(dlsym(driver, "glBindTexture"));
    if (!swap || !bind)
        return 1;

    // Two warm-up frames, which allocate and are not counted. The block
    // grown later passes through a volatile slot: the compiler would make
    // a realloc of nothing a malloc.
    static void *volatile to_grow;
    to_grow = std::malloc(8);
    swap(nullptr, 0);
    Keep(std::malloc(8));
    swap(nullptr, 0);

    // Counted frames: one kind of allocation each, then frames that make
    // none, one of them with three binds.
    Keep(std::malloc(8));
    swap(nullptr, 0);
    Keep(std::calloc(2, 8));
    swap(nullptr, 0);
    Keep(std::realloc(to_grow, 64));
    swap(nullptr, 0);
    Keep(aligned_alloc(64, 64));
    void *aligned = nullptr;
    if (posix_memalign(&aligned, 64, 64) == 0)
        Keep(aligned);
    Keep(memalign(64, 64));
    swap(nullptr, 0);
    Keep(new char[8]);
    Keep(new int(1));
    swap(nullptr, 0);
    for (unsigned texture = 1; texture <= 3; ++texture)
        bind(0x0DE1, texture);
    swap(nullptr, 0);
    swap(nullptr, 0);

    // After the last swap: in no frame.
    Keep(std::malloc(8));
    return 0;
}
