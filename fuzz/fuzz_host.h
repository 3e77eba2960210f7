// The minimal host the fuzz targets share: every file request is served the
// current input as an exact-size copy (so AddressSanitizer sees any read past
// the file), printing is formatted and dropped, Error becomes an exception as
// in a real host, and file buffers are counted so each must come back once.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ref/r_host.h"

namespace {

const uint8_t *fuzz_data;
size_t fuzz_size;
int open_files;

struct FuzzHostError {};

void FuzzError(int, const char *format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    throw FuzzHostError{};
}

void FuzzPrint(int, const char *format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
}

int FuzzLoadFile(const char *, void **out)
{
    if (out) {
        void *copy = malloc(fuzz_size ? fuzz_size : 1);
        if (fuzz_size)
            memcpy(copy, fuzz_data, fuzz_size);
        *out = copy;
        ++open_files;
    }
    return static_cast<int>(fuzz_size);
}

void FuzzFreeFile(void *buffer)
{
    if (buffer) {
        if (open_files <= 0)
            abort(); // released twice
        --open_files;
    }
    free(buffer);
}

// Serves the input and installs the host services every target uses;
// a target adds what only it needs. The tests' RecordingHost installs the
// same services on purpose differently: it records every call for the
// tests to inspect, where this host keeps nothing so that the fuzzer's time
// goes into the code under test.
void FuzzHost_Serve(const uint8_t *data, size_t size)
{
    fuzz_data = data;
    fuzz_size = size;
    ri = HostServices{};
    ri.Error = FuzzError;
    ri.Print = FuzzPrint;
    ri.LoadFile = FuzzLoadFile;
    ri.FreeFile = FuzzFreeFile;
}

} // namespace
