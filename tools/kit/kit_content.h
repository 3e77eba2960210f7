// The content-building commands of vendril-kit: models and sprites from text
// descriptions, pictures from patterns or PNG files, sky boxes. The source
// formats are described in content/models/FORMAT.md.
#pragma once

#include "kit/kit_bytes.h"
#include "kit/kit_image.h"

#include <span>
#include <string>
#include <string_view>

namespace kit {

// Runs the command argv[1] when it is one of model, sprite, pic, wal, pics and
// sky, with `status` the exit status (2, after the command's usage, for a
// command line it cannot use); false for any other command.
bool content_command(int argc, char **argv, int &status);

// `model SOURCE GAMEDIR`: builds the model the description at `source`
// names, with the skins it paints or converts, under `gamedir`.
bool model_build(const std::string &source, const std::string &gamedir, std::string &error);

// `sprite SOURCE GAMEDIR`: the same for a sprite and its frame pictures.
bool sprite_build(const std::string &source, const std::string &gamedir, std::string &error);

// `pic OUT SOURCE...`: one picture, the format chosen by OUT's extension
// (.pcx, .wal, .tga, .jpg). `words` are the source and options of a picture
// line; files they name are relative to `base_dir`. `game_path` names the
// picture inside its game directory (a wall texture's name comes from it).
bool pic_build(const std::string &out, std::string_view game_path, std::span<const std::string> words,
               const std::string &base_dir, std::string &error);

// `pics LIST GAMEDIR`: every picture line of a list.
bool pics_build(const std::string &list, const std::string &gamedir, std::string &error);

// `sky NAME GAMEDIR`: env/NAME{rt,bk,lf,ft,up,dn} as .tga (24-bit) and .pcx
// (dithered to the palette), `size` texels square.
bool sky_build(const std::string &name, const std::string &gamedir, int size, unsigned seed, std::string &error);

// Reads a .png, .pcx, .wal, .tga or .jpg file into RGBA texels; the index
// 255 of a PCX or WAL becomes alpha 0 (WAL colours come from the project's
// palette).
bool picture_load(const std::string &path, ImageRgba &out, std::string &error);

} // namespace kit
