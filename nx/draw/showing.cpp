// A showing's requests, and drawing only what they changed. Each request keeps what it was
// given (its text copied) and, once known, the area it may touch and the part of it that it
// covers whole. The two lists, this showing's and the last one's, are matched from both ends:
// the requests before the first difference and after the last one are the same, and a pixel
// that no request between them touches is drawn by the same requests, in the same order, in
// both showings. Drawn again over what the last showing left, such a pixel would come out as
// it is, provided every request there that blends (text without a background, a picture with
// transparency) lies on something this showing covers whole first; the list is checked for
// that, and drawn whole when it fails. Only the area between the differences is drawn then,
// every request clipped to it: per pixel, the same requests in the same order as the whole list.
//
// A third list holds what the framebuffer shows: the requests of every showing in turn, less
// those that a later showing covered whole. The screen made again at another size draws it.
#include "draw/draw.h"
#include "base/frame.h"

#include <pixman.h>

#include <cstring>
#include <memory>
#include <vector>

enum NxRequestKind : uint8_t { NX_REQUEST_FILL, NX_REQUEST_OUTLINE, NX_REQUEST_TEXT, NX_REQUEST_PICTURE };

struct NxRequest {
    NxRequestKind kind;
    bool usebg;
    bool measured;        // area and solid are known
    NxTarget t;           // fill: t.clip is the rectangle
    int x, y, w, h;       // text: the baseline's start; outline, picture: its rectangle in the window
    MWCOLORVAL fg, bg;
    uint64_t key;         // the picture's pixels (nx_picture_serial)
    NxFontId font;        // the text's
    void *object;         // the list's own NxFont, or the NxPicture while this showing lasts
    size_t text_at, text_len;   // the text, in the list's bytes
    NxRect area;          // every pixel it may touch
    NxRect solid;         // what it covers whole, whatever lies under it
};

// The lists own their fonts, also when the program ends without closing the connection.
struct NxFontFree {
    void operator()(NxFont *f) const { nx_font_free(f); }
};

struct NxRequestList {
    std::vector<NxRequest> reqs;
    std::vector<char> bytes;
    std::vector<std::shared_ptr<NxFont>> fonts;   // the text's fonts, one of each id
};

// The requests the screen list keeps at most; the oldest go first (the screen made again
// shows their pixels filtered from the old size).
constexpr size_t NX_SCREEN_REQUESTS = 1024;

static bool same_font(const NxFontId &a, const NxFontId &b) {
    return a.given == b.given && a.face == b.face && a.height == b.height && a.attrs == b.attrs;
}

static void clear(NxRequestList &l) {
    l.reqs.clear();
    l.bytes.clear();
    l.fonts.clear();
}

// The list's font of this id, made at its first text.
static NxFont *font_of(NxRequestList &l, const NxFontId &id) {
    if (!id.given) return nullptr;
    for (const auto &f : l.fonts)
        if (same_font(nx_font_id(f.get()), id)) return f.get();
    NxFont *f = nx_font_like(id);
    l.fonts.emplace_back(f, NxFontFree{});
    return f;
}

static NxRequestList lists[2];
static NxRequestList screen; // what the framebuffer shows, oldest first
static int now;              // lists[now] is this showing's, the other the last one's
static bool immediate;       // this showing draws each request as it comes (settled)
static bool always_whole;    // tests: draw whole lists
static bool drawn_anew;      // it was made anew while this showing drew as it came
static NxShowingStats stats;

static bool rect_empty(const NxRect &r) { return r.w <= 0 || r.h <= 0; }

static bool same_rect(const NxRect &a, const NxRect &b) {
    return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
}

static bool same(const NxRequest &a, const NxRequestList &la, const NxRequest &b,
                 const NxRequestList &lb) {
    if (a.kind != b.kind || a.fg != b.fg || !same_rect(a.t.clip, b.t.clip)) return false;
    if (a.kind == NX_REQUEST_FILL) return true;
    if (a.kind == NX_REQUEST_OUTLINE)
        return a.t.ox == b.t.ox && a.t.oy == b.t.oy && a.x == b.x && a.y == b.y && a.w == b.w &&
               a.h == b.h;
    if (a.key != b.key || !same_font(a.font, b.font) || a.t.ox != b.t.ox || a.t.oy != b.t.oy || a.x != b.x || a.y != b.y)
        return false;
    if (a.kind == NX_REQUEST_PICTURE) return a.w == b.w && a.h == b.h;
    return a.usebg == b.usebg && a.bg == b.bg && a.text_len == b.text_len &&
           memcmp(la.bytes.data() + a.text_at, lb.bytes.data() + b.text_at, a.text_len) == 0;
}

// The request drawn as the operation would have drawn it, within c (null: all of it).
static void draw_request(const NxRequest &q, const NxRequestList &l, const NxRect *c) {
    stats.drawn++;
    switch (q.kind) {
    case NX_REQUEST_FILL: {
        NxRect r = q.t.clip;
        if (!c || nx_clip(&r, *c)) nx_fill(r, q.fg);
        return;
    }
    case NX_REQUEST_OUTLINE: {
        NxTarget t = q.t;
        if (c && !nx_clip(&t.clip, *c)) return;
        nx_outline(t, q.x, q.y, q.w, q.h, q.fg);
        return;
    }
    case NX_REQUEST_TEXT: {
        NxTarget t = q.t;
        if (c && !nx_clip(&t.clip, *c)) return;
        nx_text((NxFont *)q.object, t, q.x, q.y, l.bytes.data() + q.text_at, q.text_len, q.fg,
                q.bg, q.usebg);
        return;
    }
    case NX_REQUEST_PICTURE: {
        // A picture freed since is drawn from the one of its pixels, where one is kept.
        NxPicture *p = q.object ? (NxPicture *)q.object : nx_picture_of_serial(q.key);
        if (!p) return;
        // Clipped where the screen is written, so that the picture is fitted and scaled for
        // its whole frame as always.
        if (c) {
            NxRect d = nx_dev_rect(*c);   // the framebuffer's own pixels
            pixman_region32_t region;
            pixman_region32_init_rect(&region, d.x, d.y, (unsigned)d.w, (unsigned)d.h);
            pixman_image_set_clip_region32(nx_fb, &region);
            nx_picture_draw(p, q.t, q.x, q.y, q.w, q.h);
            pixman_image_set_clip_region32(nx_fb, nullptr);
            pixman_region32_fini(&region);
        } else {
            nx_picture_draw(p, q.t, q.x, q.y, q.w, q.h);
        }
        return;
    }
    }
}

static void measure(NxRequest &q, const NxRequestList &l) {
    if (q.measured) return;
    q.measured = true;
    switch (q.kind) {
    case NX_REQUEST_FILL:
        q.area = q.solid = q.t.clip;
        return;
    case NX_REQUEST_OUTLINE: {   // covers only its edges: nothing whole
        NxRect r{q.t.ox + q.x, q.t.oy + q.y, q.w, q.h};
        q.area = nx_clip(&r, q.t.clip) ? r : NxRect{0, 0, 0, 0};
        q.solid = NxRect{0, 0, 0, 0};
        return;
    }
    case NX_REQUEST_TEXT:
        nx_text_area((NxFont *)q.object, q.t, q.x, q.y, l.bytes.data() + q.text_at, q.text_len,
                     q.usebg, &q.area, &q.solid);
        return;
    case NX_REQUEST_PICTURE: {
        NxRect r{q.t.ox + q.x, q.t.oy + q.y, q.w, q.h};
        if (!nx_clip(&r, q.t.clip)) r = NxRect{0, 0, 0, 0};
        q.area = r;
        NxPicture *p = q.object ? (NxPicture *)q.object : nx_picture_of_serial(q.key);
        q.solid = !rect_empty(r) && p && nx_picture_opaque(p, q.t, q.x, q.y, q.w, q.h)
                      ? r
                      : NxRect{0, 0, 0, 0};
        return;
    }
    }
}

// Drawn into the frame itself (base/frame.h), a showing holds its lock, so that the service
// thread reads whole showings, and starts with the frame in the buffer the display does not
// read.
static std::unique_lock<std::mutex> hold_frame() {
    std::unique_lock<std::mutex> hold(nx_frame_lock, std::defer_lock);
    if (!nx_frame_drawn_into()) return hold;
    hold.lock();
    if (nx_frame_turn(hold)) nx_draw_retarget(nx_frame.pixels);
    return hold;
}

// Measured while its font or picture lives: a later showing compares with it.
static void add(NxRequest q) {
    NxRequestList &l = lists[now];
    q.measured = false;
    l.reqs.push_back(q);
    if (!immediate) return;
    std::unique_lock<std::mutex> frame = hold_frame();
    measure(l.reqs.back(), l);
    draw_request(l.reqs.back(), l, nullptr);
}

// A request of kind at x, y in the target, w x h (a text: at its baseline's start, 0 x 0).
static NxRequest placed(NxRequestKind kind, const NxTarget &t, int x, int y, int w, int h) {
    NxRequest q{};
    q.kind = kind;
    q.t = t;
    q.x = x;
    q.y = y;
    q.w = w;
    q.h = h;
    return q;
}

void nx_showing_fill(const NxRect &r, MWCOLORVAL c) {
    if (rect_empty(r)) return;
    NxRequest q{};
    q.kind = NX_REQUEST_FILL;
    q.t.clip = r;
    q.fg = c;
    add(q);
}

void nx_showing_outline(const NxTarget &t, int x, int y, int w, int h, MWCOLORVAL c) {
    if (rect_empty(t.clip) || w <= 0 || h <= 0) return;
    NxRequest q = placed(NX_REQUEST_OUTLINE, t, x, y, w, h);
    q.fg = c;
    add(q);
}

void nx_showing_text(const NxFont *f, const NxTarget &t, int x, int y, const void *str, size_t n,
                     MWCOLORVAL fg, MWCOLORVAL bg, bool usebg) {
    if (rect_empty(t.clip) || n == 0) return;
    NxRequestList &l = lists[now];
    NxRequest q = placed(NX_REQUEST_TEXT, t, x, y, 0, 0);
    q.font = nx_font_id(f);
    q.object = font_of(l, q.font);
    q.fg = fg;
    q.bg = bg;
    q.usebg = usebg;
    q.text_at = l.bytes.size();
    q.text_len = n;
    l.bytes.insert(l.bytes.end(), (const char *)str, (const char *)str + n);
    add(q);
}

void nx_showing_picture(NxPicture *p, const NxTarget &t, int x, int y, int width, int height) {
    if (rect_empty(t.clip) || width <= 0 || height <= 0) return;
    NxRequest q = placed(NX_REQUEST_PICTURE, t, x, y, width, height);
    q.object = p;
    q.key = nx_picture_serial(p);
    add(q);
}

static void draw_whole(NxRequestList &l) {
    stats.whole = true;
    for (NxRequest &q : l.reqs) {
        measure(q, l);
        draw_request(q, l, nullptr);
    }
}

static void add_area(pixman_region32_t *region, const NxRect &r) {
    if (!rect_empty(r))
        pixman_region32_union_rect(region, region, r.x, r.y, (unsigned)r.w, (unsigned)r.h);
}

// Every pixel a request blends onto lies on what this showing covered whole before it.
static bool blends_on_own_ground(NxRequestList &l) {
    pixman_region32_t ground;
    pixman_region32_init(&ground);
    bool ok = true;
    for (NxRequest &q : l.reqs) {
        measure(q, l);
        add_area(&ground, q.solid);
        if (rect_empty(q.area) || same_rect(q.area, q.solid)) continue;
        pixman_box32_t box{q.area.x, q.area.y, q.area.x + q.area.w, q.area.y + q.area.h};
        if (pixman_region32_contains_rectangle(&ground, &box) != PIXMAN_REGION_IN) {
            ok = false;
            break;
        }
    }
    pixman_region32_fini(&ground);
    return ok;
}

// Draw only what changed between the last showing's list and this one.
static void draw_changes(NxRequestList &cur, const NxRequestList &last) {
    size_t n = cur.reqs.size(), m = last.reqs.size(), k = n < m ? n : m;
    size_t head = 0, tail = 0;
    while (head < k && same(cur.reqs[head], cur, last.reqs[head], last)) head++;
    while (tail < k - head && same(cur.reqs[n - 1 - tail], cur, last.reqs[m - 1 - tail], last))
        tail++;
    // The same requests touch the same pixels: their areas are known already.
    for (size_t i = 0; i < head; i++) {
        cur.reqs[i].area = last.reqs[i].area;
        cur.reqs[i].solid = last.reqs[i].solid;
        cur.reqs[i].measured = last.reqs[i].measured;
    }
    for (size_t i = 0; i < tail; i++) {
        NxRequest &q = cur.reqs[n - 1 - i];
        const NxRequest &p = last.reqs[m - 1 - i];
        q.area = p.area;
        q.solid = p.solid;
        q.measured = p.measured;
    }
    if (!blends_on_own_ground(cur)) {
        draw_whole(cur);
        return;
    }
    pixman_region32_t changed;
    pixman_region32_init(&changed);
    for (size_t i = head; i < m - tail; i++) add_area(&changed, last.reqs[i].area);
    for (size_t i = head; i < n - tail; i++) add_area(&changed, cur.reqs[i].area);
    int nrects = 0;
    const pixman_box32_t *boxes = pixman_region32_rectangles(&changed, &nrects);
    for (const NxRequest &q : cur.reqs) {
        if (rect_empty(q.area)) continue;
        for (int i = 0; i < nrects; i++) {
            NxRect c{boxes[i].x1, boxes[i].y1, boxes[i].x2 - boxes[i].x1, boxes[i].y2 - boxes[i].y1};
            if (nx_clip(&c, q.area)) draw_request(q, cur, &c);
        }
    }
    pixman_region32_fini(&changed);
}

// A request of from, with its text and font, at the end of to.
static void copy_request(NxRequestList &to, const NxRequest &q, const NxRequestList &from) {
    NxRequest c = q;
    if (q.kind == NX_REQUEST_TEXT) {
        c.text_at = to.bytes.size();
        to.bytes.insert(to.bytes.end(), from.bytes.begin() + (long)q.text_at,
                        from.bytes.begin() + (long)(q.text_at + q.text_len));
        bool have = false;
        for (const auto &f : to.fonts) have = have || f.get() == q.object;
        if (!have)
            for (const auto &f : from.fonts)
                if (f.get() == q.object) {
                    to.fonts.push_back(f);
                    break;
                }
    }
    to.reqs.push_back(c);
}

// The screen list after a showing of cur: what cur covers whole goes, cur follows the rest.
static void keep_on_screen(const NxRequestList &cur) {
    pixman_region32_t covered;
    pixman_region32_init(&covered);
    for (const NxRequest &q : cur.reqs) add_area(&covered, q.solid);
    size_t n = screen.reqs.size() + cur.reqs.size();
    size_t drop = n > NX_SCREEN_REQUESTS ? n - NX_SCREEN_REQUESTS : 0;
    NxRequestList kept;
    for (const NxRequest &q : screen.reqs) {
        if (drop > 0) {
            drop--;
            continue;
        }
        pixman_box32_t box{q.area.x, q.area.y, q.area.x + q.area.w, q.area.y + q.area.h};
        if (rect_empty(q.area) || pixman_region32_contains_rectangle(&covered, &box) == PIXMAN_REGION_IN)
            continue;
        copy_request(kept, q, screen);
    }
    pixman_region32_fini(&covered);
    for (const NxRequest &q : cur.reqs) {
        if (drop > 0) {
            drop--;
            continue;
        }
        copy_request(kept, q, cur);
    }
    screen = std::move(kept);
}

void nx_showing_draw() {
    NxRequestList &cur = lists[now], &last = lists[1 - now];
    if (cur.reqs.empty()) return;   // nothing drawn: the last list still says what is there
    std::unique_lock<std::mutex> frame = hold_frame();
    stats = NxShowingStats{(int)cur.reqs.size(), 0, false};
    if (immediate) {
        stats.whole = true;
        stats.drawn = stats.requests;
    } else if (always_whole) {
        draw_whole(cur);
    } else {
        draw_changes(cur, last);
    }
    keep_on_screen(cur);
    immediate = false;
    now = 1 - now;
    clear(lists[now]);
    // The next showing's list holds as much as this one without growing: the first key's
    // showing is the first in it.
    lists[now].reqs.reserve(cur.reqs.size());
    lists[now].bytes.reserve(cur.bytes.size());
    lists[now].fonts.reserve(cur.fonts.size());
}

void nx_showing_settle() {
    NxRequestList &cur = lists[now];
    if (immediate || cur.reqs.empty()) return;   // nothing waits
    std::unique_lock<std::mutex> frame = hold_frame();
    for (NxRequest &q : cur.reqs) {
        measure(q, cur);
        draw_request(q, cur, nullptr);
    }
    immediate = true;
}

void nx_showing_reset() {
    for (NxRequestList &l : lists) clear(l);
    clear(screen);
    immediate = false;
    stats = NxShowingStats{};
}

// The last showing's requests are the screen list's last ones, drawn last: measured at the new
// size, the next showing is compared with them as before.
void nx_showing_anew() {
    NxShowingStats was = stats;
    for (NxRequest &q : screen.reqs) {
        q.measured = false;   // measured at the old size
        measure(q, screen);
        draw_request(q, screen, nullptr);
    }
    NxRequestList &last = lists[1 - now];
    for (NxRequest &q : last.reqs) {
        q.measured = false;
        measure(q, last);
    }
    for (NxRequest &q : lists[now].reqs) q.measured = false;
    stats = was;
    drawn_anew = immediate;
    immediate = false;
}

void nx_showing_anew_rest() {
    if (!drawn_anew) return;
    drawn_anew = false;
    nx_showing_settle();   // what this showing had drawn already, drawn at the new size too
}

void nx_showing_forget_picture(const NxPicture *p) {
    for (NxRequestList *l : {&lists[0], &lists[1], &screen})
        for (NxRequest &q : l->reqs)
            if (q.kind == NX_REQUEST_PICTURE && q.object == p) q.object = nullptr;
}

void nx_showing_whole(bool on) { always_whole = on; }

NxShowingStats nx_showing_stats() { return stats; }
