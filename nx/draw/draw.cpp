// The screen's framebuffer, and rectangles into it.
#include "draw/draw.h"

#include <cstdlib>

pixman_image_t *nx_fb;
uint32_t *nx_fb_pixels;
int nx_fb_w, nx_fb_h, nx_fb_stride;

int nx_draw_open(int w, int h) {
    nx_fb_w = w;
    nx_fb_h = h;
    nx_fb_stride = w * 4;
    nx_fb_pixels = (uint32_t *)calloc((size_t)w * h, 4);
    nx_fb = nx_fb_pixels ? pixman_image_create_bits(PIXMAN_x8r8g8b8, w, h, nx_fb_pixels, nx_fb_stride)
                         : nullptr;
    if (nx_fb) return 0;
    nx_draw_close();
    return -1;
}

void nx_draw_close() {
    if (nx_fb) pixman_image_unref(nx_fb);
    free(nx_fb_pixels);
    nx_fb = nullptr;
    nx_fb_pixels = nullptr;
}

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

void nx_fill_clipped(const NxTarget &t, int x, int y, int w, int h, MWCOLORVAL c) {
    NxRect r{t.ox + x, t.oy + y, w, h};
    if (nx_clip(&r, t.clip)) nx_fill(r, c);
}
