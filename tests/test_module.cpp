// The built module as a host sees it: its dynamic symbol table and the table
// GetRefAPI returns.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstddef>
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

// The table as the built module fills it. Only Print and Error are set:
// GetRefAPI must call neither GetVar nor AddCommand (a null slot would
// crash).
RendererExports ExportsOf(const LoadedModule &module)
{
    auto get_ref_api = reinterpret_cast<GetRefAPI_fn>(dlsym(module.handle, VENDRIL_ENTRY_NAME));
    EXPECT_NE(get_ref_api, nullptr);
    if (!get_ref_api)
        return RendererExports{};
    HostServices services{};
    services.Print = IgnorePrint;
    services.Error = ThrowError;
    return get_ref_api(services);
}

TEST(Module, GetRefApiReturnsVersionThreeAndTouchesNoService)
{
    LoadedModule module;
    ASSERT_NE(module.handle, nullptr) << dlerror();
    EXPECT_EQ(ExportsOf(module).api_version, 3);
}

// Every operation of the table by name, in the table's order.
struct Operation {
    const char *name;
    bool set;
};
#define VENDRIL_OPERATIONS(X)                                                                      \
    X(R_Init) X(R_Shutdown) X(R_BeginRegistration) X(R_RegisterModel) X(R_RegisterSkin)           \
    X(Draw_FindPic) X(R_SetSky) X(R_EndRegistration) X(R_RenderFrame) X(Draw_GetPicSize)          \
    X(Draw_Pic) X(Draw_StretchPic) X(Draw_Char) X(Draw_TileClear) X(Draw_Fill) X(Draw_FadeScreen) \
    X(Draw_StretchRaw) X(R_SetPalette) X(R_BeginFrame) X(GLimp_EndFrame) X(GLimp_AppActivate)

// The list names every slot of the table: a slot added to the contract
// without a line here does not compile.
#define VENDRIL_COUNT_OPERATION(field) +1
constexpr size_t kListedOperations = 0 VENDRIL_OPERATIONS(VENDRIL_COUNT_OPERATION);
static_assert(offsetof(RendererExports, R_Init) + kListedOperations * sizeof(void (*)()) ==
                  sizeof(RendererExports),
              "an operation of RendererExports is missing from the list");

// Operations whose subsystems have not been built yet. Each one leaves the
// list in the change that fills its slot; none is left.
const std::set<std::string> kStillToCome = {};

TEST(Module, EveryOperationOfTheTableIsSetButThoseStillToCome)
{
    LoadedModule module;
    ASSERT_NE(module.handle, nullptr) << dlerror();
    const RendererExports re = ExportsOf(module);
#define VENDRIL_OPERATION_ROW(field) Operation{#field, re.field != nullptr},
    const Operation operations[] = {VENDRIL_OPERATIONS(VENDRIL_OPERATION_ROW)};
    size_t to_come = 0;
    for (const Operation &operation : operations) {
        if (kStillToCome.count(operation.name)) {
            ++to_come;
            EXPECT_FALSE(operation.set) << operation.name << " is set: strike it from kStillToCome";
        } else {
            EXPECT_TRUE(operation.set) << operation.name << " is null";
        }
    }
    EXPECT_EQ(to_come, kStillToCome.size()) << "kStillToCome names an operation the table lacks";
}

} // namespace
