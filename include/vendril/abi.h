/* vendril contract: helpers shared by the contract headers (C and C++). */
#ifndef VENDRIL_ABI_H
#define VENDRIL_ABI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define VENDRIL_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#define VENDRIL_EXTERN_C extern "C"
#else
#define VENDRIL_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#define VENDRIL_EXTERN_C
#endif

/* Records crossing the boundary are laid out for 32-bit pointers on ILP32
 * builds (every offset fixed to the byte) and with the same fields in the
 * same order, naturally aligned, on LP64 builds. */
#if UINTPTR_MAX == 0xffffffffu
#define VENDRIL_ILP32 1
#else
#define VENDRIL_ILP32 0
#endif

/* Picks the expected value for the build's ABI. */
#if VENDRIL_ILP32
#define VENDRIL_ABI(ilp32, lp64) (ilp32)
#else
#define VENDRIL_ABI(ilp32, lp64) (lp64)
#endif

#define VENDRIL_CHECK_FIELD(type, field, ilp32, lp64)                       \
    VENDRIL_STATIC_ASSERT(offsetof(type, field) == VENDRIL_ABI(ilp32, lp64), \
                          #type "." #field " offset")
#define VENDRIL_CHECK_SIZE(type, ilp32, lp64)                            \
    VENDRIL_STATIC_ASSERT(sizeof(type) == VENDRIL_ABI(ilp32, lp64), \
                          "sizeof " #type)

/* File records are the same on every ABI: the offset and size in the file. */
#define VENDRIL_CHECK_FILE_FIELD(type, field, offset) \
    VENDRIL_STATIC_ASSERT(offsetof(type, field) == (offset), #type "." #field " offset in the file")
#define VENDRIL_CHECK_FILE_SIZE(type, size) \
    VENDRIL_STATIC_ASSERT(sizeof(type) == (size), "sizeof " #type " in the file")

/* The first four bytes of a content file read as a little-endian word,
 * which is how the module tells its file formats apart. */
#define VENDRIL_FILE_ID(a, b, c, d)                                       \
    ((int32_t)((uint32_t)(uint8_t)(a) | (uint32_t)(uint8_t)(b) << 8 |     \
               (uint32_t)(uint8_t)(c) << 16 | (uint32_t)(uint8_t)(d) << 24))

#endif
