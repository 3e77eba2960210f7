// Module loading: dlopen, the GetRefAPI exchange, the API version check,
// the input entry points by symbol name, and the start-up report.
#include "refload.h"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "cmd.h"
#include "console.h"
#include "cvar.h"
#include "error.h"
#include "files.h"
#include "input.h"
#include "vid.h"

RefModule ref;
unsigned ref_window_generation = 0;
char ref_speeds_text[128] = "";

namespace {

struct OperationCheck {
    const char *name;
    bool (*present)(const RendererExports &re);
};

#define REF_OPERATION(field) \
    OperationCheck { #field, [](const RendererExports &re) { return re.field != nullptr; } }

constexpr std::array<OperationCheck, 21> ref_operations = {{
    REF_OPERATION(R_Init), REF_OPERATION(R_Shutdown), REF_OPERATION(R_BeginRegistration),
    REF_OPERATION(R_RegisterModel), REF_OPERATION(R_RegisterSkin), REF_OPERATION(Draw_FindPic),
    REF_OPERATION(R_SetSky), REF_OPERATION(R_EndRegistration), REF_OPERATION(R_RenderFrame),
    REF_OPERATION(Draw_GetPicSize), REF_OPERATION(Draw_Pic), REF_OPERATION(Draw_StretchPic),
    REF_OPERATION(Draw_Char), REF_OPERATION(Draw_TileClear), REF_OPERATION(Draw_Fill),
    REF_OPERATION(Draw_FadeScreen), REF_OPERATION(Draw_StretchRaw), REF_OPERATION(R_SetPalette),
    REF_OPERATION(R_BeginFrame), REF_OPERATION(GLimp_EndFrame), REF_OPERATION(GLimp_AppActivate),
}};

#undef REF_OPERATION

template <typename Pointer>
bool Ref_FindSymbol(void *handle, const char *name, Pointer &out)
{
    out = reinterpret_cast<Pointer>(dlsym(handle, name));
    return out != nullptr;
}

void Ref_PrintList(const char *title, const std::string &names)
{
    Con_Printf("korrin: %s:%s\n", title, names.empty() ? " (none)" : names.c_str());
}

void Ref_ReportOperations()
{
    std::string present, missing;
    for (const OperationCheck &operation : ref_operations)
        (operation.present(ref.re) ? present : missing) += std::string(" ") + operation.name;
    Ref_PrintList("operations present", present);
    Ref_PrintList("operations missing", missing);
}

void Ref_FindInput()
{
    RefInput &input = ref.input;
    std::string found, missing;
    auto note = [&](const char *name, bool ok) { (ok ? found : missing) += std::string(" ") + name; };
#define REF_INPUT(name) note(#name, Ref_FindSymbol(ref.handle, #name, input.name))
    REF_INPUT(RW_IN_Init);
    REF_INPUT(RW_IN_Shutdown);
    REF_INPUT(RW_IN_Commands);
    REF_INPUT(RW_IN_Move);
    REF_INPUT(RW_IN_Frame);
    REF_INPUT(RW_IN_Activate);
    REF_INPUT(KBD_Init);
    REF_INPUT(KBD_Update);
    REF_INPUT(KBD_Close);
    REF_INPUT(RW_Sys_GetClipboardData);
    REF_INPUT(Key_Event_fp);
#undef REF_INPUT
    Ref_PrintList("input entry points found", found);
    Ref_PrintList("input entry points missing", missing);
}

// The module loads its GL driver by the name in gl_driver, "libGL.so" unless
// set. That name comes with the GL development files; a machine without
// them still has the run-time library under its versioned name. A driver
// the user chose is left alone.
void Ref_ChooseGlDriver()
{
    const ConsoleVar *driver = Cvar_FindVar("gl_driver");
    if (driver && strcmp(driver->string, kModuleGlDriver) != 0)
        return;
    if (void *probe = dlopen(kModuleGlDriver, RTLD_LAZY | RTLD_LOCAL)) {
        dlclose(probe);
        return;
    }
    Cvar_Get("gl_driver", kFallbackGlDriver, CVAR_ARCHIVE);
    Cvar_ForceSet("gl_driver", kFallbackGlDriver);
    Con_Printf("korrin: no %s here, gl_driver set to %s\n", kModuleGlDriver, kFallbackGlDriver);
}

// LeakSanitizer names the library of a leftover allocation only while that
// library is mapped, and the GL driver keeps some allocations for the life
// of the process. The module unloads the driver at shutdown and Mesa
// unloads its back end with each display connection, so in sanitizer
// builds everything loaded so far stays mapped until the process ends; the
// known leftovers can then be suppressed by library name.
void Ref_PinLoadedLibraries()
{
#if defined(__SANITIZE_ADDRESS__)
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *) {
            if (info->dlpi_name && info->dlpi_name[0])
                dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            return 0;
        },
        nullptr);
#endif
}

// "%4i wpoly %4i epoly %i tex %i lmaps\n" as the module prints it each
// frame while r_speeds is set.
bool Ref_IsSpeedsLine(const char *text)
{
    int numbers[4];
    int used = -1;
    if (sscanf(text, "%d wpoly %d epoly %d tex %d lmaps%n", &numbers[0], &numbers[1], &numbers[2], &numbers[3],
               &used) != 4 ||
        used < 0)
        return false;
    return strcmp(text + used, "\n") == 0;
}

} // namespace

void Ref_Print(int level, const char *format, ...)
{
    char text[kConsoleLineSize];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format ? format : "", args);
    va_end(args);
    if (Cvar_VariableValue("r_speeds") != 0.0f && Ref_IsSpeedsLine(text)) {
        const size_t length = std::min(strlen(text) - 1, sizeof ref_speeds_text - 1);
        memcpy(ref_speeds_text, text, length);
        ref_speeds_text[length] = '\0';
        return;
    }
    Con_HostPrint(level, "%s", text);
}

HostServices Ref_HostServices()
{
    HostServices services{};
    services.Error = Host_Error;
    services.AddCommand = Cmd_AddModuleCommand;
    services.RemoveCommand = Cmd_RemoveModuleCommand;
    // Not part of what the module relies on, but argument access is what
    // these two slots carry in engines of this kind; better than none.
    services.Unused3 = Cmd_Argc;
    services.Unused4 = Cmd_Argv;
    services.ExecuteText = Cbuf_ExecuteText;
    services.Print = Ref_Print;
    services.LoadFile = FS_LoadFile;
    services.FreeFile = FS_FreeFile;
    services.GameDir = FS_Gamedir;
    services.GetVar = Cvar_Get;
    services.SetVar = Cvar_ModuleSet;
    services.SetVarValue = Cvar_ModuleSetValue;
    services.GetModeInfo = VID_GetModeInfo;
    services.MenuInit = VID_MenuInit;
    services.NewWindow = VID_NewWindow;
    return services;
}

bool Ref_Load(const std::string &path)
{
    Ref_Unload();
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char *why = dlerror();
        Con_Printf("korrin: could not load %s: %s\n", path.c_str(), why ? why : "unknown error");
        return false;
    }
    GetRefAPI_fn get_api = nullptr;
    if (!Ref_FindSymbol(handle, VENDRIL_ENTRY_NAME, get_api)) {
        Con_Printf("korrin: %s has no %s entry point\n", path.c_str(), VENDRIL_ENTRY_NAME);
        dlclose(handle);
        return false;
    }
    ref.handle = handle;
    ref.path = path;
    Con_Printf("korrin: module %s\n", path.c_str());

    // GetRefAPI is not expected to raise errors; if it does, the module is
    // in no state to be used.
    bool exchanged = Host_Guard([&] { ref.re = get_api(Ref_HostServices()); });
    if (!exchanged) {
        Ref_Unload();
        return false;
    }
    if (ref.re.api_version != VENDRIL_API_VERSION) {
        Con_Printf("korrin: %s has API version %d, this host needs %d\n", path.c_str(), ref.re.api_version,
                   VENDRIL_API_VERSION);
        Ref_Unload();
        return false;
    }
    Con_Printf("korrin: API version %d\n", ref.re.api_version);
    Ref_ReportOperations();
    Ref_FindInput();
    return true;
}

bool Ref_Init()
{
    ref.has_window = false;
    if (!ref.handle)
        return false;
    if (!ref.re.R_Init) {
        Con_Printf("korrin: the module has no R_Init, nothing started\n");
        return false;
    }
    Ref_ChooseGlDriver();
    // The module tells the screen size through NewWindow once its window
    // is open; a size left over from an earlier start must not count.
    viddef = HostVideoDef{};
    ref.init_called = true;
    int result = ref.re.R_Init(nullptr, nullptr);
    if (result == -1)
        Con_Printf("korrin: R_Init failed\n");
    Ref_PinLoadedLibraries();
    ref.has_window = result == 1 && viddef.width > 0 && viddef.height > 0;
    if (ref.has_window) {
        ++ref_window_generation;
        IN_StartModule();
    }
    return ref.has_window;
}

void Ref_Shutdown()
{
    ref.has_window = false;
    // The input code reads the window R_Shutdown destroys.
    IN_StopModule();
    if (!ref.init_called)
        return;
    ref.init_called = false;
    if (!ref.re.R_Shutdown)
        return;
    struct ShutdownScope {
        ShutdownScope() { ref.shutting_down = true; }
        ~ShutdownScope() { ref.shutting_down = false; }
    } scope;
    ref.re.R_Shutdown();
}

void Ref_Restart()
{
    Con_Printf("korrin: restarting the module\n");
    Host_Guard(Ref_Shutdown);
    Host_Guard(Ref_Init);
}

void Ref_Unload()
{
    if (!ref.handle)
        return;
    // The handlers live in the module's code.
    Cmd_RemoveModuleCommands();
    dlclose(ref.handle);
    ref = RefModule{};
}
