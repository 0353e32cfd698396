// Fonts and text through FreeType, with the Liberation faces standing in for the platform's. A character
// that face lacks (CJK, for one) comes from an installed font that has it, as fontconfig finds it.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "platform/ui/gdi_internal.h"
#include "platform/ui/internal.h"
#include "platform/win32/utf.h"

namespace ui::detail {

// One opened font at one size, built by LoadFace and kept in its GdiObject, so that files and
// metrics are read once per font object. Without a font file, face stays null and em 0, and
// measuring and drawing go by the metrics alone.
struct FontFace {
    FT_Face face = nullptr;
    int em = 0;  // pixels per em, for the fallback faces too
    int ascent = 0, descent = 0, height = 0, aveWidth = 0, maxWidth = 0;
    bool underline = false;
    bool binary = false;  // glyph pixels fully on or off, so text drawn twice over itself in another colour covers it
    std::mutex m;  // a face renders one glyph at a time; guards the fallbacks too
    std::map<std::string, FT_Face> fallbacks;  // by font file and index, at this face's size
    // Each character's advance, loaded once: measuring a text loads no glyph twice.
    std::unordered_map<char32_t, int> advances;
    ~FontFace() {
        if (face) FT_Done_Face(face);
        for (auto& [file, f] : fallbacks)
            if (f) FT_Done_Face(f);
    }
};

namespace {

FT_Library Library() {
    static FT_Library lib = [] {
        FT_Library l = nullptr;
        FT_Init_FreeType(&l);
        return l;
    }();
    return lib;
}

bool Exists(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

// The installed font file (and face index) that fontconfig ranks first among those holding the character;
// empty when none does. Remembered per character.
std::pair<std::string, int> FallbackFontFor(char32_t cp) {
    static std::mutex m;
    static std::map<char32_t, std::pair<std::string, int>> known;
    // A configuration of our own, given back at exit (the library's shared one keeps memory to the end).
    static const std::unique_ptr<FcConfig, void (*)(FcConfig*)> config(FcInitLoadConfigAndFonts(), FcConfigDestroy);
    std::lock_guard<std::mutex> g(m);
    if (auto it = known.find(cp); it != known.end()) return it->second;
    std::pair<std::string, int> found{"", 0};
    if (config) {
        FcPattern* pattern = FcPatternCreate();
        FcCharSet* wanted = FcCharSetCreate();
        FcCharSetAddChar(wanted, cp);
        FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
        FcConfigSubstitute(config.get(), pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        // FcFalse keeps fonts that add no characters to those before them. The order is one of
        // preference and does not promise the character, so the loop takes the first font that
        // really has it.
        if (FcFontSet* fonts = FcFontSort(config.get(), pattern, FcFalse, nullptr, &result)) {
            for (int i = 0; i < fonts->nfont && found.first.empty(); ++i) {
                FcCharSet* has = nullptr;
                FcChar8* file = nullptr;
                int index = 0;
                if (FcPatternGetCharSet(fonts->fonts[i], FC_CHARSET, 0, &has) != FcResultMatch ||
                    !FcCharSetHasChar(has, cp) ||
                    FcPatternGetString(fonts->fonts[i], FC_FILE, 0, &file) != FcResultMatch)
                    continue;
                FcPatternGetInteger(fonts->fonts[i], FC_INDEX, 0, &index);
                found = {reinterpret_cast<const char*>(file), index};
            }
            FcFontSetDestroy(fonts);
        }
        FcCharSetDestroy(wanted);
        FcPatternDestroy(pattern);
    }
    // An empty answer is remembered too, so a character no font holds is sought only once.
    known[cp] = found;
    return found;
}

// The face that draws a character: the font's own, or a fallback that has the glyph (the font's own, with its
// missing-glyph box, when none has). Called with f.m held.
FT_Face GlyphFace(FontFace& f, char32_t cp) {
    // ASCII stays with the font's own face, without a lookup.
    if (!f.face || cp < 0x80 || FT_Get_Char_Index(f.face, cp) != 0) return f.face;
    const auto [file, index] = FallbackFontFor(cp);
    if (file.empty()) return f.face;
    // Characters found in the same file and index share one opened face. A face that cannot be
    // opened is kept as null, so it is not tried again and the font's own face draws instead.
    const std::string key = file + "#" + std::to_string(index);
    auto it = f.fallbacks.find(key);
    if (it == f.fallbacks.end()) {
        FT_Face face = nullptr;
        if (FT_New_Face(Library(), file.c_str(), index, &face) != 0) face = nullptr;
        if (face) FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(f.em));
        it = f.fallbacks.emplace(key, face).first;
    }
    return it->second ? it->second : f.face;
}

std::shared_ptr<FontFace> LoadFace(const LOGFONTA& lf) {
    std::string file = ui::FontFileFor(lf.lfFaceName, lf.lfWeight >= 600, lf.lfItalic != 0);
    auto f = std::make_shared<FontFace>();
    f->underline = lf.lfUnderline != 0;
    f->binary = lf.lfQuality == NONANTIALIASED_QUALITY;
    if (file.empty() || FT_New_Face(Library(), file.c_str(), 0, &f->face) != 0) {
        f->face = nullptr;
        // No font file: fixed metrics so that layout still works, and no glyphs.
        int h = lf.lfHeight == 0 ? 13 : std::abs(static_cast<int>(lf.lfHeight));
        // A height of -20 gives 20, with ascent 16, descent 4, average width 10 and maximum width
        // 20.
        f->height = h;
        f->ascent = h * 4 / 5;
        f->descent = h - f->ascent;
        f->aveWidth = std::max(1, h / 2);
        f->maxWidth = h;
        return f;
    }
    FT_Face face = f->face;
    // Negative heights are the character (em) height; positive ones the cell height.
    int em;
    if (lf.lfHeight < 0) {
        em = -lf.lfHeight;
    } else {
        int cell = lf.lfHeight == 0 ? 13 : lf.lfHeight;
        int units = face->ascender - face->descender;
        // Scales the cell height to the em by the face's own proportions, rounded to nearest. With
        // ascender 1800, descender -400 and 2000 units per em, a cell of 22 gives (22 * 2000 +
        // 1100) / 2200 = 20. The product is taken in 64 bits because a large height would overflow
        // an int.
        em = std::max(1, static_cast<int>((static_cast<int64_t>(cell) * face->units_per_EM + units / 2) / units));
    }
    em = std::clamp(em, 1, 1000);
    f->em = em;
    FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(em));
    // FreeType gives these in 64ths of a pixel. Adding 63 rounds up, so 1165 (about 18.2 pixels)
    // becomes 19; the 32 added to the advance of 'x' rounds to nearest. The descender is negative
    // below the baseline, hence the sign change.
    f->ascent = static_cast<int>((face->size->metrics.ascender + 63) >> 6);
    f->descent = static_cast<int>((-face->size->metrics.descender + 63) >> 6);
    f->height = f->ascent + f->descent;
    f->maxWidth = static_cast<int>((face->size->metrics.max_advance + 63) >> 6);
    if (FT_Load_Char(face, 'x', FT_LOAD_DEFAULT) == 0)
        f->aveWidth = static_cast<int>((face->glyph->advance.x + 32) >> 6);
    return f;
}

// Loads the face at the font's first use. Callers get a shared pointer, so the face lasts while
// they draw even if the font object goes meanwhile. A handle that is null or no font gets the
// system font.
std::shared_ptr<FontFace> FaceOf(HFONT font) {
    auto o = Lookup(font);
    if (!o || o->type != OBJ_FONT) o = Lookup(GetStockObject(SYSTEM_FONT));
    // Covers both the test and the load, so that two threads do not load the same font twice.
    std::lock_guard<std::mutex> g(GdiLock());
    if (!o->face) o->face = LoadFace(o->font);
    return o->face;
}

// Called with f.m held.
int Advance(FontFace& f, char32_t cp) {
    if (auto known = f.advances.find(cp); known != f.advances.end()) return known->second;
    FT_Face face = GlyphFace(f, cp);
    // Rounded per character, as DrawLine rounds its pen steps, so that measured and drawn widths
    // agree; a glyph that fails to load counts 0 in both.
    const int advance =
        FT_Load_Char(face, cp, FT_LOAD_DEFAULT) != 0 ? 0 : static_cast<int>((face->glyph->advance.x + 32) >> 6);
    f.advances.emplace(cp, advance);
    return advance;
}

// Without a face a code point takes aveWidth, the same step DrawLine makes. Takes f.m itself, so a
// caller must not hold it.
int Width(FontFace& f, const std::string& s) {
    const std::u32string points = utf::Utf8ToCodePoints(s);
    if (!f.face) return f.aveWidth * static_cast<int>(points.size());
    std::lock_guard<std::mutex> g(f.m);
    int w = 0;
    for (const char32_t cp : points) w += Advance(f, cp);
    return w;
}

// Draws a line of text with its cell's top-left corner at (x, y).
void DrawLine(DC& dc, FontFace& f, int x, int y, const std::string& s) {
    uint32_t color = ToPixel(dc.textColor);
    int pen = x, base = y + f.ascent;
    for (const char32_t cp : utf::Utf8ToCodePoints(s)) {
        if (!f.face) {
            pen += f.aveWidth;
            continue;
        }
        // Held until the pixels are blended, because the glyph slot belongs to the face and the
        // next load overwrites it.
        std::lock_guard<std::mutex> g(f.m);
        FT_Face face = GlyphFace(f, cp);
        if (FT_Load_Char(face, cp, FT_LOAD_RENDER) != 0) continue;
        FT_GlyphSlot gl = face->glyph;
        const FT_Bitmap& bm = gl->bitmap;
        for (unsigned r = 0; r < bm.rows; ++r)
            for (unsigned c = 0; c < bm.width; ++c) {
                int a = bm.buffer[r * bm.pitch + c];
                if (f.binary) a = a >= 128 ? 255 : 0;
                // bitmap_left counts rightwards from the pen and bitmap_top upwards from the
                // baseline, so the second is subtracted to get the screen row.
                if (a) dc.Blend(pen + gl->bitmap_left + static_cast<int>(c), base - gl->bitmap_top + static_cast<int>(r), color, a);
            }
        pen += static_cast<int>((gl->advance.x + 32) >> 6);
    }
    // One row of pixels just under the baseline, as long as the text; drawn even when there is no
    // face.
    if (f.underline)
        for (int i = x; i < pen; ++i) dc.Blend(i, base + 1, color, 255);
}

}  // namespace
}  // namespace ui::detail

using namespace ui::detail;

std::string ui::FontFileFor(const std::string& face, bool bold, bool italic) {
    std::string dir = "/usr/share/fonts/truetype/liberation/";
    std::string l = Lower(face);
    std::string family = "LiberationSans";
    // A name with "serif" in it still counts as sans when it also says "sans": "MS Sans Serif"
    // gives LiberationSans, "Times New Roman" LiberationSerif. A name that matches nothing, such
    // as "Arial", stays with LiberationSans.
    if (l.find("courier") != std::string::npos || l.find("mono") != std::string::npos ||
        l.find("console") != std::string::npos)
        family = "LiberationMono";
    else if (l.find("times") != std::string::npos || l.find("serif") != std::string::npos)
        family = l.find("sans") != std::string::npos ? "LiberationSans" : "LiberationSerif";
    std::string style = bold ? (italic ? "BoldItalic" : "Bold") : (italic ? "Italic" : "Regular");
    std::string path = dir + family + "-" + style + ".ttf";
    if (Exists(path)) return path;
    // A missing style falls back to the family's regular file. With that missing too the answer is
    // empty, and LoadFace goes on with fixed metrics.
    path = dir + family + "-Regular.ttf";
    return Exists(path) ? path : "";
}

HFONT CreateFontIndirectA(const LOGFONTA* lf) {
    return ui::detail::Answer<HFONT>(nullptr, [&]() -> HFONT {
        if (!lf) return nullptr;
        auto o = std::make_shared<GdiObject>();
        o->type = OBJ_FONT;
        o->font = *lf;
        // The caller's name may fill the whole array; clearing the last byte lets LoadFace read it
        // as a string. No font file is opened until FaceOf needs it.
        o->font.lfFaceName[LF_FACESIZE - 1] = 0;
        return static_cast<HFONT>(AddObject(o));
    });
}

// Gathers the arguments into a LOGFONTA for CreateFontIndirectA. Height, weight, italic,
// underline, quality and face name decide what LoadFace builds; the others are stored with the
// font.
HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                  DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                  DWORD quality, DWORD pitchAndFamily, LPCSTR face) {
    return ui::detail::Answer<HFONT>(nullptr, [&]() -> HFONT {
        LOGFONTA lf{};
        lf.lfHeight = height;
        lf.lfWidth = width;
        lf.lfEscapement = escapement;
        lf.lfOrientation = orientation;
        lf.lfWeight = weight;
        lf.lfItalic = static_cast<BYTE>(italic);
        lf.lfUnderline = static_cast<BYTE>(underline);
        lf.lfStrikeOut = static_cast<BYTE>(strikeOut);
        lf.lfCharSet = static_cast<BYTE>(charSet);
        lf.lfOutPrecision = static_cast<BYTE>(outPrecision);
        lf.lfClipPrecision = static_cast<BYTE>(clipPrecision);
        lf.lfQuality = static_cast<BYTE>(quality);
        lf.lfPitchAndFamily = static_cast<BYTE>(pitchAndFamily);
        // lf starts zeroed and its last byte is left out of the copy, so the name stays
        // terminated.
        if (face) strncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
        return CreateFontIndirectA(&lf);
    });
}

// One shared font, made at the first call. Its name matches no family in FontFileFor, so it gets
// LiberationSans. The height comes from 8 * 96 / 72 = 10.67, rounded to 11.
HFONT ui::detail::DialogFont() {
    static HFONT font = [] {
        LOGFONTA lf{};
        lf.lfHeight = -11;  // 8 points at 96 dpi
        lf.lfWeight = FW_NORMAL;
        strcpy(lf.lfFaceName, "MS Shell Dlg");
        auto o = std::make_shared<GdiObject>();
        o->type = OBJ_FONT;
        o->stock = true;
        o->font = lf;
        return static_cast<HFONT>(AddObject(o));
    }();
    return font;
}

BOOL GetTextMetricsA(HDC h, TEXTMETRICA* tm) {
    auto dc = LookupDC(h);
    if (!dc || !tm) return FALSE;
    auto f = FaceOf(dc->font);
    auto o = Lookup(dc->font);
    memset(tm, 0, sizeof *tm);
    tm->tmHeight = f->height;
    tm->tmAscent = f->ascent;
    tm->tmDescent = f->descent;
    tm->tmAveCharWidth = f->aveWidth;
    tm->tmMaxCharWidth = f->maxWidth;
    // For a handle that is no font the metrics are the system font's, and the weight is given as
    // FW_NORMAL.
    tm->tmWeight = o && o->type == OBJ_FONT ? o->font.lfWeight : FW_NORMAL;
    tm->tmDigitizedAspectX = tm->tmDigitizedAspectY = 96;
    tm->tmFirstChar = 32;
    tm->tmLastChar = 255;
    tm->tmDefaultChar = '?';
    tm->tmBreakChar = ' ';
    tm->tmPitchAndFamily = FF_SWISS;
    return TRUE;
}

BOOL GetTextExtentPoint32A(HDC h, LPCSTR text, int length, LPSIZE size) {
    return ui::detail::Answer<BOOL>(FALSE, [&]() -> BOOL {
        auto dc = LookupDC(h);
        if (!dc || !size || (!text && length > 0) || length < 0) return FALSE;
        auto f = FaceOf(dc->font);
        // length counts bytes while Width counts code points, so a two-byte character adds one
        // advance.
        size->cx = Width(*f, std::string(text ? text : "", static_cast<size_t>(length)));
        size->cy = f->height;
        return TRUE;
    });
}

BOOL TextOutA(HDC h, int x, int y, LPCSTR text, int length) {
    return ui::detail::Answer<BOOL>(FALSE, [&]() -> BOOL {
        auto dc = LookupDC(h);
        if (!dc || (!text && length > 0) || length < 0) return FALSE;
        auto f = FaceOf(dc->font);
        std::string s(text ? text : "", static_cast<size_t>(length));
        // The background must go down before the glyphs, or it would cover them.
        if (dc->bkMode == OPAQUE) dc->Fill(RECT{x, y, x + Width(*f, s), y + f->height}, ToPixel(dc->bkColor));
        DrawLine(*dc, *f, x, y, s);
        return TRUE;
    });
}

// Takes out the mnemonic marks, splits the text into lines, shortens them if asked, and only then
// measures or draws, since the height depends on the number of lines. Returns the total height
// either way, and 0 when the device context, text or rectangle is missing.
int DrawTextA(HDC h, LPCSTR text, int length, LPRECT rect, UINT format) {
    return ui::detail::Answer<int>(0, [&]() -> int {
        auto dc = LookupDC(h);
        if (!dc || !rect || !text) return 0;
        std::string s = length < 0 ? std::string(text) : std::string(text, static_cast<size_t>(length));
        // '&' marks a mnemonic (shown without the ampersand); "&&" is one ampersand.
        if (!(format & DT_NOPREFIX)) {
            std::string t;
            for (size_t i = 0; i < s.size(); ++i) {
                // "Save && &Quit&" becomes "Save & Quit": a mark is skipped and the character
                // after it taken as it is, and a lone mark at the end is dropped.
                if (s[i] == '&' && i + 1 < s.size()) {
                    ++i;
                } else if (s[i] == '&') {
                    continue;
                }
                t += s[i];
            }
            s = t;
        }
        auto f = FaceOf(dc->font);
        int boxW = rect->right - rect->left;
        std::vector<std::string> lines;
        if (format & DT_SINGLELINE) {
            for (char& c : s)
                if (c == '\n' || c == '\r') c = ' ';
            lines.push_back(s);
        } else {
            size_t start = 0;
            for (;;) {
                size_t nl = s.find('\n', start);
                std::string para = s.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
                if (!para.empty() && para.back() == '\r') para.pop_back();
                if (format & DT_WORDBREAK) {
                    std::string line;
                    size_t i = 0;
                    // The bound includes para.size() so that an empty paragraph passes through
                    // once and leaves a blank line.
                    while (i <= para.size()) {
                        size_t sp = para.find(' ', i);
                        std::string word = para.substr(i, sp == std::string::npos ? std::string::npos : sp - i);
                        std::string cand = line.empty() ? word : line + " " + word;
                        // Only a line that already has text is broken, so a word wider than the
                        // box stays whole. If "one two" measures 45 and "one two three" 80 in a
                        // box of 50, the lines are "one two" and "three".
                        if (!line.empty() && Width(*f, cand) > boxW) {
                            lines.push_back(line);
                            line = word;
                        } else {
                            line = cand;
                        }
                        if (sp == std::string::npos) break;
                        i = sp + 1;
                    }
                    lines.push_back(line);
                } else {
                    lines.push_back(para);
                }
                if (nl == std::string::npos) break;
                start = nl + 1;
            }
        }
        if (format & DT_END_ELLIPSIS) {
            for (auto& l : lines) {
                // A line that fits stays as it is; for the others the dots count in the width. A
                // box narrower than the dots leaves just "...".
                if (Width(*f, l) <= boxW) continue;
                while (!l.empty() && Width(*f, l + "...") > boxW) l.pop_back();
                l += "...";
            }
        }
        int totalH = f->height * static_cast<int>(lines.size());
        int maxW = 0;
        for (auto& l : lines) maxW = std::max(maxW, Width(*f, l));
        // Fits the rectangle to the widest line and the total height, with its top-left corner
        // kept, and draws nothing.
        if (format & DT_CALCRECT) {
            rect->right = rect->left + maxW;
            rect->bottom = rect->top + totalH;
            return totalH;
        }
        int y = rect->top;
        if (format & DT_SINGLELINE) {
            // With a rectangle from 10 to 40 and a font height of 16, y is 10 + (30 - 16) / 2 =
            // 17. DT_BOTTOM wins when both flags are set.
            if (format & DT_VCENTER) y = rect->top + (rect->bottom - rect->top - f->height) / 2;
            if (format & DT_BOTTOM) y = rect->bottom - f->height;
        }
        // The clip belongs to the device context and is narrowed for this text only, so it is put
        // back after the last line.
        auto saved = dc->clip;
        if (!(format & DT_NOCLIP)) {
            RECT c = *rect;
            OffsetRect(&c, dc->origin.x, dc->origin.y);
            IntersectRect(&dc->clip, &dc->clip, &c);
        }
        for (auto& l : lines) {
            int w = Width(*f, l);
            int x = rect->left;
            // A line of 60 in a box of 100 starts 20 from the left edge. DT_RIGHT wins when both
            // flags are set.
            if (format & DT_CENTER) x = rect->left + (boxW - w) / 2;
            if (format & DT_RIGHT) x = rect->right - w;
            if (dc->bkMode == OPAQUE) dc->Fill(RECT{x, y, x + w, y + f->height}, ToPixel(dc->bkColor));
            DrawLine(*dc, *f, x, y, l);
            y += f->height;
        }
        dc->clip = saved;
        return totalH;
    });
}
