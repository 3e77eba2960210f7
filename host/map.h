// Levels: the "map NAME" command (also "+map NAME" on the command line)
// runs a registration pass for maps/NAME.bsp and the brush models its
// entities name, and the scene then shows the world from the map's spawn
// point.
#pragma once

#include <vendril/scene.h>

// Registers the map command.
void Map_Init();

// Registers the current map again when the module was restarted since (its
// models went with it), or for the first time when the command came before
// the module had a window. ABORT errors propagate.
void Map_Frame();

// Turns the scene into a view of the current map, when there is one.
void Map_PrepareScene(SceneDef *scene);

// Forgets the current map (after an error that ended the level).
void Map_Drop();
