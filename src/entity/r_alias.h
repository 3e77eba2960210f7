// What the keyframe-model drawer shares with its culling, its shadow and
// its tables: the blended vertices, the model's light and shadow slant, the
// normal table of the format and the shading table by yaw and normal.
#pragma once

#include <GL/gl.h>

#include <cstdint>

#include <vendril/alias_file.h>

#include "game/k_shared.h"
#include "glbind/kgl.h"

struct SceneEntity;

// The blended frame in model space, 16 bytes a vertex (the array stride).
extern float s_lerped[ALIAS_MAX_VERTICES][4];
extern vec3_t shadelight;
// The row of r_avertexnormal_dots for the model's yaw.
extern const float *shadedots;
extern vec3_t shadevector;

extern const float r_avertexnormals[ALIAS_NORMALS][3];
// 16 yaw steps of 22.5 degrees by normal index: 1 + d towards the light
// above the yaw direction, 1 + 0.3 d away from it, to 0.01.
extern float r_avertexnormal_dots[16][256];

// Frame number of the model's loaded copy; the loader checked that every
// frame lies inside it.
inline const AliasFileFrameHeader *AliasFrame(const AliasFileHeader &header, int number)
{
    const auto *base = reinterpret_cast<const uint8_t *>(&header);
    return reinterpret_cast<const AliasFileFrameHeader *>(base + header.frames_offset +
                                                           number * header.frame_size);
}

inline const AliasFilePackedVertex *AliasFrameVertices(const AliasFileFrameHeader *frame)
{
    return reinterpret_cast<const AliasFilePackedVertex *>(frame + 1);
}

// Draws the strips and fans of the command list, calling vertex(index, s,
// t) for each of their vertices. The loader checked that the list ends
// inside the model and that every index names a vertex.
template <typename Vertex>
void AliasWalkCommands(const AliasFileHeader &header, Vertex vertex)
{
    const auto *word = reinterpret_cast<const int32_t *>(reinterpret_cast<const uint8_t *>(&header) +
                                                         header.commands_offset);
    while (const int32_t count = *word++) {
        kglBegin(count > 0 ? GL_TRIANGLE_STRIP : GL_TRIANGLE_FAN);
        const int n = count > 0 ? count : -count;
        const auto *v = reinterpret_cast<const AliasFileCommandVertex *>(word);
        for (int i = 0; i < n; ++i)
            vertex(v[i].vertex, v[i].s, v[i].t);
        word += n * static_cast<int>(sizeof(AliasFileCommandVertex) / sizeof(int32_t));
        kglEnd();
    }
}

void GL_LerpVerts(int count, const AliasFilePackedVertex *verts, const AliasFilePackedVertex *oldverts,
                  const AliasFilePackedVertex *normalverts, float (*out)[4], const float move[3],
                  const float frontv[3], const float backv[3]);
void GL_DrawAliasFrameLerp(const AliasFileHeader &header, float backlerp);
// The cel-shading outline of the vertices in s_lerped.
void GL_DrawOutLine(const AliasFileHeader &header);

// True when the box of the two frames, turned with the entity, lies wholly
// behind one frustum plane; corners receives the turned box. Frame numbers
// out of range are reported and replaced by 0.
bool R_CullAliasModel(float corners[8][3], SceneEntity *entity);
// The flat shadow of the vertices in s_lerped on the traced floor.
void GL_DrawAliasShadow(const AliasFileHeader &header, int frame);
