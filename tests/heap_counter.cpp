// A library preloaded into korrin by the tests (LD_PRELOAD) that counts
// every heap allocation of the process, for korrin's "heapcount" command to
// read through heap_counter_allocations. Without AddressSanitizer it stands
// in front of the C library's allocator; with it, AddressSanitizer owns the
// heap, so the count comes from its allocation hook instead.
#include <stddef.h>

#include <atomic>

#if !defined(__SANITIZE_ADDRESS__)
#include "allocator_front.h"
#endif

namespace {

std::atomic<unsigned long long> heap_allocations{0};

void Count()
{
    heap_allocations.fetch_add(1, std::memory_order_relaxed);
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) unsigned long long heap_counter_allocations()
{
    return heap_allocations.load(std::memory_order_relaxed);
}

#if defined(__SANITIZE_ADDRESS__)

int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *, size_t),
                                              void (*free_hook)(const volatile void *));

static void HeapCounter_Hook(const volatile void *, size_t)
{
    Count();
}

// The sanitizer takes the two hooks together or not at all.
static void HeapCounter_FreeHook(const volatile void *) {}

__attribute__((constructor)) static void HeapCounter_Install()
{
    __sanitizer_install_malloc_and_free_hooks(HeapCounter_Hook, HeapCounter_FreeHook);
}

#endif
}

#if !defined(__SANITIZE_ADDRESS__)
void AllocatorFront_Note(AllocationKind, void *)
{
    Count();
}
#endif
