// Map sources built from more than boxes, shared by the kit's tests and the
// module's: ramps, stairs, a wedge, a sloped ceiling, turned and side-aligned
// textures, and detail brushes. Each is sealed, lit and has a player start.
#pragma once

namespace geometry_maps {

// Room A and room B (raised 64) joined by a corridor whose floor is a ramp;
// stairs in A, a sloped ceiling over A's south end, a wedge with a turned
// texture in B, and room C north of B, behind a doorway A cannot see.
inline constexpr const char *slopes = R"(
worldspawn { "message" "slopes" }
brush { min -32 -32 -32  max 1056 1056 320  face stone_wall }
brush { min 0 0 0  max 384 512 256  contents empty  face brick_red  face -z floor_tiles }
brush { min 640 0 64  max 1024 512 288  contents empty  face concrete  face -z floor_tiles }
brush { min 384 192 0  max 640 320 192  contents empty  face metal_panel }
brush { min 384 192 0  max 640 320 64  face concrete
        side ( 384 192 0 ) ( 384 320 0 ) ( 640 320 64 )  floor_tiles align side }
brush { min 0 400 0  max 128 512 16  face wood_planks }
brush { min 0 416 0  max 128 512 32  face wood_planks }
brush { min 0 432 0  max 128 512 48  face wood_planks }
brush { min 0 0 192  max 384 128 256  face ceiling_panel
        side ( 0 0 192 ) ( 384 0 192 ) ( 0 128 256 )  ceiling_panel align side }
brush { min 800 64 64  max 928 192 160  face metal_panel
        side ( 800 64 160 ) ( 928 192 64 ) ( 928 64 64 )  concrete rotate 30 scale 0.5 0.5 }
brush { min 900 512 64  max 960 640 192  contents empty  face metal_panel }
brush { min 640 640 64  max 1024 1024 288  contents empty  face brick_red  face +x screen_a rotate 90 }
light origin 192 256 200  intensity 400
light origin 832 256 240  colour 1 0.8 0.6  intensity 400
light origin 832 832 240  colour 0.6 0.8 1  intensity 400
entity { "classname" "info_player_start" "origin" "64 64 24" }
)";

// An eight-sided column and a four-sided pyramid made only of sides, in a
// room with a doorway to a second room.
inline constexpr const char *solids = R"(
worldspawn { "message" "solids" }
brush { min -32 -32 -32  max 800 544 288  face stone_wall }
brush { min 0 0 0  max 384 512 256  contents empty  face concrete }
brush { min 384 224 0  max 400 288 128  contents empty  face metal_panel }
brush { min 400 0 0  max 768 512 256  contents empty  face brick_red }
brush {
  side ( 224 128 0 ) ( 160 128 0 ) ( 160 128 256 )  metal_panel
  side ( 256 160 0 ) ( 224 128 0 ) ( 224 128 256 )  metal_panel
  side ( 256 224 0 ) ( 256 160 0 ) ( 256 160 256 )  metal_panel
  side ( 224 256 0 ) ( 256 224 0 ) ( 256 224 256 )  metal_panel
  side ( 160 256 0 ) ( 224 256 0 ) ( 224 256 256 )  metal_panel
  side ( 128 224 0 ) ( 160 256 0 ) ( 160 256 256 )  metal_panel
  side ( 128 160 0 ) ( 128 224 0 ) ( 128 224 256 )  metal_panel
  side ( 160 128 0 ) ( 128 160 0 ) ( 128 160 256 )  metal_panel
  side ( 0 0 256 ) ( 0 512 256 ) ( 512 0 256 )  metal_panel
  side ( 0 0 0 ) ( 512 0 0 ) ( 0 512 0 )  metal_panel
}
brush {
  side ( 500 300 0 ) ( 600 300 0 ) ( 500 400 0 )  wood_planks
  side ( 500 300 0 ) ( 550 350 80 ) ( 600 300 0 )  wood_planks
  side ( 600 300 0 ) ( 550 350 80 ) ( 600 400 0 )  wood_planks
  side ( 600 400 0 ) ( 550 350 80 ) ( 500 400 0 )  wood_planks
  side ( 500 400 0 ) ( 550 350 80 ) ( 500 300 0 )  wood_planks
}
light origin 64 64 200  intensity 400
light origin 700 100 200  intensity 400
entity { "classname" "info_player_start" "origin" "64 400 24" }
)";

// Two rooms full of detail crates and a detail pillar; the same map with
// them structural is `detail_as_structural`.
inline constexpr const char *detail = R"(
worldspawn { "message" "detail" }
brush { min -32 -32 -32  max 800 544 288  face stone_wall }
brush { min 0 0 0  max 384 512 256  contents empty  face concrete }
brush { min 384 224 0  max 400 288 128  contents empty  face metal_panel }
brush { min 400 0 0  max 768 512 256  contents empty  face brick_red }
brush { min 64 64 0  max 128 128 64  DETAIL face wood_planks }
brush { min 200 300 0  max 264 364 64  DETAIL face wood_planks }
brush { min 208 308 64  max 256 356 112  DETAIL face wood_planks }
brush { min 500 100 0  max 532 132 256  DETAIL face concrete }
brush { min 600 400 0  max 700 440 40  DETAIL contents water face water_blue }
light origin 192 256 200  intensity 400
light origin 584 256 200  intensity 400
entity { "classname" "info_player_start" "origin" "32 32 24" }
)";

} // namespace geometry_maps
