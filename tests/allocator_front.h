// The C library's allocation functions and operator new, defined again in a
// library that is preloaded into a process (LD_PRELOAD), so that every heap
// allocation of the process passes through a hook first. The memory is the
// C library's own, so its free, and libstdc++'s operator delete, release
// it. The including file defines, before including this:
//
//     void AllocatorFront_Note(AllocationKind kind, void *caller);
//
// with kind one of the AllocationKind values below and caller the return
// address of the allocation call. operator new is noted as itself, not as
// the malloc it would otherwise call.
#pragma once

#include <errno.h>
#include <stddef.h>

#include <new>

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *block, size_t size);
void *__libc_memalign(size_t alignment, size_t size);
void *__libc_valloc(size_t size);
void *__libc_pvalloc(size_t size);
}

#define ALLOCATOR_FRONT_EXPORT extern "C" __attribute__((visibility("default")))

enum AllocationKind { kMalloc, kCalloc, kRealloc, kAligned, kNew, kKindCount };

void AllocatorFront_Note(AllocationKind kind, void *caller);

ALLOCATOR_FRONT_EXPORT void *malloc(size_t size)
{
    AllocatorFront_Note(kMalloc, __builtin_return_address(0));
    return __libc_malloc(size);
}

ALLOCATOR_FRONT_EXPORT void *calloc(size_t count, size_t size)
{
    AllocatorFront_Note(kCalloc, __builtin_return_address(0));
    return __libc_calloc(count, size);
}

ALLOCATOR_FRONT_EXPORT void *realloc(void *block, size_t size)
{
    AllocatorFront_Note(kRealloc, __builtin_return_address(0));
    return __libc_realloc(block, size);
}

ALLOCATOR_FRONT_EXPORT void *reallocarray(void *block, size_t count, size_t size)
{
    AllocatorFront_Note(kRealloc, __builtin_return_address(0));
    size_t bytes = 0;
    if (__builtin_mul_overflow(count, size, &bytes)) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_realloc(block, bytes);
}

ALLOCATOR_FRONT_EXPORT void *memalign(size_t alignment, size_t size)
{
    AllocatorFront_Note(kAligned, __builtin_return_address(0));
    return __libc_memalign(alignment, size);
}

ALLOCATOR_FRONT_EXPORT void *aligned_alloc(size_t alignment, size_t size)
{
    AllocatorFront_Note(kAligned, __builtin_return_address(0));
    return __libc_memalign(alignment, size);
}

ALLOCATOR_FRONT_EXPORT int posix_memalign(void **out, size_t alignment, size_t size)
{
    AllocatorFront_Note(kAligned, __builtin_return_address(0));
    if (alignment < sizeof(void *) || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    void *block = __libc_memalign(alignment, size);
    if (!block)
        return ENOMEM;
    *out = block;
    return 0;
}

ALLOCATOR_FRONT_EXPORT void *valloc(size_t size)
{
    AllocatorFront_Note(kAligned, __builtin_return_address(0));
    return __libc_valloc(size);
}

ALLOCATOR_FRONT_EXPORT void *pvalloc(size_t size)
{
    AllocatorFront_Note(kAligned, __builtin_return_address(0));
    return __libc_pvalloc(size);
}

// operator new is counted as itself, not as the malloc it would call; the
// memory is glibc's, so libstdc++'s operator delete frees it.
namespace {
void *NewBlock(size_t size, void *caller)
{
    AllocatorFront_Note(kNew, caller);
    return __libc_malloc(size ? size : 1);
}
void *NewAligned(size_t size, std::align_val_t alignment, void *caller)
{
    AllocatorFront_Note(kNew, caller);
    return __libc_memalign(static_cast<size_t>(alignment), size ? size : 1);
}
} // namespace

__attribute__((visibility("default"))) void *operator new(size_t size)
{
    void *block = NewBlock(size, __builtin_return_address(0));
    if (!block)
        throw std::bad_alloc();
    return block;
}
__attribute__((visibility("default"))) void *operator new[](size_t size)
{
    void *block = NewBlock(size, __builtin_return_address(0));
    if (!block)
        throw std::bad_alloc();
    return block;
}
__attribute__((visibility("default"))) void *operator new(size_t size, const std::nothrow_t &) noexcept
{
    return NewBlock(size, __builtin_return_address(0));
}
__attribute__((visibility("default"))) void *operator new[](size_t size, const std::nothrow_t &) noexcept
{
    return NewBlock(size, __builtin_return_address(0));
}
__attribute__((visibility("default"))) void *operator new(size_t size, std::align_val_t alignment)
{
    void *block = NewAligned(size, alignment, __builtin_return_address(0));
    if (!block)
        throw std::bad_alloc();
    return block;
}
__attribute__((visibility("default"))) void *operator new[](size_t size, std::align_val_t alignment)
{
    void *block = NewAligned(size, alignment, __builtin_return_address(0));
    if (!block)
        throw std::bad_alloc();
    return block;
}
__attribute__((visibility("default"))) void *operator new(size_t size, std::align_val_t alignment,
                                                          const std::nothrow_t &) noexcept
{
    return NewAligned(size, alignment, __builtin_return_address(0));
}
__attribute__((visibility("default"))) void *operator new[](size_t size, std::align_val_t alignment,
                                                            const std::nothrow_t &) noexcept
{
    return NewAligned(size, alignment, __builtin_return_address(0));
}
