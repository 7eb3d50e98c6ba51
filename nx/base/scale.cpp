// Placement and scaling of the screen on an output of another size.
#include "base/scale.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// How far a bilinear sample reaches past the pixel it maps to, in output pixels.
constexpr int NX_FILTER_REACH = 2;

// The side that limits is found by cross-multiplying, which avoids fractions; the other side is
// rounded to the nearest pixel. A 1280 x 720 screen on 1920 x 1200 without inset: 1920 * 720 is
// less than 1200 * 1280, so w is 1920, h is 1080, and the 120 rows left over put it at y 60.
NxRect nx_fit_screen(int scr_w, int scr_h, int out_w, int out_h, const NxInset &inset) {
    int ax = inset.left, ay = inset.top;
    int aw = out_w - inset.left - inset.right, ah = out_h - inset.top - inset.bottom;
    if (aw < 1 || ah < 1 || ax < 0 || ay < 0) {
        ax = ay = 0;
        aw = out_w;
        ah = out_h;
    }
    long w, h;
    if ((long)aw * scr_h <= (long)ah * scr_w) {   // the width limits
        w = aw;
        h = ((long)scr_h * aw * 2 + scr_w) / (2L * scr_w);
    } else {
        h = ah;
        w = ((long)scr_w * ah * 2 + scr_h) / (2L * scr_h);
    }
    // A very long, thin screen can round to 0 on its short side; place.w and place.h are divisors
    // in set_scaling, so both stay at least 1.
    if (w < 1) w = 1;
    if (h < 1) h = 1;
    return NxRect{ax + (aw - (int)w) / 2, ay + (ah - (int)h) / 2, (int)w, (int)h};
}

NxRect nx_scaled_damage(const NxRect &changed, int scr_w, int scr_h, const NxRect &place) {
    if (changed.w <= 0 || changed.h <= 0) return NxRect{0, 0, 0, 0};
    if (place.w == scr_w && place.h == scr_h) {   // one for one: no filter reaches past it
        NxRect r{place.x + changed.x, place.y + changed.y, changed.w, changed.h};
        nx_clip(&r, place);
        return r;
    }
    // The near edge rounds down and the far edge up, so that a partly covered output pixel counts
    // as changed. From 1280 to 1920 wide, a change at x 11, 3 wide, maps to 16.5 to 21; with the
    // reach that gives 14 to 23.
    long x0 = (long)changed.x * place.w / scr_w - NX_FILTER_REACH;
    long y0 = (long)changed.y * place.h / scr_h - NX_FILTER_REACH;
    long x1 = ((long)(changed.x + changed.w) * place.w + scr_w - 1) / scr_w + NX_FILTER_REACH;
    long y1 = ((long)(changed.y + changed.h) * place.h + scr_h - 1) / scr_h + NX_FILTER_REACH;
    NxRect r{place.x + (int)x0, place.y + (int)y0, (int)(x1 - x0), (int)(y1 - y0)};
    nx_clip(&r, place);
    return r;
}

int nx_scaler_init(NxScaler *s, pixman_format_code_t dst_format, void *bits, int out_w,
                   int out_h, int stride, int scr_w, int scr_h, const NxInset &inset) {
    // Zeroed first, so src is null and the first draw builds it, and nx_scaler_free can be called
    // even after a failure here.
    memset(s, 0, sizeof *s);
    s->dst = pixman_image_create_bits(dst_format, out_w, out_h, (uint32_t *)bits, stride);
    if (!s->dst) return -1;
    pixman_color_t black{0, 0, 0, 0xFFFF};
    pixman_box32_t all{0, 0, out_w, out_h};
    // The whole output is blackened once, because later draws are clipped to place and never touch
    // the borders.
    pixman_image_fill_boxes(PIXMAN_OP_SRC, s->dst, &black, 1, &all);
    s->scr_w = scr_w;
    s->scr_h = scr_h;
    s->place = nx_fit_screen(scr_w, scr_h, out_w, out_h, inset);
    return 0;
}

void nx_scaler_one_to_one(NxScaler *s) {
    s->scr_w = s->place.w;
    s->scr_h = s->place.h;
    // The wrapper has the old size and transform; dropping it makes the next nx_scaler_draw build
    // one at the new size, for which set_scaling sets no transform.
    if (s->src) pixman_image_unref(s->src);
    s->src = nullptr;
}

// Whole multiples are exact with the nearest pixel; anything else looks better filtered.
static void set_scaling(NxScaler *s) {
    const NxRect &p = s->place;
    if (p.w == s->scr_w && p.h == s->scr_h) return;
    pixman_transform_t t;
    // The transform leads from output to source, hence screen over place, in 16.16 fixed point:
    // 960 shown at 1920 gives 32768, half a source pixel for each output pixel.
    pixman_transform_init_scale(&t, (pixman_fixed_t)(((int64_t)s->scr_w << 16) / p.w),
                                (pixman_fixed_t)(((int64_t)s->scr_h << 16) / p.h));
    pixman_image_set_transform(s->src, &t);
    // Whole means the same multiple both ways: 960 x 540 at 1920 x 1080 is 2 and 2, so nearest;
    // 1280 x 720 there is 1.5, so bilinear.
    bool whole = p.w % s->scr_w == 0 && p.h % s->scr_h == 0 && p.w / s->scr_w == p.h / s->scr_h;
    pixman_image_set_filter(s->src, whole ? PIXMAN_FILTER_NEAREST : PIXMAN_FILTER_BILINEAR,
                            nullptr, 0);
    pixman_image_set_repeat(s->src, PIXMAN_REPEAT_PAD);   // edges do not fade to black
}

void nx_scaler_draw(NxScaler *s, const uint32_t *fb, int fb_stride, const NxRect &out_rect) {
    // The wrapper is kept between calls and refers to fb's own memory, so new pixels at the same
    // address need no rebuild; only another address or stride does.
    if (fb != s->src_bits || fb_stride != s->src_stride || !s->src) {
        if (s->src) pixman_image_unref(s->src);
        s->src = pixman_image_create_bits(PIXMAN_x8r8g8b8, s->scr_w, s->scr_h, (uint32_t *)fb,
                                          fb_stride);
        s->src_bits = fb;
        s->src_stride = fb_stride;
        if (!s->src) return;
        set_scaling(s);
    }
    NxRect r = out_rect;
    if (!nx_clip(&r, s->place)) return;
    // Source coordinates are given relative to place and in output pixels, as the transform is
    // applied to them afterwards.
    pixman_image_composite32(PIXMAN_OP_SRC, s->src, nullptr, s->dst, r.x - s->place.x,
                             r.y - s->place.y, 0, 0, r.x, r.y, r.w, r.h);
}

// Wraps fb for this one call and keeps nothing, so each call may bring a frame of another size. It
// draws all of place, with no damage rectangle.
void nx_scale_into(pixman_image_t *dst, const NxRect &place, const uint32_t *fb, int fb_w,
                   int fb_h, int fb_stride) {
    if (place.w <= 0 || place.h <= 0 || fb_w <= 0 || fb_h <= 0) return;
    pixman_image_t *src = pixman_image_create_bits(PIXMAN_x8r8g8b8, fb_w, fb_h, (uint32_t *)fb,
                                                   fb_stride);
    if (!src) return;
    pixman_transform_t t;
    pixman_transform_init_scale(&t, (pixman_fixed_t)(((int64_t)fb_w << 16) / place.w),
                                (pixman_fixed_t)(((int64_t)fb_h << 16) / place.h));
    pixman_image_set_transform(src, &t);
    pixman_image_set_filter(src, PIXMAN_FILTER_BILINEAR, nullptr, 0);
    pixman_image_set_repeat(src, PIXMAN_REPEAT_PAD);
    pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, place.x, place.y,
                             place.w, place.h);
    pixman_image_unref(src);
}

void nx_scaler_draw_other(NxScaler *s, const uint32_t *fb, int fb_w, int fb_h, int fb_stride) {
    nx_scale_into(s->dst, s->place, fb, fb_w, fb_h, fb_stride);
}

void nx_scaler_free(NxScaler *s) {
    if (s->src) pixman_image_unref(s->src);
    if (s->dst) pixman_image_unref(s->dst);
    memset(s, 0, sizeof *s);
}

// Every buffer, the front one included, is marked as lagging. The first scaler's geometry serves
// for all, which relies on the buffers having the same size and placement.
NxRect nx_buffers_changed(NxBuffers *b, const NxRect &changed) {
    NxScaler &first = b->sc[0];
    NxRect d = nx_scaled_damage(changed, first.scr_w, first.scr_h, first.place);
    for (int i = 0; i < b->count; i++) b->behind[i] = nx_rect_union(b->behind[i], d);
    return d;
}

NxRect nx_buffers_update(NxBuffers *b, int i, const uint32_t *fb, int fb_stride) {
    // The lag is a single bounding rectangle, so two small changes far apart redraw all that lies
    // between them. It is emptied as it is taken, and an empty one draws nothing.
    NxRect drawn = b->behind[i];
    b->behind[i] = NxRect{0, 0, 0, 0};
    if (drawn.w > 0 && drawn.h > 0) nx_scaler_draw(&b->sc[i], fb, fb_stride, drawn);
    return drawn;
}

int nx_buffers_draw(NxBuffers *b, const uint32_t *fb, int fb_stride, const NxRect &changed,
                    NxRect *drawn) {
    nx_buffers_changed(b, changed);
    // Alternates between 0 and 1, so this is for one or two buffers; an output with three picks
    // its own through nx_buffers_update. The front index moves only when nx_buffers_shown is
    // called: with 0 in front, a change is drawn into 1 and stays in behind[0] until buffer 0 has
    // its turn.
    int next = b->count > 1 ? 1 - b->front : b->front;
    *drawn = nx_buffers_update(b, next, fb, fb_stride);
    return next;
}

void nx_buffers_shown(NxBuffers *b, int i) { b->front = i; }

void nx_buffers_free(NxBuffers *b) {
    for (int i = 0; i < b->count; i++) nx_scaler_free(&b->sc[i]);
    memset(b, 0, sizeof *b);
}

// A packed layout as pixman names it: channels in order from the top bit, as the kernel
// gives each one's offset and length. 0 when pixman has no such layout.
pixman_format_code_t nx_fb_format(const fb_var_screeninfo &v) {
    const fb_bitfield &r = v.red, &g = v.green, &b = v.blue, &a = v.transp;
    int bpp = (int)v.bits_per_pixel, alen = (int)a.length;
    pixman_format_code_t f = (pixman_format_code_t)0;
    // The channels must touch without gaps. Blue at 0, green at 5 and red at 11 with lengths 5, 6,
    // 5 match here and give r5g6b5. The alpha offset counts only when alpha has a length.
    if (b.offset == 0 && g.offset == b.length && r.offset == g.offset + g.length &&
        (alen == 0 || a.offset == r.offset + r.length))
        f = (pixman_format_code_t)PIXMAN_FORMAT(bpp, PIXMAN_TYPE_ARGB, alen, r.length, g.length,
                                                b.length);
    else if (r.offset == 0 && g.offset == r.length && b.offset == g.offset + g.length &&
             (alen == 0 || a.offset == b.offset + b.length))
        f = (pixman_format_code_t)PIXMAN_FORMAT(bpp, PIXMAN_TYPE_ABGR, alen, r.length, g.length,
                                                b.length);
    else if ((int)(b.offset + b.length) == bpp && g.offset + g.length == b.offset &&
             r.offset + r.length == g.offset && (alen == 0 || a.offset + a.length == r.offset))
        f = (pixman_format_code_t)PIXMAN_FORMAT(bpp, PIXMAN_TYPE_BGRA, alen, r.length, g.length,
                                                b.length);
    // A layout can be described correctly and still be one pixman cannot draw into, so it is asked
    // before the format is returned.
    return f && pixman_format_supported_destination(f) ? f : (pixman_format_code_t)0;
}
