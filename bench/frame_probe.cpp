// The frame probe: a library loaded into korrin with LD_PRELOAD that counts
// every heap allocation of the process (malloc, calloc, realloc, the aligned
// allocators and operator new) frame by frame, and, on the test GL driver,
// the driver's call counters too. A frame ends at each buffer swap: the
// probe hands its own swap function to whoever looks up glXSwapBuffers with
// dlsym, so neither the host nor the module knows it is there.
//
// At exit it writes what it counted over the frames after the first few
// (VENDRIL_PROBE_WARMUP swaps, default 10) to VENDRIL_PROBE_REPORT (standard
// error when unset), one "key value..." line each:
//
//     frames N                        frames counted
//     swaps N                         all buffer swaps
//     allocations KIND N              KIND: malloc calloc realloc aligned new
//     allocation_frames N             frames with at least one allocation
//     allocation_max N                most allocations in one frame
//     caller N LIBRARY SYMBOL+OFFSET  where counted allocations came from
//     callers_unrecorded N            allocations too many to note a caller for
//     gl NAME SUM MIN MAX             test driver calls of NAME ("calls": all)
//     redundant NAME SUM MIN MAX      those of them that set what was set
//
// Allocations after the last swap (the timedemo's summary, shutdown) belong
// to no frame and are left out.
//
// Limit: a library that calls dlsym(RTLD_NEXT, ...) through the probe gets
// the definitions after the probe, not after itself.
#include <dlfcn.h>
#include <errno.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "testgl/testgl.h"

#include "allocator_front.h"

#define PROBE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// ------------------------------------------------------------ allocations

constexpr const char *kKindNames[kKindCount] = {"malloc", "calloc", "realloc", "aligned", "new"};

constexpr int kDefaultWarmup = 10;
// Callers of one frame's allocations, noted as they come and sorted out at
// its swap; a frame that allocates more than this notes only how many (a
// frame in which Mesa compiles shaders makes tens of thousands).
constexpr size_t kFrameCallers = 1 << 16;
// Distinct allocation sites kept for the report, a power of two: they are
// found by hashing their address.
constexpr size_t kSites = 1 << 12;
constexpr size_t kNameSize = 128;

// The probe's own work (its report, dladdr) is not the process's.
__attribute__((tls_model("initial-exec"))) thread_local bool in_probe = false;

// This frame's allocations, by kind, from every thread.
std::atomic<uint64_t> frame_counts[kKindCount];

// This frame's callers, behind a lock: GL drivers allocate from their own
// threads.
std::atomic_flag caller_lock = ATOMIC_FLAG_INIT;
void *frame_callers[kFrameCallers];
size_t frame_caller_count = 0;
uint64_t frame_callers_lost = 0;

void LockCallers()
{
    while (caller_lock.test_and_set(std::memory_order_acquire)) {
    }
}
void UnlockCallers() { caller_lock.clear(std::memory_order_release); }

void Note(AllocationKind kind, void *caller)
{
    if (in_probe)
        return;
    frame_counts[kind].fetch_add(1, std::memory_order_relaxed);
    LockCallers();
    if (frame_caller_count < kFrameCallers)
        frame_callers[frame_caller_count++] = caller;
    else
        ++frame_callers_lost;
    UnlockCallers();
}

// ------------------------------------------------------------ frames

struct Site {
    uintptr_t address;
    uint64_t count;
    char library[kNameSize];
    char symbol[kNameSize];
};

// Everything below is touched by the swapping thread only.
int warmup = kDefaultWarmup;
uint64_t swaps = 0;
uint64_t frames = 0;
uint64_t totals[kKindCount];
uint64_t allocation_frames = 0;
uint64_t allocation_max = 0;
Site sites[kSites];
size_t site_count = 0;
uint64_t callers_unrecorded = 0;

// The test driver's counters, when the swap is the test driver's: calls,
// and calls that set what the context already held.
struct CallFigure {
    uint64_t last = 0; // the count at the previous swap
    uint64_t sum = 0;
    uint64_t min = UINT64_MAX;
    uint64_t max = 0;
};
struct Sampled {
    const char *kind;   // "gl" for calls, "redundant" for redundant calls
    const char *name;   // a function, or "calls" for all of them
    const uint64_t *live; // the driver's counter; null for all functions
    CallFigure figure;
};
Sampled sampled[] = {
    {"gl", "calls", nullptr, {}},
    {"gl", "glBindTexture", nullptr, {}},
    {"gl", "glTexSubImage2D", nullptr, {}},
    {"gl", "glBegin", nullptr, {}},
    {"redundant", "calls", nullptr, {}},
    {"redundant", "glBindTexture", nullptr, {}},
    {"redundant", "glTexEnvf", nullptr, {}},
    {"redundant", "glTexParameterf", nullptr, {}},
    {"redundant", "glEnable", nullptr, {}},
    {"redundant", "glDisable", nullptr, {}},
    {"redundant", "glBlendFunc", nullptr, {}},
    {"redundant", "glDepthMask", nullptr, {}},
    {"redundant", "glActiveTextureARB", nullptr, {}},
};
testgl_total_calls_fn driver_total_calls = nullptr;
testgl_redundant_calls_fn driver_redundant_calls = nullptr;

bool IsTotal(const Sampled &s) { return strcmp(s.name, "calls") == 0; }
bool IsRedundant(const Sampled &s) { return strcmp(s.kind, "redundant") == 0; }

void (*real_swap)(void *display, unsigned long drawable) = nullptr;

// The library and the symbol an address lies in, copied: a library may be
// unloaded before the report.
void NameSite(Site &site)
{
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void *>(site.address), &info)) {
        snprintf(site.library, kNameSize, "?");
        snprintf(site.symbol, kNameSize, "%#lx", static_cast<unsigned long>(site.address));
        return;
    }
    const char *library = info.dli_fname ? info.dli_fname : "?";
    const char *slash = strrchr(library, '/');
    snprintf(site.library, kNameSize, "%s", slash ? slash + 1 : library);
    const uintptr_t base = reinterpret_cast<uintptr_t>(info.dli_saddr ? info.dli_saddr : info.dli_fbase);
    snprintf(site.symbol, kNameSize, "%s+%#lx", info.dli_sname ? info.dli_sname : "",
             static_cast<unsigned long>(site.address - base));
}

void CountSite(void *caller)
{
    const auto address = reinterpret_cast<uintptr_t>(caller);
    size_t slot = static_cast<size_t>((address * 0x9E3779B97F4A7C15ull) >> 40) & (kSites - 1);
    for (size_t probes = 0; probes < kSites; ++probes, slot = (slot + 1) & (kSites - 1)) {
        Site &site = sites[slot];
        if (site.count && site.address == address) {
            ++site.count;
            return;
        }
        if (site.count)
            continue;
        // The last free slot stays free, so that a search always ends.
        if (site_count == kSites - 1)
            break;
        ++site_count;
        site.address = address;
        site.count = 1;
        NameSite(site);
        return;
    }
    ++callers_unrecorded;
}

uint64_t DriverCount(const Sampled &s)
{
    if (s.live)
        return *s.live;
    return IsRedundant(s) ? driver_redundant_calls() : driver_total_calls();
}

void SampleDriver(bool counted)
{
    if (!driver_total_calls)
        return;
    for (Sampled &s : sampled) {
        CallFigure &figure = s.figure;
        const uint64_t now = DriverCount(s);
        if (counted) {
            const uint64_t delta = now - figure.last;
            figure.sum += delta;
            figure.min = std::min(figure.min, delta);
            figure.max = std::max(figure.max, delta);
        }
        figure.last = now;
    }
}

// The end of a frame: its allocations join the totals, or are dropped
// while the first frames pass.
void EndFrame()
{
    in_probe = true;
    ++swaps;
    const bool counted = swaps > static_cast<uint64_t>(warmup);
    uint64_t allocations = 0;
    for (int kind = 0; kind < kKindCount; ++kind) {
        const uint64_t count = frame_counts[kind].exchange(0, std::memory_order_relaxed);
        allocations += count;
        if (counted)
            totals[kind] += count;
    }
    LockCallers();
    if (counted) {
        for (size_t i = 0; i < frame_caller_count; ++i)
            CountSite(frame_callers[i]);
        callers_unrecorded += frame_callers_lost;
    }
    frame_caller_count = 0;
    frame_callers_lost = 0;
    UnlockCallers();
    if (counted) {
        ++frames;
        if (allocations) {
            ++allocation_frames;
            allocation_max = std::max(allocation_max, allocations);
        }
    }
    SampleDriver(counted);
    in_probe = false;
}

void ProbeSwap(void *display, unsigned long drawable)
{
    real_swap(display, drawable);
    EndFrame();
}

using DlsymFn = void *(*)(void *, const char *);

DlsymFn RealDlsym()
{
    static DlsymFn real = [] {
        void *found = dlvsym(RTLD_NEXT, "dlsym", "GLIBC_2.34");
        if (!found)
            found = dlvsym(RTLD_NEXT, "dlsym", "GLIBC_2.2.5");
        return reinterpret_cast<DlsymFn>(found);
    }();
    return real;
}

// A driver that exports the test driver's queries is the test driver.
void FindDriverCounters(void *handle)
{
    const DlsymFn lookup = RealDlsym();
    const auto total = reinterpret_cast<testgl_total_calls_fn>(lookup(handle, "testgl_total_calls"));
    const auto counter = reinterpret_cast<testgl_counter_fn>(lookup(handle, "testgl_counter"));
    const auto redundant_total =
        reinterpret_cast<testgl_redundant_calls_fn>(lookup(handle, "testgl_redundant_calls"));
    const auto redundant = reinterpret_cast<testgl_redundant_counter_fn>(lookup(handle, "testgl_redundant_counter"));
    if (!total || !counter || !redundant_total || !redundant)
        return;
    for (Sampled &s : sampled)
        if (!IsTotal(s) && !(s.live = IsRedundant(s) ? redundant(s.name) : counter(s.name)))
            return;
    driver_total_calls = total;
    driver_redundant_calls = redundant_total;
    for (Sampled &s : sampled)
        s.figure.last = DriverCount(s);
}

void WriteReport()
{
    in_probe = true;
    const char *path = getenv("VENDRIL_PROBE_REPORT");
    FILE *out = path ? fopen(path, "w") : stderr;
    if (!out)
        return;
    fprintf(out, "frames %llu\nswaps %llu\n", static_cast<unsigned long long>(frames),
            static_cast<unsigned long long>(swaps));
    for (int kind = 0; kind < kKindCount; ++kind)
        fprintf(out, "allocations %s %llu\n", kKindNames[kind], static_cast<unsigned long long>(totals[kind]));
    fprintf(out, "allocation_frames %llu\nallocation_max %llu\n", static_cast<unsigned long long>(allocation_frames),
            static_cast<unsigned long long>(allocation_max));
    // The table is not searched again: sorting it is free to break it.
    std::sort(sites, sites + kSites, [](const Site &a, const Site &b) { return a.count > b.count; });
    for (size_t i = 0; i < site_count; ++i)
        fprintf(out, "caller %llu %s %s\n", static_cast<unsigned long long>(sites[i].count), sites[i].library,
                sites[i].symbol);
    fprintf(out, "callers_unrecorded %llu\n", static_cast<unsigned long long>(callers_unrecorded));
    if (driver_total_calls && frames > 0)
        for (const Sampled &s : sampled)
            fprintf(out, "%s %s %llu %llu %llu\n", s.kind, s.name, static_cast<unsigned long long>(s.figure.sum),
                    static_cast<unsigned long long>(s.figure.min), static_cast<unsigned long long>(s.figure.max));
    if (out != stderr)
        fclose(out);
}

__attribute__((constructor)) void ProbeStart()
{
    if (const char *text = getenv("VENDRIL_PROBE_WARMUP"))
        warmup = std::max(0, atoi(text));
}

__attribute__((destructor)) void ProbeEnd() { WriteReport(); }

} // namespace

// ------------------------------------------------------------ interposed

PROBE_EXPORT void *dlsym(void *handle, const char *name)
{
    void *found = RealDlsym()(handle, name);
    if (!found || strcmp(name, "glXSwapBuffers") != 0)
        return found;
    real_swap = reinterpret_cast<decltype(real_swap)>(found);
    FindDriverCounters(handle);
    return reinterpret_cast<void *>(ProbeSwap);
}

void AllocatorFront_Note(AllocationKind kind, void *caller)
{
    Note(kind, caller);
}
