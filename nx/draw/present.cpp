// Showing what was drawn. The damaged area is compared with the last shown frame
// (base/frame.h), row by row; only the rectangles whose pixels differ go to the display, a few
// of them, merged. The backend shows from that frame, so a backend that must show the screen
// again (an uncovered window) shows exactly what it was last given. Where the screen is drawn
// into the frame itself (base/frame.h), what was drawn is shown as it is.
#include "base/frame.h"
#include "draw/draw.h"

#include <cstring>

// Rectangles found while scanning, before they are merged down to what one present takes.
constexpr int NX_SCAN_RECTS = 32;
// Two rectangles are joined while the joined one holds at most 5/4 of the pixels that changed
// in them, or wastes no more than this many pixels: the cost of another rectangle.
constexpr long NX_MERGE_SLACK = 256;
constexpr long NX_MERGE_NUM = 5, NX_MERGE_DEN = 4;
// Pixels compared at once while looking for the ends of a changed row's span.
constexpr int NX_SCAN_BLOCK = 32;

// A rectangle to present, and how many of its pixels lie on a changed row's span.
struct NxChange {
    NxRect r;
    long changed;
};

static NxRect damage;        // bounding box of what was drawn since the last showing
static NxChange drawn[NX_PRESENT_RECTS];   // the same, a few rectangles: drawn into the frame
static int ndrawn;
static bool show_all;        // the backend has shown nothing yet, or must show it all again
static bool first_frame;     // nothing was shown since the open

void nx_present_reset() {
    damage = NxRect{0, 0, 0, 0};
    ndrawn = 0;
    show_all = true;
    first_frame = true;
}

void nx_present_taken() {
    damage = NxRect{0, 0, 0, 0};
    ndrawn = 0;
}

static long area(const NxRect &r) { return (long)r.w * r.h; }
static void add_drawn(const NxRect &r);

void nx_damage(const NxRect &r) {
    if (r.w <= 0 || r.h <= 0) return;
    damage = nx_rect_union(damage, r);
    add_drawn(r);
}

// Pixels of a and b joined that changed in neither.
static long waste(const NxChange &a, const NxChange &b) {
    return area(nx_rect_union(a.r, b.r)) - a.changed - b.changed;
}

static bool cheap_to_join(const NxChange &a, const NxChange &b) {
    long changed = a.changed + b.changed, w = waste(a, b);
    return w <= NX_MERGE_SLACK || (changed + w) * NX_MERGE_DEN <= changed * NX_MERGE_NUM;
}

static NxChange joined(const NxChange &a, const NxChange &b) {
    return NxChange{nx_rect_union(a.r, b.r), a.changed + b.changed};
}

static bool overlap(const NxRect &a, const NxRect &b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

// What was drawn, as a few rectangles apart: one inside another is dropped, one that meets
// another or is cheap to join to it is joined, and when the list is full the pair that wastes
// least.
static void add_drawn(const NxRect &r) {
    NxChange c{r, area(r)};
    for (;;) {
        int with = -1;
        for (int i = 0; i < ndrawn && with < 0; i++) {
            if (area(nx_rect_union(drawn[i].r, c.r)) == area(drawn[i].r)) return;   // inside it
            if (overlap(drawn[i].r, c.r) || cheap_to_join(drawn[i], c)) with = i;
        }
        if (with < 0 && ndrawn < NX_PRESENT_RECTS) break;
        if (with < 0) {
            with = 0;
            for (int i = 1; i < ndrawn; i++)
                if (waste(drawn[i], c) < waste(drawn[with], c)) with = i;
        }
        // Joined, it may meet another: looked at again.
        c = joined(drawn[with], c);
        drawn[with] = drawn[--ndrawn];
    }
    drawn[ndrawn++] = c;
}

// Take c into the list; when the list is full, join it to the one that wastes least.
static void add_change(NxChange *list, int *n, const NxChange &c) {
    if (*n < NX_SCAN_RECTS) {
        list[(*n)++] = c;
        return;
    }
    int best = 0;
    for (int i = 1; i < *n; i++)
        if (waste(list[i], c) < waste(list[best], c)) best = i;
    list[best] = joined(list[best], c);
}

// Join pairs while one is cheap to join or while there are more than a present takes.
static void merge_changes(NxChange *list, int *n) {
    while (*n > 1) {
        int bi = 0, bj = 1;
        for (int i = 0; i < *n; i++)
            for (int j = i + 1; j < *n; j++)
                if (waste(list[i], list[j]) < waste(list[bi], list[bj])) bi = i, bj = j;
        if (!cheap_to_join(list[bi], list[bj]) && *n <= NX_PRESENT_RECTS) return;
        list[bi] = joined(list[bi], list[bj]);
        list[bj] = list[--*n];
    }
}

// The columns [*x0, *x1) of one row that differ from the last shown frame; false when none does. The
// ends are found a block at a time, then a pixel at a time.
static bool changed_span(const uint32_t *now, const uint32_t *was, int w, int *x0, int *x1) {
    if (memcmp(now, was, (size_t)w * 4) == 0) return false;
    int a = 0, b = w;
    while (a + NX_SCAN_BLOCK <= b && memcmp(now + a, was + a, NX_SCAN_BLOCK * 4) == 0)
        a += NX_SCAN_BLOCK;
    while (now[a] == was[a]) a++;
    while (b - NX_SCAN_BLOCK >= a &&
           memcmp(now + b - NX_SCAN_BLOCK, was + b - NX_SCAN_BLOCK, NX_SCAN_BLOCK * 4) == 0)
        b -= NX_SCAN_BLOCK;
    while (now[b - 1] == was[b - 1]) b--;
    *x0 = a;
    *x1 = b;
    return true;
}

// The changed rectangles inside d: a row with changes joins the rectangle of the rows above
// it while that stays cheap; any other row starts a new one.
static int find_changes(const NxRect &d, NxChange *list) {
    int n = 0;
    int stride = nx_fb_stride / 4;
    NxChange cur{NxRect{0, 0, 0, 0}, 0};
    for (int y = d.y; y < d.y + d.h; y++) {
        size_t at = (size_t)y * stride + d.x;
        int a, b;
        if (!changed_span(nx_fb_pixels + at, nx_frame.pixels + at, d.w, &a, &b)) continue;
        NxChange row{NxRect{d.x + a, y, b - a, 1}, b - a};
        if (cur.changed > 0 && cur.r.y + cur.r.h == y && cheap_to_join(cur, row)) {
            cur = joined(cur, row);
            continue;
        }
        if (cur.changed > 0) add_change(list, &n, cur);
        cur = row;
    }
    if (cur.changed > 0) add_change(list, &n, cur);
    return n;
}

static void copy_to_frame(const NxRect &r) {
    int stride = nx_fb_stride / 4;
    for (int y = r.y; y < r.y + r.h; y++) {
        size_t at = (size_t)y * stride + r.x;
        memcpy(nx_frame.pixels + at, nx_fb_pixels + at, (size_t)r.w * 4);
    }
}

int nx_present_changes(bool exposure_queued, NxRect out[NX_PRESENT_RECTS]) {
    if (first_frame && exposure_queued) return 0;
    NxChange list[NX_SCAN_RECTS];
    int n = 0;
    std::lock_guard<std::mutex> hold(nx_frame_lock);
    if (!nx_frame.pixels) return 0;
    NxRect d = damage;
    bool drawn_into = nx_frame.pixels == nx_fb_pixels;   // nothing to compare with, nor to copy
    if (show_all) {
        list[n++] = NxChange{NxRect{0, 0, nx_fb_w, nx_fb_h}, 0};
    } else if (drawn_into) {
        for (int i = 0; i < ndrawn; i++) {
            NxRect r = drawn[i].r;
            if (nx_clip(&r, NxRect{0, 0, nx_fb_w, nx_fb_h})) list[n++] = NxChange{r, area(r)};
        }
    } else if (nx_clip(&d, NxRect{0, 0, nx_fb_w, nx_fb_h})) {
        n = find_changes(d, list);
        merge_changes(list, &n);
    }
    show_all = false;
    first_frame = false;
    damage = NxRect{0, 0, 0, 0};
    ndrawn = 0;
    for (int i = 0; i < n; i++) {
        if (!drawn_into) copy_to_frame(list[i].r);
        nx_frame_changed(list[i].r);   // the other buffer of the frame's pair lags behind by it
        out[i] = list[i].r;
    }
    return n;
}
