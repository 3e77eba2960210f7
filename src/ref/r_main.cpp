// The module's entry point: exchanges the host's services for the table of
// rendering operations.
#include <vendril/renderer_exports.h>

#include "game/k_shared.h"
#include "image/draw.h"
#include "model/model.h"
#include "platform/glw.h"
#include "ref/r_host.h"
#include "ref/r_local.h"
#include "world/world.h"

// Keeps the host's services in ri before handing out the table, so the operations have them by the
// time the host calls one. Beyond that and Swap_Init it only fills in pointers; the renderer's own
// start-up waits for R_Init. The table is returned by value, so the host owns its copy.
VENDRIL_EXPORT RendererExports GetRefAPI(HostServices services)
{
    ri = services;
    Swap_Init();

    // The empty braces zero the table, so a member not assigned below is null.
    RendererExports re{};
    re.api_version = VENDRIL_API_VERSION;
    re.R_Init = R_Init;
    re.R_Shutdown = R_Shutdown;
    re.R_BeginRegistration = R_BeginRegistration;
    re.R_RegisterModel = R_RegisterModel;
    re.R_RegisterSkin = R_RegisterSkin;
    re.Draw_FindPic = Draw_FindPic;
    re.R_SetSky = R_SetSky;
    re.R_RenderFrame = R_RenderFrame;
    re.Draw_GetPicSize = Draw_GetPicSize;
    re.Draw_Pic = Draw_Pic;
    re.Draw_StretchPic = Draw_StretchPic;
    re.Draw_Char = Draw_Char;
    re.Draw_TileClear = Draw_TileClear;
    re.Draw_Fill = Draw_Fill;
    re.Draw_FadeScreen = Draw_FadeScreen;
    re.Draw_StretchRaw = Draw_StretchRaw;
    re.R_EndRegistration = R_EndRegistration;
    re.R_SetPalette = R_SetPalette;
    re.R_BeginFrame = R_BeginFrame;
    re.GLimp_EndFrame = GLimp_EndFrame;
    re.GLimp_AppActivate = GLimp_AppActivate;
    return re;
}
