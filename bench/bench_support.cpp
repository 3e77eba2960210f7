// The benchmarks' shared pieces: paths of the build tree, the in-memory game
// directory and the level load.
#include "bench_support.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "glbind/kgl.h"
#include "model/model.h"

namespace fs = std::filesystem;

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
    total_bytes = 0;
    for (const fs::directory_entry &entry : walk) {
        if (!entry.is_regular_file())
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        if (!in) {
            std::fprintf(stderr, "%s: cannot read %s\n", program, entry.path().c_str());
            return false;
        }
        std::string data = std::move(bytes).str();
        total_bytes += data.size();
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
