// The image registry, the upload pipeline and the texture state, driven
// in-process after a real start-up on a private X server: lookups and
// substitutes, slots and level changes, the colour tables, wall textures
// good and damaged, upload sizes and formats, the scrap, skin flood fill,
// bind caches and mode tables. Call-level cases run on the test GL driver;
// texel contents are read back from Mesa's GL.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <GL/gl.h>
#include <jpeglib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "byte_writer.h"
#include "glbind/kgl.h"
#include "image/image.h"
#include "jpeg_writer.h"
#include "module_fixture.h"
#include "recording_host.h"
#include "ref/r_local.h"
#include "ref/r_settings.h"
#include "testgl_client.h"
#include "world/world.h"
#include "xserver.h"

namespace {

constexpr GLenum kColorIndex8Ext = 0x80E5;
constexpr const char *kPalettedExtensions =
    "GL_EXT_paletted_texture GL_EXT_shared_texture_palette";

// ---------------------------------------------------------------- files

// The palette every test starts with: index i is (i, 255 - i, i / 2).
struct Rgb {
    int r, g, b;
    bool operator==(const Rgb &) const = default;
};
std::ostream &operator<<(std::ostream &out, const Rgb &c)
{
    return out << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}
Rgb PaletteColour(int index) { return {index, 255 - index, index / 2}; }

std::string PcxFile(int width, int height, const std::vector<uint8_t> &pixels)
{
    std::string file = PcxHeader(width, height);
    for (uint8_t p : pixels) {
        if ((p & 0xc0) == 0xc0)
            PutU8(file, 0xc1); // a run of one
        PutU8(file, p);
    }
    file += '\x0c';
    for (int i = 0; i < 256; ++i) {
        const Rgb c = PaletteColour(i);
        PutU8(file, c.r);
        PutU8(file, c.g);
        PutU8(file, c.b);
    }
    return file;
}

std::string PcxFile(int width, int height, uint8_t index = 1)
{
    return PcxFile(width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height, index));
}

// A 32-bit true-colour TGA, rows top first, of one colour.
std::string TgaFile(int width, int height, std::array<uint8_t, 4> rgba = {10, 20, 30, 255})
{
    std::string file;
    PutU8(file, 0); // no id
    PutU8(file, 0); // no colour map
    PutU8(file, 2); // true colour
    file.append(5, '\0');
    PutLe16(file, 0);
    PutLe16(file, 0);
    PutLe16(file, width);
    PutLe16(file, height);
    PutU8(file, 32);
    PutU8(file, 0x28); // top first, 8 alpha bits
    for (int i = 0; i < width * height; ++i) {
        PutU8(file, rgba[2]);
        PutU8(file, rgba[1]);
        PutU8(file, rgba[0]);
        PutU8(file, rgba[3]);
    }
    return file;
}

// A flat grey JPEG picture.
std::string JpgFile(int width, int height)
{
    JpegPicture picture{width, height, 3, JCS_RGB, {}};
    picture.samples.assign(static_cast<size_t>(width) * height * 3, 128);
    return Compress(picture);
}

// The first 100 bytes of a wall texture: the 44 header bytes the module
// reads, with the pixels said to start at offset 100.
std::string WalHeaderBytes(int64_t width, int64_t height)
{
    std::string file(32, 'n');
    PutLe32(file, width);
    PutLe32(file, height);
    PutLe32(file, 100);
    file.resize(100, '\0');
    return file;
}

std::string WalFile(int width, int height, uint8_t index = 1)
{
    std::string file = WalHeaderBytes(width, height);
    if (width > 0 && height > 0)
        file.append(static_cast<size_t>(width) * height, static_cast<char>(index));
    return file;
}

// The 16-bit-to-palette table: entry j is j % 251, so neighbouring entries
// differ.
std::string Table16to8()
{
    std::string table(65536, '\0');
    for (size_t j = 0; j < table.size(); ++j)
        table[j] = static_cast<char>(j % 251);
    return table;
}

void ServeImageStartupFiles(RecordingHost &host)
{
    host.files["pics/colormap.pcx"] = PcxFile(8, 8);
    host.files["pics/conchars.pcx"] = PcxFile(128, 128);
    host.files["pics/16to8.dat"] = Table16to8();
}

std::vector<uint8_t> Pixels(int width, int height, uint8_t index)
{
    return std::vector<uint8_t>(static_cast<size_t>(width) * height, index);
}

std::vector<uint8_t> Texels(int width, int height, std::array<uint8_t, 4> rgba)
{
    std::vector<uint8_t> texels;
    for (int i = 0; i < width * height; ++i)
        texels.insert(texels.end(), rgba.begin(), rgba.end());
    return texels;
}

int UsedSlots()
{
    int used = 0;
    for (int i = 0; i < numgltextures; ++i)
        used += gltextures[i].texnum != 0;
    return used;
}

const Image *Slot(const char *name)
{
    for (int i = 0; i < numgltextures; ++i)
        if (strcmp(gltextures[i].name, name) == 0)
            return &gltextures[i];
    return nullptr;
}

// ---------------------------------------------------------------- GL capture

// Texture uploads seen on their way to the driver, with their texels.
struct Upload {
    int level, internal_format, width, height;
    GLenum format;
    std::vector<uint8_t> data;
};
std::vector<Upload> uploads;
decltype(kglTexImage2D) forward_tex_image = nullptr;

void CaptureTexImage2D(GLenum target, GLint level, GLint internal_format, GLsizei width,
                       GLsizei height, GLint border, GLenum format, GLenum type,
                       const GLvoid *pixels)
{
    const size_t bytes = static_cast<size_t>(width) * height * (format == GL_COLOR_INDEX ? 1 : 4);
    const auto *p = static_cast<const uint8_t *>(pixels);
    uploads.push_back({level, internal_format, width, height, format,
                       p ? std::vector<uint8_t>(p, p + bytes) : std::vector<uint8_t>{}});
    forward_tex_image(target, level, internal_format, width, height, border, format, type, pixels);
}

std::vector<std::vector<uint8_t>> colour_tables;
decltype(kglColorTableEXT) forward_colour_table = nullptr;

void CaptureColorTable(GLenum target, GLenum internal_format, GLsizei width, GLenum format,
                       GLenum type, const GLvoid *table)
{
    EXPECT_EQ(target, 0x81FBu);
    EXPECT_EQ(internal_format, static_cast<GLenum>(GL_RGB));
    EXPECT_EQ(width, 256);
    EXPECT_EQ(format, static_cast<GLenum>(GL_RGB));
    EXPECT_EQ(type, static_cast<GLenum>(GL_UNSIGNED_BYTE));
    const auto *p = static_cast<const uint8_t *>(table);
    colour_tables.emplace_back(p, p + 768);
    forward_colour_table(target, internal_format, width, format, type, table);
}

// Puts the capturing functions in front of the driver's while it lives.
struct CaptureUploads {
    CaptureUploads()
    {
        uploads.clear();
        colour_tables.clear();
        forward_tex_image = kglTexImage2D;
        kglTexImage2D = CaptureTexImage2D;
        forward_colour_table = kglColorTableEXT;
        if (kglColorTableEXT)
            kglColorTableEXT = CaptureColorTable;
    }
    ~CaptureUploads()
    {
        kglTexImage2D = forward_tex_image;
        if (forward_colour_table)
            kglColorTableEXT = forward_colour_table;
    }
};

// ---------------------------------------------------------------- fixtures

class ImageFixture : public ModuleOnX {
protected:
    void StartWith(const std::string &driver, const char *extensions = "")
    {
        ASSERT_TRUE(started) << server->error;
        if (serve_startup_files)
            ServeImageStartupFiles(host);
        setenv("VENDRIL_TESTGL_EXTENSIONS", extensions, 1);
        host.Set("gl_driver", driver);
        ASSERT_EQ(R_Init(nullptr, nullptr), 1) << host.printed;
        running = true;
        base_used = UsedSlots();
    }

    void TearDown() override
    {
        if (running)
            R_Shutdown();
        unsetenv("VENDRIL_TESTGL_EXTENSIONS");
        unsetenv("VENDRIL_TESTGL_RENDERER");
        // Every file the module loaded went back to the host.
        EXPECT_EQ(host.open_files, 0);
    }

    RecordingHost host;
    bool running = false;
    bool serve_startup_files = true;
    int base_used = 0; // slots in use after start-up
};


class ImagesOnTestGl : public ImageFixture {
protected:
    // Starts on the test driver and records its calls from then on.
    void Start(const char *extensions = "")
    {
        ASSERT_TRUE(gl.Loaded()) << dlerror();
        StartWith(TestDriverPath(), extensions);
        gl.StartRecording();
    }

    TestGl gl;
};

// ---------------------------------------------------------------- lookup

TEST_F(ImagesOnTestGl, SubstitutesReplaceTheRequestedPicture)
{
    Start();
    struct Case {
        bool tga, jpg, pcx;
        const char *expected; // none: no image
    };
    const Case cases[] = {
        {true, true, true, "pics/a.tga"},
        {false, true, true, "pics/a.jpg"},
        {false, false, true, "pics/a.pcx"},
        {false, false, false, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected ? c.expected : "none");
        host.files.clear();
        if (c.tga)
            host.files["pics/a.tga"] = TgaFile(4, 4);
        if (c.jpg)
            host.files["pics/a.jpg"] = JpgFile(4, 4);
        if (c.pcx)
            host.files["pics/a.pcx"] = PcxFile(4, 4);

        Image *image = GL_FindImage("pics/a.pcx", IMG_SKIN);
        if (!c.expected) {
            EXPECT_EQ(image, nullptr);
            continue;
        }
        ASSERT_NE(image, nullptr);
        EXPECT_STREQ(image->name, c.expected);
        EXPECT_EQ(image->type, IMG_SKIN);
        EXPECT_EQ(image->sequence, registration_sequence);
        EXPECT_EQ(image->width, 4);

        // Found again without touching a file, whatever type is asked for.
        const size_t loads = host.loaded_paths.size();
        image->sequence = 0xdead;
        EXPECT_EQ(GL_FindImage("pics/a.pcx", IMG_PIC), image);
        EXPECT_EQ(host.loaded_paths.size(), loads);
        EXPECT_EQ(image->sequence, registration_sequence);
        EXPECT_EQ(R_RegisterSkin(c.expected), image);

        registration_sequence++;
        GL_FreeUnusedImages();
    }
}

TEST_F(ImagesOnTestGl, NamesWithoutAKnownEndingYieldNothing)
{
    Start();
    host.files["pics/B.PCX"] = PcxFile(4, 4);
    host.files["pics/b.bmp"] = PcxFile(4, 4);
    host.files["abc"] = PcxFile(4, 4);
    host.files[".pcx"] = PcxFile(4, 4);

    struct Case {
        const char *name;
        std::vector<std::string> lookups; // files asked for
    };
    const Case cases[] = {
        {nullptr, {}},
        {"abc", {}},
        {".pcx", {}},
        {"pics/B.PCX", {"pics/B.tga", "pics/B.jpg"}},
        {"pics/b.bmp", {"pics/b.tga", "pics/b.jpg"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name ? c.name : "null");
        host.loaded_paths.clear();
        EXPECT_EQ(GL_FindImage(c.name, IMG_PIC), nullptr);
        EXPECT_EQ(host.loaded_paths, c.lookups);
    }
    EXPECT_EQ(UsedSlots(), base_used);
}

TEST_F(ImagesOnTestGl, SubstituteTakesTheLogicalSizeOfItsWallTexture)
{
    Start();
    std::string header_only = WalFile(64, 32).substr(0, 44);
    struct Case {
        const char *what;
        const char *substitute;
        const char *wal; // none: no ".wal" file
        std::string wal_bytes;
        int width, height;
    };
    const Case cases[] = {
        {"jpg and wal", "textures/w.jpg", "textures/w.wal", WalFile(64, 32), 64, 32},
        {"tga and wal", "textures/w.tga", "textures/w.wal", WalFile(128, 16), 128, 16},
        {"wal header only", "textures/w.jpg", "textures/w.wal", header_only, 64, 32},
        {"wal header cut short", "textures/w.jpg", "textures/w.wal", header_only.substr(0, 40), 8, 8},
        {"wal of width 0", "textures/w.tga", "textures/w.wal", WalFile(0, 32), 8, 8},
        {"no wal", "textures/w.jpg", nullptr, "", 8, 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        host.files.clear();
        const std::string ending = c.substitute + strlen(c.substitute) - 4;
        host.files[c.substitute] = ending == ".jpg" ? JpgFile(8, 8) : TgaFile(8, 8);
        if (c.wal)
            host.files[c.wal] = c.wal_bytes;

        Image *image = GL_FindImage("textures/w.wal", IMG_WALL);
        ASSERT_NE(image, nullptr);
        EXPECT_STREQ(image->name, c.substitute);
        EXPECT_EQ(image->width, c.width);
        EXPECT_EQ(image->height, c.height);
        // The texels are those of the substitute.
        EXPECT_EQ(image->upload_width, 8);
        EXPECT_EQ(image->upload_height, 8);

        registration_sequence++;
        GL_FreeUnusedImages();
    }
}

// ---------------------------------------------------------------- wall textures

TEST_F(ImagesOnTestGl, MissingOrDamagedWallTexturesGiveTheStandIn)
{
    Start();
    std::string offset_past_end = WalFile(4, 4);
    offset_past_end[40] = static_cast<char>(0xf0); // offset 240 in a 116-byte file
    struct Case {
        const char *what;
        bool present;
        std::string bytes;
        const char *message;
    };
    const Case cases[] = {
        {"missing", false, "", "GL_FindImage: can't load textures/w.wal\n"},
        {"header cut short", true, WalFile(4, 4).substr(0, 43), "GL_LoadWal: textures/w.wal is damaged\n"},
        {"offset past the end", true, offset_past_end, "GL_LoadWal: textures/w.wal is damaged\n"},
        {"pixels past the end", true, WalFile(4, 4).substr(0, 110), "GL_LoadWal: textures/w.wal is damaged\n"},
        {"negative width", true, WalFile(-4, 4), "GL_LoadWal: textures/w.wal is damaged\n"},
        {"area beyond 32 bits", true, WalHeaderBytes(0x10000, 0x10000) + std::string(100, '\1'),
         "GL_LoadWal: textures/w.wal is damaged\n"},
    };
    ASSERT_NE(r_notexture, nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        host.files.clear();
        if (c.present)
            host.files["textures/w.wal"] = c.bytes;
        host.printed.clear();
        EXPECT_EQ(GL_FindImage("textures/w.wal", IMG_WALL), r_notexture);
        EXPECT_EQ(host.printed, c.message);
        EXPECT_EQ(host.open_files, 0);
        EXPECT_EQ(UsedSlots(), base_used);
    }

    // A good one is a wall texture whatever the caller asked for.
    host.files["textures/w.wal"] = WalFile(16, 8);
    Image *image = GL_FindImage("textures/w.wal", IMG_SKIN);
    ASSERT_NE(image, nullptr);
    EXPECT_NE(image, r_notexture);
    EXPECT_EQ(image->type, IMG_WALL);
    EXPECT_EQ(image->width, 16);
    EXPECT_EQ(image->height, 8);
    EXPECT_EQ(host.open_files, 0);
}

TEST_F(ImagesOnTestGl, OversizedUploadAbortsAndLeavesNoSlotBehind)
{
    Start();
    // Earlier starts leave free slots above the ones in use; without them
    // the next image needs a new slot.
    while (numgltextures > 0 && gltextures[numgltextures - 1].texnum == 0)
        --numgltextures;
    host.files["textures/big.wal"] = WalFile(512, 257);
    auto expect_refused = [&] {
        const int count = numgltextures;
        const HostErrorRaised raised = ExpectHostError([] { GL_FindImage("textures/big.wal", IMG_WALL); });
        EXPECT_EQ(raised.level, ERRLVL_ABORT);
        EXPECT_EQ(raised.message, "GL_Upload8: too large");
        EXPECT_EQ(host.open_files, 0);
        EXPECT_EQ(numgltextures, count);
        EXPECT_EQ(Slot("textures/big.wal"), nullptr);
        for (int i = 0; i <= numgltextures && i < MAX_GLTEXTURES; ++i) {
            if (!gltextures[i].name[0]) {
                EXPECT_EQ(gltextures[i].texnum, 0) << i;
                EXPECT_EQ(gltextures[i].sequence, 0) << i;
            }
        }
    };
    {
        SCOPED_TRACE("new slot");
        expect_refused();
    }

    // A free slot below the high-water mark stays free, however often.
    host.files["textures/a.wal"] = WalFile(4, 4);
    ASSERT_NE(GL_FindImage("textures/a.wal", IMG_WALL), nullptr);
    registration_sequence++;
    GL_FreeUnusedImages();
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE("free slot, attempt " + std::to_string(attempt));
        expect_refused();
    }

    // The limit itself loads.
    host.files["textures/sky.wal"] = WalFile(512, 256);
    Image *image = GL_FindImage("textures/sky.wal", IMG_WALL);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->upload_width, 256);
    EXPECT_EQ(host.open_files, 0);
}

TEST_F(ImagesOnTestGl, OverLongNamesAreRefusedWithoutLeaking)
{
    Start();
    const std::string base = "textures/" + std::string(50, 'n'); // 59 characters
    host.files[base + ".tga"] = TgaFile(4, 4);
    host.files[base + "x.tga"] = TgaFile(4, 4);
    host.files[base + "xy.pcx"] = PcxFile(4, 4);

    Image *fits = GL_FindImage((base + ".pcx").c_str(), IMG_PIC); // ".tga": 63 characters
    ASSERT_NE(fits, nullptr);
    EXPECT_EQ(std::string(fits->name), base + ".tga");

    struct Case {
        std::string request, refused;
    };
    const Case cases[] = {
        {base + "x.wal", base + "x.tga"},   // the decoded TGA texels must go
        {base + "xy.pcx", base + "xy.pcx"}, // and the decoded PCX pixels
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.request);
        const int count = numgltextures;
        const HostErrorRaised raised =
            ExpectHostError([&] { GL_FindImage(c.request.c_str(), IMG_WALL); });
        EXPECT_EQ(raised.level, ERRLVL_ABORT);
        EXPECT_EQ(raised.message, "Draw_LoadPic: \"" + c.refused + "\" is too long");
        EXPECT_EQ(numgltextures, count);
        EXPECT_EQ(host.open_files, 0);
    }
}

TEST_F(ImagesOnTestGl, TableHoldsMaxGlTexturesImages)
{
    Start();
    std::vector<uint8_t> pixel = Pixels(1, 1, 3);
    char name[32];
    int made = 0;
    while (UsedSlots() < MAX_GLTEXTURES) {
        snprintf(name, sizeof name, "skins/s%d.pcx", made++);
        ASSERT_NE(GL_LoadPic(name, pixel.data(), 1, 1, IMG_SKIN, 8), nullptr);
    }
    EXPECT_EQ(gltextures[MAX_GLTEXTURES - 1].texnum, TEXNUM_IMAGES + MAX_GLTEXTURES - 1);

    host.files["pics/one.pcx"] = PcxFile(2, 2);
    const HostErrorRaised raised = ExpectHostError([] { GL_FindImage("pics/one.pcx", IMG_PIC); });
    EXPECT_EQ(raised.level, ERRLVL_ABORT);
    EXPECT_EQ(raised.message, "MAX_GLTEXTURES");
    EXPECT_EQ(numgltextures, MAX_GLTEXTURES);
    EXPECT_EQ(host.open_files, 0);

    // A level change frees the skins, and their slots serve again.
    registration_sequence++;
    GL_FreeUnusedImages();
    Image *image = GL_FindImage("pics/one.pcx", IMG_PIC);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image - gltextures, base_used); // the first free slot
}

TEST_F(ImagesOnTestGl, LevelChangeFreesWhatWasNotAskedForAndReusesTheSlot)
{
    Start();
    host.files["textures/a.wal"] = WalFile(8, 8);
    host.files["textures/b.wal"] = WalFile(8, 8);
    host.files["pics/p.pcx"] = PcxFile(64, 8);
    host.files["textures/c.wal"] = WalFile(8, 8);
    Image *a = GL_FindImage("textures/a.wal", IMG_WALL);
    Image *b = GL_FindImage("textures/b.wal", IMG_WALL);
    Image *p = GL_FindImage("pics/p.pcx", IMG_PIC);
    ASSERT_TRUE(a && b && p);
    const int a_slot = static_cast<int>(a - gltextures);
    const int a_texnum = a->texnum;
    EXPECT_EQ(a_texnum, TEXNUM_IMAGES + a_slot);

    registration_sequence++;
    EXPECT_EQ(GL_FindImage("textures/b.wal", IMG_WALL), b);
    gl.Reset();
    GL_FreeUnusedImages();

    EXPECT_EQ(gl.Calls("glDeleteTextures"), (std::vector<std::string>{"glDeleteTextures(1, ptr)"}));
    EXPECT_EQ(a->texnum, 0);
    EXPECT_EQ(a->sequence, 0);
    EXPECT_EQ(a->name[0], '\0');
    EXPECT_STREQ(b->name, "textures/b.wal");
    EXPECT_STREQ(p->name, "pics/p.pcx"); // pictures stay
    EXPECT_EQ(r_notexture->sequence, registration_sequence);
    EXPECT_EQ(r_particletexture->sequence, registration_sequence);

    Image *c = GL_FindImage("textures/c.wal", IMG_WALL);
    EXPECT_EQ(c, a);
    EXPECT_EQ(c->texnum, a_texnum);
    EXPECT_STREQ(c->name, "textures/c.wal");
}

// A texture deleted while bound leaves GL with texture 0 bound; an image
// made next with the same number must bind it, or it is uploaded into
// texture 0 and draws untextured.
TEST_F(ImagesOnTestGl, AnImageInAFreedSlotBindsItsOwnTexture)
{
    Start();
    host.files["textures/a.wal"] = WalFile(8, 8);
    host.files["textures/c.wal"] = WalFile(8, 8);
    Image *a = GL_FindImage("textures/a.wal", IMG_WALL);
    ASSERT_NE(a, nullptr);
    const int texnum = a->texnum;
    ASSERT_EQ(gl_state.bound_texture[gl_state.active_unit], texnum);

    registration_sequence++;
    GL_FreeUnusedImages();
    gl.StartRecording();
    Image *c = GL_FindImage("textures/c.wal", IMG_WALL);
    ASSERT_EQ(c, a);
    const std::string recording = gl.Recording();
    const size_t bind = recording.find("glBindTexture(3553, " + std::to_string(texnum) + ")\n");
    const size_t upload = recording.find("glTexImage2D(");
    ASSERT_NE(upload, std::string::npos) << recording;
    EXPECT_LT(bind, upload) << recording;
}

// ---------------------------------------------------------------- start-up tables

TEST_F(ImagesOnTestGl, ColourTablesFollowTheSettings)
{
    struct Case {
        const char *what;
        const char *intensity; // none: left to its default
        const char *gamma;
        const char *renderer;
        const char *intensity_after;
        float inv_intensity;
        std::array<int, 3> intensity_at; // [100], [200], [255]
        std::array<int, 4> gamma_at;     // [0], [100], [200], [255]
    };
    const Case cases[] = {
        {"defaults", nullptr, "1", "Acme", "2", 0.5f, {200, 255, 255}, {0, 100, 200, 255}},
        {"intensity 0.5", "0.5", "1", "Acme", "1", 1.0f, {100, 200, 255}, {0, 100, 200, 255}},
        {"intensity 1.5", "1.5", "1", "Acme", "1.5", 1 / 1.5f, {150, 255, 255}, {0, 100, 200, 255}},
        {"gamma 0.5", "2", "0.5", "Acme", "2", 0.5f, {200, 255, 255}, {11, 160, 226, 255}},
        {"gamma on a Voodoo", "2", "0.5", "3Dfx Voodoo2", "2", 0.5f, {200, 255, 255}, {0, 100, 200, 255}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.intensity)
            host.Set("intensity", c.intensity);
        host.Set("vid_gamma", c.gamma);
        setenv("VENDRIL_TESTGL_RENDERER", c.renderer, 1);
        host.get_var_calls.clear();
        Start();

        bool asked = false;
        for (const RecordedGetVar &call : host.get_var_calls)
            if (call.name == "intensity")
                asked = call.default_text == "2" && call.flags == 1;
        EXPECT_TRUE(asked);
        EXPECT_STREQ(host.Var("intensity")->string, c.intensity_after);
        EXPECT_FLOAT_EQ(gl_state.inv_intensity, c.inv_intensity);
        EXPECT_EQ(intensitytable[0], 0);
        EXPECT_EQ(intensitytable[100], c.intensity_at[0]);
        EXPECT_EQ(intensitytable[200], c.intensity_at[1]);
        EXPECT_EQ(intensitytable[255], c.intensity_at[2]);
        EXPECT_EQ(gammatable[0], c.gamma_at[0]);
        EXPECT_EQ(gammatable[100], c.gamma_at[1]);
        EXPECT_EQ(gammatable[200], c.gamma_at[2]);
        EXPECT_EQ(gammatable[255], c.gamma_at[3]);
        R_Shutdown();
        running = false;
    }
}

TEST_F(ImagesOnTestGl, PaletteComesFromTheColormapWithIndex255Transparent)
{
    Start();
    for (int i : {0, 1, 128, 254, 255}) {
        SCOPED_TRACE(i);
        const auto *bytes = reinterpret_cast<const uint8_t *>(&d_8to24table[i]);
        EXPECT_EQ((Rgb{bytes[0], bytes[1], bytes[2]}), PaletteColour(i));
        EXPECT_EQ(bytes[3], i == 255 ? 0 : 255);
    }
    // Red sits in the lowest byte of the value.
    EXPECT_EQ(d_8to24table[1], 0xff00fe01u);
}

TEST_F(ImagesOnTestGl, StartupStopsWithoutItsTables)
{
    struct Case {
        const char *what;
        const char *file;
        std::string bytes; // empty: missing
        const char *extensions;
        std::string message;
    };
    const Case cases[] = {
        {"no colormap", "pics/colormap.pcx", "", "", "Couldn't load pics/colormap.pcx"},
        {"colormap without a palette", "pics/colormap.pcx", "short", "",
         "Couldn't load pics/colormap.pcx"},
        {"no 16to8 table", "pics/16to8.dat", "", kPalettedExtensions, "Couldn't load pics/16to8.dat"},
        {"short 16to8 table", "pics/16to8.dat", std::string(65535, '\1'), kPalettedExtensions,
         "Couldn't load pics/16to8.dat"},
    };
    ASSERT_TRUE(started) << server->error;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ServeImageStartupFiles(host);
        if (c.bytes.empty())
            host.files.erase(c.file);
        else
            host.files[c.file] = c.bytes;
        setenv("VENDRIL_TESTGL_EXTENSIONS", c.extensions, 1);
        host.Set("gl_driver", TestDriverPath());
        const HostErrorRaised raised = ExpectHostError([] { R_Init(nullptr, nullptr); });
        EXPECT_EQ(raised.level, ERRLVL_FATAL);
        EXPECT_EQ(raised.message, c.message);
        R_Shutdown();
        EXPECT_EQ(host.open_files, 0);
    }
    // Without the paletted extension the table is not needed.
    ServeImageStartupFiles(host);
    host.files.erase("pics/16to8.dat");
    serve_startup_files = false;
    Start();
    EXPECT_EQ(gl_state.palette_16to8, nullptr);
}

TEST_F(ImagesOnTestGl, ShutdownDeletesEveryTextureAndGivesTheTableBack)
{
    Start(kPalettedExtensions);
    ASSERT_NE(gl_state.palette_16to8, nullptr);
    EXPECT_EQ(host.open_files, 1); // the 16to8 table stays with the module
    host.files["textures/a.wal"] = WalFile(8, 8);
    host.files["textures/b.wal"] = WalFile(8, 8);
    host.files["pics/p.pcx"] = PcxFile(64, 8);
    ASSERT_NE(GL_FindImage("textures/a.wal", IMG_WALL), nullptr);
    ASSERT_NE(GL_FindImage("textures/b.wal", IMG_WALL), nullptr);
    ASSERT_NE(GL_FindImage("pics/p.pcx", IMG_PIC), nullptr);
    registration_sequence++;
    GL_FindImage("textures/b.wal", IMG_WALL);
    GL_FreeUnusedImages(); // a's slot is free now

    int in_use = 0;
    for (int i = 0; i < numgltextures; ++i)
        in_use += gltextures[i].sequence != 0;
    const int count = numgltextures;
    gl.Reset();
    R_Shutdown();
    running = false;
    EXPECT_EQ(gl.Count("glDeleteTextures"), static_cast<uint64_t>(in_use));
    EXPECT_EQ(numgltextures, count);
    for (int i = 0; i < numgltextures; ++i)
        EXPECT_EQ(gltextures[i].texnum, 0) << i;
    EXPECT_EQ(gl_state.palette_16to8, nullptr);
    EXPECT_EQ(host.open_files, 0);
    EXPECT_EQ(r_notexture, nullptr);

    GL_ShutdownImages(); // twice is harmless
    EXPECT_EQ(host.open_files, 0);
}

TEST_F(ImagesOnTestGl, ImageListShowsEachTextureAndTheTexelTotal)
{
    Start(kPalettedExtensions);
    auto total = [this] {
        const std::string key = "Total texel count (not counting mipmaps): ";
        const size_t at = host.printed.rfind(key);
        return at == std::string::npos ? -1 : atoi(host.printed.c_str() + at + key.size());
    };
    host.printed.clear();
    ASSERT_TRUE(host.Run("imagelist"));
    const int before = total();
    EXPECT_EQ(host.printed.rfind("------------------\n", 0), 0u) << host.printed;
    EXPECT_NE(host.printed.find("S   8   8 RGB: ***particle***\n"), std::string::npos) << host.printed;
    EXPECT_NE(host.printed.find("W   8   8 PAL: ***r_notexture***\n"), std::string::npos);

    host.files["pics/small.pcx"] = PcxFile(8, 8);
    host.files["skins/s.pcx"] = PcxFile(16, 32);
    std::vector<uint8_t> sky = Pixels(4, 4, 9);
    ASSERT_NE(GL_FindImage("pics/small.pcx", IMG_PIC), nullptr);
    ASSERT_NE(GL_FindImage("skins/s.pcx", IMG_SKIN), nullptr);
    ASSERT_NE(GL_LoadPic("env/sky.pcx", sky.data(), 4, 4, IMG_SKY, 8), nullptr);
    host.printed.clear();
    host.print_levels.clear();
    host.Run("imagelist");
    EXPECT_NE(host.printed.find("P   0   0 RGB: pics/small.pcx\n"), std::string::npos) << host.printed;
    EXPECT_NE(host.printed.find("M  16  32 PAL: skins/s.pcx\n"), std::string::npos);
    EXPECT_NE(host.printed.find("    4   4 PAL: env/sky.pcx\n"), std::string::npos);
    EXPECT_EQ(total(), before + 16 * 32 + 4 * 4);
    for (int level : host.print_levels)
        EXPECT_EQ(level, PRINTLVL_NORMAL);
}

// ---------------------------------------------------------------- uploads

struct LevelSize {
    int width, height;
    bool operator==(const LevelSize &) const = default;
};
std::ostream &operator<<(std::ostream &out, const LevelSize &s)
{
    return out << s.width << "x" << s.height;
}

std::vector<LevelSize> Levels(int first, int first_height, int count)
{
    std::vector<LevelSize> levels;
    for (int i = 0; i < count; ++i) {
        levels.push_back({first, first_height});
        first = first > 1 ? first / 2 : 1;
        first_height = first_height > 1 ? first_height / 2 : 1;
    }
    return levels;
}

TEST_F(ImagesOnTestGl, UploadsChooseTheirSizeAndLevels)
{
    Start();
    struct Case {
        const char *what;
        int width, height;
        ImageType type;
        int bits;
        const char *picmip, *round_down;
        std::vector<LevelSize> levels;
    };
    const Case cases[] = {
        {"320x200 picture", 320, 200, IMG_PIC, 8, "0", "1", {{256, 256}}},
        {"256x128 picture", 256, 128, IMG_PIC, 8, "0", "1", {{256, 128}}},
        {"256x100 picture", 256, 100, IMG_PIC, 8, "0", "1", {{256, 128}}},
        {"64x64 wall, picmip 1", 64, 64, IMG_WALL, 8, "1", "1", Levels(32, 32, 6)},
        {"100x100 wall", 100, 100, IMG_WALL, 8, "0", "0", Levels(128, 128, 8)},
        {"100x100 wall, round down", 100, 100, IMG_WALL, 8, "0", "1", Levels(64, 64, 7)},
        {"100x100 picture ignores round down", 100, 100, IMG_PIC, 8, "0", "1", {{128, 128}}},
        {"1x1 wall", 1, 1, IMG_WALL, 32, "0", "1", {{1, 1}}},
        {"1x4 skin", 1, 4, IMG_SKIN, 32, "0", "1", {{1, 4}, {1, 2}, {1, 1}}},
        {"512x256 sky", 512, 256, IMG_SKY, 8, "0", "1", {{256, 256}}},
        {"big sprite", 1000, 300, IMG_SPRITE, 32, "0", "1", Levels(256, 256, 9)},
        {"negative picmip", 64, 64, IMG_WALL, 8, "-3", "1", Levels(64, 64, 7)},
        {"huge picmip", 64, 64, IMG_WALL, 8, "1e9", "1", {{1, 1}}},
        {"picmip leaves pictures", 64, 64, IMG_PIC, 8, "2", "1", {{64, 64}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        host.Set("gl_picmip", c.picmip);
        host.Set("gl_round_down", c.round_down);
        std::vector<uint8_t> pixels = c.bits == 8 ? Pixels(c.width, c.height, 7)
                                                  : Texels(c.width, c.height, {1, 2, 3, 255});
        CaptureUploads capture;
        GL_Bind(0); // the slot, and so its texture number, may be the last one's
        gl.StartRecording();
        Image *image = GL_LoadPic("textures/x.pcx", pixels.data(), c.width, c.height, c.type, c.bits);
        ASSERT_NE(image, nullptr);

        std::vector<LevelSize> sizes;
        for (size_t i = 0; i < uploads.size(); ++i) {
            EXPECT_EQ(uploads[i].level, static_cast<int>(i));
            sizes.push_back({uploads[i].width, uploads[i].height});
        }
        EXPECT_EQ(sizes, c.levels);
        EXPECT_EQ(image->upload_width, c.levels[0].width);
        EXPECT_EQ(image->upload_height, c.levels[0].height);
        EXPECT_EQ(image->width, c.width);
        EXPECT_EQ(image->texnum, TEXNUM_IMAGES + (image - gltextures));
        EXPECT_EQ(gl.Calls("glBindTexture"),
                  (std::vector<std::string>{"glBindTexture(3553, " + std::to_string(image->texnum) + ")"}));
        const bool mipmap = c.type != IMG_PIC && c.type != IMG_SKY;
        const std::string min_filter = mipmap ? "9985" : "9729"; // LINEAR_MIPMAP_NEAREST, LINEAR
        EXPECT_EQ(gl.Calls("glTexParameterf"),
                  (std::vector<std::string>{"glTexParameterf(3553, 10241, " + min_filter + ")",
                                            "glTexParameterf(3553, 10240, 9729)"}));
        image->sequence = 0xdead; // free it at the next pass
        registration_sequence++;
        GL_FreeUnusedImages();
    }
}

TEST_F(ImagesOnTestGl, AlphaChoosesTheFormatAndIsNeverPaletted)
{
    Start(kPalettedExtensions);
    struct Case {
        const char *what;
        int bits;
        uint8_t alpha_or_index; // alpha of the odd texel, or its palette index
        const char *alpha_mode;
        int internal_format;
        GLenum format;
        bool has_alpha;
    };
    const Case cases[] = {
        {"opaque", 32, 255, "default", static_cast<int>(kColorIndex8Ext), GL_COLOR_INDEX, false},
        {"alpha 254", 32, 254, "default", 4, GL_RGBA, true},
        {"alpha 254, GL_RGBA8", 32, 254, "GL_RGBA8", GL_RGBA8, GL_RGBA, true},
        {"8-bit opaque", 8, 17, "default", static_cast<int>(kColorIndex8Ext), GL_COLOR_INDEX, false},
        {"8-bit transparent index", 8, 255, "default", 4, GL_RGBA, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        GL_TextureAlphaMode(c.alpha_mode);
        std::vector<uint8_t> pixels;
        if (c.bits == 32) {
            pixels = Texels(4, 4, {9, 9, 9, 255});
            pixels[4 * 5 + 3] = c.alpha_or_index;
        } else {
            pixels = Pixels(4, 4, 17);
            pixels[5] = c.alpha_or_index;
        }
        CaptureUploads capture;
        Image *image = GL_LoadPic("textures/x.wal", pixels.data(), 4, 4, IMG_WALL, c.bits);
        ASSERT_NE(image, nullptr);
        ASSERT_EQ(uploads.size(), 3u); // 4, 2, 1
        for (const Upload &upload : uploads) {
            EXPECT_EQ(upload.internal_format, c.internal_format);
            EXPECT_EQ(upload.format, c.format);
        }
        EXPECT_EQ(image->has_alpha, c.has_alpha);
        EXPECT_EQ(image->paletted, !c.has_alpha);
        image->sequence = 0xdead;
        registration_sequence++;
        GL_FreeUnusedImages();
    }
    GL_TextureAlphaMode("default");

    // Without the extension an opaque texture goes out as RGB.
    R_Shutdown();
    running = false;
    Start();
    std::vector<uint8_t> texels = Texels(2, 2, {9, 9, 9, 255});
    CaptureUploads capture;
    Image *image = GL_LoadPic("textures/y.wal", texels.data(), 2, 2, IMG_WALL, 32);
    ASSERT_FALSE(uploads.empty());
    EXPECT_EQ(uploads[0].internal_format, 3);
    EXPECT_EQ(uploads[0].format, static_cast<GLenum>(GL_RGBA));
    EXPECT_EQ(image->paletted, 0);
}

TEST_F(ImagesOnTestGl, PalettedTexelsComeFromThe16to8Table)
{
    Start(kPalettedExtensions);
    const std::string table = Table16to8();
    // Colours chosen to hit separate 5-6-5 fields; sky-like pictures are not
    // mipmapped and not light-scaled, so the texels arrive unchanged.
    const std::array<uint8_t, 4> colours[] = {
        {0, 0, 0, 255}, {255, 255, 255, 255}, {8, 4, 8, 255}, {0x80, 0x40, 0x20, 255}};
    std::vector<uint8_t> texels;
    for (const auto &c : colours)
        texels.insert(texels.end(), c.begin(), c.end());
    CaptureUploads capture;
    Image *image = GL_LoadPic("pics/x.tga", texels.data(), 4, 1, IMG_PIC, 32);
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(uploads.size(), 1u);
    const int expected[] = {0x0000, 0xffff, 0x0821, (0x80 >> 3) | ((0x40 >> 2) << 5) | ((0x20 >> 3) << 11)};
    ASSERT_EQ(uploads[0].data.size(), 4u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(uploads[0].data[i], static_cast<uint8_t>(table[expected[i]])) << i;
}

TEST_F(ImagesOnTestGl, PalettedSkyKeepsItsSizeAndIndices)
{
    Start(kPalettedExtensions);
    std::vector<uint8_t> pixels(300 * 200);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>(i * 7);
    pixels[0] = 255;
    CaptureUploads capture;
    gl.StartRecording();
    Image *image = GL_LoadPic("env/sky.pcx", pixels.data(), 300, 200, IMG_SKY, 8);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(gl.Calls("glTexImage2D"),
              (std::vector<std::string>{"glTexImage2D(3553, 0, 32997, 300, 200, 0, 6400, 5121, ptr)"}));
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].data, pixels);
    EXPECT_EQ(gl.Calls("glTexParameterf"),
              (std::vector<std::string>{"glTexParameterf(3553, 10241, 9729)",
                                        "glTexParameterf(3553, 10240, 9729)"}));
    EXPECT_EQ(image->upload_width, 300);
    EXPECT_EQ(image->upload_height, 200);
    EXPECT_EQ(image->paletted, 1);
    EXPECT_EQ(image->has_alpha, 1);

    // With the setting off, the sky goes the 32-bit way.
    host.Set("gl_ext_palettedtexture", "0");
    uploads.clear();
    Image *again = GL_LoadPic("env/sky2.pcx", pixels.data(), 300, 200, IMG_SKY, 8);
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].format, static_cast<GLenum>(GL_RGBA));
    EXPECT_EQ(again->upload_width, 256);
    EXPECT_EQ(again->paletted, 0);
}

// The sky box's six pictures are PCX files uploaded as colour indices when
// the paletted-texture entry point is there and in use, TGA files otherwise.
// Only PCX pictures are served: a TGA beside them would stand in for them.
TEST_F(ImagesOnTestGl, SkyPicturesFollowThePalettedPath)
{
    struct Case {
        const char *extensions, *setting;
        bool paletted;
    };
    const Case cases[] = {
        {kPalettedExtensions, "1", true},
        {kPalettedExtensions, "0", false},
        {"", "1", false},
    };
    const char *const suffixes[] = {"rt", "bk", "lf", "ft", "up", "dn"};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.extensions) + " setting " + c.setting);
        host.files.clear();
        for (const char *suffix : suffixes)
            host.files[std::string("env/test") + suffix + ".pcx"] = PcxFile(8, 8);
        Start(c.extensions);
        host.Set("gl_ext_palettedtexture", c.setting);
        host.loaded_paths.clear();
        float axis[3] = {0, 0, 1};
        R_SetSky("test", 0, axis);

        std::vector<std::string> asked;
        for (const std::string &path : host.loaded_paths)
            if (path.ends_with(c.paletted ? ".pcx" : ".tga") && (asked.empty() || asked.back() != path))
                asked.push_back(path);
        std::vector<std::string> expected;
        for (const char *suffix : suffixes)
            expected.push_back(std::string("env/test") + suffix + (c.paletted ? ".pcx" : ".tga"));
        EXPECT_EQ(asked, expected);

        // Each picture found is one colour-index upload; a TGA sky finds none.
        const std::vector<std::string> uploads = gl.Calls("glTexImage2D");
        EXPECT_EQ(uploads.size(), c.paletted ? 6u : 0u);
        for (const std::string &call : uploads)
            EXPECT_NE(call.find(", 32997, 8, 8, "), std::string::npos) << call;
        R_Shutdown();
        running = false;
    }
}

TEST_F(ImagesOnTestGl, UnusableSizesMakeNoImage)
{
    Start();
    std::vector<uint8_t> pixels = Pixels(4, 4, 1);
    struct Case {
        int width, height, bits;
    };
    for (const Case &c : {Case{0, 4, 8}, Case{4, -1, 32}, Case{4, 4, 16}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        EXPECT_EQ(GL_LoadPic("pics/x.pcx", pixels.data(), c.width, c.height, IMG_WALL, c.bits), nullptr);
    }
    EXPECT_EQ(GL_LoadPic("pics/x.pcx", nullptr, 4, 4, IMG_WALL, 8), nullptr);
    EXPECT_EQ(UsedSlots(), base_used);
    EXPECT_EQ(gl.Count("glTexImage2D"), 0u);
    EXPECT_EQ(GL_Upload32(reinterpret_cast<unsigned *>(pixels.data()), 0, 0, 1), 0);
    EXPECT_EQ(gl.Count("glTexImage2D"), 0u);
}

// The resampler and the mipmap step on single-channel rows and columns
// (the same value in all four bytes of a texel).
TEST(UploadSteps, ResampleAndMipMapAverageTheirSamples)
{
    struct Case {
        const char *what;
        bool resample; // else a mipmap step in place
        int in_width, in_height, out_width, out_height;
        std::vector<uint8_t> in, out;
    };
    const Case cases[] = {
        {"resample 4 to 2 across", true, 4, 1, 2, 1, {0, 40, 80, 120}, {20, 100}},
        {"resample 2 to 4 across", true, 2, 1, 4, 1, {10, 50}, {10, 10, 50, 50}},
        {"resample 4 to 2 down", true, 1, 4, 1, 2, {0, 40, 80, 120}, {20, 100}},
        {"resample 3 to 2 both ways", true, 3, 3, 2, 2, {0, 30, 60, 90, 120, 150, 180, 210, 240},
         {60, 90, 150, 180}},
        {"mipmap 2x2", false, 2, 2, 1, 1, {10, 20, 30, 41}, {25}},
        {"mipmap 4x2", false, 4, 2, 2, 1, {0, 4, 8, 12, 16, 20, 24, 28}, {10, 18}},
        {"mipmap 1x4 keeps its width", false, 1, 4, 1, 2, {0, 40, 80, 120}, {20, 100}},
        {"mipmap 4x1 keeps its height", false, 4, 1, 2, 1, {0, 40, 80, 120}, {20, 100}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<unsigned> in;
        for (uint8_t v : c.in)
            in.push_back(v * 0x01010101u);
        std::vector<unsigned> out(static_cast<size_t>(c.out_width) * c.out_height, 0xdeadbeef);
        if (c.resample) {
            GL_ResampleTexture(in.data(), c.in_width, c.in_height, out.data(), c.out_width, c.out_height);
        } else {
            GL_MipMap(reinterpret_cast<unsigned char *>(in.data()), c.in_width, c.in_height);
            std::copy(in.begin(), in.begin() + static_cast<long>(out.size()), out.begin());
        }
        std::vector<uint8_t> got;
        for (unsigned v : out) {
            EXPECT_EQ(v, (v & 0xff) * 0x01010101u);
            got.push_back(static_cast<uint8_t>(v & 0xff));
        }
        EXPECT_EQ(got, c.out);
    }
}

// ---------------------------------------------------------------- scrap

TEST_F(ImagesOnTestGl, ScrapTakesSmallPicturesLowestThenLeftmost)
{
    Start();
    Scrap_Clear();
    struct Case {
        int width, height;
        bool in_scrap;
        int x, y;
    };
    const Case cases[] = {
        {32, 32, true, 0, 0}, {32, 32, true, 32, 0}, {16, 16, true, 64, 0},
        {63, 63, true, 80, 0}, {64, 8, false, 0, 0}, {8, 64, false, 0, 0}, {16, 8, true, 143, 0},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        std::vector<uint8_t> pixels = Pixels(c.width, c.height, static_cast<uint8_t>(10 + n));
        const std::string name = "pics/s" + std::to_string(n++) + ".pcx";
        scrap_dirty = 0;
        gl.StartRecording();
        Image *image = GL_LoadPic(name.c_str(), pixels.data(), c.width, c.height, IMG_PIC, 8);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->in_scrap, c.in_scrap);
        if (!c.in_scrap) {
            EXPECT_EQ(image->texnum, TEXNUM_IMAGES + (image - gltextures));
            EXPECT_EQ(gl.Count("glTexImage2D"), 1u);
            continue;
        }
        EXPECT_EQ(gl.Count("glTexImage2D"), 0u); // sent later, when drawn
        EXPECT_EQ(scrap_dirty, 1);
        EXPECT_EQ(image->texnum, TEXNUM_SCRAPS);
        EXPECT_EQ(image->has_alpha, 1);
        EXPECT_EQ(image->upload_width, 0);
        EXPECT_FLOAT_EQ(image->s_min, (c.x + 0.01f) / 256);
        EXPECT_FLOAT_EQ(image->s_max, (c.x + c.width - 0.01f) / 256);
        EXPECT_FLOAT_EQ(image->t_min, (c.y + 0.01f) / 256);
        EXPECT_FLOAT_EQ(image->t_max, (c.y + c.height - 0.01f) / 256);
        // The picture's texels sit at its place, and only there.
        EXPECT_EQ(scrap_texels[c.y * 256 + c.x], pixels[0]);
        EXPECT_EQ(scrap_texels[(c.y + c.height - 1) * 256 + c.x + c.width - 1], pixels[0]);
        EXPECT_NE(scrap_texels[(c.y + c.height) * 256 + c.x], pixels[0]);
        EXPECT_NE(scrap_texels[c.y * 256 + c.x + c.width], pixels[0]);
    }

    gl.StartRecording();
    Scrap_Upload();
    EXPECT_EQ(scrap_dirty, 0);
    EXPECT_EQ(gl.Calls("glBindTexture"), (std::vector<std::string>{"glBindTexture(3553, 1152)"}));
    EXPECT_EQ(gl.Calls("glTexImage2D"),
              (std::vector<std::string>{"glTexImage2D(3553, 0, 3, 256, 256, 0, 6408, 5121, ptr)"}));
}

TEST_F(ImagesOnTestGl, ScrapNeverTouchesTheRightEdgeAndFallsBackWhenFull)
{
    Start();
    Scrap_Clear();
    int x = -1;
    int y = -1;
    // The lowest place wins over the leftmost one.
    ASSERT_EQ(Scrap_AllocBlock(100, 50, &x, &y), 0);
    ASSERT_EQ(Scrap_AllocBlock(155, 10, &x, &y), 0);
    EXPECT_EQ(x, 100);
    EXPECT_EQ(y, 0);
    ASSERT_EQ(Scrap_AllocBlock(50, 5, &x, &y), 0);
    EXPECT_EQ(x, 100);
    EXPECT_EQ(y, 10);

    Scrap_Clear();
    EXPECT_EQ(Scrap_AllocBlock(256, 1, &x, &y), -1);
    ASSERT_EQ(Scrap_AllocBlock(255, 1, &x, &y), 0);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    // Column 255 is still empty, but a picture may not end there.
    ASSERT_EQ(Scrap_AllocBlock(1, 1, &x, &y), 0);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 1);
    EXPECT_EQ(scrap_allocated[255], 0);

    ASSERT_EQ(Scrap_AllocBlock(255, 254, &x, &y), 0);
    EXPECT_EQ(y, 2);
    EXPECT_EQ(Scrap_AllocBlock(1, 1, &x, &y), -1);

    std::vector<uint8_t> pixels = Pixels(8, 8, 4);
    Image *image = GL_LoadPic("pics/late.pcx", pixels.data(), 8, 8, IMG_PIC, 8);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->in_scrap, 0);
    EXPECT_EQ(image->texnum, TEXNUM_IMAGES + (image - gltextures));
    EXPECT_EQ(image->upload_width, 8);
    Scrap_Clear();
}

// ---------------------------------------------------------------- skins

TEST_F(ImagesOnTestGl, SkinBackgroundTakesTheColoursAtItsBorder)
{
    Start();
    struct Case {
        const char *what;
        int width, height;
        std::vector<uint8_t> before, after;
    };
    const Case cases[] = {
        {"row", 3, 1, {5, 5, 7}, {0, 7, 7}},
        {"column", 1, 3, {5, 5, 7}, {0, 7, 7}},
        {"unconnected part stays", 3, 1, {5, 7, 5}, {7, 7, 5}},
        {"last neighbour in order wins", 3, 2, {5, 5, 5, 8, 9, 6}, {8, 9, 6, 8, 9, 6}},
        {"below comes after right", 2, 2, {5, 7, 8, 9}, {8, 7, 8, 9}},
        {"above comes after right", 2, 2, {5, 6, 5, 7}, {6, 6, 6, 7}},
        {"top-left transparent", 3, 1, {255, 255, 7}, {255, 255, 7}},
        {"top-left is the filled colour", 3, 1, {0, 0, 7}, {0, 0, 7}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> pixels = c.before;
        R_FloodFillSkin(pixels.data(), c.width, c.height);
        EXPECT_EQ(pixels, c.after);
    }

    // With pure red as the transparent colour its whole entry is 255, and
    // texels with nothing else around become transparent.
    const unsigned saved = d_8to24table[255];
    d_8to24table[255] = 255;
    std::vector<uint8_t> pixels = {5, 5, 7};
    R_FloodFillSkin(pixels.data(), 3, 1);
    d_8to24table[255] = saved;
    EXPECT_EQ(pixels, (std::vector<uint8_t>{255, 7, 7}));

    // Only 8-bit skins are filled on their way in.
    struct Load {
        ImageType type;
        bool filled;
    };
    for (const Load &load : {Load{IMG_SKIN, true}, Load{IMG_WALL, false}, Load{IMG_SPRITE, false}}) {
        SCOPED_TRACE(load.type);
        std::vector<uint8_t> pixels = {5, 5, 7, 7};
        ASSERT_NE(GL_LoadPic("models/x.pcx", pixels.data(), 4, 1, load.type, 8), nullptr);
        const std::vector<uint8_t> filled = {0, 7, 7, 7};
        const std::vector<uint8_t> untouched = {5, 5, 7, 7};
        EXPECT_EQ(pixels, load.filled ? filled : untouched);
        registration_sequence++;
        GL_FreeUnusedImages();
    }
}

// ---------------------------------------------------------------- texture state

TEST_F(ImagesOnTestGl, BindSkipsWhatGlAlreadyHolds)
{
    Start();
    gl.StartRecording();
    GL_Bind(2000);
    GL_Bind(2000);
    GL_Bind(2001);
    GL_Bind(2001);
    EXPECT_EQ(gl.Calls("glBindTexture"),
              (std::vector<std::string>{"glBindTexture(3553, 2000)", "glBindTexture(3553, 2001)"}));

    // Without multitexture there is one unit: selecting does nothing, and a
    // bind "on unit 1" lands on it.
    gl.StartRecording();
    GL_SelectTexture(KGL_TEXTURE1);
    GL_EnableMultitexture(1);
    EXPECT_EQ(gl.Recording(), "");
    EXPECT_EQ(gl_state.active_unit, 0);
    GL_MBind(KGL_TEXTURE1, 2002);
    EXPECT_EQ(gl.Recording(), "glBindTexture(3553, 2002)\n");
}

TEST_F(ImagesOnTestGl, EachUnitKeepsItsOwnBindAndEnvironment)
{
    struct Flavour {
        const char *extensions;
        std::string select1, select0; // what switching to unit 1 and back sends
    };
    const Flavour flavours[] = {
        {"GL_ARB_multitexture", "glActiveTextureARB(33985)\nglClientActiveTextureARB(33985)\n",
         "glActiveTextureARB(33984)\nglClientActiveTextureARB(33984)\n"},
        {"GL_SGIS_multitexture", "glSelectTextureSGIS(33631)\n", "glSelectTextureSGIS(33630)\n"},
    };
    for (const Flavour &f : flavours) {
        SCOPED_TRACE(f.extensions);
        Start(f.extensions);

        gl.StartRecording();
        GL_MBind(KGL_TEXTURE0, 2000);
        GL_MBind(KGL_TEXTURE1, 2000);
        GL_MBind(KGL_TEXTURE1, 2000);
        GL_MBind(KGL_TEXTURE0, 2000);
        EXPECT_EQ(gl.Recording(), "glBindTexture(3553, 2000)\n" + f.select1 +
                                      "glBindTexture(3553, 2000)\n" + f.select0);

        // The default state set REPLACE on unit 0 only.
        gl.StartRecording();
        GL_TexEnv(GL_REPLACE);
        GL_SelectTexture(KGL_TEXTURE1);
        GL_TexEnv(GL_REPLACE);
        GL_TexEnv(GL_REPLACE);
        EXPECT_EQ(gl.Recording(), f.select1 + "glTexEnvf(8960, 8704, 7681)\n");

        // Texturing of unit 1 is off in a new context and a switch of its
        // own: switched off again, it sends nothing.
        gl.StartRecording();
        GL_EnableMultitexture(0);
        GL_EnableMultitexture(1);
        GL_EnableMultitexture(0);
        EXPECT_EQ(gl.Recording(), f.select0 + f.select1 + "glEnable(3553)\n" + f.select0 + f.select1 +
                                      "glDisable(3553)\n" + f.select0);
        EXPECT_EQ(gl_state.active_unit, 0);

        R_Shutdown();
        running = false;
    }
}

// Capabilities, the blend function and depth writes reach GL when they
// change: the default state set texturing and the alpha test on, blending
// (source alpha, one minus source alpha) and left the rest as a new
// context has it.
TEST_F(ImagesOnTestGl, DrawSwitchesReachGlOnlyWhenTheyChange)
{
    Start("GL_ARB_multitexture");
    struct Case {
        const char *what;
        void (*calls)();
        const char *sent;
    };
    const Case cases[] = {
        {"what the default state holds", [] {
             GL_Enable(GL_TEXTURE_2D);
             GL_Enable(GL_ALPHA_TEST);
             GL_Disable(GL_BLEND);
             GL_Disable(GL_DEPTH_TEST);
             GL_Disable(GL_CULL_FACE);
             GL_Disable(GL_SCISSOR_TEST);
             GL_DepthMask(GL_TRUE);
             GL_BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
         }, ""},
        {"on, on again, off", [] {
             GL_Enable(GL_BLEND);
             GL_Enable(GL_BLEND);
             GL_Disable(GL_BLEND);
         }, "glEnable(3042)\nglDisable(3042)\n"},
        {"texturing is each unit's", [] {
             GL_SelectTexture(KGL_TEXTURE1);
             GL_Enable(GL_TEXTURE_2D);
             GL_SelectTexture(KGL_TEXTURE0);
             GL_Enable(GL_TEXTURE_2D);
             GL_SelectTexture(KGL_TEXTURE1);
             GL_Disable(GL_TEXTURE_2D);
             GL_Disable(GL_TEXTURE_2D);
             GL_SelectTexture(KGL_TEXTURE0);
         }, "glActiveTextureARB(33985)\nglClientActiveTextureARB(33985)\nglEnable(3553)\n"
            "glActiveTextureARB(33984)\nglClientActiveTextureARB(33984)\n"
            "glActiveTextureARB(33985)\nglClientActiveTextureARB(33985)\nglDisable(3553)\n"
            "glActiveTextureARB(33984)\nglClientActiveTextureARB(33984)\n"},
        {"blend functions and depth writes", [] {
             GL_BlendFunc(GL_ONE, GL_ONE);
             GL_BlendFunc(GL_ONE, GL_ONE);
             GL_BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
             GL_DepthMask(GL_FALSE);
             GL_DepthMask(GL_FALSE);
             GL_DepthMask(GL_TRUE);
         }, "glBlendFunc(1, 1)\nglBlendFunc(770, 771)\nglDepthMask(0)\nglDepthMask(1)\n"},
        {"a capability not cached goes through", [] {
             GL_Enable(GL_FOG);
             GL_Enable(GL_FOG);
             GL_Disable(GL_FOG);
         }, "glEnable(2912)\nglEnable(2912)\nglDisable(2912)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        gl.StartRecording();
        c.calls();
        EXPECT_EQ(gl.Recording(), c.sent);
    }

    // A new context holds GL's state, not what the last one was left with.
    GL_Enable(GL_BLEND);
    GL_DepthMask(GL_FALSE);
    R_Shutdown();
    running = false;
    StartWith(TestDriverPath(), "GL_ARB_multitexture");
    gl.StartRecording();
    GL_Enable(GL_BLEND);
    GL_DepthMask(GL_FALSE);
    EXPECT_EQ(gl.Recording(), "glEnable(3042)\nglDepthMask(0)\n");
}

TEST_F(ImagesOnTestGl, RestartForgetsWhatTheOldContextHeld)
{
    Start("GL_ARB_multitexture");
    GL_SelectTexture(KGL_TEXTURE1);
    GL_Bind(2000);
    GL_TexEnv(GL_MODULATE);
    GL_SelectTexture(KGL_TEXTURE0);
    GL_Bind(2000);
    R_Shutdown();
    running = false;

    gl.StartRecording();
    StartWith(TestDriverPath(), "GL_ARB_multitexture");
    // The default state's environment reaches the new context.
    const std::vector<std::string> env = gl.Calls("glTexEnvf");
    EXPECT_NE(std::find(env.begin(), env.end(), "glTexEnvf(8960, 8704, 7681)"), env.end());
    EXPECT_EQ(gl_state.active_unit, 0);
    gl.StartRecording();
    GL_Bind(2000);
    GL_MBind(KGL_TEXTURE1, 2000);
    GL_TexEnv(GL_MODULATE);
    EXPECT_EQ(gl.Count("glBindTexture"), 2u);
    EXPECT_EQ(gl.Count("glTexEnvf"), 1u);
}

TEST_F(ImagesOnTestGl, NoBindShowsTheFontEverywhere)
{
    Start();
    host.files["pics/font.pcx"] = PcxFile(64, 64);
    Image *font = GL_FindImage("pics/font.pcx", IMG_PIC);
    ASSERT_NE(font, nullptr);
    Image *saved = draw_chars;
    draw_chars = font;
    GL_Bind(1);
    host.Set("gl_nobind", "1");
    gl.StartRecording();
    GL_Bind(2000);
    GL_Bind(2001);
    EXPECT_EQ(gl.Calls("glBindTexture"),
              (std::vector<std::string>{"glBindTexture(3553, " + std::to_string(font->texnum) + ")"}));
    host.Set("gl_nobind", "0");
    draw_chars = saved;
}

TEST_F(ImagesOnTestGl, ModeTablesAcceptNamesInAnyCase)
{
    Start();
    struct Case {
        void (*apply)(const char *);
        const char *name;
        const int *setting;
        int expected;
        const char *bad_message;
    };
    const Case cases[] = {
        {GL_TextureMode, "gl_nearest", &gl_filter_min, GL_NEAREST, "bad filter name\n"},
        {GL_TextureMode, "GL_nearest_MIPMAP_linear", &gl_filter_min, GL_NEAREST_MIPMAP_LINEAR,
         "bad filter name\n"},
        {GL_TextureMode, "gl_linear_mipmap_linear", &gl_filter_max, GL_LINEAR, "bad filter name\n"},
        {GL_TextureMode, "gl_nearest_mipmap_nearest", &gl_filter_max, GL_NEAREST, "bad filter name\n"},
        {GL_TextureAlphaMode, "gl_rgba4", &gl_tex_alpha_format, GL_RGBA4,
         "bad alpha texture mode name\n"},
        {GL_TextureAlphaMode, "DEFAULT", &gl_tex_alpha_format, 4, "bad alpha texture mode name\n"},
        {GL_TextureSolidMode, "gl_r3_g3_b2", &gl_tex_solid_format, GL_R3_G3_B2,
         "bad solid texture mode name\n"},
        {GL_TextureSolidMode, "gl_rgb2", &gl_tex_solid_format, 0x804E, "bad solid texture mode name\n"},
        {GL_TextureSolidMode, "default", &gl_tex_solid_format, 3, "bad solid texture mode name\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        host.printed.clear();
        c.apply(c.name);
        EXPECT_EQ(*c.setting, c.expected);
        EXPECT_EQ(host.printed, "");
        for (const char *bad : {"GL_LINEAR_", "GL_RGBA9", ""}) {
            host.printed.clear();
            c.apply(bad);
            EXPECT_EQ(host.printed, c.bad_message);
            EXPECT_EQ(*c.setting, c.expected);
        }
    }
}

TEST_F(ImagesOnTestGl, TextureModeRefiltersMipmappedImagesOnly)
{
    Start();
    host.files["textures/w.wal"] = WalFile(8, 8);
    host.files["pics/p.pcx"] = PcxFile(64, 8);
    std::vector<uint8_t> sky = Pixels(8, 8, 2);
    Image *wall = GL_FindImage("textures/w.wal", IMG_WALL);
    Image *pic = GL_FindImage("pics/p.pcx", IMG_PIC);
    Image *sky_image = GL_LoadPic("env/s.pcx", sky.data(), 8, 8, IMG_SKY, 8);
    ASSERT_TRUE(wall && pic && sky_image);
    registration_sequence++;
    GL_FindImage("pics/p.pcx", IMG_PIC);
    GL_FreeUnusedImages(); // the wall's slot is free and must be skipped
    wall = GL_FindImage("textures/w.wal", IMG_WALL);

    GL_Bind(0);
    gl.StartRecording();
    GL_TextureMode("GL_NEAREST");
    std::vector<std::string> expected;
    for (const Image *image : {static_cast<const Image *>(r_particletexture),
                               static_cast<const Image *>(r_notexture), static_cast<const Image *>(wall)})
        expected.push_back("glBindTexture(3553, " + std::to_string(image->texnum) + ")");
    std::vector<std::string> binds = gl.Calls("glBindTexture");
    std::sort(binds.begin(), binds.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(binds, expected);
    EXPECT_EQ(gl.Calls("glTexParameterf").size(), 2 * expected.size());
    for (const std::string &call : gl.Calls("glTexParameterf"))
        EXPECT_TRUE(call == "glTexParameterf(3553, 10241, 9728)" ||
                    call == "glTexParameterf(3553, 10240, 9728)")
            << call;
    GL_TextureMode("GL_LINEAR_MIPMAP_NEAREST");
}

TEST_F(ImagesOnTestGl, TexturePaletteSendsRgbTriples)
{
    Start(kPalettedExtensions);
    CaptureUploads capture;
    unsigned palette[256];
    for (int i = 0; i < 256; ++i)
        palette[i] = 0xAA000000u | static_cast<unsigned>(i) | (static_cast<unsigned>(255 - i) << 8) |
                     (static_cast<unsigned>(i / 3) << 16);
    GL_SetTexturePalette(palette);
    ASSERT_EQ(colour_tables.size(), 1u);
    for (int i : {0, 1, 100, 255}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(colour_tables[0][i * 3 + 0], i);
        EXPECT_EQ(colour_tables[0][i * 3 + 1], 255 - i);
        EXPECT_EQ(colour_tables[0][i * 3 + 2], i / 3);
    }

    host.Set("gl_ext_palettedtexture", "0");
    GL_SetTexturePalette(palette);
    EXPECT_EQ(colour_tables.size(), 1u);
}

// ---------------------------------------------------------------- texels on Mesa

class ImagesOnMesa : public ImageFixture {
protected:
    static void SetUpTestSuite()
    {
        ImageFixture::SetUpTestSuite();
        KeepMesaLoaded();
    }

    void Start() { StartWith("libGL.so.1"); }

    // The texels of one level of an image's texture.
    static std::vector<uint8_t> ReadLevel(const Image *image, int level, int *width = nullptr)
    {
        GL_Bind(image->texnum);
        GLint w = 0;
        GLint h = 0;
        kglGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &w);
        kglGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_HEIGHT, &h);
        std::vector<uint8_t> texels(static_cast<size_t>(w) * h * 4);
        if (!texels.empty())
            kglGetTexImage(GL_TEXTURE_2D, level, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        if (width)
            *width = w;
        return texels;
    }
};

using Rgba = std::array<int, 4>;
Rgba TexelAt(const std::vector<uint8_t> &texels, int width, int x, int y)
{
    const size_t at = (static_cast<size_t>(y) * width + x) * 4;
    if (at + 4 > texels.size())
        return {-1, -1, -1, -1};
    return {texels[at], texels[at + 1], texels[at + 2], texels[at + 3]};
}

TEST_F(ImagesOnMesa, PicturesGetGammaOnlyAndMipmappedTexturesIntensityToo)
{
    host.Set("vid_gamma", "0.5");
    host.Set("intensity", "2");
    Start();
    const int index = 100; // (100, 155, 50)
    const Rgb colour = PaletteColour(index);
    auto gamma = [](const Rgb &c) { return Rgb{gammatable[c.r], gammatable[c.g], gammatable[c.b]}; };
    auto brighter = [](const Rgb &c) {
        return Rgb{intensitytable[c.r], intensitytable[c.g], intensitytable[c.b]};
    };
    struct Case {
        const char *what;
        int width, height;
        ImageType type;
        Rgb expected;
    };
    const Case cases[] = {
        {"resampled picture", 320, 200, IMG_PIC, gamma(colour)},
        {"picture at its own size", 256, 128, IMG_PIC, colour},
        {"wall", 64, 64, IMG_WALL, gamma(brighter(colour))},
        {"sky at its own size", 64, 64, IMG_SKY, colour},
    };
    ASSERT_NE(gamma(colour), colour);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> pixels = Pixels(c.width, c.height, index);
        Image *image = GL_LoadPic("textures/x.pcx", pixels.data(), c.width, c.height, c.type, 8);
        ASSERT_NE(image, nullptr);
        int width = 0;
        const std::vector<uint8_t> texels = ReadLevel(image, 0, &width);
        EXPECT_EQ(width, image->upload_width);
        const Rgba texel = TexelAt(texels, width, width / 2, image->upload_height / 2);
        EXPECT_EQ((Rgb{texel[0], texel[1], texel[2]}), c.expected);
        image->sequence = 0xdead;
        registration_sequence++;
        GL_FreeUnusedImages();
    }
    EXPECT_EQ(kglGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(ImagesOnMesa, TransparentTexelBorrowsTheColourOfANeighbour)
{
    Start();
    struct Case {
        const char *what;
        int width, height;
        std::vector<uint8_t> pixels;
        int x, y;      // the transparent texel
        int borrowed; // palette index whose colour it takes
    };
    const Case cases[] = {
        {"above before below", 4, 4, {1, 1, 1, 1, 1, 10, 1, 1, 1, 255, 1, 1, 1, 20, 1, 1}, 1, 2, 10},
        {"below in the first row", 4, 2, {1, 255, 30, 1, 1, 20, 1, 1}, 1, 0, 20},
        {"left on one row", 4, 1, {40, 255, 50, 1}, 1, 0, 40},
        {"right as the first texel", 4, 1, {255, 50, 1, 1}, 0, 0, 50},
        {"left wraps across rows", 2, 2, {255, 60, 255, 1}, 0, 1, 60},
        {"index 0 when alone", 1, 1, {255}, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> pixels = c.pixels;
        Image *image = GL_LoadPic("env/x.pcx", pixels.data(), c.width, c.height, IMG_SKY, 8);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->has_alpha, 1);
        const std::vector<uint8_t> texels = ReadLevel(image, 0);
        const Rgb borrowed = PaletteColour(c.borrowed);
        EXPECT_EQ(TexelAt(texels, c.width, c.x, c.y), (Rgba{borrowed.r, borrowed.g, borrowed.b, 0}));
        const Rgb first = PaletteColour(c.pixels[0] == 255 ? c.borrowed : c.pixels[0]);
        EXPECT_EQ(TexelAt(texels, c.width, 0, 0)[0], first.r);
        image->sequence = 0xdead;
        registration_sequence++;
        GL_FreeUnusedImages();
    }
}

TEST_F(ImagesOnMesa, StandInImagesShowADotAndARedPattern)
{
    Start();
    ASSERT_NE(r_particletexture, nullptr);
    ASSERT_NE(r_notexture, nullptr);
    EXPECT_STREQ(r_particletexture->name, "***particle***");
    EXPECT_EQ(r_particletexture->type, IMG_SPRITE);
    EXPECT_EQ(r_particletexture->has_alpha, 1);
    EXPECT_STREQ(r_notexture->name, "***r_notexture***");
    EXPECT_EQ(r_notexture->type, IMG_WALL);
    EXPECT_EQ(r_notexture->has_alpha, 0);
    EXPECT_EQ(r_notexture->sequence, 1);

    const char *dot[8] = {"........", "..##....", ".####...", ".####...",
                          "..##....", "........", "........", "........"};
    const std::vector<uint8_t> particle = ReadLevel(r_particletexture, 0);
    const std::vector<uint8_t> notexture = ReadLevel(r_notexture, 0);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
            const bool in_dot = dot[y][x] == '#';
            EXPECT_EQ(TexelAt(particle, 8, x, y), (Rgba{255, 255, 255, in_dot ? 255 : 0}));
            const bool red = dot[y & 3][x & 3] == '#';
            EXPECT_EQ(TexelAt(notexture, 8, x, y), (Rgba{red ? 255 : 0, 0, 0, 255}));
        }
    }
}

} // namespace
