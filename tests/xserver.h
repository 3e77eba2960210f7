// Starts a private X server for a test and tears it down: Xvfb for plain
// windows and GL, or Xorg with the dummy video driver where video modes and
// the direct mouse are needed. The server picks a free display number itself
// (-displayfd), so tests can run in parallel.
#pragma once

#include <sys/types.h>

#include <string>

struct XServer {
    enum Kind { Xvfb, XorgDummy };

    // Starts the server and points DISPLAY at it; false (with a reason in
    // `error`) when it could not be started.
    bool Start(Kind kind = Xvfb);
    // Stops the server; also done by the destructor.
    void Stop();
    ~XServer() { Stop(); }

    std::string display; // ":N" once started
    std::string error;
    pid_t pid = -1;
    std::string work_dir; // config and log of an Xorg server
};
