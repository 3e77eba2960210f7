// Progress of the kit's long work, for a designer watching a terminal: the
// phase being worked on, and a bar for the parts that take longest, drawn
// over one line and cleared when the work ends. A Progress made for a
// stream that is not a terminal draws nothing, so that logs and pipes get
// only the command's report.
#pragma once

#include <atomic>
#include <cstdio>
#include <mutex>

namespace kit {

class Progress {
public:
    // Draws on `out` when it is a terminal; a null stream draws nothing.
    explicit Progress(std::FILE *out);
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;
    ~Progress() { clear(); }

    bool on() const { return out_ != nullptr; }

    // A phase without a bar.
    void phase(const char *name);
    // A bar for `name` over `total` steps, which step() advances; step() may
    // be called from any thread.
    void begin(const char *name, long total);
    void step(long steps = 1);
    // Clears the line, before the command prints its report.
    void clear();

private:
    std::FILE *out_;
    std::mutex draw_;
    const char *name_ = "";
    long total_ = 0;
    std::atomic<long> done_{0};
    std::atomic<int> shown_{-1}; // the percentage drawn last
    bool drawn_ = false;         // something is on the line

    void draw(int percent);
};

} // namespace kit
