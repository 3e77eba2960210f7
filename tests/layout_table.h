// One row per field of every contract record, so that the C and the C++
// compilers' layouts can be compared at run time (the headers assert the
// expected offsets at compile time).
#pragma once

#include <stddef.h>

#include <vendril/vendril.h>

// Two macro lists name the contract records and their fields, and a caller passes in a macro that
// turns each entry into what it needs, such as an offsetof or a sizeof. Expanding the same lists
// in C and in C++ gives tables whose entries line up by position. The C side's results are reached
// through layout_from_c and layout_from_c_count. Nothing in the lists separates the entries, so
// the passed macro has to supply its own comma or semicolon. A field left out of the list is
// simply not compared.
#define VENDRIL_LAYOUT_ROWS(ROW)                                              \
    ROW(ConsoleVar, name) ROW(ConsoleVar, string) ROW(ConsoleVar, latched_string) \
    ROW(ConsoleVar, flags) ROW(ConsoleVar, modified) ROW(ConsoleVar, value)   \
    ROW(ConsoleVar, next)                                                     \
    ROW(HostServices, Error) ROW(HostServices, AddCommand)                    \
    ROW(HostServices, RemoveCommand) ROW(HostServices, Unused3)               \
    ROW(HostServices, Unused4) ROW(HostServices, ExecuteText)                 \
    ROW(HostServices, Print) ROW(HostServices, LoadFile)                      \
    ROW(HostServices, FreeFile) ROW(HostServices, GameDir)                    \
    ROW(HostServices, GetVar) ROW(HostServices, SetVar)                       \
    ROW(HostServices, SetVarValue) ROW(HostServices, GetModeInfo)             \
    ROW(HostServices, MenuInit) ROW(HostServices, NewWindow)                  \
    ROW(RendererExports, api_version) ROW(RendererExports, R_Init)            \
    ROW(RendererExports, R_Shutdown) ROW(RendererExports, R_BeginRegistration) \
    ROW(RendererExports, R_RegisterModel) ROW(RendererExports, R_RegisterSkin) \
    ROW(RendererExports, Draw_FindPic) ROW(RendererExports, R_SetSky)         \
    ROW(RendererExports, R_EndRegistration) ROW(RendererExports, R_RenderFrame) \
    ROW(RendererExports, Draw_GetPicSize) ROW(RendererExports, Draw_Pic)      \
    ROW(RendererExports, Draw_StretchPic) ROW(RendererExports, Draw_Char)     \
    ROW(RendererExports, Draw_TileClear) ROW(RendererExports, Draw_Fill)      \
    ROW(RendererExports, Draw_FadeScreen) ROW(RendererExports, Draw_StretchRaw) \
    ROW(RendererExports, R_SetPalette) ROW(RendererExports, R_BeginFrame)     \
    ROW(RendererExports, GLimp_EndFrame) ROW(RendererExports, GLimp_AppActivate) \
    ROW(SceneDef, x) ROW(SceneDef, y) ROW(SceneDef, width) ROW(SceneDef, height) \
    ROW(SceneDef, fov_horizontal) ROW(SceneDef, fov_vertical)                 \
    ROW(SceneDef, view_origin) ROW(SceneDef, view_angles) ROW(SceneDef, blend) \
    ROW(SceneDef, time) ROW(SceneDef, flags) ROW(SceneDef, area_bits)         \
    ROW(SceneDef, light_styles) ROW(SceneDef, entity_count)                   \
    ROW(SceneDef, entities) ROW(SceneDef, light_count) ROW(SceneDef, lights)  \
    ROW(SceneDef, particle_count) ROW(SceneDef, particles)                    \
    ROW(SceneEntity, model) ROW(SceneEntity, angles) ROW(SceneEntity, origin) \
    ROW(SceneEntity, frame) ROW(SceneEntity, old_origin)                      \
    ROW(SceneEntity, old_frame) ROW(SceneEntity, back_lerp)                   \
    ROW(SceneEntity, skin_number) ROW(SceneEntity, host_reserved)             \
    ROW(SceneEntity, alpha) ROW(SceneEntity, skin) ROW(SceneEntity, flags)    \
    ROW(DynamicLight, origin) ROW(DynamicLight, color)                        \
    ROW(DynamicLight, intensity)                                              \
    ROW(SceneParticle, origin) ROW(SceneParticle, color_index)                \
    ROW(SceneParticle, alpha)                                                 \
    ROW(LightStyle, rgb) ROW(LightStyle, brightness)                          \
    ROW(InputState, center_view) ROW(InputState, key_event)                   \
    ROW(InputState, view_angles) ROW(InputState, strafe_state)                \
    ROW(MoveCommand, msec) ROW(MoveCommand, buttons) ROW(MoveCommand, angles) \
    ROW(MoveCommand, forward_move) ROW(MoveCommand, side_move)                \
    ROW(MoveCommand, up_move) ROW(MoveCommand, impulse)                       \
    ROW(MoveCommand, light_level)

// Sizes are needed besides offsets because padding after the last field, or a change of that
// field's type, can leave every offset as it was and still change sizeof, which moves the later
// elements of an array of the record. A new record needs an entry here as well as its field rows
// above.
#define VENDRIL_LAYOUT_RECORDS(REC)                                           \
    REC(ConsoleVar) REC(HostServices) REC(RendererExports) REC(SceneDef)      \
    REC(SceneEntity) REC(DynamicLight) REC(SceneParticle) REC(LightStyle)     \
    REC(InputState) REC(MoveCommand)

// Plain C, without member initialisers, so that both languages accept it; with no typedef, C code
// has to write struct LayoutRow in full.
struct LayoutRow {
    const char *name;
    // A field's offset in bytes, or a whole record's size in bytes for the entries that follow the
    // fields.
    size_t value;
};

#ifdef __cplusplus
extern "C" {
#endif
/* Offsets then sizes as the C compiler lays the records out. */
extern const struct LayoutRow layout_from_c[];
// The array above is declared without a bound, so sizeof cannot be applied to it here and a loop
// over it must take its limit from this count.
extern const size_t layout_from_c_count;
#ifdef __cplusplus
}
#endif
