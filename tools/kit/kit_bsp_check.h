// The checker for world maps behind `vendril-kit check FILE.bsp`: every
// check the module's loader makes, and every reference the loader trusts
// (planes, vertices, edges, children, leaf-face runs, sample blocks,
// visibility rows), plus the limits of the module's fixed tables, the
// lightmap atlas and the composer, the tree's shape, texture cycles, the
// winding and placement of faces, and the entity text.
#pragma once

#include "kit/kit_bytes.h"

namespace kit {

void bsp_check(ByteView file, Report &rep);

} // namespace kit
