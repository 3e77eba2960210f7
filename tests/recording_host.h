// A host for unit tests: installs HostServices into the module's `ri` that
// record printed text and turn Error into a C++ exception, the way a real
// host leaves Error.
#pragma once

#include <string>
#include <vector>

#include <vendril/host_services.h>

struct HostErrorRaised {
    int level;
    std::string message;
};

struct RecordingHost {
    std::string printed;          // every Print, concatenated
    std::vector<int> print_levels;

    // Installs this host's services into `ri`; the destructor clears them.
    RecordingHost();
    ~RecordingHost();
    RecordingHost(const RecordingHost &) = delete;
    RecordingHost &operator=(const RecordingHost &) = delete;

    static RecordingHost *current;
};

// Runs `body`, expecting the module to raise Error; returns what it raised.
template <typename Body>
HostErrorRaised ExpectHostError(Body body)
{
    try {
        body();
    } catch (const HostErrorRaised &raised) {
        return raised;
    }
    return HostErrorRaised{-1, "<Error was not raised>"};
}
