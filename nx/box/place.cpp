// The box's output settings and checks: the overscan inset, the framebuffer's visible page, and
// the display mode that fits the screen.
#include "box/box.h"

#include <cstdio>
#include <cstdlib>

// Turns settings given as text, framebuffer geometry and a display's mode list into checked
// numbers for the box's output. The functions share no state and need no order of calls. The
// parsers and the page check give their results a default before testing anything, so a false
// return still leaves them defined: no inset, offset 0, or the largest mode size. nx_choose_mode
// answers with an index into the caller's list instead.
constexpr int NX_MAX_INSET = 1024;

bool nx_parse_overscan(const char *s, NxInset *out) {
    *out = NxInset{0, 0, 0, 0};
    if (!s || !*s) return false;
    int v[4], n = 0;
    const char *p = s;
    for (;;) {
        char *end;
        long x = strtol(p, &end, 10);
        // A number must follow each comma, so "10," fails here with end == p. The n == 4 test
        // refuses a fifth number before it is written past v.
        if (end == p || x < 0 || x > NX_MAX_INSET || n == 4) return false;
        v[n++] = (int)x;
        if (*end == '\0') break;
        if (*end != ',') return false;
        p = end + 1;
    }
    // "10,20" gives {10, 20, 10, 20}; three numbers have no case and are refused.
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
    // The last line counts only up to its last visible pixel. With 1920x1080 at 32 bits, 7680
    // bytes a line and yoffset 1080, start is 8294400 and end 16588800, which smem_len must reach.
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

static bool same_aspect(const NxMode &a, const NxMode &b) {
    long x = (long)a.w * b.h, y = (long)a.h * b.w;
    long d = x > y ? x - y : y - x;
    return d * 1000 <= y * NX_MODE_ASPECT_PERMILLE;
}

// Gives an index into modes, or -1 for an empty list. A preferred mode that fits wins at once,
// even over a larger one that fits too; without a preferred flag, mode 0 stands in for it.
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
    int pick = best(true);
    if (pick < 0) pick = best(false);
    // When no mode fits, the preferred one is returned although it is interlaced or over the
    // limit, so the caller must not take max_w and max_h as guaranteed.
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
    if (end == p || *end != '\0' || y < 1 || y > 16384) return false;
    *w = (int)x;
    *h = (int)y;
    return true;
}
