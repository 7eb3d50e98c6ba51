// A showing draws only what its requests changed since the last one: random lists of requests
// (fills, outlines, text with and without its background, opaque and transparent pictures, in
// two windows, one over the other), changed a little or a lot from showing to showing, drawn
// that way and drawn whole give the same pixels, drawn and shown, after every showing.
#include "display_fixture.h"
#include "display_support.h"
#include "picture_files.h"

#include "headless/testing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int SW = 240, SH = 160;
constexpr int SHOWINGS = 40;
constexpr int SEEDS = 8;
constexpr int FONTS = 3, PICTURES = 3;
constexpr MWCOLORVAL PALETTE[] = {0xFF000000, 0xFFFFFFFF, 0xFF0000FF, 0xFF00FF00, 0xFFFF0000,
                                  0xFF808080, 0xFF20A0E0, 0xFF4040C0};
constexpr const char *WORDS[] = {"Item 1", "Ag", "menu", "çğüş", "Wy", "0123", "—", "iiii", "MW"};

enum Kind { FILL, OUTLINE, TEXT, PICTURE, READ_BACK, RELOAD_PICTURE };

struct Req {
    Kind kind;
    int win;   // 0 or 1
    int x, y, w, h;
    MWCOLORVAL fg, bg;
    bool usebg;
    int font;   // -1: the default font
    std::string text;
    int picture;
};

using Showing = std::vector<Req>;

struct Gen {
    std::mt19937 rng;
    explicit Gen(unsigned seed) : rng(seed) {}
    int in(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
    bool chance(int percent) { return in(0, 99) < percent; }
    MWCOLORVAL colour() { return PALETTE[in(0, (int)(sizeof PALETTE / sizeof PALETTE[0]) - 1)]; }

    Req request() {
        Req r{};
        int k = in(0, 99);
        r.kind = k < 40 ? FILL : k < 50 ? OUTLINE : k < 85 ? TEXT : k < 97 ? PICTURE : READ_BACK;
        r.win = in(0, 1);
        r.x = in(-20, 200);
        r.y = in(-20, 140);
        r.w = in(1, 120);
        r.h = in(1, 80);
        r.fg = colour();
        r.bg = colour();
        r.usebg = chance(50);
        r.font = in(-1, FONTS - 1);
        r.text = WORDS[in(0, (int)(sizeof WORDS / sizeof WORDS[0]) - 1)];
        if (chance(30)) r.text += WORDS[in(0, 3)];
        r.picture = in(0, PICTURES - 1);
        return r;
    }

    // The menu's way: a ground over the window, then what stands on it.
    Showing fresh() {
        Showing s;
        if (chance(80)) {
            Req ground = request();
            ground.kind = FILL;
            ground.win = in(0, 1);
            ground.x = ground.y = 0;
            ground.w = ground.h = 400;
            s.push_back(ground);
        }
        int n = in(1, 14);
        for (int i = 0; i < n; i++) s.push_back(request());
        return s;
    }

    // The last showing with a few requests changed, moved, added or taken out.
    Showing next(const Showing &last) {
        if (last.empty() || chance(10)) return fresh();
        if (chance(8)) return Showing{};   // a showing that draws nothing
        if (chance(8)) {                   // a small box over what is there
            Showing s;
            for (int i = in(1, 3); i > 0; i--) s.push_back(request());
            return s;
        }
        Showing s = last;
        for (int edits = in(0, 3); edits > 0; edits--) {
            int at = in(0, (int)s.size() - 1);
            switch (in(0, 6)) {
            case 0: s[at].fg = colour(); break;
            case 1: s[at].x += in(-8, 8); s[at].y += in(-8, 8); break;
            case 2: s[at].text = WORDS[in(0, 8)]; break;
            case 3: s.insert(s.begin() + at, request()); break;
            case 4: if (s.size() > 1) s.erase(s.begin() + at); break;
            case 5: s[at].usebg = !s[at].usebg; break;
            case 6: {
                Req r = request();
                r.kind = chance(50) ? RELOAD_PICTURE : READ_BACK;
                s.insert(s.begin() + at, r);
                break;
            }
            }
        }
        return s;
    }
};

std::vector<Showing> showings(unsigned seed) {
    Gen g(seed);
    std::vector<Showing> all;
    Showing last;
    for (int i = 0; i < SHOWINGS; i++) {
        last = i == 0 ? g.fresh() : g.next(last);
        all.push_back(last);
    }
    return all;
}

struct Pictures {
    std::string paths[PICTURES];
    Pictures() {
        char dir[] = "/tmp/nx-showing-XXXXXX";
        if (!mkdtemp(dir)) return;
        paths[0] = std::string(dir) + "/photo.jpg";
        paths[1] = std::string(dir) + "/clear.png";
        paths[2] = std::string(dir) + "/solid.png";
        write_jpeg(paths[0], 64, 48, photo_pixel);
        write_png(paths[1], 40, 40, [](int x, int y) {
            return (uint32_t)(((x + y) * 6) & 0xFF) << 24 | 0x00FF8000u;
        }, true);
        write_png(paths[2], 30, 50, photo_pixel, false);
    }
    ~Pictures() {
        std::string dir;
        for (const std::string &p : paths) {
            if (p.empty()) continue;
            unlink(p.c_str());
            dir = p.substr(0, p.rfind('/'));
        }
        if (!dir.empty()) rmdir(dir.c_str());
    }
};

struct Screens {
    std::vector<std::vector<MWCOLORVAL>> drawn, shown;
    // Drawn into the frame: the device pixels a backend holds that copies out only the
    // rectangles it is given, after each showing.
    std::vector<std::vector<MWCOLORVAL>> copied;
    int partial = 0;   // showings that drew less than their whole list
    int buffers = 0;   // screen-sized buffers while it played
};

// What a backend that copies out only the rectangles of each showing holds: the rectangles of
// the last one taken into it from the frame; drawn into the frame, they must be apart.
void copy_out(std::vector<MWCOLORVAL> *out, int dw, int dh, bool apart) {
    out->resize((size_t)dw * dh);
    NxTestRect rects[16];
    int n = nxtest_last_present(rects, 16);
    for (int i = 0; apart && i < n && i < 16; i++)
        for (int j = i + 1; j < n && j < 16; j++) {
            const NxTestRect &a = rects[i], &b = rects[j];
            EXPECT_FALSE(a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h)
                << "rectangles " << i << " and " << j << " of a showing overlap";
        }
    for (int i = 0; i < n && i < 16; i++)
        for (int y = rects[i].y; y < rects[i].y + rects[i].h && y < dh; y++)
            for (int x = rects[i].x; x < rects[i].x + rects[i].w && x < dw; x++)
                (*out)[(size_t)y * dw + x] = nxtest_device_pixel(x, y);
}

// Play the showings on a fresh screen shown at dev_w x dev_h (0: its own size), drawn into a
// framebuffer of its own or (into) into the frame itself; the device pixels after each.
Screens play(const std::vector<Showing> &all, const Pictures &pics, bool whole, int dev_w = 0,
             int dev_h = 0, bool into = false) {
    Screens out;
    if (dev_w > 0)
        nxtest_use_headless_shown(SW, SH, dev_w, dev_h);
    else
        nxtest_use_headless(SW, SH);
    nxtest_headless_draw_into(into);
    int opened = GrOpen();
    nxtest_headless_draw_into(false);
    if (opened < 0) return out;
    out.buffers = nxtest_screen_buffers();
    std::vector<MWCOLORVAL> held;
    int presents = nxtest_presents();
    GrSetErrorHandler(nullptr);
    nxtest_draw_whole(whole);
    GR_WINDOW_ID wins[2];
    wins[0] = GrNewWindow(GR_ROOT_WINDOW_ID, 10, 10, 200, 130, 0, 0xFF303030, 0);
    wins[1] = GrNewWindow(wins[0], 60, 40, 120, 80, 2, 0xFF0060C0, 0xFF00C0C0);
    GrMapWindow(wins[0]);
    GrMapWindow(wins[1]);
    GR_GC_ID gc = GrNewGC();
    GR_FONT_ID fonts[FONTS];
    for (int i = 0; i < FONTS; i++) fonts[i] = GrCreateFont(TEST_FONT, 11 + 5 * i, nullptr);
    GrSetFontAttr(fonts[1], GR_TFANTIALIAS, 0);
    GrSetFontAttr(fonts[2], GR_TFANTIALIAS | GR_TFKERNING, 0);
    GR_IMAGE_ID images[PICTURES];
    for (int i = 0; i < PICTURES; i++) images[i] = GrLoadImageFromFile(pics.paths[i].c_str(), 0);
    for (const Showing &s : all) {
        for (const Req &r : s) {
            GR_WINDOW_ID w = wins[r.win];
            GrSetGCForeground(gc, r.fg);
            GrSetGCBackground(gc, r.bg);
            GrSetGCUseBackground(gc, r.usebg);
            GrSetGCFont(gc, r.font < 0 ? 0 : fonts[r.font]);
            switch (r.kind) {
            case FILL: GrFillRect(w, gc, r.x, r.y, r.w, r.h); break;
            case OUTLINE: GrRect(w, gc, r.x, r.y, r.w, r.h); break;
            case TEXT: GrText(w, gc, r.x, r.y + 20, r.text.c_str(), -1, GR_TFASCII); break;
            case PICTURE: GrDrawImageToFit(w, gc, r.x, r.y, r.w, r.h, images[r.picture]); break;
            case READ_BACK: nxtest_pixel(r.x & 127, r.y & 127); break;
            case RELOAD_PICTURE:
                GrFreeImage(images[r.picture]);
                images[r.picture] = GrLoadImageFromFile(pics.paths[r.picture].c_str(), 0);
                break;
            }
        }
        GrFlush();
        NxTestShowing st = nxtest_last_showing();
        if (!st.whole && st.drawn < st.requests) out.partial++;
        std::vector<MWCOLORVAL> d, sh;
        int dw, dh;
        nxtest_device_size(&dw, &dh);
        for (int y = 0; y < dh; y++)
            for (int x = 0; x < dw; x++) d.push_back(nxtest_device_pixel(x, y));
        for (int y = 0; y < SH; y++)
            for (int x = 0; x < SW; x++) sh.push_back(nxtest_shown_pixel(x, y));
        if (nxtest_presents() != presents) copy_out(&held, dw, dh, into);
        presents = nxtest_presents();
        out.copied.push_back(held);
        out.drawn.push_back(std::move(d));
        out.shown.push_back(std::move(sh));
    }
    nxtest_draw_whole(false);
    GrClose();
    return out;
}

// The first pixel where two screens differ, as "x,y: a b"; "" when none does.
std::string first_difference(const std::vector<MWCOLORVAL> &a, const std::vector<MWCOLORVAL> &b) {
    for (size_t i = 0; i < a.size() && i < b.size(); i++)
        if (a[i] != b[i]) {
            char text[96];
            snprintf(text, sizeof text, "pixel %zu: %08X against %08X", i, a[i], b[i]);
            return text;
        }
    return a.size() == b.size() ? "" : "sizes differ";
}

// At the screen's own size, and shown larger (scales of 1.5 and 2.25: edges on rounded device
// pixels, text at the scaled size).
struct ShownAt {
    int w, h;
};
constexpr ShownAt SHOWN_AT[] = {{0, 0}, {SW * 3 / 2, SH * 3 / 2}, {SW * 9 / 4, SH * 9 / 4}};

TEST(Showing, DrawingWhatChangedGivesThePixelsOfDrawingEverything) {
    Pictures pics;
    ASSERT_FALSE(pics.paths[0].empty());
    for (const ShownAt &at : SHOWN_AT) {
        SCOPED_TRACE(testing::Message() << "shown at " << at.w << "x" << at.h);
        int partial = 0;
        for (unsigned seed = 1; seed <= SEEDS; seed++) {
            std::vector<Showing> all = showings(seed);
            Screens changed = play(all, pics, false, at.w, at.h),
                    whole = play(all, pics, true, at.w, at.h);
            ASSERT_EQ(changed.drawn.size(), all.size());
            ASSERT_EQ(whole.drawn.size(), all.size());
            for (size_t i = 0; i < all.size(); i++) {
                ASSERT_EQ(first_difference(changed.drawn[i], whole.drawn[i]), "")
                    << "seed " << seed << ", showing " << i << ", drawn";
                ASSERT_EQ(first_difference(changed.shown[i], whole.shown[i]), "")
                    << "seed " << seed << ", showing " << i << ", shown";
            }
            partial += changed.partial;
            EXPECT_EQ(whole.partial, 0);
        }
        // Most showings change a little: many must have drawn less than everything.
        EXPECT_GT(partial, SEEDS * SHOWINGS / 5);
    }
}

// Drawn into the frame itself (as on the box), one screen-sized buffer instead of two, and
// every showing gives all that it changed: copying out only its rectangles, a backend holds
// the pixels of the framebuffer drawn beside the frame.
TEST(Showing, DrawnIntoTheFrameEveryChangeIsShown) {
    Pictures pics;
    ASSERT_FALSE(pics.paths[0].empty());
    for (const ShownAt &at : SHOWN_AT) {
        SCOPED_TRACE(testing::Message() << "shown at " << at.w << "x" << at.h);
        for (unsigned seed = 1; seed <= SEEDS / 2; seed++) {
            std::vector<Showing> all = showings(seed);
            Screens beside = play(all, pics, false, at.w, at.h),
                    into = play(all, pics, false, at.w, at.h, true);
            EXPECT_EQ(beside.buffers, 2);
            EXPECT_EQ(into.buffers, 1);
            ASSERT_EQ(into.drawn.size(), all.size());
            ASSERT_EQ(beside.drawn.size(), all.size());
            for (size_t i = 0; i < all.size(); i++) {
                ASSERT_EQ(first_difference(into.drawn[i], beside.drawn[i]), "")
                    << "seed " << seed << ", showing " << i << ", drawn";
                ASSERT_EQ(first_difference(into.copied[i], beside.drawn[i]), "")
                    << "seed " << seed << ", showing " << i << ", copied out";
            }
        }
    }
}

}   // namespace
