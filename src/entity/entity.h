// Entity and particle passes of the frame sequence, and the drawers they
// dispatch to.
#pragma once

#include <vendril/scene.h>

// Draws the scene's entities, opaque ones before translucent ones.
void R_DrawEntitiesOnList();
// The small diamond marker of an entity without a model (currententity).
void R_DrawNullModel();
// A beam from origin to old_origin, frame units across.
void R_DrawBeam(SceneEntity *entity);
void R_DrawSpriteModel(SceneEntity *entity);
void R_DrawAliasModel(SceneEntity *entity);

// Draws the scene's particles.
void R_DrawParticles();
// The textured form of particles: small triangles facing the viewer.
void GL_DrawParticles(int count, const SceneParticle *particles, const unsigned *palette);

// Creates the particle and no-texture images.
void R_InitParticleTexture();
