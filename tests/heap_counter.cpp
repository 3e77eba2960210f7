// A library preloaded into korrin by the tests (LD_PRELOAD) that counts
// every heap allocation of the process, for korrin's "heapcount" command to
// read through heap_counter_allocations. Without AddressSanitizer it stands
// in front of the C library's allocator; with it, AddressSanitizer owns the
// heap, so the count comes from its allocation hook instead.
#include <errno.h>
#include <stddef.h>
#include <unistd.h>

#include <atomic>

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

#else

void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *block, size_t size);
void *__libc_memalign(size_t alignment, size_t size);

__attribute__((visibility("default"))) void *malloc(size_t size)
{
    Count();
    return __libc_malloc(size);
}

__attribute__((visibility("default"))) void *calloc(size_t count, size_t size)
{
    Count();
    return __libc_calloc(count, size);
}

__attribute__((visibility("default"))) void *realloc(void *block, size_t size)
{
    Count();
    return __libc_realloc(block, size);
}

__attribute__((visibility("default"))) void *memalign(size_t alignment, size_t size)
{
    Count();
    return __libc_memalign(alignment, size);
}

__attribute__((visibility("default"))) void *aligned_alloc(size_t alignment, size_t size)
{
    Count();
    return __libc_memalign(alignment, size);
}

__attribute__((visibility("default"))) int posix_memalign(void **out, size_t alignment, size_t size)
{
    Count();
    if (alignment < sizeof(void *) || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    void *block = __libc_memalign(alignment, size);
    if (!block)
        return ENOMEM;
    *out = block;
    return 0;
}

__attribute__((visibility("default"))) void *valloc(size_t size)
{
    Count();
    return __libc_memalign(static_cast<size_t>(sysconf(_SC_PAGESIZE)), size);
}

#endif
}
