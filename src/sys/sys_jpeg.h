// libjpeg's error manager turned into a jump back to the caller. The
// library's standard manager ends the process on any error; the decoder of
// pictures from a server and the screenshot writer must survive one, so both
// install this trap, set its jump with setjmp and release what they made
// when it lands there. The library's warnings, which it would print on the
// process's standard error, reach the host's console instead.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

struct JpegErrorTrap {
    jpeg_error_mgr manager; // first, so the library's pointer is the trap's
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    const char *who; // names the caller in printed warnings
};

// The manager to store in a compressor's or decompressor's err field: an
// error formats its message into trap.message and jumps to trap.jump; a
// warning is printed as "WHO: message".
jpeg_error_mgr *JpegTrap_Install(JpegErrorTrap &trap, const char *who);

// Jumps to the trap of cinfo with the message already in it; for the
// caller's own refusals (a progress monitor, a short stream).
[[noreturn]] void JpegTrap_Fail(j_common_ptr cinfo);

// The trap that cinfo's errors land in.
JpegErrorTrap &JpegTrap_Of(j_common_ptr cinfo);
