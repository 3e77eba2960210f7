// Levels: the "map NAME" command (also "+map NAME" on the command line)
// reads maps/NAME.bsp for the host's own use, runs a registration pass for
// it and the brush models its entities name, and puts the player at the
// map's spawn point; the scene then shows the level from the player's eye.
#pragma once

#include <string>
#include <string_view>

#include <vendril/scene.h>

#include "collision.h"

// Registers the map command.
void Map_Init();

// Registers the current map again when the module was restarted since (its
// models went with it), or for the first time when the command came before
// the module had a window. ABORT errors propagate.
void Map_Frame();

// Whether a level is registered with the module now running.
bool Map_Active();
// The name the current (or last) level was loaded by.
const std::string &Map_Name();
// Letters, digits, '_' and '-', at most 31 of them.
bool Map_ValidName(std::string_view name);
// What the player moves through at a level time: the level's tree with its
// doors where they are then; a world of none when there is no level or its
// tree was damaged.
CollisionWorld Map_CollisionWorld(float time);

// Turns the scene into a view of the current level, when there is one: the
// player's camera, the level's entities, light styles, dynamic lights and
// area bits.
void Map_PrepareScene(SceneDef *scene);

// Forgets the current map (after an error that ended the level).
void Map_Drop();
