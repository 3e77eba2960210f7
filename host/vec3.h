// Three-component vectors for the host's own geometry (collision, movement,
// the camera): a plain array with the few operations that code needs.
#pragma once

#include <array>
#include <cmath>

using Vec3 = std::array<float, 3>;

inline Vec3 operator+(const Vec3 &a, const Vec3 &b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
inline Vec3 operator-(const Vec3 &a, const Vec3 &b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline Vec3 operator*(const Vec3 &a, float s) { return {a[0] * s, a[1] * s, a[2] * s}; }
inline float Dot(const Vec3 &a, const Vec3 &b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline Vec3 Cross(const Vec3 &a, const Vec3 &b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline float Length(const Vec3 &a) { return std::sqrt(Dot(a, a)); }
inline bool IsFinite(const Vec3 &a) { return std::isfinite(a[0]) && std::isfinite(a[1]) && std::isfinite(a[2]); }

// The unit vectors a view looks along, from pitch, yaw and roll in degrees:
// pitch down is positive, yaw turns left from +x toward +y.
struct ViewAxes {
    Vec3 forward, right, up;
};
inline ViewAxes View_Axes(const Vec3 &angles)
{
    constexpr float kRadians = 3.14159265358979f / 180.0f;
    const float sp = std::sin(angles[0] * kRadians), cp = std::cos(angles[0] * kRadians);
    const float sy = std::sin(angles[1] * kRadians), cy = std::cos(angles[1] * kRadians);
    const float sr = std::sin(angles[2] * kRadians), cr = std::cos(angles[2] * kRadians);
    return {{cp * cy, cp * sy, -sp},
            {-sr * sp * cy + cr * sy, -sr * sp * sy - cr * cy, -sr * cp},
            {cr * sp * cy + sr * sy, cr * sp * sy - sr * cy, cr * cp}};
}
