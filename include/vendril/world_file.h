/* vendril content: the world map file ("maps/NAME.bsp"), as the module reads
 * it and the content tools write it. A 160-byte header (magic, version and a
 * directory of 19 lumps) is followed by the lumps; every value is
 * little-endian. The records below have the file's layout on every ABI, so a
 * reader can copy a record out of the file and convert its fields in place.
 * The limits are the ones the module's loader and drawing code hold a map
 * to; a map the tools write stays within them. */
#ifndef VENDRIL_WORLD_FILE_H
#define VENDRIL_WORLD_FILE_H

#include "abi.h"

#define WORLD_FILE_MAGIC "KBSP"
#define WORLD_FILE_ID VENDRIL_FILE_ID('K', 'B', 'S', 'P')

enum {
    WORLD_FILE_VERSION = 38,
    /* The module loads a world into a hunk of this many bytes. */
    WORLD_HUNK_SIZE = 0x1000000
};

/* Lump numbers, in directory order. Lumps 0, 10 and 14 to 18 are not read
 * by the module. */
enum {
    WORLD_LUMP_ENTITIES = 0,
    WORLD_LUMP_PLANES = 1,
    WORLD_LUMP_VERTICES = 2,
    WORLD_LUMP_VISIBILITY = 3,
    WORLD_LUMP_NODES = 4,
    WORLD_LUMP_TEXINFO = 5,
    WORLD_LUMP_FACES = 6,
    WORLD_LUMP_LIGHTING = 7,
    WORLD_LUMP_LEAVES = 8,
    WORLD_LUMP_LEAF_FACES = 9,
    WORLD_LUMP_EDGES = 11,
    WORLD_LUMP_SURFEDGES = 12,
    WORLD_LUMP_MODELS = 13,
    WORLD_LUMP_COUNT = 19
};

/* ------------------------------------------------------------ limits */

enum {
    /* The inline model table holds model 0 (the world) and "*1" up. */
    WORLD_MAX_MODELS = 512,
    /* Visibility rows are at most 8192 bytes, one bit per cluster. */
    WORLD_MAX_CLUSTERS = 65536,
    WORLD_MAX_VIS_ROW = WORLD_MAX_CLUSTERS / 8,
    WORLD_MAX_LEAVES = 65536,
    /* Areas index the scene's area bits, 32 bytes the host fills. */
    WORLD_MAX_AREAS = 256,
    /* Edges hold 16-bit vertex numbers. */
    WORLD_MAX_VERTICES = 65536,
    /* Leaf faces hold signed 16-bit face numbers. */
    WORLD_MAX_FACES = 32768,
    /* A leaf's first leaf face is a signed 16-bit number, its count too. */
    WORLD_MAX_LEAF_FACES = 32768 + 32767,
    WORLD_MAX_SURFEDGES = 255999,
    /* Vertices further out are refused: node and leaf bounds are 16-bit,
     * so no playable map reaches it, and the liquid cutter's work grows
     * with a face's size. */
    WORLD_MAX_COORDINATE = 131072,
    /* A face has up to four light styles; 255 marks an empty slot. */
    WORLD_MAX_STYLES = 4,
    WORLD_STYLE_NONE = 255,
    /* One lightmap texel spans 16 texture units each way. */
    WORLD_LIGHTMAP_TEXEL_UNITS = 16,
    /* Lightmaps are packed into square pages of 128 texels; the packer
     * never uses a page's last column. */
    WORLD_LIGHTMAP_PAGE = 128,
    WORLD_LIGHTMAP_MAX_WIDTH = WORLD_LIGHTMAP_PAGE - 1,
    WORLD_LIGHTMAP_MAX_HEIGHT = WORLD_LIGHTMAP_PAGE,
    /* The composer's limit per face, in samples. */
    WORLD_LIGHTMAP_MAX_SAMPLES = 867,
    /* Page numbers run to 127 with the dynamic page 0; a world's lightmaps
     * fill static pages 1 to 126. */
    WORLD_LIGHTMAP_PAGES = 128,
    WORLD_LIGHTMAP_MAX_STATIC_PAGES = 126,
    /* The liquid cutter takes faces of at most 60 edges... */
    WORLD_WARP_MAX_EDGES = 60,
    /* ...and the sky clipper holds 62 vertices after its six cuts. */
    WORLD_SKY_MAX_EDGES = 56,
    /* Nodes on the way from a model's head node down to any leaf: the
     * drawing, lighting and tracing walks recurse that deep. */
    WORLD_MAX_TREE_DEPTH = 4096
};

/* Texture mapping flags the module reads. */
enum {
    TEXF_SKY = 0x4,      /* feeds the sky box bounds; no lightmap */
    TEXF_WARP = 0x8,     /* warped liquid; no lightmap */
    TEXF_ALPHA33 = 0x10, /* translucent, alpha 0.33; no lightmap */
    TEXF_ALPHA66 = 0x20, /* translucent, alpha 0.66; no lightmap */
    TEXF_FLOWING = 0x40  /* texture scrolls along s */
};

/* Leaf contents bits the module reads; a node is told by contents -1. */
enum { CONTF_SOLID = 0x1 };

/* ------------------------------------------------------------ records */

typedef struct WorldFileLump {
    int32_t offset; /* from the start of the file */
    int32_t length; /* bytes */
} WorldFileLump;

typedef struct WorldFileHeader {
    int32_t magic; /* WORLD_FILE_ID */
    int32_t version;
    WorldFileLump lumps[WORLD_LUMP_COUNT];
} WorldFileHeader;

typedef struct WorldFilePlane {
    float normal[3];
    float dist;
    int32_t type; /* 0, 1, 2 along x, y, z, else any; the low byte is kept */
} WorldFilePlane;

typedef struct WorldFileVertex {
    float position[3];
} WorldFileVertex;

typedef struct WorldFileNode {
    int32_t plane;
    int32_t children[2]; /* front, back: >= 0 a node, v < 0 leaf -1 - v */
    int16_t mins[3], maxs[3];
    uint16_t first_face, num_faces;
} WorldFileNode;

typedef struct WorldFileTexInfo {
    float axis_s[4]; /* x, y, z, offset: s = p . axis + offset */
    float axis_t[4];
    int32_t flags;   /* TEXF_ bits */
    int32_t value;   /* not read by the module */
    char texture[32]; /* "textures/%s.wal"; need not end inside its bytes */
    int32_t next_frame; /* next record of the animation; 0 or less ends it */
} WorldFileTexInfo;

typedef struct WorldFileFace {
    int16_t plane;
    int16_t side; /* 0: the front of the plane */
    int32_t first_edge; /* into the surface edges */
    int16_t num_edges;
    int16_t texinfo;
    uint8_t styles[WORLD_MAX_STYLES];
    int32_t light_offset; /* into the lighting lump; -1 for none */
} WorldFileFace;

typedef struct WorldFileLeaf {
    int32_t contents; /* CONTF_ bits */
    int16_t cluster;  /* -1 for none */
    int16_t area;
    int16_t mins[3], maxs[3];
    int16_t first_leaf_face, num_leaf_faces;
    uint16_t unused[2];
} WorldFileLeaf;

/* A leaf face is an int16 face number; a surface edge an int32 edge
 * reference (e >= 0 walks edge e forward, e < 0 edge -e backward). */
typedef int16_t WorldFileLeafFace;
typedef int32_t WorldFileSurfEdge;

typedef struct WorldFileEdge {
    uint16_t vertex[2];
} WorldFileEdge;

typedef struct WorldFileModel {
    float mins[3], maxs[3];
    float origin[3]; /* not used by the module */
    int32_t head_node;
    int32_t first_face, num_faces;
} WorldFileModel;

/* The visibility lump: an int32 cluster count C, then for each cluster two
 * int32 offsets from the lump's start (its row, and one the module does not
 * use), then the rows, each (C + 7) / 8 bytes with runs of zero bytes
 * written as 0 and a count. */
enum {
    WORLD_VIS_COUNT_SIZE = 4,
    WORLD_VIS_CLUSTER_SIZE = 8
};

VENDRIL_CHECK_FILE_SIZE(WorldFileHeader, 160);
VENDRIL_CHECK_FILE_FIELD(WorldFileHeader, lumps, 8);
VENDRIL_CHECK_FILE_SIZE(WorldFilePlane, 20);
VENDRIL_CHECK_FILE_FIELD(WorldFilePlane, type, 16);
VENDRIL_CHECK_FILE_SIZE(WorldFileVertex, 12);
VENDRIL_CHECK_FILE_SIZE(WorldFileNode, 28);
VENDRIL_CHECK_FILE_FIELD(WorldFileNode, mins, 12);
VENDRIL_CHECK_FILE_FIELD(WorldFileNode, first_face, 24);
VENDRIL_CHECK_FILE_SIZE(WorldFileTexInfo, 76);
VENDRIL_CHECK_FILE_FIELD(WorldFileTexInfo, flags, 32);
VENDRIL_CHECK_FILE_FIELD(WorldFileTexInfo, texture, 40);
VENDRIL_CHECK_FILE_FIELD(WorldFileTexInfo, next_frame, 72);
VENDRIL_CHECK_FILE_SIZE(WorldFileFace, 20);
VENDRIL_CHECK_FILE_FIELD(WorldFileFace, first_edge, 4);
VENDRIL_CHECK_FILE_FIELD(WorldFileFace, texinfo, 10);
VENDRIL_CHECK_FILE_FIELD(WorldFileFace, styles, 12);
VENDRIL_CHECK_FILE_FIELD(WorldFileFace, light_offset, 16);
VENDRIL_CHECK_FILE_SIZE(WorldFileLeaf, 28);
VENDRIL_CHECK_FILE_FIELD(WorldFileLeaf, mins, 8);
VENDRIL_CHECK_FILE_FIELD(WorldFileLeaf, first_leaf_face, 20);
VENDRIL_CHECK_FILE_SIZE(WorldFileLeafFace, 2);
VENDRIL_CHECK_FILE_SIZE(WorldFileEdge, 4);
VENDRIL_CHECK_FILE_SIZE(WorldFileSurfEdge, 4);
VENDRIL_CHECK_FILE_SIZE(WorldFileModel, 48);
VENDRIL_CHECK_FILE_FIELD(WorldFileModel, head_node, 36);

#endif
