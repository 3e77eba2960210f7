// The two procedural images made at start-up: the soft dot every particle
// is drawn with, and the image that stands in for any missing texture.
#include "entity/entity.h"
#include "image/image.h"

namespace {

// The particle's shape; the top-left 4 x 4 block doubles as the pattern of
// the missing-texture image. Symmetric, so row and column order agree.
constexpr unsigned char dottexture[8][8] = {
    {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 1, 1, 0, 0, 0, 0}, {0, 1, 1, 1, 1, 0, 0, 0},
    {0, 1, 1, 1, 1, 0, 0, 0}, {0, 0, 1, 1, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0},
};

} // namespace

void R_InitParticleTexture()
{
    alignas(unsigned) unsigned char data[8][8][4];

    for (int x = 0; x < 8; ++x) {
        for (int y = 0; y < 8; ++y) {
            data[y][x][0] = 255;
            data[y][x][1] = 255;
            data[y][x][2] = 255;
            data[y][x][3] = static_cast<unsigned char>(dottexture[x][y] * 255);
        }
    }
    r_particletexture = GL_LoadPic("***particle***", &data[0][0][0], 8, 8, IMG_SPRITE, 32);

    for (int x = 0; x < 8; ++x) {
        for (int y = 0; y < 8; ++y) {
            data[y][x][0] = static_cast<unsigned char>(dottexture[x & 3][y & 3] * 255);
            data[y][x][1] = 0;
            data[y][x][2] = 0;
            data[y][x][3] = 255;
        }
    }
    r_notexture = GL_LoadPic("***r_notexture***", &data[0][0][0], 8, 8, IMG_WALL, 32);
}
