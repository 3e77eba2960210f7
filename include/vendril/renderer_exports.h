/* vendril contract: the module's entry point and the table of operations it
 * returns. The order of the table and the version number are the contract;
 * nothing may be inserted or reordered. */
#ifndef VENDRIL_RENDERER_EXPORTS_H
#define VENDRIL_RENDERER_EXPORTS_H

#include "host_services.h"
#include "scene.h"

enum { VENDRIL_API_VERSION = 3 };

typedef struct RendererExports {
    int api_version; /* always VENDRIL_API_VERSION */

    int (*R_Init)(void *instance, void *window_procedure); /* 1 ok, -1 failed */
    void (*R_Shutdown)(void);

    void (*R_BeginRegistration)(const char *map_name);
    struct Model *(*R_RegisterModel)(const char *name);
    struct Image *(*R_RegisterSkin)(const char *name);
    struct Image *(*Draw_FindPic)(const char *name);
    void (*R_SetSky)(const char *name, float rotate, float *axis);
    void (*R_EndRegistration)(void);

    void (*R_RenderFrame)(SceneDef *scene);

    void (*Draw_GetPicSize)(int *out_width, int *out_height, const char *name);
    void (*Draw_Pic)(int x, int y, const char *name);
    void (*Draw_StretchPic)(int x, int y, int w, int h, const char *name);
    void (*Draw_Char)(int x, int y, int character);
    void (*Draw_TileClear)(int x, int y, int w, int h, const char *name);
    void (*Draw_Fill)(int x, int y, int w, int h, int colour_index);
    void (*Draw_FadeScreen)(void);
    void (*Draw_StretchRaw)(int x, int y, int w, int h, int cols, int rows,
                            unsigned char *pixels);

    void (*R_SetPalette)(const unsigned char *palette); /* 768 bytes or none */
    void (*R_BeginFrame)(float camera_separation);
    void (*GLimp_EndFrame)(void);
    void (*GLimp_AppActivate)(int active);
} RendererExports;

VENDRIL_CHECK_FIELD(RendererExports, api_version, 0, 0);
VENDRIL_CHECK_FIELD(RendererExports, R_Init, 4, 8);
VENDRIL_CHECK_FIELD(RendererExports, R_Shutdown, 8, 16);
VENDRIL_CHECK_FIELD(RendererExports, R_BeginRegistration, 12, 24);
VENDRIL_CHECK_FIELD(RendererExports, R_RegisterModel, 16, 32);
VENDRIL_CHECK_FIELD(RendererExports, R_RegisterSkin, 20, 40);
VENDRIL_CHECK_FIELD(RendererExports, Draw_FindPic, 24, 48);
VENDRIL_CHECK_FIELD(RendererExports, R_SetSky, 28, 56);
VENDRIL_CHECK_FIELD(RendererExports, R_EndRegistration, 32, 64);
VENDRIL_CHECK_FIELD(RendererExports, R_RenderFrame, 36, 72);
VENDRIL_CHECK_FIELD(RendererExports, Draw_GetPicSize, 40, 80);
VENDRIL_CHECK_FIELD(RendererExports, Draw_Pic, 44, 88);
VENDRIL_CHECK_FIELD(RendererExports, Draw_StretchPic, 48, 96);
VENDRIL_CHECK_FIELD(RendererExports, Draw_Char, 52, 104);
VENDRIL_CHECK_FIELD(RendererExports, Draw_TileClear, 56, 112);
VENDRIL_CHECK_FIELD(RendererExports, Draw_Fill, 60, 120);
VENDRIL_CHECK_FIELD(RendererExports, Draw_FadeScreen, 64, 128);
VENDRIL_CHECK_FIELD(RendererExports, Draw_StretchRaw, 68, 136);
VENDRIL_CHECK_FIELD(RendererExports, R_SetPalette, 72, 144);
VENDRIL_CHECK_FIELD(RendererExports, R_BeginFrame, 76, 152);
VENDRIL_CHECK_FIELD(RendererExports, GLimp_EndFrame, 80, 160);
VENDRIL_CHECK_FIELD(RendererExports, GLimp_AppActivate, 84, 168);
VENDRIL_CHECK_SIZE(RendererExports, 88, 176);

/* The one symbol a host looks up to start the module. It takes the services
 * by value and returns the table by value. */
typedef RendererExports (*GetRefAPI_fn)(HostServices services);
#define VENDRIL_ENTRY_NAME "GetRefAPI"

#endif
