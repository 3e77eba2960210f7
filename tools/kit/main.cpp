// vendril-kit: the project's content tool. `base` generates the pictures the
// module needs to start and draw; `check` finds what is wrong with a content
// file.
#include "kit/kit_base.h"
#include "kit/kit_check.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr const char *kit_usage =
    "usage: vendril-kit COMMAND ARGS\n"
    "\n"
    "commands:\n"
    "  base OUTDIR     write the base content under OUTDIR (pics/colormap.pcx,\n"
    "                  pics/16to8.dat, pics/conchars.pcx, pics/conback.pcx and\n"
    "                  test pictures)\n"
    "  check FILE...   report every inconsistency in each file; exit status 0\n"
    "                  when all are clean, 1 otherwise\n"
    "  --help          this text\n";

int kit_base(const char *outdir)
{
    std::string error;
    if (!kit::base_write(outdir, error)) {
        std::fprintf(stderr, "vendril-kit base: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

int kit_check(int argc, char **argv)
{
    int status = 0;
    for (int i = 0; i < argc; i++) {
        kit::Report rep;
        kit::check_file(argv[i], rep);
        if (rep.problems.empty()) {
            std::printf("%s: ok (%s)\n", argv[i], rep.summary.c_str());
            continue;
        }
        status = 1;
        for (const std::string &p : rep.problems)
            std::printf("%s: %s\n", argv[i], p.c_str());
    }
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "help"))) {
        std::fputs(kit_usage, stdout);
        return 0;
    }
    if (argc == 3 && !std::strcmp(argv[1], "base"))
        return kit_base(argv[2]);
    if (argc >= 3 && !std::strcmp(argv[1], "check"))
        return kit_check(argc - 2, argv + 2);
    std::fputs(kit_usage, stderr);
    return 2;
}
