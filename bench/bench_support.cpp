// The benchmarks' shared pieces: paths of the build tree, the in-memory game
// directory, the level load and runs of other programs.
#include "bench_support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "glbind/kgl.h"
#include "model/model.h"
#include "spawn_words.h"

namespace fs = std::filesystem;

// The link /proc/self/exe names the running program itself, so the result does not depend on the
// current directory: build/bench/PROGRAM loses two parts and leaves build. When the link cannot be
// read, the parent of the current directory stands in.
fs::path Bench_BuildDir()
{
    std::error_code error;
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path("..") : exe.parent_path().parent_path();
}

std::string Bench_DriverLibrary(const std::string &choice, const fs::path &build_dir)
{
    if (choice == "test")
        return (build_dir / "tests" / "libtestgl.so").string();
    if (choice == "mesa")
        return "libGL.so.1";
    return choice;
}

bool Bench_ServeGameDirectory(const char *program, const fs::path &base, RecordingHost &host, size_t &total_bytes)
{
    std::error_code error;
    fs::recursive_directory_iterator walk(base, error);
    if (error) {
        std::fprintf(stderr, "%s: cannot read %s: %s\n", program, base.c_str(), error.message().c_str());
        return false;
    }
    // Files add to whatever `host` already holds, but the byte count starts anew. A false return
    // part way leaves the files read so far in `host`.
    total_bytes = 0;
    for (const fs::directory_entry &entry : walk) {
        if (!entry.is_regular_file())
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        // This tests the input stream, which fails when the file could not be opened. An empty
        // file sets the fail bit of `bytes` instead, so it is still served, as an empty string.
        if (!in) {
            std::fprintf(stderr, "%s: cannot read %s\n", program, entry.path().c_str());
            return false;
        }
        std::string data = std::move(bytes).str();
        total_bytes += data.size();
        // The key is the path below `base` with forward slashes: base/maps/a.bsp is served as
        // maps/a.bsp.
        host.files[entry.path().lexically_relative(base).generic_string()] = std::move(data);
    }
    return true;
}

void Bench_LoadMap(const std::string &name)
{
    R_BeginRegistration(name.c_str());
    R_RegisterModel(("maps/" + name + ".bsp").c_str());
    R_EndRegistration();
    kglFinish();
}

std::string Bench_ReadText(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

int Bench_RunToEnd(std::vector<std::string> words, std::vector<std::string> environment, const fs::path &output,
                   int deadline_seconds, const fs::path &errors)
{
    const std::vector<char *> argv = WordPointers(words), envp = WordPointers(environment);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The child performs these actions in order. Standard output must be opened before it is
    // duplicated, or standard error would go to the parent's output instead of the file.
    if (errors.empty())
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    // posix_spawn does not search PATH, hence the need for a path in words[0]. It returns an error
    // number, so anything but 0 means no child to wait for.
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    // Polls every 20 ms, so an end is noticed up to that much late. The time waited is the sum of
    // the sleeps, not a clock reading.
    for (int waited_ms = 0; waitpid(pid, &status, WNOHANG) == 0; waited_ms += 20) {
        if (waited_ms > deadline_seconds * 1000) {
            kill(pid, SIGKILL);
            // A killed child stays a zombie until it is waited for; this wait may block because
            // SIGKILL cannot be ignored.
            waitpid(pid, &status, 0);
            return -1;
        }
        usleep(20000);
    }
    // A child ended by a signal is reported as a shell does it: signal 11 gives 139, while exit(3)
    // gives 3.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool Bench_ParseTimedemo(const std::string &output, const std::string &path, Timedemo &out)
{
    // The colon belongs to the key, so looking for "bench" does not stop at a line for "bench2".
    const std::string key = "timedemo " + path + ": ";
    const size_t at = output.find(key);
    if (at == std::string::npos)
        return false;
    // All five figures must be read. "1500 frames, 12.5 seconds, 120.0 fps" with nothing after it
    // yields 3 and so false, with `out` already partly filled.
    return sscanf(output.c_str() + at + key.size(),
                  "%d frames, %lf seconds, %lf fps, median %lf ms, 99th percentile %lf ms", &out.frames,
                  &out.seconds, &out.fps, &out.median_ms, &out.p99_ms) == 5;
}

void Bench_FreshGame(const fs::path &game)
{
    std::error_code ignored;
    fs::remove_all(game, ignored);
    fs::create_directories(game, ignored);
    for (const char *config : {"config.cfg", "autoexec.cfg"})
        std::ofstream(game / config).flush();
}

fs::path Bench_MakeScratch(const char *program, const fs::path &build_dir)
{
    std::string pattern = std::string("/tmp/") + program + ".XXXXXX";
    // mkdtemp replaces the X's in place, so from here on `pattern` is the real name of the
    // directory.
    if (!mkdtemp(pattern.data())) {
        std::fprintf(stderr, "%s: cannot make %s\n", program, pattern.c_str());
        return {};
    }
    std::error_code error;
    // A relative link target is resolved from the directory that holds the link, here under /tmp,
    // so the build path has to be made absolute first.
    fs::create_directory_symlink(fs::absolute(build_dir / "base"), fs::path(pattern) / "base", error);
    if (error) {
        std::fprintf(stderr, "%s: cannot link the game directory: %s\n", program, error.message().c_str());
        fs::remove_all(pattern, error);
        return {};
    }
    return pattern;
}
