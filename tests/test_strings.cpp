// Byte order, game paths, comparison, formatting, the tokenizer and info
// strings of the support library.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <memory>
#include <string>

#include "game/k_shared.h"
#include "recording_host.h"

namespace {

// A heap block of exactly `size` bytes, so AddressSanitizer reports any
// access past it. Filled with '#' so a missing terminator shows.
struct ExactBuffer {
    // The initialisers and the memset below read the parameter `size`, which hides the member of
    // the same name, so the declaration order of the two members does not affect the allocation.
    explicit ExactBuffer(size_t size, char fill = '#') : size(size), data(new char[size])
    {
        std::memset(data.get(), fill, size);
    }
    // A terminated copy of text in exactly strlen + 1 bytes.
    static ExactBuffer Of(const std::string &text)
    {
        // The '#' fill is overwritten completely: c_str() supplies the terminator as the last of
        // the size() + 1 bytes. "abc" makes a block of 4.
        ExactBuffer b(text.size() + 1);
        std::memcpy(b.data.get(), text.c_str(), text.size() + 1);
        return b;
    }
    // For functions that take their limit from a span. Functions that take a bare pointer get
    // get() instead, and their limit is either a separate argument or one they know themselves.
    std::span<char> span() { return {data.get(), size}; }
    char *get() { return data.get(); }
    size_t size;
    // Sole owner of the block, so an ExactBuffer can be moved but not copied. A move keeps the
    // heap address, so pointers from get() stay good for as long as the new owner lives.
    std::unique_ptr<char[]> data;
};

// ---------------------------------------------------------------------------
// Byte order

TEST(ByteOrder, LittleEndianReadersPassValuesThrough)
{
    // Both byte order tests call Swap_Init themselves, so neither relies on the other having run
    // first.
    Swap_Init();
    // The expected values below hold on a little-endian machine; a big-endian one would fail here
    // first. On this order the little-endian reader is the pass-through function and the
    // big-endian one swaps.
    EXPECT_FALSE(bigendien);
    EXPECT_EQ(_LittleShort, &ShortNoSwap);
    EXPECT_EQ(_BigLong, &LongSwap);

    EXPECT_EQ(LittleShort(0x1234), 0x1234);
    EXPECT_EQ(LittleLong(0x12345678), 0x12345678);
    EXPECT_EQ(LittleFloat(-1.5F), -1.5F);
}

TEST(ByteOrder, BigEndianReadersSwapAndSignExtend)
{
    Swap_Init();
    EXPECT_EQ(BigShort(0x1234), 0x3412);
    EXPECT_EQ(BigShort(0x00ff), -256);  // 0xff00 comes back negative
    EXPECT_EQ(BigShort(-1), -1);
    EXPECT_EQ(BigLong(0x12345678), 0x78563412);
    // Reversing the four bytes gives 0xff000000, whose top bit is the sign of a 32-bit int:
    // -16777216.
    EXPECT_EQ(BigLong(0x000000ff), -16777216);
    // 1.0F is stored as 0x3f800000. The swapped value is compared as bits, since as a float it is
    // only a meaningless tiny number.
    EXPECT_EQ(std::bit_cast<uint32_t>(BigFloat(1.0F)), 0x0000803fU);
    // Swapping twice must restore the value. -123.25F is 0xc2f68000 and swaps to 0x0080f6c2, an
    // ordinary number and not a NaN, so it passes through a float variable intact.
    EXPECT_EQ(BigFloat(BigFloat(-123.25F)), -123.25F);
}

// ---------------------------------------------------------------------------
// Game paths

TEST(Path, SkipPathFindsTheLastSeparator)
{
    // Both '/' and '\' separate. A path that ends in either has an empty name, and one without any
    // comes back whole.
    const struct {
        const char *in, *expected;
    } cases[] = {
        {"a\\b/c", "c"}, {"abc", "abc"}, {"pics/", ""}, {"/x", "x"}, {"", ""}, {"a/b\\", ""},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(COM_SkipPath(c.in), c.expected) << c.in;
}

TEST(Path, StripExtensionStopsAtTheFirstDot)
{
    // Everything from the first dot goes, not just the last extension: "pics/a.b.pcx" loses
    // ".b.pcx". A name that starts with its dot is left empty.
    const struct {
        const char *in, *expected;
    } cases[] = {
        {"pics/a.b.pcx", "pics/a"}, {"noext", "noext"}, {".hidden", ""}, {"", ""},
    };
    for (const auto &c : cases) {
        char out[64];
        // The array converts to a span of 64, which is how the function learns its limit. `out`
        // starts uninitialised, so the terminator has to come from the call.
        COM_StripExtension(c.in, out);
        EXPECT_STREQ(out, c.expected) << c.in;
    }

    // Input and output may be the same array; callers can shorten a name without a second buffer.
    char in_place[] = "models/x.krp";
    COM_StripExtension(in_place, in_place);
    EXPECT_STREQ(in_place, "models/x");
}

TEST(Path, StripExtensionCutsToTheOutputSize)
{
    // Five bytes hold four characters and the terminator, so the copy ends long before it meets
    // the dot.
    ExactBuffer out(5);
    COM_StripExtension("textures/wall.wal", out.span());
    EXPECT_STREQ(out.get(), "text");

    // An empty output is left alone.
    COM_StripExtension("abc.pcx", std::span<char>(out.get(), 0));
    // The span was empty but its pointer was real. Had a terminator been written regardless, the
    // first byte would be zero and this would read "".
    EXPECT_STREQ(out.get(), "text");
}

TEST(Path, FileExtensionKeepsSevenCharacters)
{
    // The extension starts after the first dot anywhere in the path, so "a.b.c" gives "b.c" and a
    // dot in a directory name counts too. Of "jpeg2000" the eighth character is dropped.
    const struct {
        const char *in, *expected;
    } cases[] = {
        {"x.jpeg2000", "jpeg200"}, {"abc", ""}, {"pic.pcx", "pcx"}, {"a.b.c", "b.c"},
        {"dir.d/file", "d/file"}, {"end.", ""},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(COM_FileExtension(c.in), c.expected) << c.in;
}

TEST(Path, FileBaseIsTheNameBeforeTheLastDot)
{
    // The name runs from after the last '/' to the last dot, so "b.c.d" keeps its inner dot.
    // Without a dot the answer is empty, not the whole name: "abc" gives "".
    const struct {
        const char *in, *expected;
    } cases[] = {
        {"models/monsters/soldier.krp", "soldier"},
        {"a/b.c.d", "b.c"},
        {"abc", ""},
        {"abc.pcx", "abc"},  // no '/': the name starts at the path's start
        {"maps/.bsp", ""},
        {"", ""},
    };
    for (const auto &c : cases) {
        // Prefilled so that an expected "" proves the function wrote a terminator and did not just
        // return early.
        char out[64] = "untouched";
        COM_FileBase(c.in, out);
        EXPECT_STREQ(out, c.expected) << c.in;
    }

    ExactBuffer small(4);
    COM_FileBase("sprites/explosion.krs", small.span());
    EXPECT_STREQ(small.get(), "exp");
}

TEST(Path, FilePathIsEverythingBeforeTheLastSlash)
{
    // The last slash itself is dropped, so a file in the root, "/c", gives the same empty path as
    // a bare "c.pcx".
    const struct {
        const char *in, *expected;
    } cases[] = {
        {"a/b/c.pcx", "a/b"}, {"c.pcx", ""}, {"/c", ""}, {"ab/", "ab"}, {"", ""}, {"/", ""},
    };
    for (const auto &c : cases) {
        char out[64] = "untouched";
        COM_FilePath(c.in, out);
        EXPECT_STREQ(out, c.expected) << c.in;
    }

    // Room for two characters and the terminator, although the full answer would be
    // "players/male".
    ExactBuffer small(3);
    COM_FilePath("players/male/tris.krp", small.span());
    EXPECT_STREQ(small.get(), "pl");
}

TEST(Path, DefaultExtensionAppendsOnlyWithoutADot)
{
    const struct {
        const char *in, *expected;
    } cases[] = {
        {"cfg/name", "cfg/name.cfg"},
        {"name.txt", "name.txt"},
        {"a.b/name", "a.b/name.cfg"},  // a dot before the last '/' does not count
        {".x", ".x.cfg"},              // the first character is never examined
        {".", "..cfg"},
        {"", ".cfg"},
    };
    for (const auto &c : cases) {
        // The whole array is the limit here. The longest result, "a.b/name.cfg", needs 13 bytes,
        // so no case is cut.
        char path[64];
        std::strcpy(path, c.in);
        COM_DefaultExtension(path, ".cfg");
        EXPECT_STREQ(path, c.expected) << c.in;
    }
}

TEST(Path, DefaultExtensionNeverGrowsPastThePath)
{
    // "abcdef" and its terminator take 7 of the 8 bytes. One character of ".cfg" fits before the
    // terminator, which leaves a bare dot at the end.
    ExactBuffer path(8);
    std::strcpy(path.get(), "abcdef");
    COM_DefaultExtension(path.span(), ".cfg");
    EXPECT_STREQ(path.get(), "abcdef.");

    // No terminator within the span: nothing to append to.
    ExactBuffer unterminated(6, 'x');
    COM_DefaultExtension(unterminated.span(), ".cfg");
    // Built from a pointer and a length because there is still no terminator to stop at.
    EXPECT_EQ(std::string(unterminated.get(), 6), "xxxxxx");
}

// ---------------------------------------------------------------------------
// Comparison

TEST(Compare, StricmpIsTheCLibraryOrdering)
{
    // Like the C library's comparisons, only the sign counts, so no exact value is expected. "abc"
    // against "ABD" shows that case is folded: by raw bytes 'a' (97) would sort after 'A' (65).
    EXPECT_EQ(K_stricmp("GL_FRONT", "gl_front"), 0);
    EXPECT_LT(K_stricmp("abc", "ABD"), 0);
    EXPECT_GT(K_stricmp("b", "A"), 0);
}

TEST(Compare, StrncasecmpAnswersZeroOrMinusOne)
{
    // The result says equal or not and gives no order: "b" against "a" and "a" against "b" both
    // answer -1, so it cannot be used to sort. A count of zero or less compares nothing and
    // answers 0, and a count beyond the strings ends at their terminators.
    const struct {
        const char *a, *b;
        int n, expected;
    } cases[] = {
        {"ABC", "abd", 2, 0}, {"ABC", "abd", 3, -1}, {"b", "a", 5, -1}, {"a", "b", 5, -1},
        {"abc", "ABC", 99, 0}, {"abc", "abcd", 99, -1}, {"abc", "abcd", 3, 0},
        {"x", "y", 0, 0}, {"x", "y", -4, 0},
        // Only a..z fold: '[' and '{' differ although they sit 32 apart.
        {"[", "{", 1, -1}, {"\xe9", "\xc9", 1, -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(K_strncasecmp(c.a, c.b, c.n), c.expected)
            << "\"" << c.a << "\" \"" << c.b << "\" " << c.n;
}

TEST(Compare, StrncasecmpReadsNoMoreThanNCharacters)
{
    // The count alone has to end the loop. Looking for a terminator after the third pair would
    // read past both blocks.
    ExactBuffer a(3, 'q'), b(3, 'Q');  // neither terminated
    EXPECT_EQ(K_strncasecmp(a.get(), b.get(), 3), 0);
}

TEST(Compare, StrcasecmpComparesWholeStrings)
{
    EXPECT_EQ(K_strcasecmp("Models/Tris.KRP", "models/tris.krp"), 0);
    EXPECT_EQ(K_strcasecmp("models", "models/"), -1);
}

// ---------------------------------------------------------------------------
// Formatting

TEST(Format, SprintfFitsQuietly)
{
    RecordingHost host;
    // Exact fit: five characters and the terminator.
    ExactBuffer dest(6);
    Com_sprintf(dest.get(), 6, "%s", "hello");
    EXPECT_STREQ(dest.get(), "hello");
    EXPECT_EQ(host.printed, "");
}

TEST(Format, SprintfOverflowIsReportedAndCut)
{
    // The message gives the length of the full text without its terminator. That is why 5 in 5
    // already overflows: "hello" needs a sixth byte. With a size of 1 only the terminator fits.
    const struct {
        int size;
        const char *kept, *message;
    } cases[] = {
        {4, "hel", "Com_sprintf: overflow of 5 in 4\n"},
        {5, "hell", "Com_sprintf: overflow of 5 in 5\n"},
        {1, "", "Com_sprintf: overflow of 5 in 1\n"},
    };
    for (const auto &c : cases) {
        // A new host for each case, so that `printed` holds that case's message alone.
        RecordingHost host;
        ExactBuffer dest(static_cast<size_t>(c.size));
        Com_sprintf(dest.get(), c.size, "%s", "hello");
        EXPECT_STREQ(dest.get(), c.kept) << c.size;
        EXPECT_EQ(host.printed, c.message);
    }
}

TEST(Format, SprintfIntoNoRoomWritesNothing)
{
    RecordingHost host;
    // With a size of 0 even the terminator has no place. The one real byte shows whether it was
    // written anyway.
    char sentinel = '#';
    Com_sprintf(&sentinel, 0, "%d", 42);
    EXPECT_EQ(sentinel, '#');
    EXPECT_EQ(host.printed, "Com_sprintf: overflow of 2 in 0\n");
}

TEST(Format, SprintfBeyondItsScratchAreaStaysBounded)
{
    RecordingHost host;
    const std::string huge(70000, 'z');
    ExactBuffer dest(100);
    Com_sprintf(dest.get(), 100, "%s", huge.c_str());
    EXPECT_EQ(std::string(dest.get()), std::string(99, 'z'));
    // The reported length is that of the whole text, 70000, though only 99 characters were kept.
    EXPECT_EQ(host.printed, "Com_sprintf: overflow of 70000 in 100\n");
}

// A result of va lasts until the next call, which writes over it: `first` reads "other" after the
// second call. Callers that need two results at once must copy the first.
TEST(Format, VaReusesOneBuffer)
{
    const char *first = va("%s/%d", "maps", 7);
    EXPECT_STREQ(first, "maps/7");
    const char *second = va("%s", "other");
    EXPECT_EQ(first, second);
    EXPECT_STREQ(first, "other");

    const std::string huge(5000, 'v');
    // Longer text is cut to 1023 characters and the terminator, without an error.
    EXPECT_EQ(std::string(va("%s", huge.c_str())), std::string(1023, 'v'));
}

// ---------------------------------------------------------------------------
// Tokenizer

// Runs COM_Parse over text until the end; returns the tokens.
std::vector<std::string> ParseAll(const char *text)
{
    std::vector<std::string> tokens;
    const char *cursor = text;
    while (cursor) {
        const char *token = COM_Parse(&cursor);
        // The end is told by the cursor turning null, not by an empty token: a pair of quotes with
        // nothing between them is a real token that is also empty. So the cursor is tested after
        // the call and before the token is kept.
        if (cursor)
            tokens.push_back(token);
        else
            EXPECT_STREQ(token, "");
    }
    return tokens;
}

TEST(Parse, CommentsQuotesAndWords)
{
    // The leading blanks and the whole comment line are skipped within the first call, which then
    // returns the quoted text without its quotes.
    ExactBuffer text = ExactBuffer::Of("  // a comment line\n\"two words\" last");
    const char *cursor = text.get();
    EXPECT_STREQ(COM_Parse(&cursor), "two words");
    EXPECT_STREQ(COM_Parse(&cursor), "last");
    // Reading "last" up to the terminator does not yet null the cursor. It takes one more call,
    // which finds nothing, to report the end.
    EXPECT_STREQ(COM_Parse(&cursor), "");
    EXPECT_EQ(cursor, nullptr);

    // A null cursor stays null.
    EXPECT_STREQ(COM_Parse(&cursor), "");
    EXPECT_EQ(cursor, nullptr);
}

TEST(Parse, TokenSequences)
{
    // A closing quote ends its token even with no blank after it, so "a b" and c separate. A quote
    // inside a word is an ordinary character and does not protect blanks. The literal with \xe9 is
    // written in two parts because the c of "cd" would otherwise be read as another hex digit.
    const struct {
        const char *text;
        std::vector<std::string> tokens;
    } cases[] = {
        {"", {}},
        {"   \t\n", {}},
        {"// only a comment", {}},
        {"a // trailing\n b", {"a", "b"}},
        {"a//b c", {"a//b", "c"}},  // a comment starts only at a token
        {"\"\" x", {"", "x"}},
        {"\"a b\"c", {"a b", "c"}},
        {"w\"x y\"", {"w\"x", "y\""}},
        {"{\n\"classname\" \"worldspawn\"\n}", {"{", "classname", "worldspawn", "}"}},
        // Bytes 128-255 are blanks, between and inside words.
        {"\xc3\xa9word", {"word"}},
        {"ab\xe9" "cd", {"ab", "cd"}},
    };
    for (const auto &c : cases) {
        ExactBuffer text = ExactBuffer::Of(c.text);
        EXPECT_EQ(ParseAll(text.get()), c.tokens) << c.text;
    }
}

TEST(Parse, UnclosedQuoteEndsAtTheTerminator)
{
    ExactBuffer text = ExactBuffer::Of("\"abc");
    const char *cursor = text.get();
    EXPECT_STREQ(COM_Parse(&cursor), "abc");
    // Offset 4 is the terminator itself. Stepping over it, as over a closing quote, would make the
    // next call read outside the block.
    EXPECT_EQ(cursor, text.get() + 4);
    EXPECT_STREQ(COM_Parse(&cursor), "");
    EXPECT_EQ(cursor, nullptr);
}

TEST(Parse, WordsOf128CharactersComeBackEmpty)
{
    // The longest word returned is 127 characters. A longer one comes back empty, not cut, and the
    // token alone does not tell it from an empty quoted one.
    const struct {
        size_t length;
        bool kept;
    } cases[] = {{127, true}, {128, false}, {300, false}};
    for (const auto &c : cases) {
        const std::string word(c.length, 'w');
        ExactBuffer text = ExactBuffer::Of(word + " next");
        const char *cursor = text.get();
        EXPECT_EQ(std::string(COM_Parse(&cursor)), c.kept ? word : "") << c.length;
        // The cursor still passes the entire refused word and rests on the blank, so its tail is
        // not mistaken for the next token.
        EXPECT_EQ(cursor, text.get() + c.length);
        EXPECT_STREQ(COM_Parse(&cursor), "next");
    }
}

TEST(Parse, QuotedTokensOf128CharactersComeBackEmpty)
{
    const struct {
        size_t length;
        bool kept;
    } cases[] = {{127, true}, {128, false}, {1000, false}};
    for (const auto &c : cases) {
        const std::string inner(c.length, 'q');
        // Each length is tried with a closing quote and a following word, and with the text ending
        // inside the quotes. In the second form `*closing` is the terminator, so the next call
        // must report the end.
        for (const char *closing : {"\" next", ""}) {
            ExactBuffer text = ExactBuffer::Of("\"" + inner + closing);
            const char *cursor = text.get();
            EXPECT_EQ(std::string(COM_Parse(&cursor)), c.kept ? inner : "") << c.length;
            EXPECT_EQ(std::string(COM_Parse(&cursor)), *closing ? "next" : "");
        }
    }
}

TEST(Parse, ModifiableTextKeepsItsType)
{
    // COM_Parse also accepts a pointer to a plain `char *` cursor and writes the new position back
    // in that type, so callers with writable text need no cast.
    char text[] = "alpha beta";
    char *cursor = text;
    EXPECT_STREQ(COM_Parse(&cursor), "alpha");
    EXPECT_EQ(cursor, text + 5);
    EXPECT_STREQ(COM_Parse(&cursor), "beta");
    EXPECT_STREQ(COM_Parse(&cursor), "");
    EXPECT_EQ(cursor, nullptr);
}

// ---------------------------------------------------------------------------
// Info strings

// An info string in a buffer of exactly MAX_INFO_STRING bytes.
struct InfoBuffer : ExactBuffer {
    // The zero fill terminates the text, as memcpy copies none. The text must not be longer than
    // MAX_INFO_STRING, which nothing here checks.
    explicit InfoBuffer(const std::string &text) : ExactBuffer(MAX_INFO_STRING, '\0')
    {
        std::memcpy(get(), text.data(), text.size());
    }
    // strnlen keeps the read inside the block when all of its bytes are in use.
    std::string str() { return std::string(get(), strnlen(get(), MAX_INFO_STRING)); }
};

TEST(Info, ValueForKeyFindsTheFirstMatchingPair)
{
    const char *s = "\\name\\player\\skin\\male/grunt\\name\\second";
    EXPECT_STREQ(Info_ValueForKey(s, "skin"), "male/grunt");
    EXPECT_STREQ(Info_ValueForKey(s, "name"), "player");
    EXPECT_STREQ(Info_ValueForKey(s, "absent"), "");
    EXPECT_STREQ(Info_ValueForKey(s, "Name"), "");  // keys match case-sensitively
    EXPECT_STREQ(Info_ValueForKey(s, "play"), "");  // values are never keys
    EXPECT_STREQ(Info_ValueForKey("a\\1\\b\\2", "b"), "2");  // leading '\' optional
    EXPECT_STREQ(Info_ValueForKey("", "a"), "");
}

TEST(Info, TwoValuesCanBeUsedTogether)
{
    // Both pointers are held before either is compared, so the second lookup must not overwrite
    // the first result. No more than two live results are tested.
    const char *s = "\\a\\one\\b\\two";
    const char *first = Info_ValueForKey(s, "a");
    const char *second = Info_ValueForKey(s, "b");
    EXPECT_STREQ(first, "one");
    EXPECT_STREQ(second, "two");
}

TEST(Info, MalformedStringsGiveEmptyValues)
{
    // Pieces are read in turn as key, value, key, value. In "\a\b\c" a has the value b, and c is a
    // key whose value is missing.
    const struct {
        const char *s, *key, *expected;
    } cases[] = {
        {"\\a\\b\\c", "c", ""},       // a key without a value separator
        {"\\a\\b\\c", "a", "b"},
        {"\\lonely", "lonely", ""},
        {"\\\\v", "", "v"},           // an empty key is still a key
        {"\\k\\", "k", ""},
        {"\\\\\\\\", "x", ""},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(Info_ValueForKey(c.s, c.key), c.expected) << c.s;
}

TEST(Info, OverlongPiecesStayInsideTheirBuffers)
{
    // A full buffer without a terminator: a key and a 507-character value.
    ExactBuffer s(MAX_INFO_STRING, 'v');
    std::memcpy(s.get(), "\\key\\", 5);
    const std::string value = Info_ValueForKey(s.get(), "key");
    EXPECT_EQ(value, std::string(MAX_INFO_STRING - 5, 'v'));

    // The pair reaches the last byte, so nothing follows it to move down. The result must still
    // get a terminator at byte 0, although the buffer had none.
    Info_RemoveKey(s.get(), "key");
    EXPECT_EQ(s.get()[0], '\0');
}

TEST(Info, RemoveKeyTakesOutOnePair)
{
    const struct {
        const char *before, *key, *after;
    } cases[] = {
        {"\\a\\1\\b\\2\\c\\3", "b", "\\a\\1\\c\\3"},
        {"\\a\\1\\b\\2", "a", "\\b\\2"},
        {"\\a\\1\\b\\2", "b", "\\a\\1"},
        {"\\a\\1\\a\\2", "a", "\\a\\2"},        // only the first
        {"\\a\\1", "x", "\\a\\1"},
        {"\\a\\1", "a\\1", "\\a\\1"},           // keys with '\' are refused
        {"\\a\\1\\odd", "odd", "\\a\\1\\odd"},  // no complete pair to remove
        {"", "a", ""},
    };
    for (const auto &c : cases) {
        // RemoveKey edits the string in place, so each case needs a writable copy of its literal.
        InfoBuffer s(c.before);
        Info_RemoveKey(s.get(), c.key);
        EXPECT_EQ(s.str(), c.after) << c.before << " - " << c.key;
    }
}

TEST(Info, ValidateRefusesQuotesAndSemicolons)
{
    // The check is for characters, not for pairs: an empty string passes, and a bad character
    // counts in a key as well as in a value.
    EXPECT_TRUE(Info_Validate("\\name\\player"));
    EXPECT_TRUE(Info_Validate(""));
    EXPECT_FALSE(Info_Validate("\\name\\pla\"yer"));
    EXPECT_FALSE(Info_Validate("\\na;me\\player"));
}

TEST(Info, SetValueForKeyRefusals)
{
    // One more than the longest piece accepted, 63 characters. Key and value are measured
    // separately.
    const std::string long_text(64, 'k');
    const struct {
        std::string key, value;
        const char *message;
    } cases[] = {
        {"a\\b", "v", "Can't use keys or values with a \\\n"},
        {"k", "v\\w", "Can't use keys or values with a \\\n"},
        {"a;b", "v", "Can't use keys or values with a semicolon\n"},
        {"a\"b", "v", "Can't use keys or values with a \"\n"},
        {"k", "v\"w", "Can't use keys or values with a \"\n"},
        {long_text, "v", "Keys and values must be < 64 characters.\n"},
        {"k", long_text, "Keys and values must be < 64 characters.\n"},
    };
    for (const auto &c : cases) {
        RecordingHost host;
        InfoBuffer s("\\k\\old");
        Info_SetValueForKey(s.get(), c.key.c_str(), c.value.c_str());
        EXPECT_EQ(host.printed, c.message) << c.key << " = " << c.value;
        // Several cases use the key that is already present. A refusal must come before the old
        // pair is removed, or its value would be lost here.
        EXPECT_EQ(s.str(), "\\k\\old");
    }
}

TEST(Info, SetValueForKeyReplacesAppendsAndRemoves)
{
    RecordingHost host;
    InfoBuffer s("\\name\\a\\skin\\b");
    // Replacing means removing the old pair and appending the new one, so a changed key moves to
    // the end of the string.
    Info_SetValueForKey(s.get(), "name", "c");
    EXPECT_EQ(s.str(), "\\skin\\b\\name\\c");
    Info_SetValueForKey(s.get(), "rate", "25000");
    EXPECT_EQ(s.str(), "\\skin\\b\\name\\c\\rate\\25000");
    // Semicolons are refused in keys only.
    Info_SetValueForKey(s.get(), "msg", "a;b");
    EXPECT_STREQ(Info_ValueForKey(s.get(), "msg"), "a;b");
    EXPECT_EQ(host.printed, "");

    InfoBuffer only("\\k\\v");
    // An empty value removes the pair and appends nothing, so a key cannot be stored with an empty
    // value this way.
    Info_SetValueForKey(only.get(), "k", "");
    EXPECT_EQ(only.str(), "");

    const std::string max_text(63, 'm');
    InfoBuffer longest("");
    // Both pieces at their limit: 63 + 63 characters and two separators make 128.
    Info_SetValueForKey(longest.get(), max_text.c_str(), max_text.c_str());
    EXPECT_EQ(longest.str(), "\\" + max_text + "\\" + max_text);
}

TEST(Info, SetValueForKeyDropsHighBitsAndControlCharacters)
{
    InfoBuffer s("");
    // The key is filtered like the value: "k\x01" is stored as plain "k".
    Info_SetValueForKey(s.get(), "k\x01", "\xc1z\t\x7f\xe1!");
    // 0xc1 loses its high bit and becomes 'A', 0xe1 becomes 'a'; 0x01, tab
    // and DEL are dropped.
    EXPECT_EQ(s.str(), "\\k\\Aza!");
}

TEST(Info, SetValueForKeyKeepsTheTerminatorInside512Bytes)
{
    // 500 bytes of existing text plus a pair of 11 fills 511 characters:
    // the terminator is the 512th byte.
    const std::string filler = "\\f\\" + std::string(497, 'x');
    // The sums below depend on this length: 3 characters of separators and key plus 497 of value.
    ASSERT_EQ(filler.size(), 500u);
    {
        RecordingHost host;
        InfoBuffer s(filler);
        // 500 + 12 would fill all 512 bytes and leave none for the terminator, so the pair is
        // refused and the text stays as it was.
        Info_SetValueForKey(s.get(), "key", "value67");  // "\key\value67": 12
        EXPECT_EQ(host.printed, "Info string length exceeded\n");
        EXPECT_EQ(s.str(), filler);
    }
    {
        RecordingHost host;
        InfoBuffer s(filler);
        Info_SetValueForKey(s.get(), "key", "value6");  // 11
        EXPECT_EQ(host.printed, "");
        EXPECT_EQ(s.str(), filler + "\\key\\value6");
        EXPECT_EQ(s.get()[MAX_INFO_STRING - 1], '\0');
    }
}

TEST(Info, LengthExceededLeavesTheOldPairRemoved)
{
    RecordingHost host;
    const std::string filler = "\\f\\" + std::string(497, 'x');
    // The string starts at 504 characters. Removing the old pair leaves 500, and the new pair
    // needs 23, which is more than the 11 that still fit.
    InfoBuffer s("\\k\\1" + filler);
    Info_SetValueForKey(s.get(), "k", std::string(20, 'n').c_str());
    EXPECT_EQ(host.printed, "Info string length exceeded\n");
    // The old pair is removed before the length is checked, so a failed replacement loses the
    // previous value too. A caller cannot count on the old value surviving this message.
    EXPECT_EQ(s.str(), filler);
}

TEST(Info, SetValueForKeyOnAFullUnterminatedBuffer)
{
    RecordingHost host;
    // All 512 bytes are in use, so measuring the string has to stop at the buffer's size. The four
    // characters of the new pair then have no room.
    ExactBuffer s(MAX_INFO_STRING, 'x');
    std::memcpy(s.get(), "\\a\\", 3);
    Info_SetValueForKey(s.get(), "b", "2");
    EXPECT_EQ(host.printed, "Info string length exceeded\n");
}

} // namespace
