// Private X servers for tests.
#include "xserver.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

std::string SourceDir()
{
    const char *dir = std::getenv("VENDRIL_SOURCE_DIR");
    return dir ? dir : VENDRIL_SOURCE_TREE;
}

// Reads the display number the server writes to the pipe once it is ready.
bool ReadDisplayNumber(int fd, std::string &number, int timeout_ms)
{
    pollfd waiting{fd, POLLIN, 0};
    while (poll(&waiting, 1, timeout_ms) > 0) {
        char chunk[32];
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0)
            return !number.empty();
        for (ssize_t i = 0; i < n; ++i) {
            if (chunk[i] == '\n')
                return !number.empty();
            number += chunk[i];
        }
    }
    return false;
}

} // namespace

bool XServer::Start(Kind kind)
{
    // Mesa's shader cache writes from a thread of its own, which can still
    // be ending when LeakSanitizer stops the process at exit; its tracer
    // then crashes. No test needs the cache, and every GL client a test
    // starts (korrin too) inherits this.
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    int ready[2];
    if (pipe(ready) != 0) {
        error = "pipe failed";
        return false;
    }
    const std::string fd_text = std::to_string(ready[1]);
    std::vector<std::string> args;
    if (kind == Xvfb) {
        args = {"Xvfb", "-displayfd", fd_text, "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                "-noreset"};
    } else {
        char pattern[] = "/tmp/vendril-xorg-XXXXXX";
        if (!mkdtemp(pattern)) {
            error = "mkdtemp failed";
            return false;
        }
        work_dir = pattern;
        args = {"Xorg", "-displayfd", fd_text, "-config", SourceDir() + "/tests/xorg-dummy.conf",
                "-noreset", "-nolisten", "tcp", "-logfile", work_dir + "/Xorg.log"};
    }

    pid = fork();
    if (pid == 0) {
        close(ready[0]);
        // The server must hold no descriptor of the test (a pipe of a death
        // test's parent, say), or the parent waits on it.
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != ready[1])
                close(fd);
        setsid(); // keep terminal signals of the test away from the server
        std::vector<char *> argv;
        for (std::string &arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, 1);
        dup2(quiet, 2);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(ready[1]);
    std::string number;
    bool started = pid > 0 && ReadDisplayNumber(ready[0], number, 20000);
    close(ready[0]);
    if (!started) {
        error = std::string("could not start ") + args[0];
        Stop();
        return false;
    }
    display = ":" + number;
    setenv("DISPLAY", display.c_str(), 1);

    // The server is listening once it printed its number; make sure a client
    // gets through before the test starts.
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (Display *probe = XOpenDisplay(display.c_str())) {
            XCloseDisplay(probe);
            return true;
        }
        usleep(50000);
    }
    error = "server did not accept connections";
    Stop();
    return false;
}

void XServer::Stop()
{
    if (pid > 0) {
        kill(pid, SIGTERM);
        int status = 0;
        for (int i = 0; i < 100 && waitpid(pid, &status, WNOHANG) == 0; ++i)
            usleep(20000);
        if (waitpid(pid, &status, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
    }
    pid = -1;
    if (!work_dir.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(work_dir, ignored);
        work_dir.clear();
    }
}
