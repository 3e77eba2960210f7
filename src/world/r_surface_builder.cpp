// The world renderer's side of loading a world: the table through which the
// loader has each surface's lightmap placed and its polygons built or cut
// while faces load.
#include "model/model.h"
#include "world/world.h"

const SurfaceBuilder r_surface_builder = {
    GL_BeginBuildingLightmaps,
    GL_CreateSurfaceLightmap,
    GL_BuildPolygonFromSurface,
    GL_SubdivideSurface,
    GL_EndBuildingLightmaps,
    GL_AbortBuildingLightmaps,
};
