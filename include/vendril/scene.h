/* vendril contract: the records a host fills each frame to describe a scene.
 * The module reads them during R_RenderFrame only (and writes back into an
 * entity's frame, old_frame and back_lerp in the documented cases). */
#ifndef VENDRIL_SCENE_H
#define VENDRIL_SCENE_H

#include "abi.h"

/* Opaque to hosts: handles the module hands out and the host passes back. */
struct Model;
struct Image;

/* SceneDef.flags */
enum {
    SCENEF_NO_WORLD = 0x2,
    SCENEF_RED_MARK = 0x4
};

/* SceneEntity.flags */
enum {
    ENTF_LIGHT_FLOOR = 0x1,
    ENTF_HAND_MODEL = 0x4,
    ENTF_FULLBRIGHT = 0x8,
    ENTF_DEPTH_SQUEEZE = 0x10,
    ENTF_TRANSLUCENT = 0x20,
    ENTF_BEAM = 0x80,
    ENTF_PULSE = 0x200,
    ENTF_SHELL_RED = 0x400,
    ENTF_SHELL_GREEN = 0x800,
    ENTF_SHELL_BLUE = 0x1000,
    ENTF_RED_MARKED = 0x8000,
    ENTF_SHELL_GOLD = 0x10000,
    ENTF_SHELL_PALE = 0x20000,
    ENTF_SHELL_MASK = 0x31c00
};

typedef struct SceneEntity {
    struct Model *model;    /* none: the null model */
    float angles[3];        /* pitch, yaw, roll in degrees */
    float origin[3];        /* beam: one end */
    int frame;              /* beam: diameter */
    float old_origin[3];    /* beam: the other end */
    int old_frame;
    float back_lerp;        /* 0 shows frame, 1 shows old_frame */
    int skin_number;        /* beam: palette colour in the low byte */
    int host_reserved;      /* the host's; never read by the module */
    float alpha;
    struct Image *skin;     /* overrides the model's skin when set */
    int flags;              /* ENTF_ bits */
} SceneEntity;

typedef struct DynamicLight {
    float origin[3];
    float color[3];
    float intensity;        /* radius of influence in world units */
} DynamicLight;

typedef struct SceneParticle {
    float origin[3];
    int color_index;        /* index into the 256-colour palette */
    float alpha;
} SceneParticle;

typedef struct LightStyle {
    float rgb[3];           /* per-channel scale of lightmap samples */
    float brightness;       /* overall brightness, compared by the cache */
} LightStyle;

/* Most entities, dynamic lights and particles the module draws from one
 * scene; it draws the first this many of a longer list. A negative count,
 * or a count without its array, draws none. */
enum {
    SCENE_MAX_ENTITIES = 1024,
    SCENE_MAX_LIGHTS = 256,
    SCENE_MAX_PARTICLES = 65536
};

typedef struct SceneDef {
    int x, y, width, height; /* host pixels, top-left origin */
    float fov_horizontal, fov_vertical;
    float view_origin[3];
    float view_angles[3];
    float blend[4];          /* full-screen tint, each 0..1 */
    float time;              /* seconds */
    int flags;               /* SCENEF_ bits */
    unsigned char *area_bits; /* none: every area visible */
    LightStyle *light_styles;
    int entity_count;
    SceneEntity *entities;
    int light_count;
    DynamicLight *lights;
    int particle_count;
    SceneParticle *particles;
} SceneDef;

VENDRIL_CHECK_FIELD(SceneDef, x, 0, 0);
VENDRIL_CHECK_FIELD(SceneDef, y, 4, 4);
VENDRIL_CHECK_FIELD(SceneDef, width, 8, 8);
VENDRIL_CHECK_FIELD(SceneDef, height, 12, 12);
VENDRIL_CHECK_FIELD(SceneDef, fov_horizontal, 16, 16);
VENDRIL_CHECK_FIELD(SceneDef, fov_vertical, 20, 20);
VENDRIL_CHECK_FIELD(SceneDef, view_origin, 24, 24);
VENDRIL_CHECK_FIELD(SceneDef, view_angles, 36, 36);
VENDRIL_CHECK_FIELD(SceneDef, blend, 48, 48);
VENDRIL_CHECK_FIELD(SceneDef, time, 64, 64);
VENDRIL_CHECK_FIELD(SceneDef, flags, 68, 68);
VENDRIL_CHECK_FIELD(SceneDef, area_bits, 72, 72);
VENDRIL_CHECK_FIELD(SceneDef, light_styles, 76, 80);
VENDRIL_CHECK_FIELD(SceneDef, entity_count, 80, 88);
VENDRIL_CHECK_FIELD(SceneDef, entities, 84, 96);
VENDRIL_CHECK_FIELD(SceneDef, light_count, 88, 104);
VENDRIL_CHECK_FIELD(SceneDef, lights, 92, 112);
VENDRIL_CHECK_FIELD(SceneDef, particle_count, 96, 120);
VENDRIL_CHECK_FIELD(SceneDef, particles, 100, 128);
VENDRIL_CHECK_SIZE(SceneDef, 104, 136);

VENDRIL_CHECK_FIELD(SceneEntity, model, 0, 0);
VENDRIL_CHECK_FIELD(SceneEntity, angles, 4, 8);
VENDRIL_CHECK_FIELD(SceneEntity, origin, 16, 20);
VENDRIL_CHECK_FIELD(SceneEntity, frame, 28, 32);
VENDRIL_CHECK_FIELD(SceneEntity, old_origin, 32, 36);
VENDRIL_CHECK_FIELD(SceneEntity, old_frame, 44, 48);
VENDRIL_CHECK_FIELD(SceneEntity, back_lerp, 48, 52);
VENDRIL_CHECK_FIELD(SceneEntity, skin_number, 52, 56);
VENDRIL_CHECK_FIELD(SceneEntity, host_reserved, 56, 60);
VENDRIL_CHECK_FIELD(SceneEntity, alpha, 60, 64);
VENDRIL_CHECK_FIELD(SceneEntity, skin, 64, 72);
VENDRIL_CHECK_FIELD(SceneEntity, flags, 68, 80);
VENDRIL_CHECK_SIZE(SceneEntity, 72, 88);

VENDRIL_CHECK_FIELD(DynamicLight, origin, 0, 0);
VENDRIL_CHECK_FIELD(DynamicLight, color, 12, 12);
VENDRIL_CHECK_FIELD(DynamicLight, intensity, 24, 24);
VENDRIL_CHECK_SIZE(DynamicLight, 28, 28);

VENDRIL_CHECK_FIELD(SceneParticle, origin, 0, 0);
VENDRIL_CHECK_FIELD(SceneParticle, color_index, 12, 12);
VENDRIL_CHECK_FIELD(SceneParticle, alpha, 16, 16);
VENDRIL_CHECK_SIZE(SceneParticle, 20, 20);

VENDRIL_CHECK_FIELD(LightStyle, rgb, 0, 0);
VENDRIL_CHECK_FIELD(LightStyle, brightness, 12, 12);
VENDRIL_CHECK_SIZE(LightStyle, 16, 16);

#endif
