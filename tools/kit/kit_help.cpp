// The help texts of vendril-kit's commands, and how they are printed.
#include "kit/kit_help.h"

#include <algorithm>

namespace kit {

namespace {

// Keeps the help of each command in one constant table and prints it in three shapes: the usage of
// the whole tool, the page of one command, and the answer to a command line that cannot be used.
// help_find picks an entry by name, help_print_usage walks the table in its own order, and
// help_refuse writes a problem line and then calls one of the two printers. The table holds only
// string literals and has static storage, so the span and pointers handed out stay valid for the
// whole run. Each text ends with its own newline, because the printers add none after it.
constexpr CommandHelp commands[] = {
    {"base", "OUTDIR", "write the base content the module needs to start and draw",
     "Writes the palette and the pictures the module loads at start under OUTDIR,\n"
     "making the directories they go in.\n"
     "\n"
     "reads:  nothing (everything is made by the program)\n"
     "writes: OUTDIR/pics/colormap.pcx, pics/16to8.dat, pics/conchars.pcx, pics/conback.pcx\n"
     "        and the test pictures pics/test_checker.pcx, test_rgba.tga, test_gradient.jpg,\n"
     "        test_wall.wal\n"},
    {"textures", "OUTDIR", "write the wall textures the maps use",
     "reads:  nothing (the textures are painted by the program)\n"
     "writes: OUTDIR/textures/NAME.wal for every texture the kit makes (concrete,\n"
     "        stone_wall, floor_tiles, sky_clouds, ...)\n"},
    {"check", "FILE...", "report every inconsistency in each file",
     "Prints FILE: ok (what it holds), or each problem found; the exit status is 0\n"
     "when every file is clean and 1 otherwise. The kind is told by the extension:\n"
     ".pcx, .tga, .jpg, .wal, 16to8.dat, .krp (models), .krs (sprites), .bsp (world\n"
     "maps, held to everything the module's loader refuses, its memory included).\n"
     "\n"
     "reads:  each FILE; beside it the palette (for 16to8.dat), and for a map in\n"
     "        GAMEDIR/maps/ the textures, sky, models and sprites it names in GAMEDIR\n"
     "writes: nothing\n"},
    {"map", "SOURCE.map OUT.bsp [--novis] [--nolight] [--threads N] [--samples N] [--mkdir]",
     "compile a map source into a world map",
     "Compiles a map source (content/maps/FORMAT.md), prints every mistake with its\n"
     "FILE:LINE:, the counts, the module memory the map takes and the timings, and\n"
     "holds the map to what the module's loader accepts. On a terminal it shows its\n"
     "phases, and progress bars for visibility and lighting.\n"
     "\n"
     "options:\n"
     "  --novis        every cluster sees every other (no visibility pass)\n"
     "  --nolight      no lightmaps: the faces are drawn full-bright\n"
     "  --threads N    threads for visibility and lighting, 1 to 256 (default: every\n"
     "                 processor)\n"
     "  --samples N    light samples a luxel: 1, 4 or 9 (default 1)\n"
     "  --mkdir        create OUT.bsp's missing directories (otherwise an error)\n"
     "\n"
     "reads:  SOURCE.map\n"
     "writes: OUT.bsp; OUT.trail (the way from the entity out through the hole) when\n"
     "        the map leaks, and removes an old OUT.trail when it does not\n"},
    {"mapinfo", "FILE.bsp [--leaf X Y Z | --areas]", "print a world map's counts, a point's leaf, or its areas",
     "options:\n"
     "  --leaf X Y Z   the leaf, cluster, contents and area holding the point\n"
     "  --areas        each area with its leaves and the areas it is linked to\n"
     "\n"
     "reads:  FILE.bsp\n"
     "writes: nothing (prints to standard output)\n"},
    {"mappic", "FILE.bsp OUT.png [--size N] [--trail FILE.trail]", "draw a world map seen from above",
     "Draws the lightmaps and face outlines from above, and a leak's trail in red.\n"
     "\n"
     "options:\n"
     "  --size N            at most N pixels a side, 16 to 8192 (default 1024)\n"
     "  --trail FILE.trail  the trail to draw (default: FILE.trail beside the map,\n"
     "                      when there is one)\n"
     "\n"
     "reads:  FILE.bsp, the trail\n"
     "writes: OUT.png (its directory must exist)\n"},
    {"genmap", "bench N OUT.map", "write the source of a generated benchmark map",
     "Writes a map of N rooms (1 to 4096) of varied sizes on a grid, joined by\n"
     "corridors, with pillars, crates, pools and lights; the same N makes the same\n"
     "map. On a terminal it shows its progress.\n"
     "\n"
     "reads:  nothing\n"
     "writes: OUT.map (its directory must exist)\n"},
    {"model", "SOURCE GAMEDIR", "build a keyframe model and its skins",
     "reads:  the model description SOURCE (content/models/FORMAT.md) and the OBJ\n"
     "        frames and pictures it names\n"
     "writes: GAMEDIR/models/NAME/tris.krp (the path the description gives) and the\n"
     "        skins it paints or converts\n"},
    {"sprite", "SOURCE GAMEDIR", "build a sprite and its frame pictures",
     "reads:  the sprite description SOURCE and the pictures it names\n"
     "writes: GAMEDIR/sprites/NAME.krs and its frame pictures\n"},
    {"pic", "OUT SOURCE...", "write one picture",
     "SOURCE is 'paint PATTERN size W H' or 'from FILE', with the options of a\n"
     "picture line (content/models/FORMAT.md); OUT's extension picks the format.\n"
     "\n"
     "reads:  FILE, for 'from FILE'\n"
     "writes: OUT (.pcx, .wal, .tga or .jpg)\n"},
    {"wal", "OUT.wal SOURCE...", "write one wall texture",
     "The same as pic, for wall textures only.\n"
     "\n"
     "reads:  FILE, for 'from FILE'\n"
     "writes: OUT.wal\n"},
    {"pics", "LIST GAMEDIR", "write every picture of a list",
     "reads:  LIST, one 'PATH SOURCE...' picture line a line, and the files it names\n"
     "writes: GAMEDIR/PATH for every line\n"},
    {"sky", "NAME GAMEDIR [size N] [seed N]", "write a sky box",
     "options:\n"
     "  size N   texels a side (default 256)\n"
     "  seed N   the clouds' seed (default 0)\n"
     "\n"
     "reads:  nothing\n"
     "writes: GAMEDIR/env/NAME{rt,bk,lf,ft,up,dn}.tga and .pcx\n"},
};

} // namespace

// The array converts to a span that carries its length, so an added entry shows up without a count
// to update. The span views the table itself and copies nothing.
std::span<const CommandHelp> help_commands() { return commands; }

// Only the exact spelling, case included, finds an entry: "map" does not stop at "mapinfo" or
// "mappic", and "Map" gives null.
const CommandHelp *help_find(std::string_view name)
{
    // Comparing a string_view with a C string compares characters, not addresses, so `name` may be
    // a slice that has no terminating zero.
    const auto it = std::find_if(std::begin(commands), std::end(commands),
                                 [&](const CommandHelp &c) { return name == c.name; });
    // The end position is not an entry and must not be dereferenced, so it becomes null first.
    // Otherwise the result points into the table, and the caller must not free it.
    return it == std::end(commands) ? nullptr : &*it;
}

// The stream is the caller's choice, since the same text serves both as requested help and,
// through help_refuse, as part of an error on standard error.
void help_print_usage(std::FILE *out)
{
    // fputs takes the text literally and, unlike puts, adds no newline, so each line here carries
    // its own.
    std::fputs("usage: vendril-kit COMMAND ARGS\n"
               "       vendril-kit COMMAND --help   a command's options and the files it reads and writes\n"
               "       vendril-kit --help           this text\n"
               "\n"
               "commands:\n",
               out);
    // An entry takes two lines, for example "  textures OUTDIR" and below it, six spaces in,
    // "write the wall textures the maps use". The long text is left to help_print_command.
    for (const CommandHelp &c : commands)
        std::fprintf(out, "  %s %s\n      %s\n", c.name, c.args, c.summary);
    // The leading newline leaves a blank line between the last command and this closing note.
    std::fputs("\n"
               "Map sources: content/maps/FORMAT.md; model and sprite descriptions and picture\n"
               "lines: content/models/FORMAT.md.\n",
               out);
}

// Takes a reference, so a result of help_find has to be tested for null before it is passed on.
void help_print_command(const CommandHelp &command, std::FILE *out)
{
    // The name is passed twice, for the usage line and for the summary line: "wal" gives "usage:
    // vendril-kit wal OUT.wal SOURCE..." and then "wal: write one wall texture." The full stop
    // comes from the format, so summaries in the table end without one. The texts go through %s,
    // so a percent sign in them would print as it is.
    std::fprintf(out, "usage: vendril-kit %s %s\n\n%s: %s.\n\n%s", command.name, command.args, command.name,
                 command.summary, command.text);
}

// The status is returned rather than passed to exit, so a caller can report and leave in one
// return statement. `problem` needs no newline at its end, as both branches add it.
int help_refuse(const CommandHelp *command, const char *problem)
{
    // Null is a valid argument and stands for a line with no known command, so what help_find
    // returned can be passed straight in.
    if (command) {
        std::fprintf(stderr, "vendril-kit %s: %s\n", command->name, problem);
        help_print_command(*command, stderr);
    } else {
        std::fprintf(stderr, "vendril-kit: %s\n", problem);
        help_print_usage(stderr);
    }
    // 2 keeps a misused command line apart from the 1 that the table documents for `check` when a
    // file has problems.
    return 2;
}

} // namespace kit
