// The support library's shared unit: vector, angle, matrix and plane math;
// byte-order readers for file fields; game-path and string helpers; the
// text tokenizer and key/value info strings.
#pragma once

#include <cstdint>
#include <span>

#include "ref/r_host.h"

// ---------------------------------------------------------------------------
// Vectors, angles, matrices, planes

typedef float vec3_t[3];

// A plane of the world tree. The world loader fills these from the map file.
struct Plane {
    vec3_t normal;     // unit normal
    float dist;        // p is in front when p . normal - dist > 0
    uint8_t type;      // 0, 1, 2: normal along x, y, z; anything else: not axial
    uint8_t sign_bits; // bit i set when normal[i] < 0
    uint8_t pad[2];
};
static_assert(sizeof(Plane) == 20, "Plane is five 32-bit words");

// Inline forms for the many callers that combine vectors in tight loops.
// They compute exactly what the out-of-line forms below compute.
inline float DotProduct(const float *a, const float *b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
inline void VectorSubtract(const float *a, const float *b, float *out)
{
    out[0] = a[0] - b[0];
    out[1] = a[1] - b[1];
    out[2] = a[2] - b[2];
}
inline void VectorAdd(const float *a, const float *b, float *out)
{
    out[0] = a[0] + b[0];
    out[1] = a[1] + b[1];
    out[2] = a[2] + b[2];
}
inline void VectorCopy(const float *in, float *out)
{
    out[0] = in[0];
    out[1] = in[1];
    out[2] = in[2];
}
inline void VectorClear(float *v)
{
    v[0] = v[1] = v[2] = 0.0F;
}
inline void VectorSet(float *v, float x, float y, float z)
{
    v[0] = x;
    v[1] = y;
    v[2] = z;
}
inline void VectorNegate(const float *in, float *out)
{
    out[0] = -in[0];
    out[1] = -in[1];
    out[2] = -in[2];
}

float _DotProduct(const vec3_t a, const vec3_t b);
void _VectorSubtract(const vec3_t a, const vec3_t b, vec3_t out);
void _VectorAdd(const vec3_t a, const vec3_t b, vec3_t out);
void _VectorCopy(const vec3_t in, vec3_t out);
void VectorScale(const vec3_t in, float scale, vec3_t out);
void VectorMA(const vec3_t start, float scale, const vec3_t dir, vec3_t out);
// out may be the same storage as a or b.
void CrossProduct(const vec3_t a, const vec3_t b, vec3_t out);
float VectorLength(const vec3_t v);
void VectorInverse(vec3_t v);
// 1 when all three components compare equal, else 0.
int VectorCompare(const vec3_t a, const vec3_t b);

void ClearBounds(vec3_t mins, vec3_t maxs);
void AddPointToBounds(const vec3_t v, vec3_t mins, vec3_t maxs);

float K_fabs(float f);
// A float truncated toward zero, the way the renderer turns floats into
// integers; values an int cannot hold (out of range, not a number) give the
// nearest int, or 0.
inline int K_TruncateToInt(float value)
{
    if (!(value == value))
        return 0;
    if (value >= 2147483648.0f)
        return INT32_MAX;
    if (value <= -2147483648.0f)
        return INT32_MIN;
    return static_cast<int>(value);
}
// How often val can be halved before it reaches 0: floor(log2 val) for
// val >= 1, 0 for 0 and 1. Negative values give 0.
int K_log2(int val);
// The angle wrapped to [0, 360) on a grid of 65536 steps.
float anglemod(float a);
float LerpAngle(float from, float to, float frac);

// Scales v to unit length and returns the old length; a zero vector is left
// as it is and gives 0.
float VectorNormalize(vec3_t v);
// Like VectorNormalize into out; for a zero vector out is not written.
float VectorNormalize2(const vec3_t in, vec3_t out);

// Forward, right and up of the pitch, yaw, roll angles in degrees. Any of
// the outputs may be null. Not reentrant (see k_shared.cpp).
void AngleVectors(const vec3_t angles, vec3_t forward, vec3_t right, vec3_t up);
void ProjectPointOnPlane(vec3_t dst, const vec3_t p, const vec3_t normal);
// A unit vector perpendicular to the unit vector src.
void PerpendicularVector(vec3_t dst, const vec3_t src);
// Rotates point about the unit axis dir by degrees.
void RotatePointAroundVector(vec3_t dst, const vec3_t dir, const vec3_t point, float degrees);
// out = in1 x in2. out must not be one of the inputs.
void R_ConcatRotations(const float in1[3][3], const float in2[3][3], float out[3][3]);
// The same for 3x4 affine matrices (column 3 is the translation).
void R_ConcatTransforms(const float in1[3][4], const float in2[3][4], float out[3][4]);

// Side of plane an axis-aligned box lies on: 1 front, 2 behind, 3 crossing.
// A plane with sign bits above 7, or a box the plane puts on neither side
// (NaN coordinates), stops the program with an assertion failure.
int BoxOnPlaneSide(const vec3_t mins, const vec3_t maxs, const Plane *plane);
// The same answer from the normal and distance alone; never asserts.
int BoxOnPlaneSide2(const vec3_t mins, const vec3_t maxs, const Plane *plane);

// ---------------------------------------------------------------------------
// Byte order. All file formats are little-endian; read fields through
// LittleShort, LittleLong and LittleFloat.

extern bool bigendien;
extern int16_t (*_BigShort)(int16_t value);
extern int16_t (*_LittleShort)(int16_t value);
extern int32_t (*_BigLong)(int32_t value);
extern int32_t (*_LittleLong)(int32_t value);
extern float (*_BigFloat)(float value);
extern float (*_LittleFloat)(float value);

// Points the selectors at this machine's set. Called once from GetRefAPI.
void Swap_Init();

int16_t BigShort(int16_t value);
int16_t LittleShort(int16_t value);
int32_t BigLong(int32_t value);
int32_t LittleLong(int32_t value);
float BigFloat(float value);
float LittleFloat(float value);

int16_t ShortSwap(int16_t value);
int16_t ShortNoSwap(int16_t value);
int32_t LongSwap(int32_t value);
int32_t LongNoSwap(int32_t value);
float FloatSwap(float value);
float FloatNoSwap(float value);

// ---------------------------------------------------------------------------
// Game paths and strings. Functions that fill a caller's buffer take it as a
// span: they write at most out.size() bytes, cut the result to
// out.size() - 1 characters and always terminate it (an empty span is left
// alone). A char array argument converts with its full size.

// Just past the last '/' or '\' of path; path itself when there is none.
const char *COM_SkipPath(const char *path);
// in up to, not including, its first '.'. out may be in itself.
void COM_StripExtension(const char *in, std::span<char> out);
// The text after the first '.', at most 7 characters, in a scratch buffer
// that the next call overwrites; "" when there is no '.'.
const char *COM_FileExtension(const char *path);
// The text between the last '.' and the nearest '/' before it (the start of
// path when there is no '/'); empty when path has no '.'.
void COM_FileBase(const char *path, std::span<char> out);
// Everything before the last '/'; empty when no '/' follows the first
// character.
void COM_FilePath(const char *path, std::span<char> out);
// Appends extension (with its '.') to the terminated name in path unless a
// '.' follows its last '/' (the first character is not examined). A path
// with no terminator within the span is left alone.
void COM_DefaultExtension(std::span<char> path, const char *extension);

// strcasecmp: 0 when equal ignoring case, else its ordering result.
int K_stricmp(const char *a, const char *b);
// 0 when a and b match in their first n characters (or up to a common
// terminator) folding only 'a'..'z', else -1. Reads at most n characters.
int K_strncasecmp(const char *a, const char *b, int n);
int K_strcasecmp(const char *a, const char *b);

// Formats into dest of size bytes, always terminated; a result that does
// not fit prints "Com_sprintf: overflow of %i in %i\n" and is cut.
void Com_sprintf(char *dest, int size, const char *format, ...) VENDRIL_PRINTF(3, 4);
// Formats into one 1024-byte scratch buffer that the next call overwrites.
char *va(const char *format, ...) VENDRIL_PRINTF(1, 2);

// ---------------------------------------------------------------------------
// Tokenizer

constexpr int MAX_TOKEN_CHARS = 128;

// The current token, terminator included.
extern char com_token[MAX_TOKEN_CHARS];

// Returns the next token of *cursor (in com_token) and advances *cursor; at
// the end of the text it returns "" and sets *cursor to null. A token that
// does not fit com_token comes back empty.
char *COM_Parse(const char **cursor);
char *COM_Parse(char **cursor);

// ---------------------------------------------------------------------------
// Info strings: "\key\value\key\value...", at most MAX_INFO_STRING bytes
// with the terminator. Each function reads at most MAX_INFO_STRING bytes of
// s; those that change s write only inside its first MAX_INFO_STRING bytes.

constexpr int MAX_INFO_KEY = 64;
constexpr int MAX_INFO_VALUE = 64;
constexpr int MAX_INFO_STRING = 512;

// The value of the first pair whose key is key, "" when absent. The result
// lives in one of two scratch buffers used in turn.
const char *Info_ValueForKey(const char *s, const char *key);
void Info_RemoveKey(char *s, const char *key);
// false when s holds a double quote or a semicolon.
bool Info_Validate(const char *s);
// Replaces or adds key's pair; an empty value only removes it. Refusals
// print a console line and leave s as it was.
void Info_SetValueForKey(char *s, const char *key, const char *value);
