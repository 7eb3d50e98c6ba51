// The drawing operations: the handles of graphics contexts, fonts and pictures looked up, then
// drawn by draw/.
#include "api/api.h"
#include "draw/draw.h"

#include <cstring>
#include <map>

// Every drawing request goes into the showing's list (draw/showing.cpp), which draws what
// changed at the showing.
static void fill(const NxTarget &t, int x, int y, int w, int h, MWCOLORVAL c) {
    NxRect r{t.ox + x, t.oy + y, w, h};
    if (nx_clip(&r, t.clip)) nx_showing_fill(r, c);
}

void GrFillRect(GR_WINDOW_ID wid, GR_GC_ID gc, GR_COORD x, GR_COORD y, GR_SIZE width,
                GR_SIZE height) {
    NxDrawHold hold(nx_draw_lock);
    NxTarget t;
    NxGC *g = nx_gc(gc, "GrFillRect");
    if (!g || !nx_target(wid, "GrFillRect", &t) || width <= 0 || height <= 0) return;
    fill(t, x, y, width, height, g->fg);
}

// A one-pixel outline covering x to x+w-1 and y to y+h-1 (scaled: draw/draw.h).
void GrRect(GR_WINDOW_ID wid, GR_GC_ID gc, GR_COORD x, GR_COORD y, GR_SIZE width,
            GR_SIZE height) {
    NxDrawHold hold(nx_draw_lock);
    NxTarget t;
    NxGC *g = nx_gc(gc, "GrRect");
    if (!g || !nx_target(wid, "GrRect", &t) || width <= 0 || height <= 0) return;
    NxRect r{t.ox + x, t.oy + y, width, height};
    if (nx_clip(&r, t.clip)) nx_showing_outline(t, x, y, width, height, g->fg);
}

// --- Fonts ---

static std::map<GR_ID, NxFont *> fonts;

GR_FONT_ID GrCreateFont(const char *name, GR_COORD height, GR_LOGFONT *) {
    NxDrawHold hold(nx_draw_lock);
    if (!nx_connected()) return 0;
    GR_ID id = nx_new_id();
    fonts[id] = nx_font_new(name, height);
    return id;
}

static NxFont *find_font(GR_FONT_ID font, const char *op) {
    auto it = fonts.find(font);
    if (it == fonts.end()) {
        nx_error(op, GR_ERROR_BAD_FONT_ID, font);
        return nullptr;
    }
    return it->second;
}

void GrSetFontAttr(GR_FONT_ID font, GR_FONTATTR setflags, GR_FONTATTR clrflags) {
    NxDrawHold hold(nx_draw_lock);
    if (!nx_connected()) return;
    if (NxFont *f = find_font(font, "GrSetFontAttr")) nx_font_attrs(f, setflags, clrflags);
}

void GrDestroyFont(GR_FONT_ID font) {
    NxDrawHold hold(nx_draw_lock);
    if (!nx_connected() || font == 0) return;
    if (NxFont *f = find_font(font, "GrDestroyFont")) {
        nx_font_free(f);   // the showing's text keeps a font of its own
        fonts.erase(font);
    }
}

void GrSetGCFont(GR_GC_ID gc, GR_FONT_ID font) {
    NxGC *g = nx_gc(gc, "GrSetGCFont");
    if (!g) return;
    if (font != 0 && !find_font(font, "GrSetGCFont")) return;
    g->font = font;
}

// A gc without a font draws in the default one; a gc naming a destroyed font is an error and
// draws nothing, like any other call on a handle that is gone. GR_TFRIGHT: the text's shaped
// advance ends at x (a right-to-left text placed from its frame's right edge).
void GrText(GR_WINDOW_ID wid, GR_GC_ID gc, GR_COORD x, GR_COORD y, const void *str,
            GR_COUNT count, GR_TEXTFLAGS flags) {
    NxDrawHold hold(nx_draw_lock);
    NxTarget t;
    NxGC *g = nx_gc(gc, "GrText");
    if (!g || !nx_target(wid, "GrText", &t) || !str) return;
    NxFont *f = nullptr;
    if (g->font != 0 && !(f = find_font(g->font, "GrText"))) return;
    size_t n = count < 0 ? strlen((const char *)str) : strnlen((const char *)str, (size_t)count);
    if (flags & GR_TFRIGHT) x -= nx_text_advance(f, str, n);
    nx_showing_text(f, t, x, y, str, n, g->fg, g->bg, g->usebg);
}

int nx_fonts_live() { return (int)fonts.size(); }

// Handles end with the connection; faces and glyphs stay cached for the next one.
void nx_fonts_close() {
    nx_showing_reset();
    for (auto &[id, f] : fonts) nx_font_free(f);
    fonts.clear();
}

// --- Pictures ---

static std::map<GR_ID, NxPicture *> pictures;

GR_IMAGE_ID GrLoadImageFromFile(const char *path, int) {
    NxDrawHold hold(nx_draw_lock);
    if (!nx_connected()) return 0;
    NxPicture *p = nx_picture_load(path);
    if (!p) return 0;
    GR_ID id = nx_new_id();
    pictures[id] = p;
    return id;
}

void GrDrawImageToFit(GR_WINDOW_ID wid, GR_GC_ID gc, GR_COORD x, GR_COORD y, GR_SIZE width,
                      GR_SIZE height, GR_IMAGE_ID image) {
    NxDrawHold hold(nx_draw_lock);
    if (!nx_connected() || image == 0) return;
    auto it = pictures.find(image);
    if (it == pictures.end()) {
        nx_error("GrDrawImageToFit", GR_ERROR_BAD_IMAGE_ID, image);
        return;
    }
    NxTarget t;
    if (!nx_gc(gc, "GrDrawImageToFit") || !nx_target(wid, "GrDrawImageToFit", &t)) return;
    nx_showing_picture(it->second, t, x, y, width, height);
}

void GrFreeImage(GR_IMAGE_ID image) {
    NxDrawHold hold(nx_draw_lock);
    if (!nx_connected() || image == 0) return;
    auto it = pictures.find(image);
    if (it == pictures.end()) {
        nx_error("GrFreeImage", GR_ERROR_BAD_IMAGE_ID, image);
        return;
    }
    nx_showing_settle();   // the showing's draws of it are made before it goes
    nx_showing_forget_picture(it->second);
    nx_picture_free(it->second);
    pictures.erase(it);
}

int nx_pictures_live() { return (int)pictures.size(); }

int nx_picture_decode(GR_IMAGE_ID image, int *w, int *h) {
    auto it = pictures.find(image);
    return it == pictures.end() ? 0 : nx_picture_decode_of(it->second, w, h);
}

void nx_pictures_close() {
    nx_showing_reset();
    for (auto &[id, p] : pictures) nx_picture_free(p);
    pictures.clear();
    nx_pictures_forget();
}
