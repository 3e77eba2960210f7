// Hunk memory for model data and the few operating-system services the
// module needs: a millisecond clock, directory creation and search with
// shell-style patterns, in-place case lowering and a page-touching loop.
#pragma once

// ---------------------------------------------------------------- hunks
//
// One hunk is open at a time. Hunk_Begin reserves address space, Hunk_Alloc
// hands out zeroed, 32-byte rounded pieces in order, Hunk_End gives the
// unused tail back and Hunk_Free releases the whole block. A failure of
// any of these four is fatal through Sys_Error.

// Start of the open hunk's mapping (its 4-byte header included); null when
// no hunk is open.
extern unsigned char *membase;
// Reserved length of the open hunk: requested size + 4.
extern int maxhunksize;
// Bytes handed out from the open (or last ended) hunk.
extern int curhunksize;

// Reserves maxsize bytes and opens the hunk; returns the start of the
// caller's area, 4 bytes into the mapping.
void *Hunk_Begin(int maxsize);
// The next piece of the open hunk, size rounded up to a multiple of 32.
void *Hunk_Alloc(int size);
// Shrinks the open hunk to what was handed out, closes it and returns the
// bytes handed out (header excluded).
int Hunk_End();
// Releases a block returned by Hunk_Begin; null is ignored.
void Hunk_Free(void *base);
// The same for owners that must not raise (a destructor on the way out of
// an error): false, with nothing released, where Hunk_Free would fail.
bool Hunk_Release(void *base);

// The open hunk's arithmetic, for loaders that refuse what will not fit
// with an error of their own instead of the hunk's fatal one.
//
// Bytes a piece of `size` takes from a hunk, its rounding included.
long long Hunk_PieceSize(long long size);
// Bytes the open hunk can still hand out; 0 when none is open.
long long Hunk_Room();
// A zeroed piece of the open hunk starting on an `align`-byte boundary (a
// power of two), or null when none is open or it does not fit. Pieces of
// Hunk_Alloc start 4 bytes past a 32-byte boundary: records holding
// pointers or 64-bit values need this.
void *Hunk_TryAllocAligned(long long size, int align);

// ---------------------------------------------------------------- time

// Last result of Sys_Milliseconds after its first call.
extern int curtime;

// Milliseconds counted from the whole second of the first call.
int Sys_Milliseconds();

// ---------------------------------------------------------------- files

// Creates a directory with mode 0777 (before the umask); an existing
// directory, like any failure, is silently accepted.
void Sys_Mkdir(const char *path);

// Opens a search for "directory/pattern" (or a bare directory, pattern "*")
// and returns the first match as "directory/name", or null. The attribute
// masks are accepted for the callers' sake and ignored. The result lives in
// a static area overwritten by the next call. At most one search is open.
const char *Sys_FindFirst(const char *path, unsigned musthave, unsigned canthave);
// The next match of the open search, or null.
const char *Sys_FindNext(unsigned musthave, unsigned canthave);
// Ends the open search, if any.
void Sys_FindClose();

// 1 when the whole text matches the shell-style pattern (`*`, `?`, `[set]`,
// `[!set]` or `[^set]`, backslash escapes), else 0. A malformed pattern (an
// unclosed set, a trailing lone backslash) fails the match.
int glob_match(const char *pattern, const char *text);

// ---------------------------------------------------------------- misc

// Lowers every byte of text in place; returns text.
char *strlwr(char *text);

// Sum of the bytes Com_PageInMemory has read; kept only so the reads happen.
extern int paged_total;

// Reads one byte in every 4096 of the buffer so its pages are resident.
void Com_PageInMemory(const unsigned char *buffer, int size);
