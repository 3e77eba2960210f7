// The model registry and the parts of the in-memory world that the frame
// set-up asks about.
#pragma once

struct Model;

// A leaf of the world tree, as far as the view set-up reads it.
struct WorldLeaf {
    int contents; // CONTF_ bits; 0 is empty space, bit 0x1 solid
    int cluster;  // visibility cluster, -1 outside the map
};

// The world of the current map (model slot 0), none before a map loads.
extern Model *r_worldmodel;

// Prepares the registry at start-up.
void Mod_Init();
// Frees every loaded model.
void Mod_FreeAll();
// Console command "modellist".
void Mod_Modellist_f();

// The leaf of the model's tree that holds the point.
WorldLeaf *Mod_PointInLeaf(const float point[3], Model *model);
