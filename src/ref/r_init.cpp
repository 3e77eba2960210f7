// Start-up and shutdown of the renderer: settings and commands, the GL
// library and window, the video mode with its fall-back, identification of
// the GL implementation and the choice of optional extensions.
#include "ref/r_local.h"

#include <GL/gl.h>

#include <cstdio>
#include <cstring>

#include "entity/entity.h"
#include "glbind/kgl.h"
#include "image/image.h"
#include "model/model.h"
#include "platform/glw.h"
#include "platform/screenshot.h"
#include "ref/r_host.h"
#include "ref/r_settings.h"
#include "sys/k_sys.h"
#include "world/world.h"

namespace {

// Texture-unit names of the two multitexture flavours.
constexpr GLenum kTexture0Arb = 0x84C0;
constexpr GLenum kTexture1Arb = 0x84C1;
constexpr GLenum kTexture0Sgis = 0x835E;
constexpr GLenum kTexture1Sgis = 0x835F;

// The ripple table is stored at twice the amplitude drawing uses. Halving it
// at every start-up would flatten the ripples a little more with each video
// restart, so only the first start of a loaded module does it.
bool r_turbsin_halved = false;

// Set from the moment start-up begins creating GL resources (the context is
// current) until shutdown has deleted them. Deleting textures needs the GL
// library, which a failed start-up has already unloaded.
bool r_gl_resources_live = false;

// Renderer and vendor strings are matched in lower case in buffers of this
// size.
constexpr size_t kIdentSize = 1000;

void CopyLowered(char (&out)[kIdentSize], const char *text)
{
    snprintf(out, sizeof out, "%s", text ? text : "");
    strlwr(out);
}

uint32_t R_DetectRenderer()
{
    char renderer[kIdentSize];
    char vendor[kIdentSize];
    CopyLowered(renderer, gl_config.gl_renderer);
    CopyLowered(vendor, gl_config.gl_vendor);

    if (strstr(renderer, "voodoo"))
        return strstr(renderer, "rush") ? GLR_VOODOO_RUSH : GLR_VOODOO;
    if (strstr(vendor, "sgi"))
        return GLR_SGI;

    struct Known {
        const char *name;
        uint32_t renderer;
    };
    static constexpr Known kKnown[] = {
        {"permedia", GLR_PERMEDIA}, {"glint", GLR_GLINT}, {"glzicd", GLR_GLZICD},
        {"gdi", GLR_GDI},           {"pcx2", GLR_PCX2},   {"verite", GLR_VERITE},
    };
    for (const Known &known : kKnown)
        if (strstr(renderer, known.name))
            return known.renderer;
    return GLR_OTHER;
}

// Settings that depend on the renderer: the lightmap format, whether the
// host redraws the whole screen, and waiting for the GL on GDI.
void R_ApplyRendererSettings()
{
    // A second character f or F keeps the value whatever the renderer.
    if (R_MonoLightmapChar(1) != 'F') {
        if (gl_config.renderer == GLR_PERMEDIA) {
            ri.SetVar("gl_monolightmap", "A");
            Com_Printf("...using gl_monolightmap 'a'\n");
        } else {
            ri.SetVar("gl_monolightmap", "0");
        }
    }

    ri.SetVar("scr_drawall", (gl_config.renderer & 0x70) ? "1" : "0");

    if (gl_config.renderer == GLR_GDI)
        ri.SetVarValue("gl_finish", 1);
}

template <typename Pointer>
void ResolveExtension(Pointer &entry, const char *name)
{
    entry = reinterpret_cast<Pointer>(kwglGetProcAddress(name));
}

void R_ChooseExtensions()
{
    const char *extensions = gl_config.gl_extensions ? gl_config.gl_extensions : "";
    auto has = [extensions](const char *name) { return strstr(extensions, name) != nullptr; };

    if (has("GL_EXT_compiled_vertex_array") || has("GL_SGI_compiled_vertex_array")) {
        Com_Printf("...enabling GL_EXT_compiled_vertex_array\n");
        ResolveExtension(kglLockArraysEXT, "glLockArraysEXT");
        ResolveExtension(kglUnlockArraysEXT, "glUnlockArraysEXT");
    } else {
        Com_Printf("...GL_EXT_compiled_vertex_array not found\n");
    }

    if (has("GL_EXT_point_parameters")) {
        if (gl_ext_pointparameters->value) {
            ResolveExtension(kglPointParameterfEXT, "glPointParameterfEXT");
            ResolveExtension(kglPointParameterfvEXT, "glPointParameterfvEXT");
            Com_Printf("...using GL_EXT_point_parameters\n");
        } else {
            Com_Printf("...ignoring GL_EXT_point_parameters\n");
        }
    } else {
        Com_Printf("...GL_EXT_point_parameters not found\n");
    }

    if (has("3DFX_set_global_palette")) {
        if (gl_ext_palettedtexture->value) {
            Com_Printf("...using 3DFX_set_global_palette\n");
            ResolveExtension(kgl3DfxSetPaletteEXT, "gl3DfxSetPaletteEXT");
            kglColorTableEXT = Fake_glColorTableEXT;
        } else {
            Com_Printf("...ignoring 3DFX_set_global_palette\n");
        }
    } else {
        Com_Printf("...3DFX_set_global_palette not found\n");
    }

    if (!kglColorTableEXT && has("GL_EXT_paletted_texture") &&
        has("GL_EXT_shared_texture_palette")) {
        if (gl_ext_palettedtexture->value) {
            Com_Printf("...using GL_EXT_shared_texture_palette\n");
            ResolveExtension(kglColorTableEXT, "glColorTableEXT");
        } else {
            Com_Printf("...ignoring GL_EXT_shared_texture_palette\n");
        }
    } else {
        Com_Printf("...GL_EXT_shared_texture_palette not found\n");
    }

    if (has("GL_ARB_multitexture")) {
        if (gl_ext_multitexture->value) {
            Com_Printf("...using GL_ARB_multitexture\n");
            ResolveExtension(kglMTexCoord2fSGIS, "glMultiTexCoord2fARB");
            ResolveExtension(kglActiveTextureARB, "glActiveTextureARB");
            ResolveExtension(kglClientActiveTextureARB, "glClientActiveTextureARB");
            KGL_TEXTURE0 = kTexture0Arb;
            KGL_TEXTURE1 = kTexture1Arb;
        } else {
            Com_Printf("...ignoring GL_ARB_multitexture\n");
        }
    } else {
        Com_Printf("...GL_ARB_multitexture not found\n");
    }

    if (!has("GL_SGIS_multitexture")) {
        Com_Printf("...GL_SGIS_multitexture not found\n");
    } else if (kglActiveTextureARB) {
        Com_Printf("...GL_SGIS_multitexture deprecated in favor of ARB_multitexture\n");
    } else if (gl_ext_multitexture->value) {
        Com_Printf("...using GL_SGIS_multitexture\n");
        ResolveExtension(kglMTexCoord2fSGIS, "glMTexCoord2fSGIS");
        ResolveExtension(kglSelectTextureSGIS, "glSelectTextureSGIS");
        KGL_TEXTURE0 = kTexture0Sgis;
        KGL_TEXTURE1 = kTexture1Sgis;
    } else {
        Com_Printf("...ignoring GL_SGIS_multitexture\n");
    }
}

// Releases what a start-up made, in shutdown order: models, textures, the
// window and the GL library. Each step is safe when its part was never made
// or is already gone.
void R_ReleaseStartup()
{
    Mod_FreeAll();
    R_ForgetSky();
    R_ForgetWorldBatches();
    if (r_gl_resources_live) {
        GL_ShutdownImages();
        r_gl_resources_live = false;
    }
    GLimp_Shutdown();
    GLimp_RestoreSignalHandlers();
    KGL_Shutdown();
    // The strings live in the unloaded library; "gl_strings" stays
    // registered after a failed start-up and must not reach them.
    gl_config = GlConfig{};
}

const char *PrintableGlString(const char *text) { return text ? text : ""; }

} // namespace

void R_Register()
{
#define R_SETTING(global, name, default_text, flags) global = ri.GetVar(name, default_text, flags);
#include "ref/r_settings.def"
#undef R_SETTING

    ri.AddCommand("imagelist", GL_ImageList_f);
    ri.AddCommand("screenshot", GL_ScreenShot_f);
    ri.AddCommand("screenshotjpeg", GL_ScreenShot_JPG);
    ri.AddCommand("modellist", Mod_Modellist_f);
    ri.AddCommand("gl_strings", GL_Strings_f);
}

int R_SetMode()
{
    const int fullscreen = K_TruncateToInt(vid_fullscreen->value);
    // This call applies these changes, so frame begin must not ask for a
    // restart because of them.
    vid_fullscreen->modified = 0;
    gl_mode->modified = 0;
    gl_coloredlightmaps->modified = 0;

    const int mode = K_TruncateToInt(gl_mode->value);
    const int result = GLimp_SetMode(&vid.width, &vid.height, mode, fullscreen);
    if (result == SETMODE_OK) {
        gl_state.last_good_mode = mode;
        // The window was just announced at its own size; the host lays out
        // in gl_scale units, so the first frame announces that again.
        gl_scale->modified = 1;
        return 1;
    }
    if (result == SETMODE_INVALID_MODE) {
        ri.SetVarValue("gl_mode", static_cast<float>(gl_state.last_good_mode));
        gl_mode->modified = 0;
        Com_Printf("vendril::R_SetMode() - invalid mode\n");
    }

    if (GLimp_SetMode(&vid.width, &vid.height, gl_state.last_good_mode, 0) != SETMODE_OK) {
        Com_Printf("vendril::R_SetMode() - could not revert to safe mode\n");
        return 0;
    }
    gl_scale->modified = 1;
    return 1;
}

int R_Init(void *instance, void *window_procedure)
{
    // An Error that unwound out of an earlier start-up may have left its
    // window and library behind; starting over on top of them would unload
    // a library whose context is still current.
    if (glw_state.gl_library)
        R_ReleaseStartup();

    if (!r_turbsin_halved) {
        for (float &entry : r_turbsin)
            entry *= 0.5f;
        r_turbsin_halved = true;
    }

    Com_Printf("vendril version: GL 0.01\n");

    Draw_GetPalette();
    R_Register();

    // Strings of an earlier start-up belong to the library about to be
    // replaced.
    gl_config = GlConfig{};
    if (!KGL_Init(gl_driver->string)) {
        KGL_Shutdown();
        Com_Printf("vendril::R_Init() - could not load \"%s\"\n", gl_driver->string);
        return -1;
    }

    if (!GLimp_Init(instance, window_procedure)) {
        GLimp_RestoreSignalHandlers();
        KGL_Shutdown();
        return -1;
    }

    gl_state.last_good_mode = 3;
    if (!R_SetMode()) {
        // A failed mode set can leave the display open; close it while the
        // GLX entry points are still loaded.
        GLimp_Shutdown();
        GLimp_RestoreSignalHandlers();
        KGL_Shutdown();
        Com_Printf("vendril::R_Init() - could not R_SetMode()\n");
        return -1;
    }

    ri.MenuInit();

    gl_config.gl_vendor = reinterpret_cast<const char *>(kglGetString(GL_VENDOR));
    Com_Printf("GL_VENDOR: %s\n", PrintableGlString(gl_config.gl_vendor));
    gl_config.gl_renderer = reinterpret_cast<const char *>(kglGetString(GL_RENDERER));
    Com_Printf("GL_RENDERER: %s\n", PrintableGlString(gl_config.gl_renderer));
    gl_config.gl_version = reinterpret_cast<const char *>(kglGetString(GL_VERSION));
    Com_Printf("GL_VERSION: %s\n", PrintableGlString(gl_config.gl_version));
    gl_config.gl_extensions = reinterpret_cast<const char *>(kglGetString(GL_EXTENSIONS));
    Com_Printf("GL_EXTENSIONS: %s\n", PrintableGlString(gl_config.gl_extensions));

    gl_config.renderer = R_DetectRenderer();
    R_ApplyRendererSettings();
    R_ChooseExtensions();

    r_gl_resources_live = true;
    GL_SetDefaultState();
    GL_InitImages();
    Mod_Init(r_surface_builder);
    R_InitParticleTexture();
    Draw_InitLocal();

    const GLenum error = kglGetError();
    if (error != GL_NO_ERROR)
        Com_Printf("glGetError() = 0x%x\n", error);
    return 1;
}

void R_Shutdown()
{
    ri.RemoveCommand("modellist");
    ri.RemoveCommand("screenshot");
    ri.RemoveCommand("screenshotjpeg");
    ri.RemoveCommand("imagelist");
    ri.RemoveCommand("gl_strings");

    R_ReleaseStartup();
}
