/* vendril content: the sprite file, as the module reads it and the content
 * tools write it. A 12-byte header is followed by one 80-byte record per
 * frame, each naming the frame's picture with the size of the drawn quad
 * and the point that sits at the entity's origin. Every integer is
 * little-endian; the records have the file's layout on every ABI. */
#ifndef VENDRIL_SPRITE_FILE_H
#define VENDRIL_SPRITE_FILE_H

#include "abi.h"

#define SPRITE_FILE_MAGIC "KRS2"
#define SPRITE_FILE_ID VENDRIL_FILE_ID('K', 'R', 'S', '2')

enum {
    SPRITE_VERSION = 2,
    /* The module copies a sprite file into a hunk of this many bytes. */
    SPRITE_HUNK_SIZE = 0x10000,
    /* The model record's skin table holds one image per frame. */
    SPRITE_MAX_FRAMES = 32,
    SPRITE_NAME_SIZE = 64
};

typedef struct SpriteFileHeader {
    int32_t magic; /* SPRITE_FILE_ID */
    int32_t version;
    int32_t num_frames;
} SpriteFileHeader;

typedef struct SpriteFileFrame {
    int32_t width, height; /* the quad in world units: the picture's pixels */
    int32_t origin_x;      /* from the quad's left edge */
    int32_t origin_y;      /* from the quad's bottom edge, upwards */
    char name[SPRITE_NAME_SIZE]; /* NUL-terminated game path of the picture */
} SpriteFileFrame;

VENDRIL_CHECK_FILE_SIZE(SpriteFileHeader, 12);
VENDRIL_CHECK_FILE_SIZE(SpriteFileFrame, 80);
VENDRIL_CHECK_FILE_FIELD(SpriteFileFrame, name, 16);

#endif
