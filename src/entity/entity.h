// Entity and particle passes of the frame sequence.
#pragma once

// Draws the scene's entities, opaque ones before translucent ones.
void R_DrawEntitiesOnList();
// Draws the scene's particles.
void R_DrawParticles();

// Creates the particle and no-texture images.
void R_InitParticleTexture();
