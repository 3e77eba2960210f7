// The keyframe-model and sprite loaders on files built in memory: a valid
// file loads into a copy whose header offsets lead to its converted blocks;
// every damaged variant is refused with its message naming the file, and
// leaves nothing behind (no file buffer, no mapped hunk, no slot), so the
// next request for the name loads again; the formats' limits load at the
// limit and are refused one past it.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "entity/r_alias.h"
#include "image/image.h"
#include "model/model.h"
#include "model_file_builder.h"
#include "ref/r_host.h"
#include "ref/r_local.h"
#include "sys/k_sys.h"
#include "world_map_builder.h"

using namespace modelfile;

namespace {

// Where the hunk stood when the module last raised Error. The host's Error
// is wrapped so that a test can see the hunk a refused load had open, and
// then that the load gave it back.
unsigned char *hunk_at_error;
// The handler that was in ri.Error before the fixture put WatchingError there. SetUp fills it and
// TearDown puts it back, so it is meaningful only while a test of this fixture runs.
void (*host_error)(int, const char *, ...);

// A variadic function cannot hand its "..." on to another one, so the message is formatted here
// and passed on as a single string. Text beyond 1023 characters is cut.
void WatchingError(int level, const char *format, ...)
{
    // Taken before the host's handler runs, because that handler leaves by throwing and nothing
    // after the call would execute.
    hunk_at_error = membase;
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // The finished text goes through "%s", so a percent sign in it, from a file name for instance,
    // is not read as a format directive again.
    host_error(level, "%s", text);
}

// Whether the page at an address is mapped in this process.
bool Mapped(const void *address)
{
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    // msync accepts only page-aligned addresses, so the low bits are cleared: with 4096-byte pages
    // 0x12345 becomes 0x12000.
    auto *start = reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(address) & ~(page - 1));
    // msync fails with ENOMEM on an unmapped page, so the question is answered without touching
    // the memory, which would crash the test in the very case it looks for.
    return msync(start, page, MS_ASYNC) == 0;
}

// Fixture that serves files from memory through host.files and registers them as models. It routes
// ri.Error through WatchingError for the length of a test, which is what lets ExpectRefused
// compare the hunk during a failure with the state after it.
class ModelFiles : public worldmap::WorldModule {
protected:
    void SetUp() override
    {
        // The base goes first, so that the handler saved below is the one it leaves in ri.Error.
        WorldModule::SetUp();
        host_error = ri.Error;
        ri.Error = WatchingError;
    }

    void TearDown() override
    {
        // Undone in reverse order: the base tears down with the handler it had before this fixture
        // changed it.
        ri.Error = host_error;
        WorldModule::TearDown();
    }

    Model *Load(const std::string &name, const std::string &file)
    {
        host.files[name] = file;
        return R_RegisterModel(name.c_str());
    }

    // Loads a file that must load; a refusal fails the test with its
    // message.
    Model *MustLoad(const std::string &name, const std::string &file)
    {
        // Only a raised host error is turned into a test failure. The caller then gets null and
        // has to check for it before using the model.
        try {
            return Load(name, file);
        } catch (const HostErrorRaised &raised) {
            ADD_FAILURE() << "refused: " << raised.message;
            return nullptr;
        }
    }

    // Serves a damaged file under name and expects its load to stop with
    // the message, giving back everything it took; then a sound file under
    // the same name loads.
    void ExpectRefused(const std::string &name, const std::string &file, const std::string &message,
                       const std::string &sound_file, ModelType sound_type)
    {
        // Cleared so that a pointer left by an earlier refusal cannot satisfy the check for a
        // begun hunk below.
        hunk_at_error = nullptr;
        const HostErrorRaised raised = ExpectHostError([&] { Load(name, file); });
        EXPECT_EQ(raised.level, ERRLVL_ABORT);
        // The whole text is compared, so a file refused by a different check than the intended one
        // fails here even though it was refused.
        EXPECT_EQ(raised.message, message);
        EXPECT_EQ(host.open_files, 0) << "the file buffer went back";
        EXPECT_EQ(membase, nullptr) << "no hunk is left open";
        ASSERT_NE(hunk_at_error, nullptr) << "the load had begun its hunk";
        // This has to be asked before the sound file is loaded: a new hunk could be mapped at the
        // same address and make the old one look alive.
        EXPECT_FALSE(Mapped(hunk_at_error)) << "the hunk was unmapped";
        bool named = false;
        for (int i = 0; i < mod_numknown; ++i)
            named = named || name == mod_known[i].name;
        // An ASSERT leaves only this helper, not the test that called it, so a caller looping over
        // a table goes on with its next row.
        ASSERT_FALSE(named) << "a slot keeps the name of the refused file";

        Model *again = MustLoad(name, sound_file);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(again->type, sound_type);
        // Freed so that the next row, which uses the same name, starts from a name that is not
        // loaded.
        Mod_Free(again);
    }
};

// ---------------------------------------------------------------- keyframe models

constexpr const char *kModel = "models/bad.krp";

// Built once and shared by the tables. It is 304 bytes long, a size the expected messages spell
// out, so a change to SmallModel has to be followed by changes to those texts. Callers that damage
// it work on a copy.
const std::string &SoundModel()
{
    static const std::string file = SmallModel().Build();
    return file;
}

// The sound model with one header word replaced.
std::string ModelWithWord(size_t at, int64_t value)
{
    // The position is a byte offset into the header, as offsetof gives it. The file keeps its
    // length, so only the one word disagrees with the rest.
    std::string file = SoundModel();
    Set32(file, at, value);
    return file;
}

// One row of a damage table: a label for the trace, the bytes to serve, and the exact message the
// load must raise.
struct Damage {
    std::string what;
    std::string file;
    std::string message;
};

// The loader's own checks, as "Mod_LoadAliasModel: NAME: what".
std::string AliasCheck(const std::string &what) { return std::string("Mod_LoadAliasModel: ") + kModel + ": " + what; }

// Each row breaks a single thing in an otherwise sound header, so the expected message belongs to
// that check alone. For the frame size, the sound value is 52 bytes for 3 vertices: 51 is one byte
// short, while 54 is large enough but no multiple of 4.
std::vector<Damage> DamagedHeaders()
{
    // Cutting 4 bytes off the end leaves 300, while the header still claims 304. This gives the
    // two numbers in the message about data past the file.
    const size_t end = SoundModel().size();
    return {
        {"header cut short", SoundModel().substr(0, sizeof(AliasFileHeader) - 1),
         AliasCheck("too short for its header (67 bytes)")},
        {"version 7", ModelWithWord(offsetof(AliasFileHeader, version), 7),
         "models/bad.krp has wrong version number (7 should be 8)"},
        {"no vertices", ModelWithWord(offsetof(AliasFileHeader, num_vertices), 0),
         "model models/bad.krp has no vertices"},
        {"negative vertices", ModelWithWord(offsetof(AliasFileHeader, num_vertices), -3),
         "model models/bad.krp has no vertices"},
        {"no st vertices", ModelWithWord(offsetof(AliasFileHeader, num_texcoords), 0),
         "model models/bad.krp has no st vertices"},
        {"no triangles", ModelWithWord(offsetof(AliasFileHeader, num_triangles), 0),
         "model models/bad.krp has no triangles"},
        {"no frames", ModelWithWord(offsetof(AliasFileHeader, num_frames), 0),
         "model models/bad.krp has no frames"},
        {"negative frames", ModelWithWord(offsetof(AliasFileHeader, num_frames), -1),
         "model models/bad.krp has no frames"},
        {"33 skins", ModelWithWord(offsetof(AliasFileHeader, num_skins), 33), AliasCheck("33 skins (0 to 32 fit)")},
        {"negative skins", ModelWithWord(offsetof(AliasFileHeader, num_skins), -1),
         AliasCheck("-1 skins (0 to 32 fit)")},
        {"no command list", ModelWithWord(offsetof(AliasFileHeader, num_commands), 0),
         AliasCheck("no command list")},
        {"data past the file", SoundModel().substr(0, end - 4),
         AliasCheck("its data (304 bytes) does not fit the file (300 bytes)")},
        {"data ending inside the header", ModelWithWord(offsetof(AliasFileHeader, end_offset), 64),
         AliasCheck("its data (64 bytes) does not fit the file (304 bytes)")},
        {"data of a negative size", ModelWithWord(offsetof(AliasFileHeader, end_offset), -1),
         AliasCheck("its data (-1 bytes) does not fit the file (304 bytes)")},
        {"frames too small for the vertices", ModelWithWord(offsetof(AliasFileHeader, frame_size), 51),
         AliasCheck("frames of 51 bytes cannot hold 3 vertices")},
        {"frames of a negative size", ModelWithWord(offsetof(AliasFileHeader, frame_size), -52),
         AliasCheck("frames of -52 bytes cannot hold 3 vertices")},
        {"frames of an odd size", ModelWithWord(offsetof(AliasFileHeader, frame_size), 54),
         AliasCheck("frames of 54 bytes are not a whole number of words")},
    };
}

// Every block of the model, placed outside the data or off its alignment,
// or with a count that runs past the data.
std::vector<Damage> MisplacedBlocks()
{
    // Where the header keeps a block's offset and count, both as byte positions in the header,
    // with the size of one record and the alignment its start needs, in bytes.
    struct Block {
        const char *name;
        size_t offset_word, count_word;
        int64_t record_size, align;
    };
    // The frame record's size is read from the sound model's header, since it grows with the
    // number of vertices; the other records have a fixed size.
    const Block blocks[] = {
        {"skin names", offsetof(AliasFileHeader, skins_offset), offsetof(AliasFileHeader, num_skins),
         ALIAS_SKIN_NAME_SIZE, 1},
        {"texture coordinates", offsetof(AliasFileHeader, texcoords_offset),
         offsetof(AliasFileHeader, num_texcoords), sizeof(AliasFileTexCoord), 2},
        {"triangles", offsetof(AliasFileHeader, triangles_offset), offsetof(AliasFileHeader, num_triangles),
         sizeof(AliasFileTriangle), 2},
        {"frames", offsetof(AliasFileHeader, frames_offset), offsetof(AliasFileHeader, num_frames),
         Get32(SoundModel(), offsetof(AliasFileHeader, frame_size)), 4},
        {"commands", offsetof(AliasFileHeader, commands_offset), offsetof(AliasFileHeader, num_commands), 4, 4},
    };
    // Signed, because the placements below are computed by subtraction and mixed with negative
    // offsets.
    const int64_t end = static_cast<int64_t>(SoundModel().size());
    std::vector<Damage> damages;
    // The last row of each block raises its count to 0x10000000. For 52-byte frames the product
    // needs more than 32 bits and would wrap to 0x40000000, so the row also asks that the size be
    // worked out in a wider type.
    for (const Block &b : blocks) {
        const std::string message = AliasCheck(std::string("its ") + b.name + " do not lie inside the file");
        const int64_t offset = Get32(SoundModel(), b.offset_word);
        const int64_t bytes = Get32(SoundModel(), b.count_word) * b.record_size;
        // The start stays aligned and the end overshoots by one alignment step. For the 11 command
        // words, 44 bytes, the offset becomes 304 - 44 + 4 = 264, and the block ends at 308 in 304
        // bytes of data.
        damages.push_back({std::string(b.name) + " ending past the data",
                           ModelWithWord(b.offset_word, end - bytes + b.align), message});
        // The header is 68 bytes long, so 64 falls on its last word. Being a multiple of 4, it
        // breaks no alignment rule, and the same holds for -4 and for the end plus 4 below.
        damages.push_back({std::string(b.name) + " starting in the header", ModelWithWord(b.offset_word, 64),
                           message});
        damages.push_back({std::string(b.name) + " starting before the file", ModelWithWord(b.offset_word, -4),
                           message});
        damages.push_back({std::string(b.name) + " starting past the data", ModelWithWord(b.offset_word, end + 4),
                           message});
        // Half the alignment is the smallest power-of-two step that breaks it: 2 bytes for a block
        // aligned to 4, 1 byte for one aligned to 2. Skin names may start at any byte, so they
        // have no such row.
        if (b.align > 1)
            damages.push_back({std::string(b.name) + " off their alignment",
                               ModelWithWord(b.offset_word, offset + b.align / 2), message});
        // The skin count has a limit of its own, checked first.
        if (b.count_word != offsetof(AliasFileHeader, num_skins))
            damages.push_back({std::string(b.name) + " counting past the data",
                               ModelWithWord(b.count_word, 0x10000000), message});
    }
    return damages;
}

// Damage inside the blocks: indices, command words, normals, scales, names.
std::vector<Damage> DamagedBlocks()
{
    std::vector<Damage> damages;
    // The file is built at the call, so a model may be changed further and added again without
    // altering the rows already stored.
    const auto add = [&](const char *what, const AliasSource &model, const std::string &message) {
        damages.push_back({what, model.Build(), message});
    };
    const char *bad_triangle = "triangle 1 names a vertex or texture coordinate it does not have";
    // With three vertices and three texture coordinates the valid indices are 0 to 2. The rows put
    // one past the end and one below zero in each half of the triangle. The bad triangle is
    // appended behind a sound one, hence the 1 in the message.
    const AliasFileTriangle bad_triangles[] = {
        {{0, 1, 3}, {0, 1, 2}}, {{-1, 1, 2}, {0, 1, 2}}, {{0, 1, 2}, {0, 3, 2}}, {{0, 1, 2}, {0, 1, -1}}};
    for (const AliasFileTriangle &triangle : bad_triangles) {
        AliasSource model = SmallModel();
        model.triangles.push_back(triangle);
        add("a triangle naming a vertex or texture coordinate beyond the model", model, AliasCheck(bad_triangle));
    }

    // One past the last vertex, one below the first, and an index whose product with a 4-byte
    // record is 2^32, which would wrap to 0 in 32 bits.
    for (int vertex : {3, -1, 1 << 30}) {
        AliasSource model = SmallModel();
        model.commands = {};
        // A sound strip comes first, so the bad vertex is found only by a check that walks on from
        // one primitive to the next.
        model.AddPrimitive(false, {{0, 0, 0}, {0, 0, 1}, {0, 0, 2}});
        model.AddPrimitive(true, {{0, 0, 0}, {0, 0, 1}, {0, 0, vertex}});
        model.commands.push_back(0);
        add("a command naming a vertex beyond the model", model,
            AliasCheck("its command list names vertex " + std::to_string(vertex) + " of 3"));
    }
    // The list has 11 words: a count, three vertices of three words, and the closing 0. A count of
    // 4 needs 12 words after it, but 10 are left. A negative count means a fan. The smallest
    // 32-bit value cannot be negated in 32 bits, so the expected number, 2147483648, is computed
    // in 64.
    for (int32_t count : {4, -4, std::numeric_limits<int32_t>::min()}) {
        AliasSource model = SmallModel();
        model.commands[0] = count;
        add("a primitive running past the command list", model,
            AliasCheck("a strip or fan of " + std::to_string(std::abs(int64_t{count})) +
                       " vertices runs past its command list"));
    }
    {
        AliasSource model = SmallModel();
        // Drops the closing 0, so that the list runs out exactly where the next count should be.
        model.commands.pop_back();
        add("a command list without its end", model, AliasCheck("its command list does not end"));
        model.commands.push_back(3); // a strip starts where the list is over
        add("a command list that stops after a count", model,
            AliasCheck("a strip or fan of 3 vertices runs past its command list"));
    }
    // Normals 0 to 161 are in the table. These two are the first value beyond it and the largest a
    // byte can hold.
    for (int normal : {int{ALIAS_NORMALS}, 255}) {
        AliasSource model = SmallModel();
        model.frames[1].vertices[2].normal = static_cast<uint8_t>(normal);
        add("a normal past the table", model,
            AliasCheck("frame 1 vertex 2 has normal " + std::to_string(normal) + " past the table of 162"));
    }
    // A NaN compares false with everything, so a plain range test would let it through; the
    // infinities cover both signs.
    const float no_numbers[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                -std::numeric_limits<float>::infinity()};
    for (float value : no_numbers) {
        AliasSource model = SmallModel();
        model.frames[0].scale[1] = value;
        add("a frame scale that is no number", model, AliasCheck("frame 0 has a scale or offset that is no number"));
        // Starts again from a sound model, so that the offset is the only bad value. It sits in
        // frame 1 and the bad scale in frame 0, which shows that the check is not confined to the
        // first frame.
        model = SmallModel();
        model.frames[1].translate[2] = value;
        add("a frame offset that is no number", model, AliasCheck("frame 1 has a scale or offset that is no number"));
    }
    {
        AliasSource model = SmallModel();
        // The name takes up the whole field and leaves no room for the terminating zero. It is the
        // second skin, so the message counts it as 1.
        model.skins.push_back(std::string(ALIAS_SKIN_NAME_SIZE, 'a'));
        add("a skin name that does not end", model, AliasCheck("the name of skin 1 does not end"));
    }
    return damages;
}

TEST_F(ModelFiles, DamagedModelsAreRefusedAndLeaveNothingBehind)
{
    // All rows share one name. That works because ExpectRefused ends each of them with a sound
    // load that it frees again.
    for (const std::vector<Damage> &table : {DamagedHeaders(), MisplacedBlocks(), DamagedBlocks()}) {
        for (const Damage &d : table) {
            SCOPED_TRACE(d.what);
            ExpectRefused(kModel, d.file, d.message, SoundModel(), MODEL_ALIAS);
        }
    }
}

// The sound model with its data grown to the hunk's size and extra bytes
// more.
std::string ModelOfHunkSize(int64_t extra)
{
    std::string file = SoundModel();
    // The added bytes are zeros behind the last block, so the blocks and their offsets stay valid.
    file.resize(static_cast<size_t>(ALIAS_HUNK_SIZE + extra));
    // The header has to claim the new size too; otherwise the added bytes would not count as data
    // of the model.
    Set32(file, offsetof(AliasFileHeader, end_offset), static_cast<int64_t>(file.size()));
    return file;
}

TEST_F(ModelFiles, TheLimitsLoadAndOnePastThemIsRefused)
{
    struct Case {
        const char *what;
        std::string file;
        const char *refused; // null: loads
    };
    AliasSource tall = SmallModel();
    tall.skin_height = ALIAS_MAX_SKIN_HEIGHT;
    AliasSource taller = SmallModel();
    taller.skin_height = ALIAS_MAX_SKIN_HEIGHT + 1;
    AliasSource last_normal = SmallModel();
    last_normal.frames[0].vertices[0].normal = ALIAS_NORMALS - 1;
    AliasSource most_skins = SmallModel();
    // Replaces the list with 32 entries of the same name; the limit is on entries, not on
    // different skins.
    most_skins.skins.assign(ALIAS_MAX_SKINS, "models/thing/skin.pcx");
    AliasSource no_skins = SmallModel();
    no_skins.skins.clear();
    // Normals and skins have only their accepted side here. Normal 162 and 33 skins are refused in
    // DamagedBlocks and DamagedHeaders. The hunk holds 2097152 bytes, so one word more gives the
    // 2097156 in the last message.
    const Case cases[] = {
        {"2048 vertices", ModelOfVertices(ALIAS_MAX_VERTICES).Build(), nullptr},
        {"2049 vertices", ModelOfVertices(ALIAS_MAX_VERTICES + 1).Build(),
         "model models/bad.krp has too many vertices"},
        {"a skin 480 high", tall.Build(), nullptr},
        {"a skin 481 high", taller.Build(), "model models/bad.krp has a skin taller than 480"},
        {"normal 161", last_normal.Build(), nullptr},
        {"32 skins", most_skins.Build(), nullptr},
        {"no skins", no_skins.Build(), nullptr},
        {"data of the hunk's size", ModelOfHunkSize(0), nullptr},
        {"data a word beyond the hunk", ModelOfHunkSize(4),
         "Mod_LoadAliasModel: models/bad.krp: too large for its memory (2097156 bytes)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.refused) {
            ExpectRefused(kModel, c.file, c.refused, SoundModel(), MODEL_ALIAS);
            continue;
        }
        Model *model = MustLoad(kModel, c.file);
        ASSERT_NE(model, nullptr);
        EXPECT_EQ(model->type, MODEL_ALIAS);
        // The next row uses the same name, so the model must be gone before that row's file is
        // served.
        Mod_Free(model);
    }
}

TEST_F(ModelFiles, TheCopysOffsetsLeadToItsConvertedBlocks)
{
    // Only the first skin gets an image. The second, added below, is left unserved on purpose.
    host.files["models/thing/skin.pcx"] = FlatPcx(8, 8);
    AliasSource source = SmallModel();
    source.skins.push_back("models/thing/other.pcx");
    // The scale and offset are exact in binary, so they can be compared for equality after
    // loading. The texture coordinates below need a sign and more than one byte, so a wrong width
    // or byte order would show.
    source.frames[1].scale[0] = 0.5f;
    source.frames[1].translate[1] = -7.25f;
    source.texcoords[2] = {-3, 300};
    Model *model = MustLoad(kModel, source.Build());
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(model->type, MODEL_ALIAS);

    const auto *copy = static_cast<const uint8_t *>(model->file_copy);
    const auto *hunk = static_cast<const uint8_t *>(model->hunk);
    const auto &h = *reinterpret_cast<const AliasFileHeader *>(copy);
    // Asserted before any offset is followed: if the copy lay outside the hunk, the reads below
    // would go astray.
    ASSERT_GE(copy, hunk);
    ASSERT_LE(copy + h.end_offset, hunk + model->hunk_size) << "the copy lies in the model's hunk";
    EXPECT_EQ(h.version, ALIAS_VERSION);
    EXPECT_EQ(h.num_skins, 2);
    EXPECT_EQ(h.num_vertices, 3);
    EXPECT_EQ(h.num_frames, 2);
    EXPECT_EQ(h.frame_size, 52);
    // One count, three vertices of three words each, and the closing 0: 1 + 9 + 1.
    EXPECT_EQ(h.num_commands, 11);

    EXPECT_STREQ(reinterpret_cast<const char *>(copy + h.skins_offset), "models/thing/skin.pcx");
    EXPECT_STREQ(reinterpret_cast<const char *>(copy + h.skins_offset + ALIAS_SKIN_NAME_SIZE),
                 "models/thing/other.pcx");
    const auto *st = reinterpret_cast<const AliasFileTexCoord *>(copy + h.texcoords_offset);
    EXPECT_EQ(st[2].s, -3);
    EXPECT_EQ(st[2].t, 300);
    const auto *triangle = reinterpret_cast<const AliasFileTriangle *>(copy + h.triangles_offset);
    EXPECT_EQ(triangle->vertex[2], 2);
    EXPECT_EQ(triangle->texcoord[1], 1);

    // The frame is located from the header alone, which is why h is a reference into the copy and
    // not a header copied out of it.
    const AliasFileFrameHeader *second = AliasFrame(h, 1);
    EXPECT_EQ(second->scale[0], 0.5f);
    EXPECT_EQ(second->translate[0], 1.0f);
    EXPECT_EQ(second->translate[1], -7.25f);
    EXPECT_STREQ(second->name, "frame2");
    EXPECT_EQ(AliasFrameVertices(second)[1].position[1], 10);
    EXPECT_EQ(AliasFrameVertices(second)[2].normal, 2);

    // The first word, -3, announces a fan of three. Its vertices start at word 1 and take three
    // words each, so they end with word 9, and word 10 is the 0 that closes the list.
    const auto *words = reinterpret_cast<const int32_t *>(copy + h.commands_offset);
    EXPECT_EQ(words[0], -3);
    const auto *v = reinterpret_cast<const AliasFileCommandVertex *>(words + 1);
    EXPECT_EQ(v[1].s, 1.0f);
    EXPECT_EQ(v[2].t, 1.0f);
    EXPECT_EQ(v[2].vertex, 2);
    EXPECT_EQ(words[10], 0);

    // Skins: the served one is found, the missing one stays null.
    ASSERT_NE(model->skins[0], nullptr);
    EXPECT_STREQ(model->skins[0]->name, "models/thing/skin.pcx");
    EXPECT_EQ(model->skins[1], nullptr);
}

// The strips and fans the drawer sends for the command list, as recorded by
// the test GL driver on the vertex-array path: "strip" or "fan", then the
// vertex numbers with their texture coordinates.
class ModelCommands : public ModelFiles {
protected:
    // Renders one frame with the model as its lone entity and turns the recorded GL calls into one
    // string per strip or fan, in drawing order.
    std::vector<std::string> DrawnPrimitives(Model *model)
    {
        host.Set("gl_vertex_arrays", "1");
        LoneEntityScene lone(model, vid.width, vid.height);
        R_BeginFrame(0);
        // Started after R_BeginFrame, so that only the calls of R_RenderFrame are in the text.
        gl->StartRecording();
        R_RenderFrame(&lone.scene);
        // The stream takes its own copy of the text, so recording can stop before the lines are
        // read.
        std::istringstream recorded(gl->Recording());
        gl->StopRecording();

        std::vector<std::string> primitives;
        // The texture coordinate is recorded before the vertex it belongs to, so it is held until
        // glArrayElement arrives. "glTexCoord2f(0.5, 0)" followed by "glArrayElement(1)" adds "
        // (1)(0.5, 0)".
        std::string texcoord;
        for (std::string line; std::getline(recorded, line);) {
            // 5 and 6 are GL_TRIANGLE_STRIP and GL_TRIANGLE_FAN. Vertices recorded before the
            // first of these are skipped, since there is no string yet to append them to.
            if (line == "glBegin(5)")
                primitives.emplace_back("strip");
            else if (line == "glBegin(6)")
                primitives.emplace_back("fan");
            else if (line.starts_with("glTexCoord2f"))
                texcoord = line.substr(sizeof "glTexCoord2f" - 1);
            else if (line.starts_with("glArrayElement") && !primitives.empty())
                primitives.back() += " " + line.substr(sizeof "glArrayElement" - 1) + texcoord;
        }
        return primitives;
    }
};

TEST_F(ModelCommands, AStripOfThreeAndAFanOfFour)
{
    AliasSource source = SmallModel();
    // The vertex count is one number for the whole model, so every frame has to get the fourth
    // vertex.
    for (AliasFrameSource &frame : source.frames)
        frame.vertices.push_back({{0, 10, 10}, 3});
    source.commands = {};
    source.AddPrimitive(false, {{0, 0, 0}, {0.5f, 0, 1}, {0, 0.5f, 2}});
    // The fan names its vertices backwards, so the result shows that the drawer follows the list
    // and does not simply count upwards.
    source.AddPrimitive(true, {{0, 0, 3}, {0.25f, 0, 2}, {1, 1, 1}, {0, 1, 0}});
    // Emptying the list above removed its closing 0 as well, so it is put back after the last
    // primitive.
    source.commands.push_back(0);
    Model *model = MustLoad("models/strips.krp", source.Build());
    ASSERT_NE(model, nullptr);

    const std::vector<std::string> expected = {
        "strip (0)(0, 0) (1)(0.5, 0) (2)(0, 0.5)",
        "fan (3)(0, 0) (2)(0.25, 0) (1)(1, 1) (0)(0, 1)",
    };
    EXPECT_EQ(DrawnPrimitives(model), expected);
}

// ---------------------------------------------------------------- sprites

constexpr const char *kSprite = "sprites/bad.krs";

// Prefix of the checks worded by the sprite loader itself. The version and the too-many-frames
// messages have another form and are written out in the table.
std::string SpriteCheck(const std::string &what)
{
    return std::string("Mod_LoadSpriteModel: ") + kSprite + ": " + what;
}

TEST_F(ModelFiles, DamagedSpritesAreRefusedAndLeaveNothingBehind)
{
    const std::string sound = SpriteOfFrames(2).Build();
    // Changes the count but not the frames behind it, which gives counts that no built sprite
    // could have. The row with 33 frames really holds 33, so nothing but the limit is wrong there.
    const auto with_count = [&](int64_t count) {
        std::string file = sound;
        Set32(file, offsetof(SpriteFileHeader, num_frames), count);
        return file;
    };
    SpriteSource old = SpriteOfFrames(1);
    old.version = 1;
    SpriteSource unended = SpriteOfFrames(2);
    // Fills the name field to its last byte, leaving no terminating zero.
    unended.frames[1].name = std::string(SPRITE_NAME_SIZE, 'b');
    std::string large = sound;
    // One zero byte beyond the 65536 of the hunk; the two frames at the front stay sound.
    large.resize(SPRITE_HUNK_SIZE + 1);

    const Damage damages[] = {
        {"header cut short", sound.substr(0, 8), SpriteCheck("too short for its header (8 bytes)")},
        {"version 1", old.Build(), "sprites/bad.krs has wrong version number (1 should be 2)"},
        {"33 frames", SpriteOfFrames(33).Build(), "sprites/bad.krs has too many frames (33 > 32)"},
        {"a negative frame count", with_count(-1), SpriteCheck("a negative frame count (-1)")},
        {"the most negative frame count", with_count(std::numeric_limits<int32_t>::min()),
         SpriteCheck("a negative frame count (-2147483648)")},
        {"a frame cut short", sound.substr(0, sound.size() - 1), SpriteCheck("2 frames do not fit its 171 bytes")},
        {"more frames than the file holds", with_count(3), SpriteCheck("3 frames do not fit its 172 bytes")},
        {"a frame name that does not end", unended.Build(), SpriteCheck("the name of frame 1 does not end")},
        {"a file beyond the hunk", large, SpriteCheck("too large for its memory (65537 bytes)")},
    };
    for (const Damage &d : damages) {
        SCOPED_TRACE(d.what);
        ExpectRefused(kSprite, d.file, d.message, sound, MODEL_SPRITE);
    }
}

TEST_F(ModelFiles, SpritesAtTheLimitsLoad)
{
    // Every frame's image is served, so a null skin in the full sprite below can only come from
    // the loader.
    for (int i = 0; i < SPRITE_MAX_FRAMES; ++i)
        host.files["sprites/thing_" + std::to_string(i) + ".pcx"] = FlatPcx(4, 4);

    // Zero frames is a valid count. The sprite loads, and no skin slot may be filled.
    Model *none = MustLoad("sprites/none.krs", SpriteOfFrames(0).Build());
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->type, MODEL_SPRITE);
    for (const Image *skin : none->skins)
        EXPECT_EQ(skin, nullptr);

    SpriteSource all = SpriteOfFrames(SPRITE_MAX_FRAMES);
    // The last frame gets values of its own, so that reading it back proves the copy reaches the
    // final record. The negative origin checks that the sign survives.
    all.frames[31].width = 40;
    all.frames[31].origin_y = -3;
    Model *full = MustLoad("sprites/all.krs", all.Build());
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(full->type, MODEL_SPRITE);
    for (int i = 0; i < SPRITE_MAX_FRAMES; ++i) {
        ASSERT_NE(full->skins[i], nullptr) << i;
        EXPECT_EQ(full->skins[i]->name, "sprites/thing_" + std::to_string(i) + ".pcx");
    }
    const auto &header = *static_cast<const SpriteFileHeader *>(full->file_copy);
    EXPECT_EQ(header.num_frames, SPRITE_MAX_FRAMES);
    // The frames follow the header directly, so they begin one header past its start.
    const auto *frames = reinterpret_cast<const SpriteFileFrame *>(&header + 1);
    EXPECT_EQ(frames[31].width, 40);
    EXPECT_EQ(frames[31].origin_y, -3);
    EXPECT_STREQ(frames[31].name, "sprites/thing_31.pcx");

    // A file that fills the sprite's hunk to the last byte.
    std::string filled = SpriteOfFrames(1).Build();
    // The padding is zeros behind the only frame. A sprite file may be longer than its frames
    // need, as long as it fits the hunk.
    filled.resize(SPRITE_HUNK_SIZE);
    Model *large = MustLoad("sprites/large.krs", filled);
    ASSERT_NE(large, nullptr);
    EXPECT_EQ(large->type, MODEL_SPRITE);
}

// ---------------------------------------------------------------- the fuzz seeds

// The small files the fuzz targets start from load as they are.
TEST_F(ModelFiles, TheFuzzSeedsLoad)
{
    // The build supplies the source tree's path. If the directory is missing, the iterator below
    // throws and the test fails.
    const std::filesystem::path seeds = std::filesystem::path(VENDRIL_SOURCE_TREE) / "fuzz" / "seeds" / "models";
    int loaded = 0;
    for (const auto &entry : std::filesystem::directory_iterator(seeds)) {
        SCOPED_TRACE(entry.path().string());
        std::ifstream in(entry.path(), std::ios::binary);
        // The parentheses around the first iterator keep the line from being parsed as a function
        // declaration.
        const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The name has no extension, so the kind of model has to come from the file's contents.
        // Every seed uses this name, hence the Mod_Free at the end of each round.
        Model *model = MustLoad("models/seed", file);
        ASSERT_NE(model, nullptr);
        EXPECT_TRUE(model->type == MODEL_ALIAS || model->type == MODEL_SPRITE);
        Mod_Free(model);
        ++loaded;
    }
    // With an empty directory the loop would check nothing and the test would still pass.
    EXPECT_GT(loaded, 0);
}

} // namespace
