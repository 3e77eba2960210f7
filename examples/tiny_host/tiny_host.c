/* tiny_host: the smallest host of the vendril module, in C. It gives the
 * module the sixteen services (files from DATA/base, settings in a small
 * table, errors end the process), starts it, draws one frame with a filled
 * square and shuts it down again.
 *   tiny_host MODULE DATA      (DATA holds base/, as share/korrin does) */
#define _POSIX_C_SOURCE 200809L /* strdup */

#include <dlfcn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vendril/vendril.h>

/* Loads the renderer module named on the command line, hands it a table of callbacks and has it
   draw one frame. main fills in the callbacks, checks the interface version and then calls the
   module in order: start, begin frame, draw, end frame, shut down. During those calls the module
   can come back for files, which are read below `data_dir`, and for settings, which live in
   `vars`. Both are plain static data shared by the callbacks, with no locking. */
static const char *data_dir;
static char game_dir[] = "/tmp";
/* A fixed array never moves, so the pointers GetVar hands out stay valid as more variables are
   added. */
static ConsoleVar vars[128];
static int var_count;

static void Error(int level, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    fprintf(stderr, "tiny_host: error %d: ", level);
    vfprintf(stderr, format, args);
    va_end(args);
    fputc('\n', stderr);
    exit(1); /* Error never returns; a C host cannot unwind, so it ends. */
}

static void Print(int level, const char *format, ...)
{
    va_list args;
    (void)level;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
}

/* This host has no console and no menu, so these callbacks accept their arguments and do nothing. */
static void AddCommand(const char *name, CommandHandler handler) { (void)name; (void)handler; }
static void RemoveCommand(const char *name) { (void)name; }
static int Unused3(void) { return 0; }
static const char *Unused4(int index) { (void)index; return ""; }
static void ExecuteText(int mode, const char *text) { (void)mode; (void)text; }
static char *GameDir(void) { return game_dir; }
static void MenuInit(void) {}
static void NewWindow(int width, int height) { (void)width; (void)height; }

/* Returns the length, or -1 with *out set to null. On success the caller owns the buffer and gives
   it back through FreeFile. A null `out` asks for the length only. */
static int LoadFile(const char *path, void **out)
{
    char full[4096];
    snprintf(full, sizeof full, "%s/base/%s", data_dir, path);
    FILE *file = fopen(full, "rb");
    if (out)
        *out = NULL;
    if (!file)
        return -1;
    fseek(file, 0, SEEK_END);
    long length = ftell(file);
    fseek(file, 0, SEEK_SET);
    /* The extra byte keeps the request above zero, so an empty file also gets a real buffer and
       returns 0. The byte is not set, so the data is not terminated. */
    void *buffer = length >= 0 ? malloc((size_t)length + 1) : NULL;
    if (!buffer || fread(buffer, 1, (size_t)length, file) != (size_t)length) {
        free(buffer);
        fclose(file);
        return -1;
    }
    fclose(file);
    if (out)
        *out = buffer;
    else
        free(buffer);
    return (int)length;
}

static void FreeFile(void *buffer) { free(buffer); }

/* The first call for a name creates the variable; later ones return it unchanged and ignore their
   default and flags. That is why main can set gl_driver before R_Init and have its value stand. */
static ConsoleVar *GetVar(const char *name, const char *default_text, int flags)
{
    for (int i = 0; i < var_count; ++i)
        if (strcmp(vars[i].name, name) == 0)
            return &vars[i];
    /* A null default makes the call a mere lookup. A full table gives null too. */
    if (var_count == (int)(sizeof vars / sizeof vars[0]) || !default_text)
        return NULL;
    ConsoleVar *var = &vars[var_count++];
    var->name = strdup(name);
    var->string = strdup(default_text);
    var->flags = flags;
    var->value = (float)atof(default_text);
    return var;
}

static void SetVar(const char *name, const char *text)
{
    /* An unknown name is created here. The old text is freed next, so a pointer to a variable's
       string does not outlast a SetVar on it. */
    ConsoleVar *var = GetVar(name, text, 0);
    if (!var)
        return;
    free(var->string);
    var->string = strdup(text);
    var->value = (float)atof(text);
    var->modified = 1;
}

static void SetVarValue(const char *name, float value)
{
    char text[64];
    /* %g drops needless zeros: 1.0 is stored as "1" and 0.5 as "0.5". */
    snprintf(text, sizeof text, "%g", value);
    SetVar(name, text);
}

static int GetModeInfo(int *width, int *height, int mode)
{
    *width = 640;
    *height = 480;
    /* Only mode 3 exists here, though the size is filled in for any mode. */
    return mode == 3;
}

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: tiny_host MODULE DATA\n");
        return 2;
    }
    data_dir = argv[2];
    void *module = dlopen(argv[1], RTLD_NOW);
    GetRefAPI_fn get_api = module ? (GetRefAPI_fn)dlsym(module, VENDRIL_ENTRY_NAME) : NULL;
    if (!get_api) {
        fprintf(stderr, "tiny_host: cannot load %s: %s\n", argv[1], dlerror());
        return 1;
    }
    /* The entries are matched by position, so their order must follow the fields of HostServices. */
    HostServices services = {Error,   AddCommand, RemoveCommand, Unused3, Unused4, ExecuteText,
                             Print,   LoadFile,   FreeFile,      GameDir, GetVar,  SetVar,
                             SetVarValue, GetModeInfo, MenuInit, NewWindow};
    RendererExports re = get_api(services);
    /* Tested before any other export is used, as another version may lay out the table
       differently. */
    if (re.api_version != VENDRIL_API_VERSION)
        return 1;
    /* The run-time GL library; the development name libGL.so may be absent. */
    GetVar("gl_driver", "libGL.so.1", 0);
    if (re.R_Init(NULL, NULL) != 1)
        return 1;
    re.R_BeginFrame(0.0f);
    re.Draw_Fill(8, 8, 64, 64, 15);
    re.GLimp_EndFrame();
    re.R_Shutdown();
    printf("tiny_host: frame drawn\n");
    return 0;
}
