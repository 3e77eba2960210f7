// The support library's shared unit: vector and plane math, byte order,
// path and string helpers, the tokenizer and info strings.

// BoxOnPlaneSide's invariant checks must stop the program in release builds
// too, so this unit always sees the C library's assertion entry point.
#undef NDEBUG
#include <cassert>

#include "game/k_shared.h"

#include <bit>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <strings.h>

namespace {

constexpr double kDegreesToRadians = 0.017453292519943295;

// Degrees to radians, rounded to float before the trigonometry.
float ToRadians(float degrees)
{
    return static_cast<float>(degrees * kDegreesToRadians);
}

float FloatSin(float radians)
{
    return static_cast<float>(std::sin(static_cast<double>(radians)));
}

float FloatCos(float radians)
{
    return static_cast<float>(std::cos(static_cast<double>(radians)));
}

[[noreturn]] void BoxOnPlaneSideFailed(const char *expression, unsigned line)
{
    __assert_fail(expression, "game/k_shared", line, "BoxOnPlaneSide");
}

} // namespace

// ---------------------------------------------------------------------------
// Vectors

float _DotProduct(const vec3_t a, const vec3_t b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

void _VectorSubtract(const vec3_t a, const vec3_t b, vec3_t out)
{
    out[0] = a[0] - b[0];
    out[1] = a[1] - b[1];
    out[2] = a[2] - b[2];
}

void _VectorAdd(const vec3_t a, const vec3_t b, vec3_t out)
{
    out[0] = a[0] + b[0];
    out[1] = a[1] + b[1];
    out[2] = a[2] + b[2];
}

void _VectorCopy(const vec3_t in, vec3_t out)
{
    out[0] = in[0];
    out[1] = in[1];
    out[2] = in[2];
}

void VectorScale(const vec3_t in, float scale, vec3_t out)
{
    out[0] = in[0] * scale;
    out[1] = in[1] * scale;
    out[2] = in[2] * scale;
}

void VectorMA(const vec3_t start, float scale, const vec3_t dir, vec3_t out)
{
    out[0] = start[0] + scale * dir[0];
    out[1] = start[1] + scale * dir[1];
    out[2] = start[2] + scale * dir[2];
}

void CrossProduct(const vec3_t a, const vec3_t b, vec3_t out)
{
    // Computed whole before storing, so out may alias an input.
    const float x = a[1] * b[2] - a[2] * b[1];
    const float y = a[2] * b[0] - a[0] * b[2];
    const float z = a[0] * b[1] - a[1] * b[0];
    out[0] = x;
    out[1] = y;
    out[2] = z;
}

float VectorLength(const vec3_t v)
{
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

void VectorInverse(vec3_t v)
{
    v[0] = -v[0];
    v[1] = -v[1];
    v[2] = -v[2];
}

int VectorCompare(const vec3_t a, const vec3_t b)
{
    return (a[0] == b[0] && a[1] == b[1] && a[2] == b[2]) ? 1 : 0;
}

void ClearBounds(vec3_t mins, vec3_t maxs)
{
    mins[0] = mins[1] = mins[2] = 99999.0F;
    maxs[0] = maxs[1] = maxs[2] = -99999.0F;
}

void AddPointToBounds(const vec3_t v, vec3_t mins, vec3_t maxs)
{
    for (int i = 0; i < 3; i++) {
        // Two separate tests: the first point after ClearBounds sets both.
        if (v[i] < mins[i])
            mins[i] = v[i];
        if (v[i] > maxs[i])
            maxs[i] = v[i];
    }
}

float VectorNormalize(vec3_t v)
{
    const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (length != 0.0F) {
        const float inverse = 1.0F / length;
        v[0] *= inverse;
        v[1] *= inverse;
        v[2] *= inverse;
    }
    return length;
}

float VectorNormalize2(const vec3_t in, vec3_t out)
{
    const float length = std::sqrt(in[0] * in[0] + in[1] * in[1] + in[2] * in[2]);
    if (length != 0.0F) {
        const float inverse = 1.0F / length;
        out[0] = in[0] * inverse;
        out[1] = in[1] * inverse;
        out[2] = in[2] * inverse;
    }
    return length;
}

// ---------------------------------------------------------------------------
// Scalars and angles

float K_fabs(float f)
{
    return std::bit_cast<float>(std::bit_cast<uint32_t>(f) & 0x7fffffffU);
}

int K_log2(int val)
{
    // A negative value never shifts down to 0; it has no answer, so 0.
    if (val < 0)
        return 0;
    int answer = 0;
    while (val >>= 1)
        answer++;
    return answer;
}

float anglemod(float a)
{
    constexpr double kStepsPerDegree = 65536 / 360.0;
    constexpr double kDegreesPerStep = 360.0 / 65536;
    const double steps = a * kStepsPerDegree;

    int step;
    if (steps > -2147483648.0 && steps < 2147483648.0) {
        step = static_cast<int>(steps) & 65535;
    } else if (std::isfinite(steps)) {
        // Beyond 32 bits the truncated value is already an integer; its low
        // 16 bits in two's complement are its residue modulo 65536.
        double residue = std::fmod(steps, 65536.0);
        if (residue < 0)
            residue += 65536.0;
        step = static_cast<int>(residue);
    } else {
        step = 0;
    }
    return static_cast<float>(kDegreesPerStep * step);
}

float LerpAngle(float from, float to, float frac)
{
    if (to - from > 180)
        to -= 360;
    if (to - from < -180)
        to += 360;
    return from + frac * (to - from);
}

// ---------------------------------------------------------------------------
// Directions and rotations

namespace {

// AngleVectors' sines and cosines live here rather than on the stack, which
// makes it non-reentrant; everything runs on the host's one thread.
float av_sr, av_sp, av_sy, av_cr, av_cp, av_cy;

} // namespace

void AngleVectors(const vec3_t angles, vec3_t forward, vec3_t right, vec3_t up)
{
    float angle = ToRadians(angles[1]);
    av_sy = FloatSin(angle);
    av_cy = FloatCos(angle);
    angle = ToRadians(angles[0]);
    av_sp = FloatSin(angle);
    av_cp = FloatCos(angle);
    angle = ToRadians(angles[2]);
    av_sr = FloatSin(angle);
    av_cr = FloatCos(angle);

    if (forward) {
        forward[0] = av_cp * av_cy;
        forward[1] = av_cp * av_sy;
        forward[2] = -av_sp;
    }
    if (right) {
        right[0] = -av_sr * av_sp * av_cy + av_cr * av_sy;
        right[1] = -av_sr * av_sp * av_sy - av_cr * av_cy;
        right[2] = -av_sr * av_cp;
    }
    if (up) {
        up[0] = av_cr * av_sp * av_cy + av_sr * av_sy;
        up[1] = av_cr * av_sp * av_sy - av_sr * av_cy;
        up[2] = av_cr * av_cp;
    }
}

void ProjectPointOnPlane(vec3_t dst, const vec3_t p, const vec3_t normal)
{
    const float inverse = 1.0F / DotProduct(normal, normal);
    const float d = DotProduct(normal, p) * inverse;
    vec3_t n;
    n[0] = normal[0] * inverse;
    n[1] = normal[1] * inverse;
    n[2] = normal[2] * inverse;
    dst[0] = p[0] - d * n[0];
    dst[1] = p[1] - d * n[1];
    dst[2] = p[2] - d * n[2];
}

void PerpendicularVector(vec3_t dst, const vec3_t src)
{
    int axis = 0;
    float minimum = 1.0F;
    for (int i = 0; i < 3; i++) {
        if (std::fabs(src[i]) < minimum) {
            axis = i;
            minimum = std::fabs(src[i]);
        }
    }

    vec3_t along = {0.0F, 0.0F, 0.0F};
    along[axis] = 1.0F;
    ProjectPointOnPlane(dst, along, src);
    VectorNormalize(dst);
}

void R_ConcatRotations(const float in1[3][3], const float in2[3][3], float out[3][3])
{
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            out[i][j] = in1[i][0] * in2[0][j] + in1[i][1] * in2[1][j] + in1[i][2] * in2[2][j];
}

void R_ConcatTransforms(const float in1[3][4], const float in2[3][4], float out[3][4])
{
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++)
            out[i][j] = in1[i][0] * in2[0][j] + in1[i][1] * in2[1][j] + in1[i][2] * in2[2][j];
        out[i][3] = in1[i][0] * in2[0][3] + in1[i][1] * in2[1][3] + in1[i][2] * in2[2][3] + in1[i][3];
    }
}

void RotatePointAroundVector(vec3_t dst, const vec3_t dir, const vec3_t point, float degrees)
{
    vec3_t vf, vr, vup;
    VectorCopy(dir, vf);
    PerpendicularVector(vr, dir);
    CrossProduct(vr, vf, vup);

    float m[3][3], im[3][3];
    for (int i = 0; i < 3; i++) {
        m[i][0] = vr[i];
        m[i][1] = vup[i];
        m[i][2] = vf[i];
    }
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            im[i][j] = m[j][i];

    const float theta = ToRadians(degrees);
    float zrot[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    zrot[0][0] = FloatCos(theta);
    zrot[0][1] = FloatSin(theta);
    zrot[1][0] = -FloatSin(theta);
    zrot[1][1] = FloatCos(theta);

    float tmp[3][3], rot[3][3];
    R_ConcatRotations(m, zrot, tmp);
    R_ConcatRotations(tmp, im, rot);

    vec3_t result;
    for (int i = 0; i < 3; i++)
        result[i] = rot[i][0] * point[0] + rot[i][1] * point[1] + rot[i][2] * point[2];
    VectorCopy(result, dst);
}

// ---------------------------------------------------------------------------
// Boxes against planes

int BoxOnPlaneSide(const vec3_t mins, const vec3_t maxs, const Plane *plane)
{
    if (plane->type < 3) {
        const int t = plane->type;
        if (plane->dist <= mins[t])
            return 1;
        if (plane->dist >= maxs[t])
            return 2;
        return 3;
    }

    if (plane->sign_bits > 7)
        BoxOnPlaneSideFailed("0", __LINE__);

    // Corner 1 is the one farthest along the normal, corner 2 the opposite.
    vec3_t c1, c2;
    for (int i = 0; i < 3; i++) {
        const bool negative = (plane->sign_bits >> i) & 1;
        c1[i] = negative ? mins[i] : maxs[i];
        c2[i] = negative ? maxs[i] : mins[i];
    }
    const float dist1 = DotProduct(plane->normal, c1);
    const float dist2 = DotProduct(plane->normal, c2);

    int sides = 0;
    if (dist1 >= plane->dist)
        sides = 1;
    if (dist2 < plane->dist)
        sides |= 2;
    if (sides == 0)
        BoxOnPlaneSideFailed("sides != 0", __LINE__);
    return sides;
}

int BoxOnPlaneSide2(const vec3_t mins, const vec3_t maxs, const Plane *plane)
{
    vec3_t corner0, corner1;
    for (int i = 0; i < 3; i++) {
        if (plane->normal[i] < 0) {
            corner0[i] = mins[i];
            corner1[i] = maxs[i];
        } else {
            corner0[i] = maxs[i];
            corner1[i] = mins[i];
        }
    }
    const float dist1 = DotProduct(plane->normal, corner0) - plane->dist;
    const float dist2 = DotProduct(plane->normal, corner1) - plane->dist;

    int sides = 0;
    if (dist1 >= 0)
        sides = 1;
    if (dist2 < 0)
        sides |= 2;
    return sides;
}

// ---------------------------------------------------------------------------
// Byte order

int16_t ShortSwap(int16_t value)
{
    const auto bits = static_cast<uint16_t>(value);
    return static_cast<int16_t>(static_cast<uint16_t>((bits << 8) | (bits >> 8)));
}

int16_t ShortNoSwap(int16_t value)
{
    return value;
}

int32_t LongSwap(int32_t value)
{
    return static_cast<int32_t>(__builtin_bswap32(static_cast<uint32_t>(value)));
}

int32_t LongNoSwap(int32_t value)
{
    return value;
}

float FloatSwap(float value)
{
    return std::bit_cast<float>(__builtin_bswap32(std::bit_cast<uint32_t>(value)));
}

float FloatNoSwap(float value)
{
    return value;
}

// Set up for this little-endian machine from the start, so a reader called
// before Swap_Init still answers correctly.
bool bigendien = false;
int16_t (*_BigShort)(int16_t) = ShortSwap;
int16_t (*_LittleShort)(int16_t) = ShortNoSwap;
int32_t (*_BigLong)(int32_t) = LongSwap;
int32_t (*_LittleLong)(int32_t) = LongNoSwap;
float (*_BigFloat)(float) = FloatSwap;
float (*_LittleFloat)(float) = FloatNoSwap;

void Swap_Init()
{
    bigendien = false;
    _BigShort = ShortSwap;
    _LittleShort = ShortNoSwap;
    _BigLong = LongSwap;
    _LittleLong = LongNoSwap;
    _BigFloat = FloatSwap;
    _LittleFloat = FloatNoSwap;
}

int16_t BigShort(int16_t value) { return _BigShort(value); }
int16_t LittleShort(int16_t value) { return _LittleShort(value); }
int32_t BigLong(int32_t value) { return _BigLong(value); }
int32_t LittleLong(int32_t value) { return _LittleLong(value); }
float BigFloat(float value) { return _BigFloat(value); }
float LittleFloat(float value) { return _LittleFloat(value); }

// ---------------------------------------------------------------------------
// Game paths

namespace {

// Copies length characters of text into out, cut to fit, and terminates it.
void CopyBounded(std::span<char> out, const char *text, size_t length)
{
    if (out.empty())
        return;
    if (length > out.size() - 1)
        length = out.size() - 1;
    // memmove: COM_StripExtension may copy a string onto itself.
    std::memmove(out.data(), text, length);
    out[length] = '\0';
}

char file_extension[8];

} // namespace

const char *COM_SkipPath(const char *path)
{
    const char *last = path;
    for (const char *s = path; *s; s++) {
        if (*s == '/' || *s == '\\')
            last = s + 1;
    }
    return last;
}

void COM_StripExtension(const char *in, std::span<char> out)
{
    CopyBounded(out, in, std::strcspn(in, "."));
}

const char *COM_FileExtension(const char *path)
{
    const char *dot = std::strchr(path, '.');
    if (!dot)
        return "";
    const char *s = dot + 1;
    size_t i = 0;
    for (; i < sizeof file_extension - 1 && s[i]; i++)
        file_extension[i] = s[i];
    file_extension[i] = '\0';
    return file_extension;
}

void COM_FileBase(const char *path, std::span<char> out)
{
    const char *dot = std::strrchr(path, '.');
    if (!dot) {
        CopyBounded(out, path, 0);
        return;
    }
    const char *start = dot;
    while (start != path && start[-1] != '/')
        start--;
    CopyBounded(out, start, static_cast<size_t>(dot - start));
}

void COM_FilePath(const char *path, std::span<char> out)
{
    // The first character is never taken for the separator.
    size_t length = std::strlen(path);
    while (length > 1 && path[length - 1] != '/')
        length--;
    length = length > 1 ? length - 1 : 0;
    CopyBounded(out, path, length);
}

void COM_DefaultExtension(std::span<char> path, const char *extension)
{
    const size_t length = strnlen(path.data(), path.size());
    if (length == path.size())
        return;
    // Scan back from the last character; stop at a '/' or at the first
    // character without looking at it.
    for (size_t i = length; i > 1; i--) {
        const char c = path[i - 1];
        if (c == '/')
            break;
        if (c == '.')
            return;
    }
    CopyBounded(path.subspan(length), extension, std::strlen(extension));
}

// ---------------------------------------------------------------------------
// Comparison and formatting

int K_stricmp(const char *a, const char *b)
{
    return strcasecmp(a, b);
}

int K_strncasecmp(const char *a, const char *b, int n)
{
    for (; n > 0; n--) {
        char c1 = *a++;
        char c2 = *b++;
        if (c1 != c2) {
            if (c1 >= 'a' && c1 <= 'z')
                c1 = static_cast<char>(c1 - ('a' - 'A'));
            if (c2 >= 'a' && c2 <= 'z')
                c2 = static_cast<char>(c2 - ('a' - 'A'));
            if (c1 != c2)
                return -1;
        }
        if (c1 == '\0')
            return 0;
    }
    return 0;
}

int K_strcasecmp(const char *a, const char *b)
{
    return K_strncasecmp(a, b, 99999);
}

void Com_sprintf(char *dest, int size, const char *format, ...)
{
    char scratch[65536];
    va_list args;
    va_start(args, format);
    const int length = vsnprintf(scratch, sizeof scratch, format, args);
    va_end(args);
    if (length < 0) {
        // An encoding error: nothing sensible was formatted.
        if (size > 0)
            dest[0] = '\0';
        return;
    }
    if (length >= size)
        Com_Printf("Com_sprintf: overflow of %i in %i\n", length, size);
    if (size <= 0)
        return;
    size_t copied = strnlen(scratch, sizeof scratch);
    if (copied > static_cast<size_t>(size) - 1)
        copied = static_cast<size_t>(size) - 1;
    std::memcpy(dest, scratch, copied);
    dest[copied] = '\0';
}

char *va(const char *format, ...)
{
    static char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// ---------------------------------------------------------------------------
// Tokenizer

char com_token[MAX_TOKEN_CHARS];

namespace {

// Whitespace and word ends are judged on the byte as a signed character, so
// bytes 128-255 count as blanks.
bool IsBlank(char c)
{
    return static_cast<signed char>(c) <= ' ';
}

} // namespace

char *COM_Parse(const char **cursor)
{
    const char *data = *cursor;
    com_token[0] = '\0';
    if (!data)
        return com_token;

    for (;;) {
        while (IsBlank(*data)) {
            if (*data == '\0') {
                *cursor = nullptr;
                return com_token;
            }
            data++;
        }
        if (data[0] == '/' && data[1] == '/') {
            while (*data && *data != '\n')
                data++;
            continue;
        }
        break;
    }

    int length = 0;
    if (*data == '"') {
        data++;
        while (*data && *data != '"') {
            if (length < MAX_TOKEN_CHARS)
                com_token[length] = *data;
            length++;
            data++;
        }
        // Past the closing quote; an unclosed quote leaves data on the
        // terminator so that the next call reports the end.
        if (*data == '"')
            data++;
    } else {
        while (!IsBlank(*data)) {
            if (length < MAX_TOKEN_CHARS)
                com_token[length] = *data;
            length++;
            data++;
        }
    }

    // A token that leaves no room for the terminator is dropped whole.
    if (length >= MAX_TOKEN_CHARS)
        length = 0;
    com_token[length] = '\0';
    *cursor = data;
    return com_token;
}

char *COM_Parse(char **cursor)
{
    const char *data = *cursor;
    char *token = COM_Parse(&data);
    // data points into the caller's own modifiable text (or is null).
    *cursor = const_cast<char *>(data);
    return token;
}

// ---------------------------------------------------------------------------
// Info strings

namespace {

char info_values[2][MAX_INFO_STRING];
int info_value_index;

// One "\key\value" pair found in an info string.
struct InfoPair {
    size_t start;  // offset of the pair's leading backslash (or its key)
    size_t end;    // offset just past the value
    std::string_view key;
    std::string_view value;
};

// The pair beginning at offset at of text, or false when text has no
// complete key there (a key not closed by a backslash).
bool NextInfoPair(std::string_view text, size_t at, InfoPair &pair)
{
    pair.start = at;
    if (at < text.size() && text[at] == '\\')
        at++;
    const size_t key_end = text.find('\\', at);
    if (key_end == std::string_view::npos)
        return false;
    pair.key = text.substr(at, key_end - at);
    const size_t value_start = key_end + 1;
    size_t value_end = text.find('\\', value_start);
    if (value_end == std::string_view::npos)
        value_end = text.size();
    pair.value = text.substr(value_start, value_end - value_start);
    pair.end = value_end;
    return true;
}

// The info string as the text before its terminator, never more than
// MAX_INFO_STRING bytes of it.
std::string_view InfoText(const char *s)
{
    return std::string_view(s, strnlen(s, MAX_INFO_STRING));
}

} // namespace

const char *Info_ValueForKey(const char *s, const char *key)
{
    info_value_index ^= 1;
    char *value = info_values[info_value_index];
    value[0] = '\0';

    const std::string_view text = InfoText(s);
    const std::string_view wanted(key);
    InfoPair pair;
    for (size_t at = 0; at < text.size() && NextInfoPair(text, at, pair); at = pair.end) {
        if (pair.key == wanted) {
            CopyBounded(std::span<char>(value, MAX_INFO_STRING), pair.value.data(), pair.value.size());
            return value;
        }
    }
    return value;
}

void Info_RemoveKey(char *s, const char *key)
{
    if (std::strchr(key, '\\'))
        return;

    const std::string_view text = InfoText(s);
    const std::string_view wanted(key);
    InfoPair pair;
    for (size_t at = 0; at < text.size() && NextInfoPair(text, at, pair); at = pair.end) {
        if (pair.key == wanted) {
            // The rest, and then a terminator, move down over the pair; all
            // of it stays inside the text that was read.
            const size_t rest = text.size() - pair.end;
            std::memmove(s + pair.start, s + pair.end, rest);
            s[pair.start + rest] = '\0';
            return;
        }
    }
}

bool Info_Validate(const char *s)
{
    const std::string_view text = InfoText(s);
    return text.find('"') == std::string_view::npos && text.find(';') == std::string_view::npos;
}

void Info_SetValueForKey(char *s, const char *key, const char *value)
{
    if (!key)
        key = "";
    if (!value)
        value = "";

    if (std::strchr(key, '\\') || std::strchr(value, '\\')) {
        Com_Printf("Can't use keys or values with a \\\n");
        return;
    }
    if (std::strchr(key, ';')) {
        Com_Printf("Can't use keys or values with a semicolon\n");
        return;
    }
    if (std::strchr(key, '"') || std::strchr(value, '"')) {
        Com_Printf("Can't use keys or values with a \"\n");
        return;
    }
    if (std::strlen(key) >= MAX_INFO_KEY || std::strlen(value) >= MAX_INFO_KEY) {
        Com_Printf("Keys and values must be < 64 characters.\n");
        return;
    }

    Info_RemoveKey(s, key);
    if (value[0] == '\0')
        return;

    char pair[MAX_INFO_STRING];
    Com_sprintf(pair, sizeof pair, "\\%s\\%s", key, value);

    // The pair and the terminator must fit behind the existing text.
    const size_t existing = strnlen(s, MAX_INFO_STRING);
    const size_t added = std::strlen(pair);
    if (existing + added + 1 > MAX_INFO_STRING) {
        Com_Printf("Info string length exceeded\n");
        return;
    }

    char *out = s + existing;
    for (size_t i = 0; i < added; i++) {
        const int c = static_cast<unsigned char>(pair[i]) & 127;
        if (c >= 32 && c < 127)
            *out++ = static_cast<char>(c);
    }
    *out = '\0';
}
