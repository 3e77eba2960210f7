// The OBJ reader.
#include "kit/kit_obj.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace kit {

namespace {

// Turns OBJ text into indexed triangles in two passes. The first splits the text into lines and,
// through Cursor, into words; positions and texture coordinates go straight into the mesh, while
// faces are cut into triangles whose corners keep their raw indices. The second turns those
// indices into places in the finished arrays and checks them. Both passes fail through one lambda
// that prints the current line number, and the first failure ends the read, leaving in the mesh
// whatever had been stored by then.
struct Cursor {
    std::string_view rest;

    // The next blank-separated word, or empty at the end of the line.
    std::string_view word()
    {
        // Counting '\r' as a blank lets lines ending in CR LF read the same as those ending in LF.
        std::size_t a = rest.find_first_not_of(" \t\r");
        if (a == std::string_view::npos) {
            rest = {};
            return {};
        }
        std::size_t b = rest.find_first_of(" \t\r", a);
        std::string_view w = rest.substr(a, b == std::string_view::npos ? std::string_view::npos : b - a);
        rest = b == std::string_view::npos ? std::string_view{} : rest.substr(b);
        return w;
    }
};

// The whole word must be used up, so "1.5x" fails. std::from_chars takes no leading plus, hence
// its removal, but it does take "inf" and "nan", which the last test refuses.
bool parse_float(std::string_view w, float &out)
{
    if (w.empty())
        return false;
    if (w.front() == '+')
        w.remove_prefix(1);
    auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), out);
    return ec == std::errc() && end == w.data() + w.size() && std::isfinite(out);
}

bool parse_index(std::string_view w, long &out)
{
    if (w.empty())
        return false;
    auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), out);
    return ec == std::errc() && end == w.data() + w.size();
}

// A pending face corner: indices as written (1-based or negative), resolved
// once the whole file has been read so that faces may name elements given
// after them.
struct Corner {
    long v, vt;
    std::size_t v_count, vt_count; // elements read before the face
};

// One triangle of the fan, with the line of its statement so that the second pass can still report
// it.
struct Face {
    Corner c[3];
    int line;
};

} // namespace

bool obj_parse(std::string_view text, ObjMesh &mesh, std::string &error)
{
    mesh = ObjMesh{};
    std::vector<Face> faces;
    char msg[200];
    int line_no = 0;
    auto fail = [&](const char *what) {
        std::snprintf(msg, sizeof msg, "line %d: %s", line_no, what);
        error = msg;
        return false;
    };

    while (!text.empty()) {
        std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        line_no++;
        if (std::size_t hash = line.find('#'); hash != std::string_view::npos)
            line = line.substr(0, hash);
        Cursor cur{line};
        std::string_view kw = cur.word();
        if (kw.empty())
            continue;

        if (kw == "v" || kw == "vt") {
            // A position may carry a weight and a texture coordinate a
            // depth; both are read over.
            float f[4] = {0, 0, 0, 0};
            int need = kw == "v" ? 3 : 2, got = 0;
            for (std::string_view w = cur.word(); !w.empty(); w = cur.word()) {
                // Keeps f[got] inside the four slots: "v 1 2 3 1" passes, and a fifth number stops
                // here before it is stored.
                if (got == need + 1)
                    return fail("too many numbers");
                if (!parse_float(w, f[got]))
                    return fail("not a finite number");
                got++;
            }
            if (got < need)
                return fail("too few numbers");
            if (kw == "v") {
                if (mesh.positions.size() >= OBJ_MAX_ELEMENTS)
                    return fail("too many positions");
                mesh.positions.push_back({f[0], f[1], f[2]});
            } else {
                if (mesh.st.size() >= OBJ_MAX_ELEMENTS)
                    return fail("too many texture coordinates");
                mesh.st.push_back({f[0], 1.0f - f[1]});
            }
        } else if (kw == "f") {
            std::vector<Corner> corners;
            for (std::string_view w = cur.word(); !w.empty(); w = cur.word()) {
                std::size_t s1 = w.find('/');
                if (s1 == std::string_view::npos)
                    return fail("face corner without a texture coordinate");
                std::size_t s2 = w.find('/', s1 + 1);
                // For "5/2/7" this cuts out "2"; for "5//7" it is empty and the corner is refused.
                std::string_view vt = w.substr(s1 + 1, s2 == std::string_view::npos ? std::string_view::npos : s2 - s1 - 1);
                if (vt.empty())
                    return fail("face corner without a texture coordinate");
                // The counts are taken now because a negative index is relative to this point, and
                // later statements make the arrays longer.
                Corner c{0, 0, mesh.positions.size(), mesh.st.size()};
                if (!parse_index(w.substr(0, s1), c.v) || !parse_index(vt, c.vt))
                    return fail("bad face corner");
                if (s2 != std::string_view::npos) {
                    // The normal's index is checked for form only and then dropped; "5/2/" with
                    // nothing after the second slash passes too.
                    long vn;
                    std::string_view n = w.substr(s2 + 1);
                    if (!n.empty() && !parse_index(n, vn))
                        return fail("bad face corner");
                }
                if (corners.size() >= 256)
                    return fail("face has more than 256 corners");
                corners.push_back(c);
            }
            if (corners.size() < 3)
                return fail("face has fewer than 3 corners");
            // A face of n corners adds n - 2 triangles, so testing with n stops slightly early and
            // keeps the list within the limit.
            if (faces.size() + corners.size() > OBJ_MAX_ELEMENTS)
                return fail("too many faces");
            // Corners 0 1 2 3 4 give (0 1 2), (0 2 3) and (0 3 4), which keeps the winding of the
            // face.
            for (std::size_t k = 1; k + 1 < corners.size(); k++)
                faces.push_back({{corners[0], corners[k], corners[k + 1]}, line_no});
        } else if (kw == "vn" || kw == "o" || kw == "g" || kw == "s" || kw == "usemtl" || kw == "mtllib") {
            continue;
        } else {
            return fail("statement not understood");
        }
    }

    for (const Face &f : faces) {
        // Points the failure message back at the face's own line, since the first pass left the
        // number at the end of the text.
        line_no = f.line;
        AliasTriangle t;
        for (int k = 0; k < 3; k++) {
            const Corner &c = f.c[k];
            // A negative index counts back from the elements read before the
            // face; a positive one counts from the start of the file.
            long v = c.v < 0 ? static_cast<long>(c.v_count) + c.v : c.v - 1;
            // With 8 elements read before the face, -1 gives 7 and -8 gives 0, while -9 gives -1
            // and is refused below.
            long vt = c.vt < 0 ? static_cast<long>(c.vt_count) + c.vt : c.vt - 1;
            if (c.v == 0 || v < 0 || v >= static_cast<long>(mesh.positions.size()))
                return fail("position index out of range");
            if (c.vt == 0 || vt < 0 || vt >= static_cast<long>(mesh.st.size()))
                return fail("texture coordinate index out of range");
            t.vertex[k] = static_cast<int>(v);
            t.st[k] = static_cast<int>(vt);
        }
        // Compared after resolving, so 1 and -8 are caught as the same position when 8 had been
        // read.
        if (t.vertex[0] == t.vertex[1] || t.vertex[1] == t.vertex[2] || t.vertex[0] == t.vertex[2])
            return fail("face uses one position twice");
        mesh.triangles.push_back(t);
    }
    if (mesh.triangles.empty()) {
        line_no = 0;
        error = "no faces";
        return false;
    }
    return true;
}

} // namespace kit
