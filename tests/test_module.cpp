// The built module as a host sees it: its dynamic symbol table and the table
// GetRefAPI returns.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include <vendril/vendril.h>

#include "build_paths.h"

namespace {

std::string ModulePath() { return BuildDir() + "/vendril.so"; }

std::string RunCommand(const std::string &command)
{
    std::string output;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return output;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0)
        output.append(chunk, n);
    pclose(pipe);
    return output;
}

TEST(Module, ExportsExactlyTheEntryPoints)
{
    std::string listing = RunCommand("nm -D --defined-only " + ModulePath());
    ASSERT_FALSE(listing.empty());
    std::set<std::string> exported;
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string address, kind, name;
        if (fields >> address >> kind >> name)
            exported.insert(name);
    }
    const std::set<std::string> expected = {
        "GetRefAPI", "RW_IN_Init", "RW_IN_Shutdown", "RW_IN_Commands", "RW_IN_Move",
        "RW_IN_Frame", "RW_IN_Activate", "KBD_Init", "KBD_Update", "KBD_Close",
        "RW_Sys_GetClipboardData", "Key_Event_fp",
    };
    EXPECT_EQ(exported, expected);
}

TEST(Module, NeverLinksAGlLibrary)
{
    std::string needed = RunCommand("readelf -d " + ModulePath());
    ASSERT_NE(needed.find("NEEDED"), std::string::npos);
    EXPECT_EQ(needed.find("libGL"), std::string::npos) << needed;
    for (const char *lib : {"libjpeg.so.62", "libX11.so", "libXext.so", "libXxf86vm.so", "libXxf86dga.so"})
        EXPECT_NE(needed.find(lib), std::string::npos) << lib;
}

struct LoadedModule {
    void *handle = dlopen(ModulePath().c_str(), RTLD_NOW | RTLD_LOCAL);
    ~LoadedModule()
    {
        if (handle)
            dlclose(handle);
    }
};

void IgnorePrint(int, const char *, ...) {}
struct ModuleError {
    int level;
};
[[noreturn]] void ThrowError(int level, const char *, ...) { throw ModuleError{level}; }

TEST(Module, GetRefApiReturnsVersionThreeAndTouchesNoService)
{
    LoadedModule module;
    ASSERT_NE(module.handle, nullptr) << dlerror();
    auto get_ref_api = reinterpret_cast<GetRefAPI_fn>(dlsym(module.handle, VENDRIL_ENTRY_NAME));
    ASSERT_NE(get_ref_api, nullptr);

    // Only Print and Error are set: GetRefAPI must call neither GetVar nor
    // AddCommand (a null slot would crash).
    HostServices services{};
    services.Print = IgnorePrint;
    services.Error = ThrowError;
    RendererExports re = get_ref_api(services);
    EXPECT_EQ(re.api_version, 3);
}

} // namespace
