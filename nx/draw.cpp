// Rectangles into the framebuffer.
#include "internal.h"

pixman_color_t nx_pixman_color(MWCOLORVAL c) {
    pixman_color_t p;
    p.red = (uint16_t)((c & 0xFF) * 0x101);
    p.green = (uint16_t)((c >> 8 & 0xFF) * 0x101);
    p.blue = (uint16_t)((c >> 16 & 0xFF) * 0x101);
    p.alpha = (uint16_t)((c >> 24 & 0xFF) * 0x101);
    return p;
}

// The screen has no alpha channel: a fill replaces what is there with the colour's RGB.
void nx_fill(const NxRect &r, MWCOLORVAL c) {
    if (r.w <= 0 || r.h <= 0) return;
    uint32_t px = (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF);
    pixman_fill(nx_fb_pixels, nx_fb_stride / 4, 32, r.x, r.y, r.w, r.h, px);
    nx_damage(r);
}

static void fill_clipped(const NxTarget &t, int x, int y, int w, int h, MWCOLORVAL c) {
    NxRect r{t.ox + x, t.oy + y, w, h};
    if (nx_clip(&r, t.clip)) nx_fill(r, c);
}

void GrFillRect(GR_WINDOW_ID wid, GR_GC_ID gc, GR_COORD x, GR_COORD y, GR_SIZE width,
                GR_SIZE height) {
    NxTarget t;
    NxGC *g = nx_gc(gc, "GrFillRect");
    if (!g || !nx_target(wid, "GrFillRect", &t) || width <= 0 || height <= 0) return;
    fill_clipped(t, x, y, width, height, g->fg);
}

// A one-pixel outline covering x to x+w-1 and y to y+h-1.
void GrRect(GR_WINDOW_ID wid, GR_GC_ID gc, GR_COORD x, GR_COORD y, GR_SIZE width,
            GR_SIZE height) {
    NxTarget t;
    NxGC *g = nx_gc(gc, "GrRect");
    if (!g || !nx_target(wid, "GrRect", &t) || width <= 0 || height <= 0) return;
    fill_clipped(t, x, y, width, 1, g->fg);
    if (height > 1) fill_clipped(t, x, y + height - 1, width, 1, g->fg);
    if (height > 2) {
        fill_clipped(t, x, y + 1, 1, height - 2, g->fg);
        if (width > 1) fill_clipped(t, x + width - 1, y + 1, 1, height - 2, g->fg);
    }
}
