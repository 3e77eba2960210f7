// The model registry: the table of models loaded from files, the world's
// inline models, and the registration pass through which the host says which
// models the next level needs. Loading recognises the file by its first four
// bytes and hands it to its loader inside a fresh hunk.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <vendril/alias_file.h>
#include <vendril/sprite_file.h>

#include "image/image.h"
#include "model/model.h"
#include "ref/r_host.h"
#include "ref/r_state.h"
#include "sys/k_sys.h"

Model mod_known[MAX_MOD_KNOWN];
int mod_numknown;
Model mod_inline[WORLD_MAX_MODELS];
Model *loadmodel;
int modfilelen;
Model *r_worldmodel;
Model *currentmodel;

namespace {

// The surface builder of every world load, handed over at start-up.
const SurfaceBuilder *mod_surface_builder;

// Holds what a load has taken until the load is over. The host leaves Error
// by unwinding through here, so a load that stops part-way gives back the
// file, the hunk, whatever lightmap state it began and the images it made,
// and clears its slot (and, for a world, the inline models it may have
// filled): the next request for the name loads the file again. Nothing here
// may raise: it runs while an error is on its way out.
struct ModelLoad {
    Model *slot;
    void *file = nullptr;
    bool building_world = false;
    bool finished = false;
    const ImageMark images_before = GL_MarkImages();

    explicit ModelLoad(Model *model) : slot(model) {}
    ModelLoad(const ModelLoad &) = delete;
    ModelLoad &operator=(const ModelLoad &) = delete;
    ~ModelLoad()
    {
        if (!finished) {
            if (building_world)
                mod_surface_builder->abort_lightmaps();
            if (slot->hunk && mod_inline[0].hunk == slot->hunk)
                Mod_ClearInlineModels();
            // A block the hunk cannot release is left mapped: raising here
            // would end the program instead of reporting the first error.
            Hunk_Release(slot->hunk);
            std::memset(slot, 0, sizeof *slot);
            GL_FreeImagesSince(images_before);
        }
        if (file)
            ri.FreeFile(file);
    }
};

} // namespace

void Mod_Refuse(const char *loader, const Model *model, const char *format, ...)
{
    char what[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(what, sizeof what, format, args);
    va_end(args);
    Com_Error(ERRLVL_ABORT, "%s: %s: %s", loader, model->name, what);
}

void Mod_Init(const SurfaceBuilder &builder)
{
    mod_surface_builder = &builder;
    std::memset(mod_novis, 0xff, sizeof mod_novis);
}

Model *Mod_ForName(const char *name, bool crash)
{
    if (!name || !name[0])
        Com_Error(ERRLVL_ABORT, "Mod_ForName: NULL name");

    if (name[0] == '*') {
        // Like atoi, without its overflow: a number too large for an int is
        // simply too large.
        const long number = std::strtol(name + 1, nullptr, 10);
        if (number < 1 || !r_worldmodel || number >= r_worldmodel->num_submodels)
            Com_Error(ERRLVL_ABORT, "bad inline model number");
        return &mod_inline[number];
    }

    // A name that does not fit the record could never be found again; it is
    // refused like a file that is not there.
    if (std::strlen(name) >= sizeof mod_known[0].name) {
        if (crash)
            Com_Error(ERRLVL_ABORT, "Mod_ForName: name too long: %.63s...", name);
        Com_Printf("Mod_ForName: name too long: %.63s...\n", name);
        return nullptr;
    }

    for (int i = 0; i < mod_numknown; ++i) {
        Model *model = &mod_known[i];
        if (model->name[0] && std::strcmp(model->name, name) == 0)
            return model;
    }

    Model *model = nullptr;
    for (int i = 0; i < mod_numknown; ++i) {
        if (!mod_known[i].name[0]) {
            model = &mod_known[i];
            break;
        }
    }
    if (!model) {
        if (mod_numknown == MAX_MOD_KNOWN)
            Com_Error(ERRLVL_ABORT, "mod_numknown == MAX_MOD_KNOWN");
        model = &mod_known[mod_numknown++];
    }
    std::strcpy(model->name, name);

    ModelLoad load(model);
    modfilelen = ri.LoadFile(model->name, &load.file);
    if (!load.file) {
        if (crash)
            Com_Error(ERRLVL_ABORT, "Mod_NumForName: %s not found", model->name);
        return nullptr; // the guard clears the name
    }
    const size_t length = modfilelen > 0 ? static_cast<size_t>(modfilelen) : 0;
    const auto *bytes = static_cast<const uint8_t *>(load.file);

    loadmodel = model;
    int32_t id = 0;
    if (length >= sizeof id) {
        std::memcpy(&id, bytes, sizeof id);
        id = LittleLong(id);
    }
    switch (id) {
    case ALIAS_FILE_ID:
        model->hunk = Hunk_Begin(ALIAS_HUNK_SIZE);
        Mod_LoadAliasModel(model, bytes, static_cast<int>(length));
        break;
    case SPRITE_FILE_ID:
        model->hunk = Hunk_Begin(SPRITE_HUNK_SIZE);
        Mod_LoadSpriteModel(model, bytes, static_cast<int>(length));
        break;
    case WORLD_FILE_ID:
        if (!mod_surface_builder)
            Com_Error(ERRLVL_ABORT, "Mod_ForName: %s: the registry is not started", model->name);
        model->hunk = Hunk_Begin(WORLD_HUNK_SIZE);
        load.building_world = true;
        Mod_LoadBrushModel(model, bytes, static_cast<int>(length), *mod_surface_builder);
        load.building_world = false;
        break;
    default:
        Com_Error(ERRLVL_ABORT, "Mod_NumForName: unknown fileid for %s", model->name);
    }

    model->hunk_size = Hunk_End();
    load.finished = true;
    return model;
}

void Mod_Free(Model *model)
{
    // Inline models share their world's hunk; they go with it.
    if (model->hunk && mod_inline[0].hunk == model->hunk)
        Mod_ClearInlineModels();
    Hunk_Free(model->hunk);
    std::memset(model, 0, sizeof *model);
}

void Mod_FreeAll()
{
    for (int i = 0; i < mod_numknown; ++i)
        if (mod_known[i].hunk_size)
            Mod_Free(&mod_known[i]);
}

void R_BeginRegistration(const char *map)
{
    ++registration_sequence;
    r_oldviewcluster = -1;

    char fullname[sizeof mod_known[0].name];
    std::snprintf(fullname, sizeof fullname, "maps/%s.bsp", map);

    const ConsoleVar *flushmap = ri.GetVar("flushmap", "0", 0);
    if (std::strcmp(mod_known[0].name, fullname) != 0 || (flushmap && flushmap->value != 0))
        Mod_Free(&mod_known[0]);
    r_worldmodel = Mod_ForName(fullname, true);

    r_viewcluster = -1;
}

Model *R_RegisterModel(const char *name)
{
    Model *model = Mod_ForName(name, false);
    if (!model)
        return nullptr;
    model->registration_sequence = registration_sequence;

    switch (model->type) {
    case MODEL_SPRITE:
        Mod_RegisterSpriteFrames(model);
        break;
    case MODEL_ALIAS:
        Mod_RegisterAliasSkins(model);
        break;
    case MODEL_BRUSH:
        for (int i = 0; i < model->num_texinfo; ++i)
            model->texinfo[i].image->sequence = registration_sequence;
        break;
    default:
        break;
    }
    return model;
}

void R_EndRegistration()
{
    for (int i = 0; i < mod_numknown; ++i) {
        Model *model = &mod_known[i];
        if (model->name[0] && model->registration_sequence != registration_sequence)
            Mod_Free(model);
    }
    GL_FreeUnusedImages();
}

void Mod_Modellist_f()
{
    int total = 0;
    ri.Print(PRINTLVL_NORMAL, "Loaded models:\n");
    for (int i = 0; i < mod_numknown; ++i) {
        const Model *model = &mod_known[i];
        if (!model->name[0])
            continue;
        ri.Print(PRINTLVL_NORMAL, "%8i : %s\n", model->hunk_size, model->name);
        total += model->hunk_size;
    }
    ri.Print(PRINTLVL_NORMAL, "Total resident: %i\n", total);
}
