/* vendril content: the keyframe (alias) model file, as the module reads it
 * and the content tools write it. A 68-byte header of 17 little-endian
 * int32 words gives the counts and the offsets of the blocks (skin names,
 * texture coordinates, triangles, frames, the GL command list); each block
 * is an array of the records below. The records have the file's layout on
 * every ABI. */
#ifndef VENDRIL_ALIAS_FILE_H
#define VENDRIL_ALIAS_FILE_H

#include "abi.h"

#define ALIAS_FILE_MAGIC "KRP2"
#define ALIAS_FILE_ID VENDRIL_FILE_ID('K', 'R', 'P', '2')

enum {
    ALIAS_VERSION = 8,
    /* The module loads a model into a hunk of this many bytes. */
    ALIAS_HUNK_SIZE = 0x200000,
    ALIAS_MAX_SKIN_HEIGHT = 480,
    /* The model record's skin table. */
    ALIAS_MAX_SKINS = 32,
    ALIAS_MAX_VERTICES = 2048,
    /* Triangles hold int16 texture-coordinate numbers. */
    ALIAS_MAX_TEXCOORDS = 32767,
    ALIAS_SKIN_NAME_SIZE = 64,
    ALIAS_FRAME_NAME_SIZE = 16,
    /* Rows of the table of vertex normals a vertex's normal byte indexes. */
    ALIAS_NORMALS = 162
};

typedef struct AliasFileHeader {
    int32_t magic; /* ALIAS_FILE_ID */
    int32_t version;
    int32_t skin_width, skin_height; /* pixels */
    int32_t frame_size;              /* bytes of one frame record */
    int32_t num_skins;
    int32_t num_vertices; /* per frame */
    int32_t num_texcoords;
    int32_t num_triangles;
    int32_t num_commands; /* int32 words of the GL command list */
    int32_t num_frames;
    int32_t skins_offset; /* from the start of the file */
    int32_t texcoords_offset;
    int32_t triangles_offset;
    int32_t frames_offset;
    int32_t commands_offset;
    int32_t end_offset; /* the size of the data */
} AliasFileHeader;

/* A skin name is ALIAS_SKIN_NAME_SIZE bytes, a NUL-terminated game path. */

typedef struct AliasFileTexCoord {
    int16_t s, t; /* skin pixels */
} AliasFileTexCoord;

typedef struct AliasFileTriangle {
    int16_t vertex[3];
    int16_t texcoord[3];
} AliasFileTriangle;

/* A frame record: this header, then num_vertices packed vertices;
 * frame_size bytes in all. */
typedef struct AliasFileFrameHeader {
    float scale[3];     /* position = byte x scale + translate, per axis */
    float translate[3];
    char name[ALIAS_FRAME_NAME_SIZE];
} AliasFileFrameHeader;

typedef struct AliasFilePackedVertex {
    uint8_t position[3];
    uint8_t normal; /* row of the normal table */
} AliasFilePackedVertex;

/* The GL command list is a run of primitives: a count word n (n > 0 a
 * triangle strip of n vertices, n < 0 a fan of -n, 0 ends the list), then
 * per vertex this record. */
typedef struct AliasFileCommandVertex {
    float s, t; /* fractions of the skin */
    int32_t vertex;
} AliasFileCommandVertex;

VENDRIL_CHECK_FILE_SIZE(AliasFileHeader, 68);
VENDRIL_CHECK_FILE_FIELD(AliasFileHeader, num_skins, 20);
VENDRIL_CHECK_FILE_FIELD(AliasFileHeader, num_frames, 40);
VENDRIL_CHECK_FILE_FIELD(AliasFileHeader, skins_offset, 44);
VENDRIL_CHECK_FILE_FIELD(AliasFileHeader, end_offset, 64);
VENDRIL_CHECK_FILE_SIZE(AliasFileTexCoord, 4);
VENDRIL_CHECK_FILE_SIZE(AliasFileTriangle, 12);
VENDRIL_CHECK_FILE_SIZE(AliasFileFrameHeader, 40);
VENDRIL_CHECK_FILE_FIELD(AliasFileFrameHeader, name, 24);
VENDRIL_CHECK_FILE_SIZE(AliasFilePackedVertex, 4);
VENDRIL_CHECK_FILE_SIZE(AliasFileCommandVertex, 12);

#endif
