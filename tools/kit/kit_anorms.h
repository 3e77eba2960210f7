// The alias model format's table of 162 vertex normals (alias_normals.inc) and the
// search for the row nearest to a direction.
#pragma once

#include <vendril/alias_file.h>

namespace kit {

inline constexpr int ANORM_COUNT = ALIAS_NORMALS;

inline constexpr float anorm_table[ANORM_COUNT][3] = {
#include <vendril/alias_normals.inc>
};

// The row whose direction is closest to `n` (largest dot product; the lowest
// row wins a tie). `n` need not be of unit length; a zero vector gives row 0.
inline int anorm_nearest(float x, float y, float z)
{
    int best = 0;
    float best_dot = -1e30f;
    for (int i = 0; i < ANORM_COUNT; i++) {
        float d = anorm_table[i][0] * x + anorm_table[i][1] * y + anorm_table[i][2] * z;
        if (d > best_dot) {
            best_dot = d;
            best = i;
        }
    }
    return best;
}

} // namespace kit
