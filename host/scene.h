// The preview scene the host renders until it can load maps: a view without
// a world, laid out and tinted by the scene_view, scene_rect, scene_blend
// and scene_fov variables.
#pragma once

#include <vendril/scene.h>

// Registers the scene variables and fills the light styles.
void Scene_Init();

// The scene to render this frame, or none when the host has no view. The
// record and the arrays it points at stay valid until the next call.
SceneDef *Scene_Prepare(float time, const float view_angles[3]);

// Whether the host is to show a view at all (scene_view is set).
bool Scene_ViewWanted();

// Leaves the preview (after an error that ended what the host was doing).
void Scene_Drop();

// Field of view across the height of a width x height rectangle that shows
// fov_x degrees across its width; both sizes must be positive.
float Scene_VerticalFov(float fov_x, int width, int height);
