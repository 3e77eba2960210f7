// Sprites: one frame's picture on a quad that always faces the viewer,
// placed so that the frame's origin point sits at the entity's origin.
#include <GL/gl.h>

#include <cmath>

#include <vendril/sprite_file.h>

#include "entity/entity.h"
#include "glbind/kgl.h"
#include "image/image.h"
#include "model/model.h"
#include "ref/r_state.h"

void R_DrawSpriteModel(SceneEntity *entity)
{
    const auto &header = *static_cast<const SpriteFileHeader *>(currentmodel->file_copy);
    // A sprite without frames has nothing to show.
    if (header.num_frames <= 0)
        return;
    entity->frame %= header.num_frames;
    if (entity->frame < 0)
        entity->frame += header.num_frames;

    const auto *frames = reinterpret_cast<const SpriteFileFrame *>(&header + 1);
    const SpriteFileFrame &frame = frames[entity->frame];
    // A frame whose picture is missing shows the missing-texture image.
    const Image *image = currentmodel->skins[entity->frame] ? currentmodel->skins[entity->frame] : r_notexture;

    float alpha = 1.0f;
    if (entity->flags & ENTF_TRANSLUCENT)
        alpha = std::isfinite(entity->alpha) ? entity->alpha : 1.0f;
    if (alpha != 1.0f)
        GL_Enable(GL_BLEND);

    kglColor4f(1, 1, 1, alpha);
    GL_Bind(image->texnum);
    GL_TexEnv(GL_MODULATE);
    if (alpha == 1.0f)
        GL_Enable(GL_ALPHA_TEST);
    else
        GL_Disable(GL_ALPHA_TEST);

    const float *o = entity->origin;
    const float w = static_cast<float>(frame.width), h = static_cast<float>(frame.height);
    const float ox = static_cast<float>(frame.origin_x), oy = static_cast<float>(frame.origin_y);
    auto corner = [o](float along_up, float along_right) {
        kglVertex3f(o[0] + vup[0] * along_up + vright[0] * along_right,
                    o[1] + vup[1] * along_up + vright[1] * along_right,
                    o[2] + vup[2] * along_up + vright[2] * along_right);
    };
    kglBegin(GL_QUADS);
    kglTexCoord2f(0, 1);
    corner(-oy, -ox);
    kglTexCoord2f(0, 0);
    corner(h - oy, -ox);
    kglTexCoord2f(1, 0);
    corner(h - oy, w - ox);
    kglTexCoord2f(1, 1);
    corner(-oy, w - ox);
    kglEnd();

    GL_Disable(GL_ALPHA_TEST);
    GL_TexEnv(GL_REPLACE);
    if (alpha != 1.0f)
        GL_Disable(GL_BLEND);
    kglColor4f(1, 1, 1, 1);
}
