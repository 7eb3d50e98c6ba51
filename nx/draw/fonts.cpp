// Fonts and text. A font handle names a face (read once per path and kept for the life of the
// process), a pixel height and its flags. A text is ordered by the bidirectional algorithm
// (FriBidi, one paragraph), cut into runs of one level, face and script, and each run shaped
// by HarfBuzz over the face's bytes; characters the face lacks come from the face fontconfig
// sorts first for them, then the built-in face, else the face's own box. A plain Latin text is
// substituted by HarfBuzz and kerned from the face's GPOS pairs here, as HarfBuzz would (reading
// all of GPOS costs HarfBuzz more than a first screen's texts). The shaped text is kept by
// text, face, height and flags, so a text drawn again is not shaped again. Text is rasterised
// at the height scaled to the device's pixels, from the pen position scaled, never by scaling
// a bitmap (but for a colour bitmap font's glyphs, scaled to the height). Glyphs are rendered
// once per strike (face, height, render mode) into pixman's glyph cache and composited into
// the framebuffer from there, so a font created and destroyed around every drawing costs a
// table entry, not a rendering.
#include "draw/draw.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <fontconfig/fontconfig.h>
#include <fribidi.h>
#include <hb.h>
#include <hb-ot.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

constexpr int NX_FONT_DEFAULT_HEIGHT = 13;    // for heights <= 0 and for a gc without a font
constexpr int NX_FONT_MAX_HEIGHT = 512;
constexpr int NX_FONT_PROBE_HEIGHT = 16;
constexpr size_t NX_FONT_MAX_FILE = 64u << 20;
constexpr const char *NX_FALLBACK_PATTERN = "sans-serif";
constexpr const char *NX_LAST_RESORT_FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
// The face built into the program (draw.h), for a machine without any font file.
constexpr const char *NX_BUILTIN_FACE_NAME = "DejaVu Sans, Latin letters";
constexpr GR_FONTATTR NX_FONT_ATTRS = GR_TFKERNING | GR_TFANTIALIAS;
// A new font draws monochrome and unkerned until GrSetFontAttr asks for more.
constexpr GR_FONTATTR NX_FONT_DEFAULT_ATTRS = 0;
// Bounds of the glyph cache; past either, every cached glyph is dropped. The count stays below
// pixman's own eviction mark (16384), so pixman never frees a glyph we still point at.
constexpr size_t NX_GLYPH_CACHE_MAX_BYTES = 8u << 20;
constexpr int NX_GLYPH_CACHE_MAX_GLYPHS = 8000;
constexpr size_t NX_GLYPH_OVERHEAD = 128;     // pixman's bookkeeping per glyph, roughly
constexpr uint32_t NX_DIRECT_GLYPHS = 0x250;  // glyphs of low index are looked up in a flat table
// Shaped texts kept; past this many every one is dropped. A menu screen and a results page
// draw 40 texts; 256 rows of 499 bytes shaped keep about 3 MB.
constexpr size_t NX_SHAPED_MAX = 256;
// Below this code point no character is right-to-left: such a text needs no bidi pass.
constexpr uint32_t NX_FIRST_RTL = 0x0590;
constexpr hb_codepoint_t NX_ZWNJ = 0x200C, NX_ZWJ = 0x200D;
// A plain text: Latin letters, digits and signs below the combining marks, no soft hyphen (which
// HarfBuzz hides) and no control character. HarfBuzz substitutes it over a face that hides the
// positioning tables, and the kerning is taken from the face's GPOS pair tables here: reading and
// checking all of GPOS, which HarfBuzz does at its first text, costs more than the first screen's
// texts do.
constexpr uint32_t NX_PLAIN_END = 0x0300, NX_SOFT_HYPHEN = 0x00AD;
// Lookup flags the plain path follows: right to left (cursive only) and marks ignored (a plain
// text has no mark); any other makes the face's texts go through HarfBuzz's positioning.
constexpr uint16_t NX_PLAIN_FLAGS = 0x0001 | 0x0008;
constexpr uint16_t NX_VALUE_DEVICES = 0x00F0;     // value records with device tables
constexpr unsigned NX_GDEF_MARK = 3;
// Glyphs of a plain text lie below this index in the fonts it is meant for (their Latin comes
// first): the kerning is spread out by glyph for these; a text with others goes to HarfBuzz.
constexpr size_t NX_PLAIN_GLYPHS = 1024;
// A glyph's ink may reach past its em square, but not by this much: a broken font can claim an
// outline of thousands of em, whose bitmap would take gigabytes. Such a glyph draws nothing.
constexpr int NX_GLYPH_MAX_EMS = 8;

// Bounds-checked reads of a font table: big-endian, zero past the end.
struct NxOt {
    const uint8_t *p;
    size_t n;
    unsigned u16(size_t o) const { return o + 2 <= n ? (unsigned)(p[o] << 8 | p[o + 1]) : 0; }
    int s16(size_t o) const { return (int16_t)u16(o); }
    uint32_t u32(size_t o) const { return o + 4 <= n ? (uint32_t)u16(o) << 16 | u16(o + 2) : 0; }
    NxOt at(size_t o) const { return o < n ? NxOt{p + o, n - o} : NxOt{p, 0}; }
};

// A GPOS pair adjustment subtable, its coverage and classes spread out by glyph.
struct NxPairTable {
    NxOt sub;
    unsigned f1, f2;                    // value formats
    size_t size1, size2;                // value record sizes
    std::vector<uint16_t> cov;          // coverage index + 1; 0: not covered
    std::vector<uint16_t> c1, c2;       // classes (format 2)
    bool last;                          // the last subtable of its lookup
};

// The face's kerning for plain texts, read from its GPOS at the first plain text.
struct NxPlainKern {
    bool read = false, usable = false;
    std::vector<uint8_t> skip;          // by glyph: a mark, or covered by another lookup (the
                                        // glyphs below NX_PLAIN_GLYPHS)
    std::vector<NxPairTable> pairs;     // in lookup order
};

struct NxFace {
    std::vector<unsigned char> bytes;   // FreeType reads the face from here
    FT_Face ft = nullptr;
    int height = 0;                     // the pixel size last set on ft
    hb_font_t *hb = nullptr;            // HarfBuzz over the bytes (its tables read once per face)
    hb_font_t *hb_plain = nullptr;      // the same without GPOS and kern: for plain texts
    NxPlainKern plain;
    ~NxFace() {                         // at exit
        hb_font_destroy(hb_plain);
        hb_font_destroy(hb);
    }
};

struct NxGlyph {
    bool known = false;
    const void *cached = nullptr;       // pixman glyph; null when the glyph has no ink
    pixman_image_t *colour = nullptr;   // a colour glyph (emoji), scaled to the strike's height
    int advance = 0;                    // hinted, 26.6 (at a bitmap face's own strike)
    int left = 0, top = 0, w = 0, h = 0;
};

struct NxStrike {
    NxFace *face;
    int height;
    bool aa;
    int ascent, descent;
    double scale;                       // a bitmap face's strike to the height; 1 for outlines
    hb_font_t *hb;                      // the face's HarfBuzz font at this height, with the
                                        // advances of the glyphs rendered here
    hb_font_t *hb_plain;                // the same over the face without positioning tables
    std::vector<NxGlyph> direct;        // by glyph index, below NX_DIRECT_GLYPHS
    std::unordered_map<uint32_t, NxGlyph> other;
    ~NxStrike();                        // at exit
};

// A shaped text: its glyphs in visual order, from the pen's start (26.6, whole pixels), y up.
struct NxPlaced {
    NxStrike *strike;
    uint32_t index;
    int32_t x, y;
};
struct NxShaped {
    std::vector<NxPlaced> glyphs;
    int32_t advance;                    // 26.6
    bool rtl;                           // the paragraph's direction
};

struct NxFont {
    NxFace *face;                       // null only when FreeType cannot start
    int height;                         // in screen pixels
    GR_FONTATTR attrs;
    NxStrike *strike;                   // resolved at the first drawing after a change
    int strike_height;                  // the height it was resolved at, in device pixels
};

static FT_Library library;
static std::vector<std::unique_ptr<NxFace>> faces;
static std::unordered_map<std::string, NxFace *> faces_by_path;   // failures map to the fallback
static NxFace *fallback;
static bool fallback_tried;
static std::vector<std::unique_ptr<NxStrike>> strikes;
static pixman_glyph_cache_t *glyph_cache;
static size_t glyph_bytes;
static int glyph_count;
static NxFont default_font{nullptr, NX_FONT_DEFAULT_HEIGHT, NX_FONT_DEFAULT_ATTRS, nullptr, 0};
static pixman_image_t *solid;
static uint32_t solid_rgb;
static std::unordered_map<std::string, NxShaped> shaped;
// Made at the first character a face lacks; given back at exit (its parse of the
// configuration holds memory that nothing else points at).
static std::unique_ptr<FcConfig, void (*)(FcConfig *)> fc_config{nullptr, FcConfigDestroy};
static bool fc_tried;
// The face that draws a character the font's face lacks: by (font face, code point).
static std::map<std::pair<const NxFace *, uint32_t>, NxFace *> fallback_for;
static bool told_missing;
static bool plain_kerning = true;   // plain texts kerned here (nx_fonts_plain_kerning)
static int plain_count;             // texts kerned here since nx_fonts_plain_kerning

// --- Faces ---

static void set_face_height(NxFace *f, int height) {
    if (f->height == height) return;
    f->height = height;
    if (FT_IS_SCALABLE(f->ft) || f->ft->num_fixed_sizes == 0) {
        FT_Set_Pixel_Sizes(f->ft, 0, (FT_UInt)height);
        return;
    }
    // A bitmap face: the nearest size it has.
    int best = 0;
    for (int i = 1; i < f->ft->num_fixed_sizes; i++)
        if (abs(f->ft->available_sizes[i].height - height) <
            abs(f->ft->available_sizes[best].height - height))
            best = i;
    FT_Select_Size(f->ft, best);
}

// A face whose tables open can still be cut short before its outlines: render one letter.
static bool face_draws(NxFace *f) {
    FT_UInt gi = FT_Get_Char_Index(f->ft, 'A');
    if (gi == 0) return true;
    set_face_height(f, NX_FONT_PROBE_HEIGHT);
    return FT_Load_Glyph(f->ft, gi, FT_LOAD_DEFAULT) == 0 &&
           FT_Render_Glyph(f->ft->glyph, FT_RENDER_MODE_NORMAL) == 0 &&
           f->ft->glyph->bitmap.width > 0;
}

// A face from the bytes in f->bytes.
static NxFace *open_face(std::unique_ptr<NxFace> f, int index) {
    if (!library && FT_Init_FreeType(&library) != 0) return nullptr;
    if (FT_New_Memory_Face(library, f->bytes.data(), (FT_Long)f->bytes.size(), index, &f->ft) !=
        0)
        return nullptr;
    if (!face_draws(f.get())) {
        FT_Done_Face(f->ft);
        return nullptr;
    }
    faces.push_back(std::move(f));
    return faces.back().get();
}

// Without memory for it a face is as one that cannot be loaded.
static NxFace *load_face(const char *path, int index) {
    try {
        auto f = std::make_unique<NxFace>();
        if (!nx_read_file(path, NX_FONT_MAX_FILE, &f->bytes)) return nullptr;
        return open_face(std::move(f), index);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

static NxFace *builtin_face() {
    static NxFace *builtin;
    static bool tried;
    if (tried) return builtin;
    tried = true;
    try {
        auto f = std::make_unique<NxFace>();
        f->bytes.assign(nx_builtin_face, nx_builtin_face + nx_builtin_face_size);
        builtin = open_face(std::move(f), 0);
    } catch (const std::bad_alloc &) {
        builtin = nullptr;
    }
    return builtin;
}

static NxFace *fallback_face() {
    if (fallback_tried) return fallback;
    fallback_tried = true;
    // Fontconfig does not survive every failed allocation of its own: asked only with room.
    FcConfig *cfg = nx_memory_to_spare(NX_FONTCONFIG_ROOM) ? FcInitLoadConfigAndFonts() : nullptr;
    if (cfg) {
        FcPattern *pat = FcNameParse((const FcChar8 *)NX_FALLBACK_PATTERN);
        if (pat) {
            FcConfigSubstitute(cfg, pat, FcMatchPattern);
            FcDefaultSubstitute(pat);
            FcResult res;
            FcPattern *match = FcFontMatch(cfg, pat, &res);
            FcChar8 *file = nullptr;
            int index = 0;
            if (match && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
                FcPatternGetInteger(match, FC_INDEX, 0, &index);
                fallback = load_face((const char *)file, index);
            }
            if (match) FcPatternDestroy(match);
            FcPatternDestroy(pat);
        }
        FcConfigDestroy(cfg);
    }
    if (!fallback) fallback = load_face(NX_LAST_RESORT_FONT, 0);
    if (!fallback && (fallback = builtin_face()))
        fprintf(stderr, "nx: no font file could be loaded (not the one asked for, none through "
                        "fontconfig, not %s): drawing with the built-in face (%s)\n",
                NX_LAST_RESORT_FONT, NX_BUILTIN_FACE_NAME);
    return fallback;
}

static NxFace *face_for_path(const char *path) {
    auto it = faces_by_path.find(path);
    if (it != faces_by_path.end()) return it->second;
    NxFace *f = load_face(path, 0);
    if (!f) f = fallback_face();
    faces_by_path.emplace(path, f);
    return f;
}

// --- Strikes and glyphs ---

static hb_font_funcs_t *strike_funcs();

// HarfBuzz's advances and the glyphs drawn come from the same hinted load.
static FT_Int32 load_flags(const NxStrike *s) {
    FT_Int32 load = s->aa ? FT_LOAD_TARGET_NORMAL : FT_LOAD_TARGET_MONO;
    if (FT_HAS_COLOR(s->face->ft)) load |= FT_LOAD_COLOR;
    return load;
}

// The tables of the face HarfBuzz substitutes plain texts over: the face's own but for its
// positioning (GPOS, and the kern, kerx and trak tables HarfBuzz would read in its place).
static hb_blob_t *plain_table(hb_face_t *, hb_tag_t tag, void *whole) {
    if (tag == HB_TAG('G', 'P', 'O', 'S') || tag == HB_TAG('k', 'e', 'r', 'n') ||
        tag == HB_TAG('k', 'e', 'r', 'x') || tag == HB_TAG('t', 'r', 'a', 'k'))
        return hb_blob_get_empty();
    return hb_face_reference_table((hb_face_t *)whole, tag);
}

static void release_face(void *hf) { hb_face_destroy((hb_face_t *)hf); }

static NxStrike *strike_for(NxFace *face, int height, bool aa) {
    for (auto &s : strikes)
        if (s->face == face && s->height == height && s->aa == aa) return s.get();
    set_face_height(face, height);
    const FT_Size_Metrics &m = face->ft->size->metrics;
    double scale = 1;
    int ascent = (int)((m.ascender + 63) >> 6), descent = (int)((-m.descender + 63) >> 6);
    if (!FT_IS_SCALABLE(face->ft) && m.y_ppem > 0) {
        scale = (double)height / m.y_ppem;
        ascent = (int)(ascent * scale + 0.5);
        descent = (int)(descent * scale + 0.5);
    }
    auto s = std::make_unique<NxStrike>(
        NxStrike{face, height, aa, ascent, descent, scale, nullptr, nullptr, {}, {}});
    if (!face->hb) {
        // HarfBuzz reads the tables from the bytes FreeType reads, not from copies of them.
        hb_blob_t *blob = hb_blob_create((const char *)face->bytes.data(),
                                         (unsigned)face->bytes.size(), HB_MEMORY_MODE_READONLY,
                                         nullptr, nullptr);
        hb_face_t *hf = hb_face_create(blob, (unsigned)(face->ft->face_index & 0xFFFF));
        face->hb = hb_font_create(hf);
        hb_face_t *plain = hb_face_create_for_tables(plain_table, hb_face_reference(hf),
                                                     release_face);
        face->hb_plain = hb_font_create(plain);
        hb_face_destroy(plain);
        hb_face_destroy(hf);
        hb_blob_destroy(blob);
    }
    int xs = (int)(((uint64_t)m.x_scale * face->ft->units_per_EM + (1u << 15)) >> 16);
    int ys = (int)(((uint64_t)m.y_scale * face->ft->units_per_EM + (1u << 15)) >> 16);
    for (hb_font_t **hb : {&s->hb, &s->hb_plain}) {
        *hb = hb_font_create_sub_font(hb == &s->hb ? face->hb : face->hb_plain);
        hb_font_set_funcs(*hb, strike_funcs(), s.get(), nullptr);
        hb_font_set_scale(*hb, xs, ys);
        hb_font_set_ppem(*hb, m.x_ppem, m.y_ppem);
    }
    s->direct.resize(NX_DIRECT_GLYPHS);
    strikes.push_back(std::move(s));
    return strikes.back().get();
}

// The strike of the font's height scaled to the device: its glyphs are rendered at that size.
static NxStrike *font_strike(NxFont *f) {
    int height = nx_dev_length(f->height);
    if (height > NX_FONT_MAX_HEIGHT) height = NX_FONT_MAX_HEIGHT;
    if (!f->strike || f->strike_height != height)
        f->strike = strike_for(f->face, height, f->attrs & GR_TFANTIALIAS);
    f->strike_height = height;
    return f->strike;
}

static void forget_glyph(NxGlyph *g) {
    if (g->colour) pixman_image_unref(g->colour);
    *g = NxGlyph{};
}

NxStrike::~NxStrike() {
    for (auto &g : direct) forget_glyph(&g);
    for (auto &[index, g] : other) forget_glyph(&g);
    hb_font_destroy(hb_plain);
    hb_font_destroy(hb);
}

static void drop_glyphs() {
    for (auto &s : strikes) {
        for (auto &g : s->direct) forget_glyph(&g);
        for (auto &[index, g] : s->other) forget_glyph(&g);
        s->other.clear();
    }
    if (glyph_cache) pixman_glyph_cache_destroy(glyph_cache);
    glyph_cache = nullptr;
    glyph_bytes = 0;
    glyph_count = 0;
}

// The slot's bitmap as 8-bit coverage, rows padded to 4 bytes as pixman wants them.
static pixman_image_t *coverage_image(const FT_Bitmap &bm, std::vector<uint8_t> *buf) {
    int w = (int)bm.width, h = (int)bm.rows, stride = (w + 3) & ~3;
    if (w <= 0 || h <= 0 || bm.pitch <= 0) return nullptr;
    if (bm.pixel_mode != FT_PIXEL_MODE_MONO && bm.pixel_mode != FT_PIXEL_MODE_GRAY) return nullptr;
    buf->assign((size_t)stride * h, 0);
    for (int y = 0; y < h; y++) {
        const uint8_t *src = bm.buffer + (size_t)y * bm.pitch;
        uint8_t *dst = buf->data() + (size_t)y * stride;
        if (bm.pixel_mode == FT_PIXEL_MODE_GRAY) {
            int grays = bm.num_grays > 1 ? bm.num_grays - 1 : 255;
            for (int x = 0; x < w; x++) dst[x] = (uint8_t)(src[x] * 255 / grays);
        } else {
            for (int x = 0; x < w; x++) dst[x] = src[x >> 3] & (0x80 >> (x & 7)) ? 255 : 0;
        }
    }
    return pixman_image_create_bits(PIXMAN_a8, w, h, (uint32_t *)buf->data(), stride);
}

static bool glyph_size_sane(FT_GlyphSlot slot, int height) {
    long limit = (long)NX_GLYPH_MAX_EMS * height + 64;
    if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
        FT_BBox box;
        FT_Outline_Get_CBox(&slot->outline, &box);
        return (box.xMax - box.xMin) / 64 <= limit && (box.yMax - box.yMin) / 64 <= limit;
    }
    return (long)slot->bitmap.width <= limit && (long)slot->bitmap.rows <= limit;
}

// A colour bitmap (premultiplied BGRA, as FreeType gives it) scaled by s->scale, filtered.
static void colour_glyph(NxStrike *s, FT_GlyphSlot slot, NxGlyph *g) {
    const FT_Bitmap &bm = slot->bitmap;
    int w = (int)bm.width, h = (int)bm.rows;
    if (w <= 0 || h <= 0 || bm.pitch <= 0) return;
    pixman_image_t *src = pixman_image_create_bits(PIXMAN_a8r8g8b8, w, h, (uint32_t *)bm.buffer,
                                                   bm.pitch);
    if (!src) return;
    int dw = (int)(w * s->scale + 0.5), dh = (int)(h * s->scale + 0.5);
    if (dw < 1) dw = 1;
    if (dh < 1) dh = 1;
    pixman_image_t *dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, dw, dh, nullptr, 0);
    if (dst) {
        pixman_transform_t tr;
        pixman_transform_init_scale(&tr, pixman_double_to_fixed((double)w / dw),
                                    pixman_double_to_fixed((double)h / dh));
        pixman_image_set_transform(src, &tr);
        pixman_image_set_filter(src, PIXMAN_FILTER_BILINEAR, nullptr, 0);
        pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, dw, dh);
    }
    pixman_image_unref(src);
    if (!dst) return;
    g->colour = dst;
    g->left = (int)(slot->bitmap_left * s->scale + 0.5);
    g->top = (int)(slot->bitmap_top * s->scale + 0.5);
    g->w = dw;
    g->h = dh;
    glyph_bytes += (size_t)dw * dh * 4 + NX_GLYPH_OVERHEAD;
    glyph_count++;
}

static void render_glyph(NxStrike *s, uint32_t index, NxGlyph *g) {
    static std::vector<uint8_t> scratch;
    g->known = true;
    NxFace *f = s->face;
    set_face_height(f, s->height);
    if (FT_Load_Glyph(f->ft, index, load_flags(s)) != 0) return;
    FT_GlyphSlot slot = f->ft->glyph;
    g->advance = (int)slot->advance.x;
    if (!glyph_size_sane(slot, (int)(s->height / s->scale))) return;
    if (slot->format == FT_GLYPH_FORMAT_BITMAP && slot->bitmap.pixel_mode == FT_PIXEL_MODE_BGRA) {
        colour_glyph(s, slot, g);
        return;
    }
    if (FT_Render_Glyph(slot, s->aa ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO) != 0) return;
    pixman_image_t *img = coverage_image(slot->bitmap, &scratch);
    if (!img) return;
    if (!glyph_cache) glyph_cache = pixman_glyph_cache_create();
    if (glyph_cache) {
        // Keys: the strike's address and the glyph index; pixman only compares them.
        g->cached = pixman_glyph_cache_insert(glyph_cache, s, (void *)(uintptr_t)(index + 1),
                                              -slot->bitmap_left, slot->bitmap_top, img);
    }
    pixman_image_unref(img);
    if (!g->cached) return;
    g->left = slot->bitmap_left;
    g->top = slot->bitmap_top;
    g->w = (int)slot->bitmap.width;
    g->h = (int)slot->bitmap.rows;
    glyph_bytes += (size_t)((g->w + 3) & ~3) * g->h + NX_GLYPH_OVERHEAD;
    glyph_count++;
}

// Only call while the glyph cache is frozen: the pointer it hands back stays valid until thaw.
static const NxGlyph *glyph_for(NxStrike *s, uint32_t index) {
    NxGlyph *g = index < NX_DIRECT_GLYPHS ? &s->direct[index] : &s->other[index];
    if (!g->known) render_glyph(s, index, g);
    return g;
}

// HarfBuzz asks a strike for its glyphs' advances: those of the glyphs as rendered (one hinted
// load for both). The rest (the character map, extents) it asks of the face's own font. Only
// called while shaping, with the glyph cache frozen.
static void strike_advances(hb_font_t *, void *data, unsigned count, const hb_codepoint_t *glyphs,
                            unsigned glyph_stride, hb_position_t *advances, unsigned advance_stride,
                            void *) {
    NxStrike *s = (NxStrike *)data;
    for (unsigned i = 0; i < count; i++) {
        *advances = glyph_for(s, *glyphs)->advance;
        glyphs = (const hb_codepoint_t *)((const char *)glyphs + glyph_stride);
        advances = (hb_position_t *)((char *)advances + advance_stride);
    }
}

static hb_font_funcs_t *strike_funcs() {
    static hb_font_funcs_t *funcs;
    if (!funcs) {
        funcs = hb_font_funcs_create();
        hb_font_funcs_set_glyph_h_advances_func(funcs, strike_advances, nullptr, nullptr);
        hb_font_funcs_make_immutable(funcs);
    }
    return funcs;
}

// --- Fallback faces ---

static NxFace *face_for_file(const char *path, int index) {
    static std::unordered_map<std::string, NxFace *> by_file;   // failures map to null
    std::string key = std::string(path) + '\n' + std::to_string(index);
    auto it = by_file.find(key);
    if (it != by_file.end()) return it->second;
    NxFace *f = load_face(path, index);
    by_file.emplace(key, f);
    return f;
}

static bool face_has(const NxFace *f, uint32_t cp) { return FT_Get_Char_Index(f->ft, cp) != 0; }

// Find faces for the characters of want that the font's face lacks and no earlier text
// asked for: the fonts fontconfig sorts for the face's family and these characters, the first
// that has each; then the built-in face; else the font's own face, which draws its box.
static void find_fallbacks(NxFace *face, const std::vector<uint32_t> &want) {
    if (!fc_tried) {
        fc_tried = true;
        // (as for the fallback face: fontconfig is asked only with room to spare)
        if (nx_memory_to_spare(NX_FONTCONFIG_ROOM)) fc_config.reset(FcInitLoadConfigAndFonts());
    }
    std::vector<uint32_t> left;
    FcCharSet *cs = FcCharSetCreate();
    for (uint32_t cp : want)
        if (!fallback_for.count({face, cp})) {
            left.push_back(cp);
            FcCharSetAddChar(cs, cp);
        }
    if (left.empty()) {
        FcCharSetDestroy(cs);
        return;
    }
    FcPattern *pat = fc_config ? FcPatternCreate() : nullptr;
    if (pat) {
        if (face->ft->family_name)
            FcPatternAddString(pat, FC_FAMILY, (const FcChar8 *)face->ft->family_name);
        FcPatternAddCharSet(pat, FC_CHARSET, cs);
        FcConfigSubstitute(fc_config.get(), pat, FcMatchPattern);
        FcDefaultSubstitute(pat);
        FcResult res;
        FcFontSet *set = FcFontSort(fc_config.get(), pat, FcTrue, nullptr, &res);
        for (int i = 0; set && i < set->nfont; i++) {
            FcCharSet *has = nullptr;
            FcChar8 *file = nullptr;
            int index = 0;
            if (FcPatternGetCharSet(set->fonts[i], FC_CHARSET, 0, &has) != FcResultMatch ||
                FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch)
                continue;
            FcPatternGetInteger(set->fonts[i], FC_INDEX, 0, &index);
            NxFace *f = nullptr;
            bool more = false;
            for (uint32_t cp : left) {
                if (fallback_for.count({face, cp})) continue;
                more = true;
                if (!FcCharSetHasChar(has, cp)) continue;
                if (!f && !(f = face_for_file((const char *)file, index))) break;
                if (face_has(f, cp)) fallback_for[{face, cp}] = f;
            }
            if (!more) break;
        }
        if (set) FcFontSetDestroy(set);
        FcPatternDestroy(pat);
    }
    FcCharSetDestroy(cs);
    NxFace *builtin = nullptr;
    for (uint32_t cp : left) {
        if (fallback_for.count({face, cp})) continue;
        if (!builtin) builtin = builtin_face();
        if (builtin && face_has(builtin, cp)) {
            fallback_for[{face, cp}] = builtin;
            continue;
        }
        fallback_for[{face, cp}] = face;
        if (!told_missing)
            fprintf(stderr, "nx: no font on this machine has the character U+%04X (nor others "
                            "that may follow): drawing the box of %s\n",
                    (unsigned)cp, face->ft->family_name ? face->ft->family_name : "the font");
        told_missing = true;
    }
}


// --- Kerning of plain texts ---
//
// The face's GPOS is read where a plain text needs it, bounds checked at every read: the
// script and language system HarfBuzz would choose for Latin text in the process's language,
// the lookups of its features, and of them the kerning pairs kept. A plain text takes this
// path only when no glyph of it is in the first coverage of any other lookup of the language
// system (so none of them would touch it) nor a mark; the kerning lookups must be pair
// adjustments without device tables.


// Each glyph a coverage table covers, with its coverage index: set(glyph, index). False when
// it is not a coverage table.
template <typename Set> static bool each_covered(NxOt c, size_t glyphs, Set set) {
    unsigned format = c.u16(0), count = c.u16(2);
    if (format != 1 && format != 2) return false;
    // Glyphs and ranges come in order: the rest lie past the glyphs asked for.
    for (unsigned i = 0; i < count; i++) {
        if (format == 1) {
            unsigned g = c.u16(4 + 2 * (size_t)i);
            if (g >= glyphs) break;
            set(g, i);
            continue;
        }
        size_t r = 4 + 6 * (size_t)i;
        unsigned first = c.u16(r), last = c.u16(r + 2), index = c.u16(r + 4);
        if (first >= glyphs) break;
        for (unsigned g = first; g <= last && g < glyphs; g++) set(g, index + g - first);
    }
    return true;
}

// Each glyph a class definition names, with its class: set(glyph, class).
template <typename Set> static void each_classed(NxOt d, size_t glyphs, Set set) {
    unsigned format = d.u16(0);
    if (format == 1) {
        unsigned first = d.u16(2), count = d.u16(4);
        for (unsigned i = 0; i < count && first + i < glyphs; i++)
            set(first + i, d.u16(6 + 2 * (size_t)i));
    } else if (format == 2) {
        for (unsigned i = 0, n = d.u16(2); i < n; i++) {
            size_t r = 4 + 6 * (size_t)i;
            unsigned first = d.u16(r), last = d.u16(r + 2), cls = d.u16(r + 4);
            if (first >= glyphs) break;   // in order, as coverages
            for (unsigned g = first; g <= last && g < glyphs; g++) set(g, cls);
        }
    }
}

// The language system HarfBuzz would take for Latin in the process's language; n == 0: none.
static NxOt latin_lang_sys(NxOt table) {
    hb_tag_t scripts[HB_OT_MAX_TAGS_PER_SCRIPT], langs[HB_OT_MAX_TAGS_PER_LANGUAGE + 1];
    unsigned nscripts = HB_OT_MAX_TAGS_PER_SCRIPT, nlangs = HB_OT_MAX_TAGS_PER_LANGUAGE;
    hb_ot_tags_from_script_and_language(HB_SCRIPT_LATIN, hb_language_get_default(), &nscripts,
                                        scripts, &nlangs, langs);
    NxOt list = table.at(table.u16(4));
    unsigned count = list.u16(0);
    auto find = [&](hb_tag_t tag) -> NxOt {
        for (unsigned i = 0; i < count; i++)
            if (list.u32(2 + 6 * (size_t)i) == tag) return list.at(list.u16(2 + 6 * (size_t)i + 4));
        return NxOt{nullptr, 0};
    };
    NxOt script{nullptr, 0};
    for (unsigned i = 0; i < nscripts && !script.n; i++) script = find(scripts[i]);
    for (hb_tag_t t : {HB_TAG('D', 'F', 'L', 'T'), HB_TAG('d', 'f', 'l', 't'),
                       HB_TAG('l', 'a', 't', 'n')})
        if (!script.n) script = find(t);
    if (!script.n) return NxOt{nullptr, 0};
    unsigned nsys = script.u16(2);
    langs[nlangs++] = HB_TAG('d', 'f', 'l', 't');   // after the language's own tags
    for (unsigned l = 0; l < nlangs; l++)
        for (unsigned i = 0; i < nsys; i++)
            if (script.u32(4 + 6 * (size_t)i) == langs[l])
                return script.at(script.u16(4 + 6 * (size_t)i + 4));
    return script.u16(0) ? script.at(script.u16(0)) : NxOt{nullptr, 0};
}

// The subtable an extension lookup's subtable points at, and its lookup type.
static NxOt lookup_subtable(NxOt lookup, unsigned i, unsigned *type) {
    NxOt sub = lookup.at(lookup.u16(6 + 2 * (size_t)i));
    if (*type == 9) {
        *type = sub.u16(2);
        sub = sub.at(sub.u32(4));
    }
    return sub;
}

// The coverage of the glyph a subtable is applied at (its first input glyph, or the mark).
static NxOt first_coverage(NxOt sub, unsigned type) {
    unsigned format = sub.u16(0);
    if (type == 7 && format == 3) return sub.at(sub.u16(6));
    if (type == 8 && format == 3) {
        size_t back = sub.u16(2);
        return sub.at(sub.u16(4 + 2 * back + 2));
    }
    return sub.at(sub.u16(2));
}

static void read_plain_kern(NxFace *f) {
    NxPlainKern &k = f->plain;
    k.read = true;
    hb_face_t *hf = hb_font_get_face(f->hb);
    // The blobs point into the face's bytes, which live as long as the face.
    auto table = [&](hb_tag_t tag) {
        hb_blob_t *b = hb_face_reference_table(hf, tag);
        unsigned len = 0;
        const char *data = hb_blob_get_data(b, &len);
        hb_blob_destroy(b);
        return NxOt{(const uint8_t *)data, len};
    };
    NxOt t = table(HB_TAG('G', 'P', 'O', 'S')), gdef = table(HB_TAG('G', 'D', 'E', 'F'));
    // Without kerning in GPOS HarfBuzz kerns from the kern table: those texts are not kerned
    // here, nor any of a face with AAT's kerning or tracking, which HarfBuzz may apply besides.
    if (table(HB_TAG('k', 'e', 'r', 'x')).n || table(HB_TAG('t', 'r', 'a', 'k')).n) return;
    bool old_tables = table(HB_TAG('k', 'e', 'r', 'n')).n > 0;
    size_t glyphs = std::min((size_t)std::max(f->ft->num_glyphs, 0L), NX_PLAIN_GLYPHS);
    k.skip.assign(glyphs, 0);
    auto skip = [&](unsigned g, unsigned) { k.skip[g] = 1; };
    if (gdef.u16(4))
        each_classed(gdef.at(gdef.u16(4)), glyphs, [&](unsigned g, unsigned cls) {
            if (cls == NX_GDEF_MARK) k.skip[g] = 1;
        });
    if (!t.n) {
        k.usable = !old_tables;   // nothing to position
        return;
    }
    if (t.u16(0) != 1 || (t.u16(2) >= 1 && t.u32(10) != 0)) return;   // feature variations
    NxOt sys = latin_lang_sys(t);
    NxOt features = t.at(t.u16(6)), lookups = t.at(t.u16(8));
    std::vector<unsigned> kern_ix, other_ix;
    bool kern_feature = false;
    auto add = [&](unsigned fi, bool required) {
        if (fi >= features.u16(0)) return;
        bool kern = !required && features.u32(2 + 6 * (size_t)fi) == HB_TAG('k', 'e', 'r', 'n');
        kern_feature |= kern;
        NxOt feat = features.at(features.u16(2 + 6 * (size_t)fi + 4));
        for (unsigned j = 0, n = feat.u16(2); j < n; j++)
            (kern ? kern_ix : other_ix).push_back(feat.u16(4 + 2 * (size_t)j));
    };
    if (sys.n) {
        if (sys.u16(2) != 0xFFFF) add(sys.u16(2), true);
        for (unsigned i = 0, n = sys.u16(4); i < n; i++) add(sys.u16(6 + 2 * (size_t)i), false);
    }
    if (old_tables && !kern_feature) return;
    std::sort(kern_ix.begin(), kern_ix.end());
    kern_ix.erase(std::unique(kern_ix.begin(), kern_ix.end()), kern_ix.end());
    // A kerning lookup of another type than pairs (contextual kerning) is one more that a
    // plain text's glyphs must stay clear of.
    auto pairs = [&](unsigned li) {
        NxOt lookup = lookups.at(lookups.u16(2 + 2 * (size_t)li));
        unsigned type = lookup.u16(0);
        if (type == 9 && lookup.u16(4)) lookup_subtable(lookup, 0, &type);
        return type == 2;
    };
    for (unsigned li : kern_ix)
        if (!pairs(li)) other_ix.push_back(li);
    for (unsigned li : other_ix) {
        if (std::binary_search(kern_ix.begin(), kern_ix.end(), li) && pairs(li)) continue;
        NxOt lookup = lookups.at(lookups.u16(2 + 2 * (size_t)li));
        for (unsigned i = 0, n = lookup.u16(4); i < n; i++) {
            unsigned type = lookup.u16(0);
            if (!each_covered(first_coverage(lookup_subtable(lookup, i, &type), type), glyphs,
                              skip))
                return;
        }
    }
    for (unsigned li : kern_ix) {
        if (li >= lookups.u16(0)) return;
        if (!pairs(li)) continue;
        NxOt lookup = lookups.at(lookups.u16(2 + 2 * (size_t)li));
        if (lookup.u16(2) & ~NX_PLAIN_FLAGS) return;
        for (unsigned i = 0, n = lookup.u16(4); i < n; i++) {
            unsigned type = lookup.u16(0);
            NxOt sub = lookup_subtable(lookup, i, &type);
            unsigned format = sub.u16(0), f1 = sub.u16(4), f2 = sub.u16(6);
            if (type != 2 || (format != 1 && format != 2) || ((f1 | f2) & NX_VALUE_DEVICES))
                return;
            NxPairTable p{sub, f1, f2, 2 * (size_t)__builtin_popcount(f1),
                          2 * (size_t)__builtin_popcount(f2), std::vector<uint16_t>(glyphs), {}, {},
                          i + 1 == n};
            if (!each_covered(sub.at(sub.u16(2)), glyphs,
                              [&](unsigned g, unsigned i) { p.cov[g] = (uint16_t)(i + 1); }))
                return;
            if (format == 2) {
                p.c1.assign(glyphs, 0);
                p.c2.assign(glyphs, 0);
                each_classed(sub.at(sub.u16(8)), glyphs,
                             [&](unsigned g, unsigned c) { p.c1[g] = (uint16_t)c; });
                each_classed(sub.at(sub.u16(10)), glyphs,
                             [&](unsigned g, unsigned c) { p.c2[g] = (uint16_t)c; });
            }
            k.pairs.push_back(std::move(p));
        }
    }
    k.usable = true;
}

static int32_t em_scaled(int v, int64_t mult) { return (int32_t)((v * mult + 32768) >> 16); }

// Add a value record's adjustment to a glyph's position.
static void add_value(NxOt rec, unsigned format, int64_t xm, int64_t ym, hb_glyph_position_t *p) {
    size_t o = 0;
    if (format & 1) p->x_offset += em_scaled(rec.s16(o), xm), o += 2;
    if (format & 2) p->y_offset += em_scaled(rec.s16(o), ym), o += 2;
    if (format & 4) p->x_advance += em_scaled(rec.s16(o), xm), o += 2;
}

// One pair subtable at glyphs g1, g2 (positions p1, p2): false when it does not apply there.
static bool kern_pair(const NxPairTable &t, unsigned g1, unsigned g2, hb_glyph_position_t *p1,
                      hb_glyph_position_t *p2, int64_t xm, int64_t ym) {
    unsigned ci = g1 < t.cov.size() ? t.cov[g1] : 0;
    if (!ci--) return false;
    NxOt rec{nullptr, 0};
    if (t.sub.u16(0) == 1) {
        if (ci >= t.sub.u16(8)) return false;
        NxOt set = t.sub.at(t.sub.u16(10 + 2 * (size_t)ci));
        size_t stride = 2 + t.size1 + t.size2;
        unsigned lo = 0, hi = set.u16(0);
        while (lo < hi && !rec.n) {
            unsigned mid = (lo + hi) / 2, g = set.u16(2 + stride * mid);
            if (g == g2) rec = set.at(2 + stride * mid + 2);
            else if (g < g2) lo = mid + 1;
            else hi = mid;
        }
        if (!rec.n) return false;
    } else {
        unsigned c1 = g1 < t.c1.size() ? t.c1[g1] : 0, c2 = g2 < t.c2.size() ? t.c2[g2] : 0;
        unsigned n1 = t.sub.u16(12), n2 = t.sub.u16(14);
        if (c1 >= n1 || c2 >= n2) return false;
        rec = t.sub.at(16 + ((size_t)c1 * n2 + c2) * (t.size1 + t.size2));
    }
    add_value(rec, t.f1, xm, ym, p1);
    add_value(rec.at(t.size1), t.f2, xm, ym, p2);
    return true;
}

// Kern a plain text HarfBuzz substituted; false when it must go through HarfBuzz's own
// positioning (a glyph another lookup may touch, or a mark).
static bool kern_plain(NxStrike *s, hb_buffer_t *buf) {
    NxPlainKern &k = s->face->plain;
    if (!k.read) read_plain_kern(s->face);
    if (!k.usable) return false;
    unsigned n = 0;
    const hb_glyph_info_t *info = hb_buffer_get_glyph_infos(buf, &n);
    hb_glyph_position_t *pos = hb_buffer_get_glyph_positions(buf, &n);
    for (unsigned i = 0; i < n; i++)
        if (info[i].codepoint >= k.skip.size() || k.skip[info[i].codepoint]) return false;
    int xs = 0, ys = 0;
    hb_font_get_scale(s->hb, &xs, &ys);
    int64_t upem = s->face->ft->units_per_EM ? s->face->ft->units_per_EM : 1000;
    int64_t xm = ((int64_t)xs << 16) / upem, ym = ((int64_t)ys << 16) / upem;
    // Each lookup over the whole text, as HarfBuzz applies them: at each glyph its subtables in
    // order until one applies; past a pair whose second glyph was adjusted too.
    for (size_t l = 0; l < k.pairs.size();) {
        size_t end = l;
        while (!k.pairs[end].last) end++;
        for (unsigned i = 0; i + 1 < n;) {
            size_t t = l;
            while (t <= end && !kern_pair(k.pairs[t], info[i].codepoint, info[i + 1].codepoint,
                                          &pos[i], &pos[i + 1], xm, ym))
                t++;
            i += t <= end && k.pairs[t].f2 ? 2 : 1;
        }
        l = end + 1;
    }
    return true;
}

// --- Strings ---

// The length of the UTF-8 sequence at s (at most n bytes), 0 when it is not a valid one.
static int utf8_sequence(const unsigned char *s, size_t n, uint32_t *cp) {
    unsigned char c = s[0];
    int len;
    uint32_t min;
    if (c < 0x80) {
        *cp = c;
        return 1;
    }
    if (c >= 0xC2 && c <= 0xDF) len = 2, min = 0x80, *cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) len = 3, min = 0x800, *cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) len = 4, min = 0x10000, *cp = c & 0x07;
    else return 0;
    if ((size_t)len > n) return 0;
    for (int i = 1; i < len; i++) {
        if ((s[i] & 0xC0) != 0x80) return 0;
        *cp = *cp << 6 | (s[i] & 0x3F);
    }
    if (*cp < min || *cp > 0x10FFFF || (*cp >= 0xD800 && *cp <= 0xDFFF)) return 0;
    return len;
}

// Code points of the bytes: UTF-8 when all of it is valid UTF-8, else one Latin-1 per byte.
static void decode_text(const unsigned char *s, size_t n, std::vector<uint32_t> *out) {
    out->clear();
    uint32_t cp;
    for (size_t i = 0; i < n;) {
        int len = utf8_sequence(s + i, n - i, &cp);
        if (len == 0) {
            out->assign(s, s + n);
            return;
        }
        out->push_back(cp);
        i += (size_t)len;
    }
}

static pixman_image_t *solid_source(MWCOLORVAL c) {
    // Text is opaque like every fill: the screen keeps no alpha.
    uint32_t rgb = c & 0xFFFFFFu;
    if (!solid || rgb != solid_rgb) {
        if (solid) pixman_image_unref(solid);
        pixman_color_t pc = nx_pixman_color(0xFF000000u | rgb);
        solid = pixman_image_create_solid_fill(&pc);
        solid_rgb = rgb;
    }
    return solid;
}

// --- Shaping ---

// A run: characters start..start+len of one embedding level, face and script.
struct NxRun {
    size_t start, len;
    int level;
    NxFace *face;
    hb_script_t script;
};

// The face that draws each character: the font's own where it has it; a mark or joiner keeps
// the face of the character before it where that face has it.
static void faces_of(NxFace *face, const std::vector<uint32_t> &cps, std::vector<NxFace *> *out) {
    static std::vector<uint32_t> missing;
    out->assign(cps.size(), face);
    missing.clear();
    for (uint32_t cp : cps)
        if (cp >= ' ' && !face_has(face, cp)) missing.push_back(cp);
    if (missing.empty()) return;
    find_fallbacks(face, missing);
    hb_unicode_funcs_t *uf = hb_unicode_funcs_get_default();
    for (size_t i = 0; i < cps.size(); i++) {
        uint32_t cp = cps[i];
        hb_unicode_general_category_t gc = hb_unicode_general_category(uf, cp);
        bool clings = gc == HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK ||
                      gc == HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK ||
                      gc == HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK || cp == NX_ZWJ ||
                      cp == NX_ZWNJ || (cp >= 0xFE00 && cp <= 0xFE0F);
        if (i > 0 && clings && (*out)[i - 1] != face &&
            (face_has((*out)[i - 1], cp) || !face_has(face, cp))) {
            (*out)[i] = (*out)[i - 1];
            continue;
        }
        if (cp < ' ' || face_has(face, cp)) continue;
        auto it = fallback_for.find({face, cp});
        if (it != fallback_for.end()) (*out)[i] = it->second;
    }
}

// Embedding levels by the bidirectional algorithm, one paragraph whose direction is its
// first strong character's (left to right when it has none). True when right to left.
static bool bidi_levels(const std::vector<uint32_t> &cps, std::vector<int> *levels) {
    static std::vector<FriBidiCharType> types;
    static std::vector<FriBidiBracketType> brackets;
    static std::vector<FriBidiLevel> lv;
    levels->assign(cps.size(), 0);
    bool any = false;
    for (uint32_t cp : cps) any |= cp >= NX_FIRST_RTL;
    if (!any) return false;
    FriBidiStrIndex n = (FriBidiStrIndex)cps.size();
    types.resize(cps.size());
    brackets.resize(cps.size());
    lv.resize(cps.size());
    fribidi_get_bidi_types(cps.data(), n, types.data());
    fribidi_get_bracket_types(cps.data(), n, types.data(), brackets.data());
    FriBidiParType dir = FRIBIDI_PAR_ON;
    if (!fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), n, &dir, lv.data()))
        return false;
    for (size_t i = 0; i < cps.size(); i++) (*levels)[i] = lv[i];
    return FRIBIDI_IS_RTL(dir);
}

// Cut the text into runs (logical order): a new run where the level, the face or the script
// changes; characters common to scripts go with the run they are in.
static void cut_runs(const std::vector<uint32_t> &cps, const std::vector<int> &levels,
                     const std::vector<NxFace *> &faces, std::vector<NxRun> *runs) {
    hb_unicode_funcs_t *uf = hb_unicode_funcs_get_default();
    runs->clear();
    for (size_t i = 0; i < cps.size(); i++) {
        hb_script_t sc = hb_unicode_script(uf, cps[i]);
        bool common = sc == HB_SCRIPT_COMMON || sc == HB_SCRIPT_INHERITED || sc == HB_SCRIPT_UNKNOWN;
        if (!runs->empty()) {
            NxRun &r = runs->back();
            if (r.level == levels[i] && r.face == faces[i] &&
                (common || r.script == HB_SCRIPT_INVALID || r.script == sc)) {
                r.len++;
                if (!common && r.script == HB_SCRIPT_INVALID) r.script = sc;
                continue;
            }
        }
        runs->push_back(NxRun{i, 1, levels[i], faces[i], common ? HB_SCRIPT_INVALID : sc});
    }
}

// The runs in visual order: from the highest level down to the lowest odd one, every
// sequence of runs at that level or above reversed.
static void visual_order(std::vector<NxRun> *runs) {
    int top = 0, low_odd = 1 << 30;
    for (const NxRun &r : *runs) {
        if (r.level > top) top = r.level;
        if ((r.level & 1) && r.level < low_odd) low_odd = r.level;
    }
    for (int lv = top; lv >= low_odd; lv--)
        for (size_t i = 0; i < runs->size();) {
            if ((*runs)[i].level < lv) {
                i++;
                continue;
            }
            size_t j = i;
            while (j < runs->size() && (*runs)[j].level >= lv) j++;
            std::reverse(runs->begin() + (long)i, runs->begin() + (long)j);
            i = j;
        }
}

static int32_t whole_pixels(double v) { return (int32_t)(((int64_t)(v + (v < 0 ? -0.5 : 0.5)) + 32) & ~63); }

static bool plain_text(const std::vector<uint32_t> &cps) {
    for (uint32_t cp : cps)
        if (cp < ' ' || (cp >= 0x7F && cp < 0xA0) || cp == NX_SOFT_HYPHEN || cp >= NX_PLAIN_END)
            return false;
    return true;
}

// A plain Latin text in a face that has all its characters, substituted by HarfBuzz and
// kerned here; false when it must take the way of every text.
static bool shape_plain(NxStrike *s, const std::vector<uint32_t> &cps, hb_buffer_t *buf,
                        NxShaped *out) {
    // The optional ligatures off, as for every alphabet's text (shape).
    static const hb_feature_t off[2] = {{HB_TAG('l', 'i', 'g', 'a'), 0, 0, HB_FEATURE_GLOBAL_END},
                                        {HB_TAG('c', 'l', 'i', 'g'), 0, 0, HB_FEATURE_GLOBAL_END}};
    hb_buffer_clear_contents(buf);
    hb_buffer_add_codepoints(buf, cps.data(), (int)cps.size(), 0, (int)cps.size());
    hb_buffer_set_direction(buf, HB_DIRECTION_LTR);
    hb_buffer_guess_segment_properties(buf);
    if (hb_buffer_get_script(buf) != HB_SCRIPT_LATIN) return false;
    hb_shape(s->hb_plain, buf, off, 2);
    unsigned n = 0;
    const hb_glyph_info_t *info = hb_buffer_get_glyph_infos(buf, &n);
    for (unsigned i = 0; i < n; i++)
        if (info[i].codepoint == 0) return false;   // a character the face lacks
    if (!kern_plain(s, buf)) return false;
    plain_count++;
    const hb_glyph_position_t *pos = hb_buffer_get_glyph_positions(buf, &n);
    out->glyphs.clear();
    out->rtl = false;
    int32_t pen = 0;
    for (unsigned i = 0; i < n; i++) {
        out->glyphs.push_back(NxPlaced{s, info[i].codepoint,
                                       pen + whole_pixels(pos[i].x_offset * s->scale),
                                       whole_pixels(pos[i].y_offset * s->scale)});
        pen += whole_pixels(pos[i].x_advance * s->scale);
    }
    out->advance = pen;
    return true;
}

// Shape the text: runs cut, each shaped with its neighbours as context, laid end to end in
// visual order. Positions are rounded to whole pixels as the hinter's advances are.
static void shape(NxFont *f, NxStrike *s, const std::vector<uint32_t> &cps, NxShaped *out) {
    static std::vector<NxFace *> faces;
    static std::vector<int> levels;
    static std::vector<NxRun> runs;
    static hb_buffer_t *buf;
    if (!buf) buf = hb_buffer_create();
    bool kern = f->attrs & GR_TFKERNING;
    if (plain_kerning && kern && plain_text(cps) && shape_plain(s, cps, buf, out)) return;
    faces_of(f->face, cps, &faces);
    out->rtl = bidi_levels(cps, &levels);
    cut_runs(cps, levels, faces, &runs);
    visual_order(&runs);
    out->glyphs.clear();
    int32_t pen = 0;
    // Off: kerning unless the font asks for it; the optional ligatures of the alphabets that
    // drew letter by letter before shaping (their texts keep their glyphs).
    hb_feature_t off[3] = {{HB_TAG('k', 'e', 'r', 'n'), 0, 0, HB_FEATURE_GLOBAL_END},
                           {HB_TAG('l', 'i', 'g', 'a'), 0, 0, HB_FEATURE_GLOBAL_END},
                           {HB_TAG('c', 'l', 'i', 'g'), 0, 0, HB_FEATURE_GLOBAL_END}};
    for (const NxRun &r : runs) {
        NxStrike *rs = r.face == s->face ? s : strike_for(r.face, s->height, s->aa);
        hb_buffer_clear_contents(buf);
        hb_buffer_add_codepoints(buf, cps.data(), (int)cps.size(), (unsigned)r.start, (int)r.len);
        hb_buffer_set_direction(buf, (r.level & 1) ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
        if (r.script != HB_SCRIPT_INVALID) hb_buffer_set_script(buf, r.script);
        hb_buffer_guess_segment_properties(buf);
        hb_script_t sc = hb_buffer_get_script(buf);
        bool alphabet = sc == HB_SCRIPT_LATIN || sc == HB_SCRIPT_GREEK ||
                        sc == HB_SCRIPT_CYRILLIC || sc == HB_SCRIPT_COMMON ||
                        sc == HB_SCRIPT_INVALID || sc == HB_SCRIPT_UNKNOWN;
        hb_feature_t *features = kern ? off + 1 : off;
        unsigned count = (kern ? 0 : 1) + (alphabet ? 2 : 0);
        hb_shape(rs->hb, buf, count ? features : nullptr, count);
        unsigned n = 0;
        const hb_glyph_info_t *info = hb_buffer_get_glyph_infos(buf, &n);
        const hb_glyph_position_t *pos = hb_buffer_get_glyph_positions(buf, &n);
        for (unsigned i = 0; i < n; i++) {
            out->glyphs.push_back(NxPlaced{rs, info[i].codepoint,
                                           pen + whole_pixels(pos[i].x_offset * rs->scale),
                                           whole_pixels(pos[i].y_offset * rs->scale)});
            pen += whole_pixels(pos[i].x_advance * rs->scale);
        }
    }
    out->advance = pen;
}

// The text shaped, from the cache when it was shaped before at this face, height and flags.
static const NxShaped &shaped_text(NxFont *f, NxStrike *s, const unsigned char *str, size_t n) {
    static std::string key;
    static std::vector<uint32_t> cps;
    key.assign((const char *)str, n);
    struct {
        const void *face;
        int height;
        GR_FONTATTR attrs;
    } id{f->face, s->height, f->attrs};
    key.append((const char *)&id, sizeof id);
    auto it = shaped.find(key);
    if (it != shaped.end()) return it->second;
    if (shaped.size() >= NX_SHAPED_MAX) shaped.clear();
    NxShaped &sh = shaped[key];
    decode_text(str, n, &cps);
    shape(f, s, cps, &sh);
    return sh;
}

// Lay the glyphs out from the pen position (screen, 26.6 in x) and keep those that show;
// colour glyphs go to *colour. *ink is the clipped box of what will be painted.
static void lay_out(const NxShaped &sh, int64_t pen_x, int64_t base, const NxRect &clip,
                    std::vector<pixman_glyph_t> *out, std::vector<NxPlaced> *colour,
                    NxRect *ink) {
    out->clear();
    colour->clear();
    *ink = NxRect{0, 0, 0, 0};
    for (const NxPlaced &p : sh.glyphs) {
        const NxGlyph *g = glyph_for(p.strike, p.index);
        if (!g->cached && !g->colour) continue;
        int64_t gx = (pen_x + p.x + 32) >> 6, gy = base - (p.y >> 6);
        NxRect r{0, 0, g->w, g->h};
        int64_t x0 = gx + g->left, y0 = gy - g->top;
        if (x0 + g->w <= clip.x || x0 >= clip.x + clip.w || y0 + g->h <= clip.y ||
            y0 >= clip.y + clip.h)
            continue;
        r.x = (int)x0;
        r.y = (int)y0;
        nx_clip(&r, clip);
        *ink = nx_rect_union(*ink, r);
        if (g->colour)
            colour->push_back(NxPlaced{p.strike, p.index, (int32_t)x0, (int32_t)y0});
        else
            out->push_back(pixman_glyph_t{(int)gx, (int)gy, g->cached});
    }
}

// The text's background box, clipped; empty when none of it shows.
static NxRect text_box(const NxStrike *s, int64_t x, int64_t base, int64_t width, const NxRect &clip) {
    int64_t top = base - s->ascent, h = s->ascent + s->descent;
    if (width <= 0 || x >= clip.x + clip.w || x + width <= clip.x || top >= clip.y + clip.h ||
        top + h <= clip.y)
        return NxRect{0, 0, 0, 0};
    int64_t x0 = x < clip.x ? clip.x : x, y0 = top < clip.y ? clip.y : top;
    NxRect r{(int)x0, (int)y0, (int)(x + width - x0), (int)(top + h - y0)};
    if (!nx_clip(&r, clip)) return NxRect{0, 0, 0, 0};
    return r;
}

static void fill_text_box(const NxStrike *s, int64_t x, int64_t base, int64_t width,
                          const NxRect &clip, MWCOLORVAL bg) {
    NxRect r = text_box(s, x, base, width, clip);
    if (r.w > 0) nx_fill_device(r, bg);
}

static void composite(const std::vector<pixman_glyph_t> &glyphs, const NxRect &clip,
                      MWCOLORVAL fg) {
    pixman_image_t *src = solid_source(fg);
    if (!src) return;
    pixman_region32_t region;
    pixman_region32_init_rect(&region, clip.x, clip.y, (unsigned)clip.w, (unsigned)clip.h);
    pixman_image_set_clip_region32(nx_fb, &region);
    pixman_composite_glyphs_no_mask(PIXMAN_OP_OVER, src, nx_fb, 0, 0, 0, 0, glyph_cache,
                                    (int)glyphs.size(), glyphs.data());
    pixman_image_set_clip_region32(nx_fb, nullptr);
    pixman_region32_fini(&region);
}

// --- Fonts as the operations use them ---

NxFont *nx_font_new(const char *path, int height) {
    if (height <= 0) height = NX_FONT_DEFAULT_HEIGHT;
    if (height > NX_FONT_MAX_HEIGHT) height = NX_FONT_MAX_HEIGHT;
    NxFace *face = face_for_path(path ? path : "");
    return new NxFont{face, height, NX_FONT_DEFAULT_ATTRS, nullptr, 0};
}

void nx_font_free(NxFont *f) { delete f; }

NxFontId nx_font_id(const NxFont *f) {
    if (!f) return NxFontId{false, nullptr, 0, 0};
    return NxFontId{true, f->face, f->height, f->attrs};
}

NxFont *nx_font_like(const NxFontId &id) {
    if (!id.given) return nullptr;
    return new NxFont{(NxFace *)id.face, id.height, id.attrs, nullptr, 0};
}

void nx_font_attrs(NxFont *f, GR_FONTATTR setflags, GR_FONTATTR clrflags) {
    GR_FONTATTR attrs = ((f->attrs & ~clrflags) | setflags) & NX_FONT_ATTRS;
    if ((attrs ^ f->attrs) & GR_TFANTIALIAS) f->strike = nullptr;
    f->attrs = attrs;
}

// A text laid out as it lands on the device: the pen on the device pixel the screen position
// maps to, as a rectangle's edge. False when there is nothing to draw.
struct NxLaidOut {
    NxStrike *strike;
    int64_t px, base, width;   // device pixels
    NxRect ink, clip;
};

static NxFont *font_or_default(NxFont *f) {
    if (f) return f;
    if (!default_font.face) default_font.face = fallback_face();
    return &default_font;
}

static bool lay_out_text(NxFont *f, const NxTarget &t, int x, int y, const void *str, size_t n,
                         std::vector<pixman_glyph_t> *glyphs, std::vector<NxPlaced> *colour,
                         NxLaidOut *out) {
    f = font_or_default(f);
    if (!f->face || n == 0) return false;
    if (glyph_bytes > NX_GLYPH_CACHE_MAX_BYTES || glyph_count > NX_GLYPH_CACHE_MAX_GLYPHS)
        drop_glyphs();
    NxStrike *s = font_strike(f);
    if (!glyph_cache) glyph_cache = pixman_glyph_cache_create();
    if (!glyph_cache) return false;
    pixman_glyph_cache_freeze(glyph_cache);
    const NxShaped &sh = shaped_text(f, s, (const unsigned char *)str, n);
    out->strike = s;
    out->px = nx_dev_x((long)t.ox + x);
    out->base = nx_dev_y((long)t.oy + y);
    out->clip = nx_dev_rect(t.clip);
    lay_out(sh, out->px * 64, out->base, out->clip, glyphs, colour, &out->ink);
    out->width = (sh.advance + 32) >> 6;
    return true;   // the cache frozen: thawed by the caller once the glyphs are used
}

// Colour glyphs keep their own colours, over what lies beneath.
static void composite_colour(const std::vector<NxPlaced> &colour, const NxRect &clip) {
    pixman_region32_t region;
    pixman_region32_init_rect(&region, clip.x, clip.y, (unsigned)clip.w, (unsigned)clip.h);
    pixman_image_set_clip_region32(nx_fb, &region);
    for (const NxPlaced &p : colour) {
        const NxGlyph *g = glyph_for(p.strike, p.index);
        pixman_image_composite32(PIXMAN_OP_OVER, g->colour, nullptr, nx_fb, 0, 0, 0, 0, p.x, p.y,
                                 g->w, g->h);
    }
    pixman_image_set_clip_region32(nx_fb, nullptr);
    pixman_region32_fini(&region);
}

void nx_text(NxFont *f, const NxTarget &t, int x, int y, const void *str, size_t n,
             MWCOLORVAL fg, MWCOLORVAL bg, bool usebg) {
    static std::vector<pixman_glyph_t> glyphs;
    static std::vector<NxPlaced> colour;
    NxLaidOut l;
    if (!lay_out_text(f, t, x, y, str, n, &glyphs, &colour, &l)) return;
    if (usebg) fill_text_box(l.strike, l.px, l.base, l.width, l.clip, bg);
    if (!glyphs.empty()) composite(glyphs, l.clip, fg);
    if (!colour.empty()) composite_colour(colour, l.clip);
    if (!glyphs.empty() || !colour.empty()) nx_damage(l.ink);
    pixman_glyph_cache_thaw(glyph_cache);
    // One huge string can pass the bounds within a call: drop it all before pixman would evict.
    if (glyph_count > NX_GLYPH_CACHE_MAX_GLYPHS) drop_glyphs();
}

// Laid out as nx_text draws it, then told in screen pixels: the area every screen pixel whose
// device pixels it may paint, the box only those it fills whole.
void nx_text_area(NxFont *f, const NxTarget &t, int x, int y, const void *str, size_t n, bool usebg,
                  NxRect *area, NxRect *box) {
    static std::vector<pixman_glyph_t> glyphs;
    static std::vector<NxPlaced> colour;
    *area = *box = NxRect{0, 0, 0, 0};
    NxLaidOut l;
    if (!lay_out_text(f, t, x, y, str, n, &glyphs, &colour, &l)) return;
    pixman_glyph_cache_thaw(glyph_cache);
    NxRect dbox{0, 0, 0, 0};
    if (usebg) dbox = text_box(l.strike, l.px, l.base, l.width, l.clip);
    NxRect dev = l.ink.w > 0 ? (dbox.w > 0 ? nx_rect_union(l.ink, dbox) : l.ink) : dbox;
    if (dev.w > 0 && dev.h > 0) *area = nx_screen_cover(dev);
    if (dbox.w > 0 && dbox.h > 0) *box = nx_screen_inside(dbox);
}

// The advance width of the shaped text in screen pixels (rounded), for placing its end.
int nx_text_advance(NxFont *f, const void *str, size_t n) {
    f = font_or_default(f);
    if (!f->face || n == 0) return 0;
    NxStrike *s = font_strike(f);
    if (!glyph_cache) glyph_cache = pixman_glyph_cache_create();
    if (!glyph_cache) return 0;
    pixman_glyph_cache_freeze(glyph_cache);
    int64_t dev = (shaped_text(f, s, (const unsigned char *)str, n).advance + 32) >> 6;
    pixman_glyph_cache_thaw(glyph_cache);
    if (nx_fb_w <= 0 || nx_scr_w <= 0) return (int)dev;
    return (int)((dev * nx_scr_w + nx_fb_w / 2) / nx_fb_w);
}

int nx_fonts_plain_kerning(bool on) {
    int n = plain_count;
    plain_kerning = on;
    plain_count = 0;
    shaped.clear();
    return n;
}
