// The module started for fuzz targets that run more of it than a loader:
// the host of fuzz_host.h with console variables, commands that go nowhere
// and a table of files beside the fuzz input, and start-up as R_Init does
// it up to the window, on the null GL of fuzz_null_gl.h. Files are read
// from the table as exact-size copies, so AddressSanitizer still sees any
// read past one.
#pragma once

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "entity/entity.h"
#include "fuzz_host.h"
#include "fuzz_null_gl.h"
#include "image/image.h"
#include "model/model.h"
#include "ref/r_local.h"
#include "ref/r_state.h"
#include "sys/k_sys.h"
#include "world/world.h"

namespace {

// Files the host serves besides the input, by game path.
std::map<std::string, std::string> fuzz_files;
// The game path the input is served under; none serves it under none.
std::string fuzz_input_path;

// Served for every wall texture the table does not hold, when set.
std::string fuzz_any_wall;

inline int FuzzServeCopy(const std::string &bytes, void **out)
{
    if (out) {
        void *copy = malloc(bytes.empty() ? 1 : bytes.size());
        memcpy(copy, bytes.data(), bytes.size());
        *out = copy;
        ++open_files;
    }
    return static_cast<int>(bytes.size());
}

inline bool IsWallTexture(const char *path)
{
    const size_t length = strlen(path);
    return strncmp(path, "textures/", 9) == 0 && length > 13 && strcmp(path + length - 4, ".wal") == 0;
}

inline int FuzzModuleLoadFile(const char *path, void **out)
{
    if (path == fuzz_input_path)
        return FuzzLoadFile(path, out);
    const auto found = fuzz_files.find(path);
    if (found != fuzz_files.end())
        return FuzzServeCopy(found->second, out);
    if (!fuzz_any_wall.empty() && IsWallTexture(path))
        return FuzzServeCopy(fuzz_any_wall, out);
    if (out)
        *out = nullptr;
    return -1;
}

// Console variables: records that live as long as the process, as a
// host's do, with the value read from the text the way a host reads it.
struct FuzzVar {
    ConsoleVar record{};
    std::string name;
    std::string text;
};
std::map<std::string, std::unique_ptr<FuzzVar>> fuzz_vars;

inline void FuzzSetText(FuzzVar &var, const char *text)
{
    var.text = text ? text : "";
    var.record.string = var.text.data();
    var.record.value = std::strtof(var.text.c_str(), nullptr);
    var.record.modified = 1;
}

inline ConsoleVar *FuzzGetVar(const char *name, const char *default_text, int flags)
{
    if (!name)
        return nullptr;
    auto &slot = fuzz_vars[name];
    if (!slot) {
        slot = std::make_unique<FuzzVar>();
        slot->name = name;
        slot->record.name = slot->name.data();
        slot->record.flags = flags;
        FuzzSetText(*slot, default_text);
    }
    return &slot->record;
}

inline void FuzzSetVar(const char *name, const char *text)
{
    if (!name)
        return;
    FuzzGetVar(name, text, 0);
    FuzzSetText(*fuzz_vars[name], text);
}

inline void FuzzSetVarValue(const char *name, float value)
{
    char text[64];
    snprintf(text, sizeof text, "%g", static_cast<double>(value));
    FuzzSetVar(name, text);
}

char fuzz_game_dir[] = "/tmp";
inline char *FuzzGameDir() { return fuzz_game_dir; }
inline void FuzzAddCommand(const char *, CommandHandler) {}
inline void FuzzRemoveCommand(const char *) {}
inline void FuzzExecuteText(int, const char *) {}
inline int FuzzGetModeInfo(int *width, int *height, int)
{
    *width = 640;
    *height = 480;
    return 1;
}
inline void FuzzMenuInit() {}
inline void FuzzNewWindow(int, int) {}

// Installs the host services; the input is served under `input_path`.
inline void FuzzModule_Serve(const uint8_t *data, size_t size, const char *input_path)
{
    FuzzHost_Serve(data, size);
    fuzz_input_path = input_path ? input_path : "";
    ri.LoadFile = FuzzModuleLoadFile;
    ri.GetVar = FuzzGetVar;
    ri.SetVar = FuzzSetVar;
    ri.SetVarValue = FuzzSetVarValue;
    ri.GameDir = FuzzGameDir;
    ri.AddCommand = FuzzAddCommand;
    ri.RemoveCommand = FuzzRemoveCommand;
    ri.ExecuteText = FuzzExecuteText;
    ri.GetModeInfo = FuzzGetModeInfo;
    ri.MenuInit = FuzzMenuInit;
    ri.NewWindow = FuzzNewWindow;
}

// Adds every file under `base` to the table by its game path; false when
// the directory cannot be read.
inline bool FuzzModule_AddGameDirectory(const std::filesystem::path &base)
{
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator walk(base, error), end; !error && walk != end;
         walk.increment(error)) {
        if (!walk->is_regular_file())
            continue;
        std::ifstream in(walk->path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        fuzz_files[walk->path().lexically_relative(base).generic_string()] = std::move(bytes).str();
    }
    return !error;
}

// An 8 x 8 PCX of one index and a palette where index i is (i, 255 - i,
// i / 2): enough for start-up's palette and font.
inline std::string FuzzModule_SmallPcx()
{
    std::string file(128, '\0');
    file[0] = 0x0a;
    file[1] = 5;
    file[2] = 1;
    file[3] = 8;
    file[8] = file[10] = 7; // xmax, ymax
    file[65] = 1;
    file[66] = 8;
    file.append(64, '\1');
    file += '\x0c';
    for (int i = 0; i < 256; ++i) {
        file += static_cast<char>(i);
        file += static_cast<char>(255 - i);
        file += static_cast<char>(i / 2);
    }
    return file;
}

// Start-up as R_Init runs it once the window and context exist, on the
// null GL: settings, palette, default state, image tables, model registry,
// particle and no-texture images and the console font. The start-up
// pictures must be in the table (or be the input).
inline void FuzzModule_Start(const FuzzGlExtensions &extensions = {})
{
    R_Register();
    Draw_GetPalette();
    FuzzNullGl_Install(extensions);
    gl_config.renderer = GLR_OTHER;
    vid.width = 640;
    vid.height = 480;
    GL_SetDefaultState();
    GL_InitImages();
    Mod_Init(r_surface_builder);
    R_InitParticleTexture();
    Draw_InitLocal();
}

// Slots of the image table in use.
inline int FuzzModule_UsedImages()
{
    int used = 0;
    for (int i = 0; i < numgltextures; ++i)
        used += gltextures[i].texnum != 0;
    return used;
}

} // namespace
