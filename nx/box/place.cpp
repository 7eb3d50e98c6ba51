// The box's output settings and checks: the overscan inset, and the framebuffer's visible page.
#include "box/box.h"

#include <cstdio>
#include <cstdlib>

constexpr int NX_MAX_INSET = 1024;

bool nx_parse_overscan(const char *s, NxInset *out) {
    *out = NxInset{0, 0, 0, 0};
    if (!s || !*s) return false;
    int v[4], n = 0;
    const char *p = s;
    for (;;) {
        char *end;
        long x = strtol(p, &end, 10);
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

