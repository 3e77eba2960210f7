// The korrin child process of the host tests. Both pipes (or the input pipe
// and the output terminal) are made close-on-exec, so that korrin holds only
// its own ends and sees the end of its input when the test closes it.
#include "host_process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "host_test_support.h"

extern char **environ;

namespace {

// A terminal for standard output: {reading end, korrin's end}, both
// close-on-exec; the terminal passes bytes as they are (no "\r\n" for
// "\n"), so the output reads the same as through a pipe.
bool OpenTerminal(int fds[2])
{
    termios raw{};
    cfmakeraw(&raw);
    if (openpty(&fds[0], &fds[1], nullptr, &raw, nullptr) != 0)
        return false;
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    return true;
}

} // namespace

bool KorrinProcess::Start(std::vector<std::string> words, Output output)
{
    // A write to a process that has gone must fail, not end the test.
    signal(SIGPIPE, SIG_IGN);
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    int in_fds[2], out_fds[2];
    if (pipe2(in_fds, O_CLOEXEC) != 0)
        return false;
    const bool opened = output == Output::Terminal ? OpenTerminal(out_fds) : pipe2(out_fds, O_CLOEXEC) == 0;
    if (!opened) {
        close(in_fds[0]);
        close(in_fds[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_fds[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out_fds[1], STDOUT_FILENO);
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in_fds[0]);
    close(out_fds[1]);
    in_fd_ = in_fds[1];
    out_fd_ = out_fds[0];
    if (spawned != 0) {
        pid_ = -1;
        return false;
    }
    return true;
}

void KorrinProcess::Write(const std::string &text)
{
    size_t done = 0;
    while (in_fd_ >= 0 && done < text.size()) {
        const ssize_t wrote = write(in_fd_, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            CloseInput();
            return;
        }
        done += static_cast<size_t>(wrote);
    }
}

void KorrinProcess::CloseInput()
{
    if (in_fd_ >= 0)
        close(in_fd_);
    in_fd_ = -1;
}

void KorrinProcess::Pump(int wait_ms)
{
    if (out_fd_ < 0)
        return;
    pollfd waiting{out_fd_, POLLIN, 0};
    while (poll(&waiting, 1, wait_ms) > 0) {
        char chunk[4096];
        const ssize_t got = read(out_fd_, chunk, sizeof chunk);
        if (got <= 0) {
            close(out_fd_);
            out_fd_ = -1;
            return;
        }
        out_.append(chunk, static_cast<size_t>(got));
        wait_ms = 0;
    }
}

bool KorrinProcess::WaitUntil(const std::function<bool()> &done, std::chrono::milliseconds within)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + within;
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        if (!Running()) {
            // What it wrote last may still be in the pipe.
            while (out_fd_ >= 0 && Clock::now() <= deadline)
                Pump(100);
            return done();
        }
        Pump(10);
    }
    return true;
}

bool KorrinProcess::WaitForOutput(const std::string &needle)
{
    return WaitUntil([&] { return out_.find(needle) != std::string::npos; });
}

int KorrinProcess::WaitForExit(std::chrono::milliseconds within)
{
    // Nothing to wait for but the end.
    WaitUntil([] { return false; }, within);
    return Running() ? -1 : status_;
}

bool KorrinProcess::Signal(int number) { return Running() && kill(pid_, number) == 0; }

bool KorrinProcess::Running()
{
    if (pid_ <= 0)
        return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_)
        return true;
    pid_ = -1;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
}

void KorrinProcess::Stop()
{
    CloseInput();
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    if (out_fd_ >= 0)
        close(out_fd_);
    out_fd_ = -1;
}

std::vector<std::string> KorrinCommand(const std::string &basedir, const std::vector<std::string> &args)
{
    std::vector<std::string> words = {BuildDir() + "/korrin", "-basedir", basedir};
    words.insert(words.end(), args.begin(), args.end());
    return words;
}

KorrinRun RunKorrin(const std::vector<std::string> &words, const std::string &input, std::chrono::seconds within,
                    KorrinProcess::Output output)
{
    KorrinProcess korrin;
    if (!korrin.Start(words, output)) {
        ADD_FAILURE() << "could not start " << words.at(0);
        return {};
    }
    korrin.Write(input);
    korrin.CloseInput();
    const int status = korrin.WaitForExit(within);
    return {status, korrin.out()};
}
