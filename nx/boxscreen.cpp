// Placement and scaling of the screen on a bare box's output.
#include "boxscreen.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Places the screen on the output, scales changed parts of it with pixman and keeps one or two
// output buffers up to date. nx_scaler_init fixes the placement; after that nx_buffers_draw maps a
// change to output pixels, notes it as missing from every buffer and brings the buffer to show
// next up to date. The caller reports a page flip with nx_buffers_shown, which decides the buffer
// the next draw goes to. The rest stands apart from that path and is stateless: parsing settings,
// matching a pixel layout, checking the visible page and choosing a mode.
constexpr int NX_MAX_INSET = 1024;
// How far a bilinear sample reaches past the pixel it maps to, in output pixels.
constexpr int NX_FILTER_REACH = 2;

bool nx_parse_overscan(const char *s, NxInset *out) {
    *out = NxInset{0, 0, 0, 0};
    if (!s || !*s) return false;
    int v[4], n = 0;
    const char *p = s;
    for (;;) {
        char *end;
        long x = strtol(p, &end, 10);
        // A number too long for a long is clamped by strtol to its limits, so the range test
        // refuses it as well.
        if (end == p || x < 0 || x > NX_MAX_INSET || n == 4) return false;
        v[n++] = (int)x;
        if (*end == '\0') break;
        if (*end != ',') return false;
        p = end + 1;
    }
    switch (n) {
    case 1: *out = NxInset{v[0], v[0], v[0], v[0]}; return true;
    case 2: *out = NxInset{v[0], v[1], v[0], v[1]}; return true;
    case 4: *out = NxInset{v[0], v[1], v[2], v[3]}; return true;
    default: return false;
    }
}

// The largest rectangle of the screen's shape that fits inside the inset, centred there. A
// 1280x720 screen on a 1024x768 output without inset is limited by the width and lands at {0, 96,
// 1024, 576}.
NxRect nx_fit_screen(int scr_w, int scr_h, int out_w, int out_h, const NxInset &inset) {
    int ax = inset.left, ay = inset.top;
    int aw = out_w - inset.left - inset.right, ah = out_h - inset.top - inset.bottom;
    // An inset that leaves no pixel is ignored as a whole: 1024 on each side of a 1920-wide output
    // would leave -128.
    if (aw < 1 || ah < 1 || ax < 0 || ay < 0) {
        ax = ay = 0;
        aw = out_w;
        ah = out_h;
    }
    long w, h;
    if ((long)aw * scr_h <= (long)ah * scr_w) {   // the width limits
        w = aw;
        // Adding half the divisor rounds to the nearest pixel; both terms are doubled so that the
        // half stays whole.
        h = ((long)scr_h * aw * 2 + scr_w) / (2L * scr_w);
    } else {
        h = ah;
        w = ((long)scr_w * ah * 2 + scr_h) / (2L * scr_h);
    }
    // A very flat or narrow screen can round to 0, and set_scaling divides by these sizes.
    if (w < 1) w = 1;
    if (h < 1) h = 1;
    return NxRect{ax + (aw - (int)w) / 2, ay + (ah - (int)h) / 2, (int)w, (int)h};
}

// Output pixels that a change on the screen can touch: the start rounds down, the end rounds up,
// and both widen by the filter's reach. With 1280x720 placed at {0, 0, 1920, 1080}, the change
// {10, 10, 1, 1} spans 15 to 17 on each axis and gives {13, 13, 6, 6}.
NxRect nx_scaled_damage(const NxRect &changed, int scr_w, int scr_h, const NxRect &place) {
    // Without this an empty change would grow to a few pixels by the reach alone.
    if (changed.w <= 0 || changed.h <= 0) return NxRect{0, 0, 0, 0};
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
    memset(s, 0, sizeof *s);
    s->dst = pixman_image_create_bits(dst_format, out_w, out_h, (uint32_t *)bits, stride);
    if (!s->dst) return -1;
    pixman_color_t black{0, 0, 0, 0xFFFF};
    pixman_box32_t all{0, 0, out_w, out_h};
    // Draws are clipped to place, so the borders around it get their black here and not from
    // nx_scaler_draw.
    pixman_image_fill_boxes(PIXMAN_OP_SRC, s->dst, &black, 1, &all);
    s->scr_w = scr_w;
    s->scr_h = scr_h;
    s->place = nx_fit_screen(scr_w, scr_h, out_w, out_h, inset);
    return 0;
}

// Whole multiples are exact with the nearest pixel; anything else looks better filtered.
static void set_scaling(NxScaler *s) {
    const NxRect &p = s->place;
    if (p.w == s->scr_w && p.h == s->scr_h) return;
    pixman_transform_t t;
    // pixman's transform leads from output to source, hence screen size over placed size in 16.16
    // fixed point: 1280 to 1920 gives 43690, about 0.667.
    pixman_transform_init_scale(&t, (pixman_fixed_t)(((int64_t)s->scr_w << 16) / p.w),
                                (pixman_fixed_t)(((int64_t)s->scr_h << 16) / p.h));
    pixman_image_set_transform(s->src, &t);
    // 1280x720 to 2560x1440 is 2 on both axes and takes the nearest pixel; to 1920x1080 it is 1.5
    // and is filtered.
    bool whole = p.w % s->scr_w == 0 && p.h % s->scr_h == 0 && p.w / s->scr_w == p.h / s->scr_h;
    pixman_image_set_filter(s->src, whole ? PIXMAN_FILTER_NEAREST : PIXMAN_FILTER_BILINEAR,
                            nullptr, 0);
    pixman_image_set_repeat(s->src, PIXMAN_REPEAT_PAD);   // edges do not fade to black
}

void nx_scaler_draw(NxScaler *s, const uint32_t *fb, int fb_stride, const NxRect &out_rect) {
    // The source image wraps the caller's pixels without copying them, so new contents at the same
    // address need no new image. If making one fails, src stays null and the next draw tries
    // again.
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
    // The source position is in scaled pixels counted from place's corner, since the transform is
    // applied to it afterwards.
    pixman_image_composite32(PIXMAN_OP_SRC, s->src, nullptr, s->dst, r.x - s->place.x,
                             r.y - s->place.y, 0, 0, r.x, r.y, r.w, r.h);
}

void nx_scaler_free(NxScaler *s) {
    if (s->src) pixman_image_unref(s->src);
    if (s->dst) pixman_image_unref(s->dst);
    memset(s, 0, sizeof *s);
}

NxRect nx_buffers_changed(NxBuffers *b, const NxRect &changed) {
    NxScaler &first = b->sc[0];
    NxRect d = nx_scaled_damage(changed, first.scr_w, first.scr_h, first.place);
    // The buffer on display lacks the change too, so each one collects it until its own turn to be
    // drawn.
    for (int i = 0; i < b->count; i++) b->behind[i] = nx_rect_union(b->behind[i], d);
    return d;
}

NxRect nx_buffers_update(NxBuffers *b, int i, const uint32_t *fb, int fb_stride) {
    // This may cover more than the latest change: it is the union of all since this buffer was
    // last drawn.
    NxRect drawn = b->behind[i];
    b->behind[i] = NxRect{0, 0, 0, 0};
    if (drawn.w > 0 && drawn.h > 0) nx_scaler_draw(&b->sc[i], fb, fb_stride, drawn);
    return drawn;
}

int nx_buffers_draw(NxBuffers *b, const uint32_t *fb, int fb_stride, const NxRect &changed,
                    NxRect *drawn) {
    nx_buffers_changed(b, changed);
    // With front 0, change A goes into buffer 1 while 0 stays behind by A; once 1 is shown, change
    // B redraws A and B together in 0. Until nx_buffers_shown is called, further draws go into the
    // same buffer.
    int next = b->count > 1 ? 1 - b->front : b->front;
    *drawn = nx_buffers_update(b, next, fb, fb_stride);
    return next;
}

void nx_buffers_shown(NxBuffers *b, int i) { b->front = i; }

void nx_buffers_free(NxBuffers *b) {
    // count must still be set here; the memset then zeroes it, so a second call does nothing.
    for (int i = 0; i < b->count; i++) nx_scaler_free(&b->sc[i]);
    memset(b, 0, sizeof *b);
}

// A packed layout as pixman names it: channels in order from the top bit, as the kernel
// gives each one's offset and length. 0 when pixman has no such layout.
pixman_format_code_t nx_fb_format(const fb_var_screeninfo &v) {
    const fb_bitfield &r = v.red, &g = v.green, &b = v.blue, &a = v.transp;
    int bpp = (int)v.bits_per_pixel, alen = (int)a.length;
    pixman_format_code_t f = (pixman_format_code_t)0;
    // The three cases are blue lowest, red lowest and blue highest, each without gaps between the
    // colours. Blue at 0, green at 5 and red at 11 with lengths 5, 6 and 5 in 16 bits match the
    // first, r5g6b5. Any other order leaves f at 0.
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
    return f && pixman_format_supported_destination(f) ? f : (pixman_format_code_t)0;
}

bool nx_fb_visible_page(const fb_var_screeninfo &v, const fb_fix_screeninfo &f, size_t *offset,
                        char why[NX_FB_WHY_LEN]) {
    *offset = 0;
    uint64_t bytes = (v.bits_per_pixel + 7) / 8, line = f.line_length;
    if (v.xres == 0 || v.yres == 0 || bytes == 0) {
        snprintf(why, NX_FB_WHY_LEN, "no visible page (%ux%u, %u-bit)", v.xres, v.yres,
                 v.bits_per_pixel);
        return false;
    }
    if ((v.xoffset + (uint64_t)v.xres) * bytes > line) {
        snprintf(why, NX_FB_WHY_LEN, "%u pixels from x offset %u do not fit its lines of %u bytes",
                 v.xres, v.xoffset, f.line_length);
        return false;
    }
    // line and bytes are 64-bit, so these products do not wrap at 32 bits as the kernel's own
    // fields would.
    uint64_t start = v.yoffset * line + v.xoffset * bytes;
    uint64_t end = start + (v.yres - 1) * line + v.xres * bytes;
    if (end > f.smem_len) {
        snprintf(why, NX_FB_WHY_LEN,
                 "the visible page (%ux%u at %u,%u, %u bytes a line) ends past its %u bytes of "
                 "memory",
                 v.xres, v.yres, v.xoffset, v.yoffset, f.line_length, f.smem_len);
        return false;
    }
    *offset = (size_t)start;
    return true;
}


// Compares by cross products, without division. 1024x768 against 1920x1080 gives 1105920 and
// 1474560, which is 250 permille apart.
static bool same_aspect(const NxMode &a, const NxMode &b) {
    long x = (long)a.w * b.h, y = (long)a.h * b.w;
    long d = x > y ? x - y : y - x;
    return d * 1000 <= y * NX_MODE_ASPECT_PERMILLE;
}

int nx_choose_mode(const NxMode *modes, int n, int max_w, int max_h) {
    if (n <= 0) return -1;
    int pref = 0;
    for (int i = 0; i < n; i++)
        if (modes[i].preferred) {
            pref = i;
            break;
        }
    const NxMode &p = modes[pref];
    auto fits = [&](const NxMode &m) { return !m.interlaced && m.w <= max_w && m.h <= max_h; };
    if (fits(p)) return pref;
    // Best of the modes that pass: the largest, then the preferred rate, then the higher rate.
    auto best = [&](bool strict) {
        int pick = -1;
        for (int i = 0; i < n; i++) {
            const NxMode &m = modes[i];
            if (!fits(m)) continue;
            if (strict && (!same_aspect(m, p) || (m.hz != 50 && m.hz != 60))) continue;
            if (pick < 0) {
                pick = i;
                continue;
            }
            const NxMode &q = modes[pick];
            long am = (long)m.w * m.h, aq = (long)q.w * q.h;
            if (am != aq) {
                if (am > aq) pick = i;
            } else if ((m.hz == p.hz) != (q.hz == p.hz)) {
                if (m.hz == p.hz) pick = i;
            } else if (m.hz > q.hz) {
                pick = i;
            }
        }
        return pick;
    };
    // First only modes of the preferred shape at 50 or 60 Hz, then any that fits. If a 3840x2160
    // mode at 30 Hz is preferred and the limit is 1920x1080, then 1920x1080 at 60 beats the same
    // size at 50.
    int pick = best(true);
    if (pick < 0) pick = best(false);
    return pick < 0 ? pref : pick;
}

bool nx_parse_mode_max(const char *s, int *w, int *h) {
    *w = NX_MODE_MAX_W;
    *h = NX_MODE_MAX_H;
    if (!s || !*s) return false;
    char *end;
    long x = strtol(s, &end, 10);
    if (end == s || (*end != 'x' && *end != 'X') || x < 1 || x > 16384) return false;
    const char *p = end + 1;
    long y = strtol(p, &end, 10);
    // Both numbers must pass before either is stored, so "1920x" leaves both defaults in place.
    if (end == p || *end != '\0' || y < 1 || y > 16384) return false;
    *w = (int)x;
    *h = (int)y;
    return true;
}
