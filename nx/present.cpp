// Showing what was drawn. The damaged area is compared with a copy of the frame the backend
// was last given (the shadow), row by row; only the rectangles whose pixels differ go to the
// backend, a few of them, merged. The backend shows from the shadow, so a backend that must
// show the screen again (an uncovered window) shows exactly what it was last given.
#include "backend.h"
#include "internal.h"

#include <cstdlib>
#include <cstring>

// Rectangles found while scanning, before they are merged down to what one present takes.
constexpr int NX_SCAN_RECTS = 32;
// Merging two rectangles costs at most this many unchanged pixels: cheaper to send them than
// to make another rectangle of the present.
constexpr long NX_MERGE_SLACK = 2048;

static uint32_t *shadow;
static NxRect damage;        // bounding box of what was drawn since the last showing
static bool show_all;        // the backend has shown nothing yet, or must show it all again
static bool first_frame;     // nothing was shown since the open

int nx_present_open() {
    shadow = (uint32_t *)malloc((size_t)nx_fb_w * nx_fb_h * 4);
    damage = NxRect{0, 0, 0, 0};
    show_all = true;
    first_frame = true;
    return shadow ? 0 : -1;
}

void nx_present_close() {
    free(shadow);
    shadow = nullptr;
    damage = NxRect{0, 0, 0, 0};
}

void nx_damage(const NxRect &r) {
    if (r.w > 0 && r.h > 0) damage = nx_rect_union(damage, r);
}

static long area(const NxRect &r) { return (long)r.w * r.h; }

// What merging a and b wastes: pixels of the union in neither (overlap counted once, roughly).
static long merge_cost(const NxRect &a, const NxRect &b) {
    return area(nx_rect_union(a, b)) - area(a) - area(b);
}

// Take rect into the list, merging it with the one it costs least to join when the list is full.
static void add_rect(NxRect *rects, int *n, const NxRect &r) {
    if (*n < NX_SCAN_RECTS) {
        rects[(*n)++] = r;
        return;
    }
    int best = 0;
    for (int i = 1; i < *n; i++)
        if (merge_cost(rects[i], r) < merge_cost(rects[best], r)) best = i;
    rects[best] = nx_rect_union(rects[best], r);
}

// Merge pairs while one is cheap or while there are more than a present takes.
static void merge_rects(NxRect *rects, int *n) {
    while (*n > 1) {
        int bi = 0, bj = 1;
        long best = merge_cost(rects[0], rects[1]);
        for (int i = 0; i < *n; i++)
            for (int j = i + 1; j < *n; j++) {
                long c = merge_cost(rects[i], rects[j]);
                if (c < best) best = c, bi = i, bj = j;
            }
        if (best > NX_MERGE_SLACK && *n <= NX_PRESENT_RECTS) return;
        rects[bi] = nx_rect_union(rects[bi], rects[bj]);
        rects[bj] = rects[--*n];
    }
}

// The columns [*x0, *x1) of one row that differ from the shadow; false when none does.
static bool changed_span(const uint32_t *now, const uint32_t *was, int w, int *x0, int *x1) {
    if (memcmp(now, was, (size_t)w * 4) == 0) return false;
    int a = 0, b = w;
    while (now[a] == was[a]) a++;
    while (now[b - 1] == was[b - 1]) b--;
    *x0 = a;
    *x1 = b;
    return true;
}

// The changed rectangles inside d: rows with changes grow the rectangle above them while the
// columns they add waste little; any other row starts a new one.
static int find_changes(const NxRect &d, NxRect *rects) {
    int n = 0;
    int stride = nx_fb_stride / 4;
    NxRect cur{0, 0, 0, 0};
    for (int y = d.y; y < d.y + d.h; y++) {
        size_t at = (size_t)y * stride + d.x;
        int a, b;
        if (!changed_span(nx_fb_pixels + at, shadow + at, d.w, &a, &b)) continue;
        NxRect row{d.x + a, y, b - a, 1};
        if (cur.w > 0 && cur.y + cur.h == y) {
            NxRect u = nx_rect_union(cur, row);
            long waste = area(u) - area(cur) - row.w;
            if (waste <= NX_MERGE_SLACK || waste * 4 <= area(u)) {
                cur = u;
                continue;
            }
        }
        if (cur.w > 0) add_rect(rects, &n, cur);
        cur = row;
    }
    if (cur.w > 0) add_rect(rects, &n, cur);
    return n;
}

static void copy_to_shadow(const NxRect &r) {
    int stride = nx_fb_stride / 4;
    for (int y = r.y; y < r.y + r.h; y++) {
        size_t at = (size_t)y * stride + r.x;
        memcpy(shadow + at, nx_fb_pixels + at, (size_t)r.w * 4);
    }
}

void nx_present_all() { show_all = true; }

void nx_present_changes(bool exposure_queued) {
    if (!shadow || (first_frame && exposure_queued)) return;
    NxRect rects[NX_SCAN_RECTS];
    int n;
    if (show_all) {
        rects[0] = NxRect{0, 0, nx_fb_w, nx_fb_h};
        n = 1;
    } else {
        NxRect d = damage;
        if (!nx_clip(&d, NxRect{0, 0, nx_fb_w, nx_fb_h})) return;
        n = find_changes(d, rects);
        merge_rects(rects, &n);
    }
    show_all = false;
    first_frame = false;
    damage = NxRect{0, 0, 0, 0};
    if (n == 0) return;
    for (int i = 0; i < n; i++) copy_to_shadow(rects[i]);
    nx_backend->present(shadow, nx_fb_stride, rects, n);
}
