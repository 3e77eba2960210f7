// Hunk memory: one anonymous mapping per model, carved forward without
// bookkeeping and shrunk in place once the model's size is known.
//
// A world's hunk takes megabytes of fresh memory as it loads, and taking a
// fresh page costs a fault each; large reservations therefore start on a
// huge-page boundary and ask for huge pages, which come a fault for every
// 2 MiB (where the system grants them; otherwise nothing changes). The
// first 2 MiB keep small pages: a huge page is cleared whole when first
// touched, which would cost a small world more than all its faults.
//
// Block layout: a 4-byte signed length header, then the caller's area. The
// header holds 0 while the block is open and the final mapping length after
// Hunk_End, which is all Hunk_Free needs to release it.
#include "sys/k_sys.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#include "ref/r_host.h"

unsigned char *membase;
int maxhunksize;
int curhunksize;

namespace {

constexpr int kHeaderSize = 4;
// Pieces start on cache-line boundaries.
constexpr int kPieceAlign = 32;

constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
// Smaller hunks (keyframe models, sprites) use a few pages: a huge page
// would clear far more than they take.
constexpr int kHugeHunkMin = 8 << 20;

int ReadHeader(const unsigned char *block)
{
    std::int32_t length;
    std::memcpy(&length, block, sizeof length);
    return length;
}

void WriteHeader(unsigned char *block, int length)
{
    const std::int32_t value = length;
    std::memcpy(block, &value, sizeof value);
}

void CloseHunk()
{
    membase = nullptr;
    maxhunksize = 0;
}

// An anonymous mapping of length bytes that starts on a huge-page boundary
// and is marked for huge pages after its first one, or MAP_FAILED. The
// boundary comes from reserving one huge page more and giving back what
// lies before and after.
void *MapOnHugePages(size_t length)
{
    const size_t padded = length + kHugePage;
    void *mapping = mmap(nullptr, padded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) {
        return MAP_FAILED;
    }
    const auto start = reinterpret_cast<std::uintptr_t>(mapping);
    const std::uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const std::uintptr_t end = (aligned + length + page - 1) & ~(page - 1);
    if (aligned > start) {
        munmap(mapping, aligned - start);
    }
    if (start + padded > end) {
        munmap(reinterpret_cast<void *>(end), start + padded - end);
    }
    // Advice only: where it is refused or huge pages are off, the pages come
    // one by one, as for any hunk.
#ifdef MADV_HUGEPAGE
    if (end - aligned > kHugePage) {
        madvise(reinterpret_cast<void *>(aligned + kHugePage), end - aligned - kHugePage, MADV_HUGEPAGE);
    }
#endif
    return reinterpret_cast<void *>(aligned);
}

} // namespace

void *Hunk_Begin(int maxsize)
{
    // The reserved length must itself fit the header's signed count.
    if (maxsize < 0 || maxsize > INT_MAX - kHeaderSize) {
        Sys_Error("unable to virtual allocate %d bytes", maxsize);
    }
    const int reserved = maxsize + kHeaderSize;
    void *mapping = reserved >= kHugeHunkMin ? MapOnHugePages(static_cast<size_t>(reserved)) : MAP_FAILED;
    if (mapping == MAP_FAILED) {
        mapping = mmap(nullptr, static_cast<size_t>(reserved), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                       -1, 0);
    }
    if (mapping == MAP_FAILED) {
        Sys_Error("unable to virtual allocate %d bytes", maxsize);
    }
    // An unfinished previous hunk is simply forgotten: callers end a hunk
    // before they begin the next.
    membase = static_cast<unsigned char *>(mapping);
    maxhunksize = reserved;
    curhunksize = 0;
    WriteHeader(membase, curhunksize);
    return membase + kHeaderSize;
}

void *Hunk_Alloc(int size)
{
    // Without an open hunk there is no room at all; with one, the rounded
    // size is worked out in 64 bits so a size near INT_MAX cannot wrap.
    if (membase == nullptr || size < 0) {
        Sys_Error("Hunk_Alloc overflow");
    }
    const long long rounded = Hunk_PieceSize(size);
    if (rounded > Hunk_Room()) {
        Sys_Error("Hunk_Alloc overflow");
    }
    unsigned char *piece = membase + kHeaderSize + curhunksize;
    curhunksize += static_cast<int>(rounded);
    return piece;
}

int Hunk_End()
{
    if (membase == nullptr) {
        // Nothing to remap; report it the way a failed remap is reported.
        Sys_Error("Hunk_End:  Could not remap virtual block (%d)", EINVAL);
    }
    const int used = curhunksize + kHeaderSize;
    // No MREMAP_MAYMOVE: pointers into the block are already handed out.
    void *remapped = mremap(membase, static_cast<size_t>(maxhunksize), static_cast<size_t>(used), 0);
    if (remapped != membase) {
        Sys_Error("Hunk_End:  Could not remap virtual block (%d)", errno);
    }
    WriteHeader(membase, used);
    CloseHunk();
    return curhunksize;
}

namespace {

// Unmaps a block; 0 or the errno of the failure, with nothing released.
int UnmapBlock(void *base)
{
    if (base == nullptr) {
        return 0;
    }
    unsigned char *block = static_cast<unsigned char *>(base) - kHeaderSize;
    int length = ReadHeader(block);
    const bool is_open = block == membase;
    if (length == 0 && is_open) {
        // A loader that stopped with an error never ended its hunk; give the
        // whole reservation back rather than leaking it.
        length = maxhunksize;
    }
    if (length < kHeaderSize) {
        // An unended block that is no longer the open one: its length is
        // unknown, and munmap would refuse a zero length the same way.
        return EINVAL;
    }
    if (munmap(block, static_cast<size_t>(length)) != 0) {
        return errno;
    }
    if (is_open) {
        CloseHunk();
    }
    return 0;
}

} // namespace

void Hunk_Free(void *base)
{
    if (const int error = UnmapBlock(base)) {
        Sys_Error("Hunk_Free: munmap failed (%d)", error);
    }
}

bool Hunk_Release(void *base)
{
    return UnmapBlock(base) == 0;
}

long long Hunk_PieceSize(long long size)
{
    return (size + (kPieceAlign - 1)) & ~static_cast<long long>(kPieceAlign - 1);
}

long long Hunk_Room()
{
    if (membase == nullptr) {
        return 0;
    }
    return static_cast<long long>(maxhunksize) - kHeaderSize - curhunksize;
}

void *Hunk_TryAllocAligned(long long size, int align)
{
    if (membase == nullptr || size < 0 || align < 1 || (align & (align - 1)) != 0) {
        return nullptr;
    }
    const auto end = reinterpret_cast<std::uintptr_t>(membase + kHeaderSize + curhunksize);
    const auto pad = static_cast<long long>((align - end % static_cast<std::uintptr_t>(align)) %
                                            static_cast<std::uintptr_t>(align));
    if (Hunk_PieceSize(pad + size) > Hunk_Room()) {
        return nullptr;
    }
    return static_cast<unsigned char *>(Hunk_Alloc(static_cast<int>(pad + size))) + pad;
}
