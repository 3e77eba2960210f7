// Looking up what a world map names beside it in its game directory.
#include "kit/kit_bsp_refs.h"

#include "kit/kit_alias.h"
#include "kit/kit_file.h"
#include "kit/kit_paint.h"
#include "kit/kit_sprite.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>

namespace kit {

namespace {

// The frame counts and skin counts the entities are held to.
struct Named {
    // Set from the reader's result; the two counts mean something only when this is true, so
    // callers test it first.
    bool found = false;
    int frames = 0, skins = 0;
};

// Loads the file whole and parses it with the reader for its kind, keeping just the counts. A file
// that can't be read and one its reader refuses both come back with found false, which the caller
// reports in one message.
Named read_model(const std::string &path, bool sprite)
{
    Named n;
    Bytes bytes;
    std::string error;
    if (!file_read(path, bytes, error))
        return n;
    if (sprite) {
        Sprite s;
        n.found = sprite_read(bytes, s, nullptr);
        n.frames = static_cast<int>(s.frames.size());
    } else {
        AliasFile m;
        n.found = alias_read(bytes, m, nullptr);
        n.frames = static_cast<int>(m.frames.size());
        n.skins = static_cast<int>(m.skins.size());
    }
    return n;
}

// The largest frame an entity asks for: its "frames" range's last or its
// "frame"; -1 for neither.
int last_frame(const BspEntity &e)
{
    // Both numbers of "frames" must parse: "2 9" gives 9, while a lone "2" converts one number and
    // falls through to "frame".
    int first = 0, last = -1;
    if (const std::string *range = e.get("frames"); range && std::sscanf(range->c_str(), "%d %d", &first, &last) == 2)
        return last;
    if (const std::string *frame = e.get("frame"))
        return std::atoi(frame->c_str());
    // Frame counts are sizes and so at least 0, which means -1 never reaches the count and an
    // entity with neither key passes the frame test.
    return -1;
}

} // namespace

void bsp_check_references(std::string_view path, const BspData &d, Report &rep)
{
    const std::filesystem::path map_dir = std::filesystem::path(path).parent_path();
    if (map_dir.filename() != "maps") {
        rep.summary += "; not in a game directory's maps/, so what it names is not looked for";
        return;
    }
    const std::filesystem::path game = map_dir.parent_path();
    // Passing an error code picks the overload of is_regular_file that doesn't throw for a path it
    // can't examine; such a path counts as absent.
    std::error_code ec;
    auto exists = [&](const std::string &game_path) {
        return std::filesystem::is_regular_file(game / game_path, ec);
    };

    int named = 0;
    // Many mappings share a texture, so the set makes each name looked up, counted and reported
    // once.
    std::set<std::string> textures;
    for (const BspTexinfo &t : d.texinfo)
        textures.insert(t.name);
    for (const std::string &name : textures) {
        named++;
        if (!exists("textures/" + name + ".wal"))
            report(&rep, "wall texture \"textures/%s.wal\" is not in the game directory", name.c_str());
    }

    std::vector<BspEntity> ents;
    std::string error;
    if (!bsp_parse_entities(d.entities, ents, error))
        return; // the record checks report the text
    for (std::size_t i = 0; i < ents.size(); i++) {
        const BspEntity &e = ents[i];
        const std::string *cls = e.get("classname");
        if (!cls)
            continue;
        if (*cls == "worldspawn") {
            if (const std::string *sky = e.get("sky"))
                for (std::string_view suffix : SKY_SUFFIXES) {
                    // Each suffix counts as a file of its own, as the summary gives the number of
                    // lookups.
                    named++;
                    const std::string face = "env/" + *sky + std::string(suffix) + ".tga";
                    if (!exists(face))
                        report(&rep, "the sky's face \"%s\" is not in the game directory", face.c_str());
                }
            continue;
        }
        const bool sprite = *cls == "misc_sprite";
        const std::string *model = e.get("model");
        if ((*cls != "misc_model" && !sprite) || !model)
            continue;
        // Counted for each entity, so two entities with the same model add two and the file is
        // read twice.
        named++;
        const Named n = read_model((game / *model).string(), sprite);
        if (!n.found) {
            report(&rep, "entity %zu (%s): \"%s\" is not in the game directory or does not read cleanly", i,
                   cls->c_str(), model->c_str());
            continue;
        }
        // Frames number from 0: with 10 frames, 9 passes and 10 is reported.
        if (const int last = last_frame(e); last >= n.frames)
            report(&rep, "entity %zu (%s): frame %d asked for, but \"%s\" has %d frames", i, cls->c_str(), last,
                   model->c_str(), n.frames);
        if (const std::string *skin = e.get("skin"); skin && std::atoi(skin->c_str()) >= n.skins)
            report(&rep, "entity %zu (%s): skin %s asked for, but \"%s\" has %d skins", i, cls->c_str(),
                   skin->c_str(), model->c_str(), n.skins);
    }
    rep.summary += "; " + std::to_string(named) + " files it names looked for in " + game.string();
}

} // namespace kit
