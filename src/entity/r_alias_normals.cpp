// The tables keyframe models are shaded with: the format's 162 vertex
// normals, and for each of 16 yaw steps the brightness of each normal lit
// from above the yaw direction.
#include <cmath>

#include "entity/r_alias.h"

const float r_avertexnormals[ALIAS_NORMALS][3] = {
#include <vendril/alias_normals.inc>
};

float r_avertexnormal_dots[16][256];

namespace {

// Fills the shading table when the module is loaded.
struct DotTable {
    DotTable()
    {
        constexpr double kStep = 22.5 * 3.14159265358979323846 / 180.0;
        for (int r = 0; r < 16; ++r) {
            double light[3] = {std::cos(kStep * r), -std::sin(kStep * r), 1.0};
            const double length = std::sqrt(light[0] * light[0] + light[1] * light[1] + 1.0);
            for (double &c : light)
                c /= length;
            for (int i = 0; i < 256; ++i) {
                double value = 1.0;
                if (i < ALIAS_NORMALS) {
                    const float *n = r_avertexnormals[i];
                    const double d = n[0] * light[0] + n[1] * light[1] + n[2] * light[2];
                    value = d > 0 ? 1.0 + d : 1.0 + 0.3 * d;
                }
                r_avertexnormal_dots[r][i] = static_cast<float>(std::round(value * 100.0) / 100.0);
            }
        }
    }
};

const DotTable dot_table;

} // namespace
