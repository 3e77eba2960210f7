// Box helpers and the texture axes of box faces.
#include "kit/kit_brush.h"

#include <algorithm>

namespace kit {

void box_add(Box &b, const Box &other)
{
    for (int i = 0; i < 3; i++) {
        b.mins[i] = std::min(b.mins[i], other.mins[i]);
        b.maxs[i] = std::max(b.maxs[i], other.maxs[i]);
    }
}

FaceAxes face_axes(int side)
{
    // Walls take t down the z axis; s is the viewer's right when facing the
    // wall. Floors run s along x and t down y as seen from above; ceilings
    // keep s along x so that a floor and its ceiling line up.
    static constexpr FaceAxes table[BOX_SIDES] = {
        {1, +1, 2, -1}, // +x: right is +y
        {1, -1, 2, -1}, // -x: right is -y
        {0, -1, 2, -1}, // +y: right is -x
        {0, +1, 2, -1}, // -y: right is +x
        {0, +1, 1, -1}, // +z (floor)
        {0, +1, 1, +1}, // -z (ceiling)
    };
    return table[side];
}

void face_texture_vectors(const SideTexture &side_tex, int side, float out[2][4])
{
    FaceAxes ax = face_axes(side);
    const int axis[2] = {ax.s_axis, ax.t_axis};
    const int sign[2] = {ax.s_sign, ax.t_sign};
    for (int k = 0; k < 2; k++) {
        for (int i = 0; i < 3; i++)
            out[k][i] = 0.0f;
        out[k][axis[k]] = static_cast<float>(sign[k] / side_tex.scale[k]);
        out[k][3] = static_cast<float>(side_tex.offset[k]);
    }
}

} // namespace kit
