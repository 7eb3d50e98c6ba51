// Fonts and text. A font handle names a face (read once per path and kept for the life of the
// process), a pixel height and its flags. Text is rasterised at the height scaled to the
// device's pixels, from the pen position scaled, never by scaling a bitmap. Glyphs are rendered once per strike (face, height,
// render mode) into pixman's glyph cache and composited into the framebuffer from there, so a
// font created and destroyed around every drawing costs a table entry, not a rendering.
#include "draw/draw.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <fontconfig/fontconfig.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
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
constexpr uint32_t NX_DIRECT_GLYPHS = 0x250;  // Latin letters are looked up in a flat table
// A glyph's ink may reach past its em square, but not by this much: a broken font can claim an
// outline of thousands of em, whose bitmap would take gigabytes. Such a glyph draws nothing.
constexpr int NX_GLYPH_MAX_EMS = 8;

struct NxFace {
    std::vector<unsigned char> bytes;   // FreeType reads the face from here
    FT_Face ft = nullptr;
    int height = 0;                     // the pixel size last set on ft
};

struct NxGlyph {
    bool known = false;
    const void *cached = nullptr;       // pixman glyph; null when the glyph has no ink
    FT_UInt index = 0;
    int advance = 0;                    // 26.6
    int left = 0, top = 0, w = 0, h = 0;
};

struct NxStrike {
    NxFace *face;
    int height;
    bool aa;
    int ascent, descent;
    FT_Fixed x_scale;
    std::vector<NxGlyph> direct;        // by code point, below NX_DIRECT_GLYPHS
    std::unordered_map<uint32_t, NxGlyph> other;
    std::unordered_map<uint64_t, int> kerns;   // (left index, right index) -> 26.6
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

static NxFace *load_face(const char *path, int index) {
    auto f = std::make_unique<NxFace>();
    if (!nx_read_file(path, NX_FONT_MAX_FILE, &f->bytes)) return nullptr;
    return open_face(std::move(f), index);
}

static NxFace *builtin_face() {
    auto f = std::make_unique<NxFace>();
    f->bytes.assign(nx_builtin_face, nx_builtin_face + nx_builtin_face_size);
    NxFace *face = open_face(std::move(f), 0);
    if (face)
        fprintf(stderr, "nx: no font file could be loaded (not the one asked for, none through "
                        "fontconfig, not %s): drawing with the built-in face (%s)\n",
                NX_LAST_RESORT_FONT, NX_BUILTIN_FACE_NAME);
    return face;
}

static NxFace *fallback_face() {
    if (fallback_tried) return fallback;
    fallback_tried = true;
    if (FcConfig *cfg = FcInitLoadConfigAndFonts()) {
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
    if (!fallback) fallback = builtin_face();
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

static NxStrike *strike_for(NxFace *face, int height, bool aa) {
    for (auto &s : strikes)
        if (s->face == face && s->height == height && s->aa == aa) return s.get();
    set_face_height(face, height);
    const FT_Size_Metrics &m = face->ft->size->metrics;
    auto s = std::make_unique<NxStrike>(NxStrike{face, height, aa, (int)((m.ascender + 63) >> 6),
                                                 (int)((-m.descender + 63) >> 6), m.x_scale,
                                                 {}, {}, {}});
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

static void drop_glyphs() {
    for (auto &s : strikes) {
        s->direct.assign(NX_DIRECT_GLYPHS, NxGlyph{});
        s->other.clear();
        s->kerns.clear();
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

static void render_glyph(NxStrike *s, uint32_t cp, NxGlyph *g) {
    static std::vector<uint8_t> scratch;
    g->known = true;
    NxFace *f = s->face;
    g->index = FT_Get_Char_Index(f->ft, cp);
    set_face_height(f, s->height);
    FT_Int32 load = s->aa ? FT_LOAD_TARGET_NORMAL : FT_LOAD_TARGET_MONO;
    if (FT_Load_Glyph(f->ft, g->index, load) != 0) return;
    FT_GlyphSlot slot = f->ft->glyph;
    if (!glyph_size_sane(slot, s->height)) return;
    if (FT_Render_Glyph(slot, s->aa ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO) != 0) return;
    g->advance = (int)slot->advance.x;
    pixman_image_t *img = coverage_image(slot->bitmap, &scratch);
    if (!img) return;
    if (!glyph_cache) glyph_cache = pixman_glyph_cache_create();
    if (glyph_cache) {
        // Keys: the strike's address and the code point; pixman only compares them.
        g->cached = pixman_glyph_cache_insert(glyph_cache, s, (void *)(uintptr_t)(cp + 1),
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
static const NxGlyph *glyph_for(NxStrike *s, uint32_t cp) {
    NxGlyph *g = cp < NX_DIRECT_GLYPHS ? &s->direct[cp] : &s->other[cp];
    if (!g->known) render_glyph(s, cp, g);
    return g;
}

static int kerning(NxStrike *s, FT_UInt left, FT_UInt right) {
    uint64_t key = (uint64_t)left << 32 | right;
    auto it = s->kerns.find(key);
    if (it != s->kerns.end()) return it->second;
    FT_Vector v{0, 0};
    FT_Get_Kerning(s->face->ft, left, right, FT_KERNING_UNSCALED, &v);
    int k = (int)((FT_MulFix(v.x, s->x_scale) + 32) & ~63);   // whole pixels, as the hinter
    s->kerns.emplace(key, k);
    return k;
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

// Lay the glyphs out from the pen position (screen, 26.6 in x) and keep those that show.
// Returns the advance width in pixels; *ink is the clipped box of what will be painted.
static int64_t lay_out(NxStrike *s, bool kern, const std::vector<uint32_t> &cps, int64_t pen_x,
                       int64_t base, const NxRect &clip, std::vector<pixman_glyph_t> *out,
                       NxRect *ink) {
    out->clear();
    *ink = NxRect{0, 0, 0, 0};
    kern = kern && FT_HAS_KERNING(s->face->ft);
    int64_t start = pen_x;
    FT_UInt prev = 0;
    for (uint32_t cp : cps) {
        const NxGlyph *g = glyph_for(s, cp);
        if (kern && prev && g->index) pen_x += kerning(s, prev, g->index);
        prev = g->index;
        int64_t gx = (pen_x + 32) >> 6;
        pen_x += g->advance;
        if (!g->cached) continue;
        NxRect r{0, 0, g->w, g->h};
        int64_t x0 = gx + g->left, y0 = base - g->top;
        if (x0 + g->w <= clip.x || x0 >= clip.x + clip.w || y0 + g->h <= clip.y ||
            y0 >= clip.y + clip.h)
            continue;
        r.x = (int)x0;
        r.y = (int)y0;
        nx_clip(&r, clip);
        *ink = nx_rect_union(*ink, r);
        out->push_back(pixman_glyph_t{(int)gx, (int)base, g->cached});
    }
    return ((pen_x - start) + 32) >> 6;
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

static bool lay_out_text(NxFont *f, const NxTarget &t, int x, int y, const void *str, size_t n,
                         std::vector<pixman_glyph_t> *glyphs, NxLaidOut *out) {
    static std::vector<uint32_t> cps;
    if (!f) {
        if (!default_font.face) default_font.face = fallback_face();
        f = &default_font;
    }
    if (!f->face) return false;
    decode_text((const unsigned char *)str, n, &cps);
    if (cps.empty()) return false;
    if (glyph_bytes > NX_GLYPH_CACHE_MAX_BYTES || glyph_count > NX_GLYPH_CACHE_MAX_GLYPHS)
        drop_glyphs();
    NxStrike *s = font_strike(f);
    if (!glyph_cache) glyph_cache = pixman_glyph_cache_create();
    if (!glyph_cache) return false;
    pixman_glyph_cache_freeze(glyph_cache);
    out->strike = s;
    out->px = nx_dev_x((long)t.ox + x);
    out->base = nx_dev_y((long)t.oy + y);
    out->clip = nx_dev_rect(t.clip);
    out->width = lay_out(s, f->attrs & GR_TFKERNING, cps, out->px * 64, out->base, out->clip,
                         glyphs, &out->ink);
    return true;   // the cache frozen: thawed by the caller once the glyphs are used
}

void nx_text(NxFont *f, const NxTarget &t, int x, int y, const void *str, size_t n,
             MWCOLORVAL fg, MWCOLORVAL bg, bool usebg) {
    static std::vector<pixman_glyph_t> glyphs;
    NxLaidOut l;
    if (!lay_out_text(f, t, x, y, str, n, &glyphs, &l)) return;
    if (usebg) fill_text_box(l.strike, l.px, l.base, l.width, l.clip, bg);
    if (!glyphs.empty()) {
        composite(glyphs, l.clip, fg);
        nx_damage(l.ink);
    }
    pixman_glyph_cache_thaw(glyph_cache);
    // One huge string can pass the bounds within a call: drop it all before pixman would evict.
    if (glyph_count > NX_GLYPH_CACHE_MAX_GLYPHS) drop_glyphs();
}

// Laid out as nx_text draws it, then told in screen pixels: the area every screen pixel whose
// device pixels it may paint, the box only those it fills whole.
void nx_text_area(NxFont *f, const NxTarget &t, int x, int y, const void *str, size_t n, bool usebg,
                  NxRect *area, NxRect *box) {
    static std::vector<pixman_glyph_t> glyphs;
    *area = *box = NxRect{0, 0, 0, 0};
    NxLaidOut l;
    if (!lay_out_text(f, t, x, y, str, n, &glyphs, &l)) return;
    pixman_glyph_cache_thaw(glyph_cache);
    NxRect dbox{0, 0, 0, 0};
    if (usebg) dbox = text_box(l.strike, l.px, l.base, l.width, l.clip);
    NxRect dev = l.ink.w > 0 ? (dbox.w > 0 ? nx_rect_union(l.ink, dbox) : l.ink) : dbox;
    if (dev.w > 0 && dev.h > 0) *area = nx_screen_cover(dev);
    if (dbox.w > 0 && dbox.h > 0) *box = nx_screen_inside(dbox);
}
