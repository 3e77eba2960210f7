// korrin as a child process of a host test: its standard input is a pipe the
// test writes console lines to, its standard output is collected while the
// test goes on, and every wait ends at one generous deadline.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

// How long a wait for korrin may take before the test fails. Long, because
// the sanitizer build with a software GL on a small, busy machine is slow;
// a wait that succeeds returns as soon as its condition holds.
constexpr std::chrono::seconds kKorrinDeadline{60};
// A run that plays a whole camera path as fast as frames are drawn: on a
// software GL on two busy cores, minutes.
constexpr std::chrono::seconds kKorrinPathDeadline{300};

class KorrinProcess {
public:
    KorrinProcess() = default;
    KorrinProcess(const KorrinProcess &) = delete;
    KorrinProcess &operator=(const KorrinProcess &) = delete;
    ~KorrinProcess() { Stop(); }

    // Where standard output goes: a pipe, or a terminal (a pseudo-terminal
    // whose reading end the test holds), for output meant for a person.
    enum class Output { Pipe, Terminal };

    // Starts words[0] with words as its arguments; false when it could not
    // be started.
    bool Start(std::vector<std::string> words, Output output = Output::Pipe);

    // Writes text to standard input as it is, or as one console line. The
    // write waits while the pipe is full; a process that has gone ends the
    // input.
    void Write(const std::string &text);
    void Send(const std::string &line) { Write(line + "\n"); }
    // Ends standard input: without a window korrin then quits.
    void CloseInput();

    // Collects output until done() holds (true), or false at the deadline or
    // when the process has ended and done() does not hold with all of its
    // output in.
    bool WaitUntil(const std::function<bool()> &done, std::chrono::milliseconds within = kKorrinDeadline);
    bool WaitForOutput(const std::string &needle);
    // Waits for the end of the process and all of its output: the exit
    // status (128 + signal when killed), or -1 when it still runs at the
    // deadline.
    int WaitForExit(std::chrono::milliseconds within = kKorrinDeadline);
    // Sends signal `number`; false when the process has already ended.
    bool Signal(int number);

    bool Running();
    const std::string &out() const { return out_; }

    // Kills the process if it still runs and closes both pipes.
    void Stop();

private:
    // Moves whatever output is waiting into out_, waiting at most wait_ms
    // for the first of it.
    void Pump(int wait_ms);

    pid_t pid_ = -1;
    int in_fd_ = -1;
    int out_fd_ = -1;
    int status_ = -1;
    std::string out_;
};

// The words that start the korrin of the build with basedir as its base
// directory, followed by args.
std::vector<std::string> KorrinCommand(const std::string &basedir, const std::vector<std::string> &args);

struct KorrinRun {
    int status = -1; // as WaitForExit gives it
    std::string out; // standard output
};
// Runs korrin to its end with input as the whole of its standard input.
KorrinRun RunKorrin(const std::vector<std::string> &words, const std::string &input = "",
                    std::chrono::seconds within = kKorrinDeadline,
                    KorrinProcess::Output output = KorrinProcess::Output::Pipe);
