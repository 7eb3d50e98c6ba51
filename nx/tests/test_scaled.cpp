// The screen drawn at the size it is shown at: item frames of one thickness with no blended
// row, text as FreeType renders it at the scaled height, and the finished frame scaled
// bilinearly (the way a larger output was served before) failing both.
#include "base/frame.h"
#include "base/scale.h"
#include "display_support.h"
#include "draw/draw.h"
#include "picture_files.h"

#include <cstdio>
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int SW = 1000, SH = 580;   // the menu's screen
constexpr MWCOLORVAL PANEL = 0xFFFF5A96, FRAME = 0xFF000000, LABEL = 0xFFF0C864;
constexpr int FRAME_X = 95, FRAME_Y = 75, FRAME_W = 350, FRAME_H = 35, PITCH = 45, FRAMES = 4;
constexpr int LABEL_X = 110, LABEL_Y = 100, LABEL_HEIGHT = 25;
constexpr const char *LABEL_TEXT = "Zentravol Wgjy";
// A glyph pixel near FreeType's when each channel is within this much of it.
constexpr int NEAR = 3;

// A device frame as the test reads it: x8r8g8b8 rows.
struct Pixels {
    const uint32_t *px;
    int w, h, stride;   // stride in pixels
    uint32_t at(int x, int y) const { return px[(size_t)y * stride + x] & 0xFFFFFF; }
};

uint32_t rgb(MWCOLORVAL c) { return (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF); }

// The menu's items: the panel, four item frames and one label, in the window of s.
void draw_scene(TestScreen *out = nullptr) {
    TestScreen s;
    ASSERT_TRUE(open_test_screen(SW, SH, TestWindow{0, 0, SW, SH, PANEL, 0, true}, &s));
    if (out) *out = s;
    GrSetGCForeground(s.gc, FRAME);
    for (int i = 0; i < FRAMES; i++) GrRect(s.win, s.gc, FRAME_X, FRAME_Y + PITCH * i, FRAME_W, FRAME_H);
    GR_FONT_ID font = GrCreateFont(TEST_FONT, LABEL_HEIGHT, nullptr);
    GrSetFontAttr(font, GR_TFKERNING | GR_TFANTIALIAS, 0);
    GrSetGCFont(s.gc, font);
    GrSetGCForeground(s.gc, LABEL);
    GrSetGCUseBackground(s.gc, GR_FALSE);
    GrText(s.win, s.gc, LABEL_X, LABEL_Y, LABEL_TEXT, -1, GR_TFASCII);
    GrFlush();
}

// The run of exact frame colour that starts where a line crosses an edge, walking from
// (x, y) by (dx, dy) from the panel outside. 0 when the first pixel that is not the panel is
// a blend, or the run ends on anything but the panel.
int edge_run(const Pixels &p, int x, int y, int dx, int dy) {
    while (p.at(x, y) == rgb(PANEL)) x += dx, y += dy;
    int n = 0;
    while (p.at(x, y) == rgb(FRAME)) x += dx, y += dy, n++;
    return p.at(x, y) == rgb(PANEL) ? n : 0;
}

// Every edge of every item frame: the thickness of each (0 for one with a blend).
std::vector<int> edge_thicknesses(const Pixels &p, double sx, double sy) {
    std::vector<int> t;
    for (int i = 0; i < FRAMES; i++) {
        int y = FRAME_Y + PITCH * i;
        int mx = (int)((FRAME_X + FRAME_W / 2) * sx), my = (int)((y + FRAME_H / 2) * sy);
        int above = (int)((y - 5) * sy), left = (int)((FRAME_X - 5) * sx);
        t.push_back(edge_run(p, mx, above, 0, 1));                             // top
        t.push_back(edge_run(p, mx, (int)((y + FRAME_H + 5) * sy), 0, -1));   // bottom
        t.push_back(edge_run(p, left, my, 1, 0));                              // left
        t.push_back(edge_run(p, (int)((FRAME_X + FRAME_W + 5) * sx), my, -1, 0));   // right
    }
    return t;
}

// The label as FreeType renders it straight at height, from the same pen and baseline, over
// the panel: pixels that differ by more than NEAR in any channel, of those where either has ink.
struct Compare {
    int ink = 0, off = 0;
};
Compare against_freetype(const Pixels &p, int height, int pen_x, int base) {
    FT_Library lib;
    FT_Face face;
    EXPECT_EQ(FT_Init_FreeType(&lib), 0);
    EXPECT_EQ(FT_New_Face(lib, TEST_FONT, 0, &face), 0);
    FT_Set_Pixel_Sizes(face, 0, (FT_UInt)height);
    std::vector<uint32_t> want((size_t)p.w * p.h, rgb(PANEL));
    std::vector<bool> inked((size_t)p.w * p.h, false);
    long pen = (long)pen_x * 64;
    FT_UInt prev = 0;
    for (const char *c = LABEL_TEXT; *c; c++) {
        FT_UInt gi = FT_Get_Char_Index(face, (FT_ULong)*c);
        if (prev && gi) {
            FT_Vector k;
            FT_Get_Kerning(face, prev, gi, FT_KERNING_UNSCALED, &k);
            pen += (FT_MulFix(k.x, face->size->metrics.x_scale) + 32) & ~63;
        }
        prev = gi;
        FT_Load_Glyph(face, gi, FT_LOAD_TARGET_NORMAL);
        FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL);
        const FT_Bitmap &bm = face->glyph->bitmap;
        int gx = (int)((pen + 32) >> 6) + face->glyph->bitmap_left, gy = base - face->glyph->bitmap_top;
        for (int y = 0; y < (int)bm.rows; y++)
            for (int x = 0; x < (int)bm.width; x++) {
                int a = bm.buffer[y * bm.pitch + x], px = gx + x, py = gy + y;
                if (a == 0 || px < 0 || py < 0 || px >= p.w || py >= p.h) continue;
                uint32_t out = 0;
                for (int sh = 0; sh < 24; sh += 8) {
                    int f = rgb(LABEL) >> sh & 0xFF, b = rgb(PANEL) >> sh & 0xFF;
                    out |= (uint32_t)((f * a + b * (255 - a) + 127) / 255) << sh;
                }
                want[(size_t)py * p.w + px] = out;
                inked[(size_t)py * p.w + px] = true;
            }
        pen += face->glyph->advance.x;
    }
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
    Compare c;
    for (int y = 0; y < p.h; y++)
        for (int x = 0; x < p.w; x++) {
            uint32_t got = p.at(x, y), w = want[(size_t)y * p.w + x];
            if (!inked[(size_t)y * p.w + x] && got == rgb(PANEL)) continue;
            if (got != rgb(FRAME) || inked[(size_t)y * p.w + x]) c.ink++;
            if (got == rgb(FRAME) && !inked[(size_t)y * p.w + x]) continue;   // an item frame
            for (int sh = 0; sh < 24; sh += 8)
                if (abs((int)(got >> sh & 0xFF) - (int)(w >> sh & 0xFF)) > NEAR) {
                    c.off++;
                    break;
                }
        }
    return c;
}

std::string output_path(const std::string &name) {
    mkdir(ZV_TEST_OUTPUT_DIR, 0755);
    return std::string(ZV_TEST_OUTPUT_DIR) + "/" + name + ".png";
}

struct Scaled : ::testing::Test {
    void TearDown() override { GrClose(); }
};

// The shown sizes of a 1080p and a 4K box, and of Wayland outputs of scale 1.5 and 2.
struct Shown {
    int out_w, out_h;
};
constexpr Shown SHOWN[] = {{1920, 1080}, {1500, 870}, {2000, 1160}, {3840, 2160}};

TEST_F(Scaled, ItemFramesAreOneThicknessWithoutBlendAndTextIsFreeTypes) {
    for (const Shown &s : SHOWN) {
        NxRect place = nx_fit_screen(SW, SH, s.out_w, s.out_h, NxInset{});
        SCOPED_TRACE(std::to_string(place.w) + "x" + std::to_string(place.h));
        nxtest_use_headless_shown(SW, SH, place.w, place.h);
        draw_scene();
        int dw, dh;
        nxtest_device_size(&dw, &dh);
        ASSERT_EQ(dw, place.w);
        ASSERT_EQ(dh, place.h);
        Pixels p{nx_fb_pixels, dw, dh, nx_fb_stride / 4};
        double sx = (double)dw / SW, sy = (double)dh / SH;
        int line = (int)std::lround(sy) < 1 ? 1 : (int)std::lround(sy);
        for (int t : edge_thicknesses(p, sx, sy)) EXPECT_EQ(t, line);
        int height = (int)std::lround(LABEL_HEIGHT * sy);
        Compare c = against_freetype(p, height, (int)std::lround(LABEL_X * sx),
                                     (int)std::lround(LABEL_Y * sy));
        EXPECT_GT(c.ink, 100);
        EXPECT_LE(c.off, c.ink / 100) << "of " << c.ink;
        // What the menu reads is in its own coordinates still.
        EXPECT_EQ(nxtest_pixel(FRAME_X, FRAME_Y), FRAME);
        EXPECT_EQ(nxtest_pixel(FRAME_X + 3, FRAME_Y + 3), PANEL);
        EXPECT_EQ(nxtest_shown_pixel(FRAME_X, FRAME_Y + FRAME_H - 1), FRAME);
        nxtest_save_png(output_path("scaled_" + std::to_string(dw) + "x" + std::to_string(dh)).c_str());
        GrClose();
    }
}

// A snapshot shown in a showing is decoded and filtered once for its device rectangle, at every
// shown size: the showing's question whether the picture covers its ground (to draw only what
// changed) takes the same decode as the drawing.
TEST_F(Scaled, APictureInAShowingIsDecodedOnce) {
    std::string file = std::string(ZV_TEST_OUTPUT_DIR) + "/scaled_snapshot.jpg";
    mkdir(ZV_TEST_OUTPUT_DIR, 0755);
    ASSERT_TRUE(write_jpeg(file, 640, 480, [](int x, int y) { return 0xFF000000u | (uint32_t)(x * 7 ^ y * 3) << 8; }));
    for (const Shown &s : SHOWN) {
        NxRect place = nx_fit_screen(SW, SH, s.out_w, s.out_h, NxInset{});
        SCOPED_TRACE(std::to_string(place.w) + "x" + std::to_string(place.h));
        nxtest_use_headless_shown(SW, SH, place.w, place.h);
        TestScreen t;
        ASSERT_TRUE(open_test_screen(SW, SH, TestWindow{0, 0, SW, SH, PANEL, 0, true}, &t));
        GR_IMAGE_ID img = GrLoadImageFromFile(file.c_str(), 0);
        ASSERT_NE(img, 0u);
        int before = nxtest_picture_decodes();
        GrDrawImageToFit(t.win, t.gc, 650, 40, 300, 200, img);
        GrFlush();
        EXPECT_EQ(nxtest_picture_decodes() - before, 1);
        GrFreeImage(img);
        GrClose();
    }
    unlink(file.c_str());
}

// A count-down's showing over the items: a box with its text and a snapshot, the picture
// freed once shown, as the menu frees its picture slot.
void draw_box_over(const TestScreen &s, const std::string &picture, const char *text = "Bekle 3") {
    GR_GC_ID gc = GrNewGC();
    GR_WINDOW_ID win = s.win;
    GrSetGCForeground(gc, 0xFF0000FF);
    GrFillRect(win, gc, 480, 300, 300, 40);
    GrSetGCForeground(gc, 0xFFFFFFFF);
    GrText(win, gc, 500, 330, text, -1, GR_TFASCII);
    GR_IMAGE_ID img = GrLoadImageFromFile(picture.c_str(), 0);
    ASSERT_NE(img, 0u);
    GrDrawImageToFit(win, gc, 650, 40, 300, 200, img);
    GrFlush();
    GrFreeImage(img);
    GrDestroyGC(gc);
}

// The backend asks for another shown size after two showings (the items, then a box over
// them): the frame the layer makes at it by itself, with no showing of the menu's, holds the
// pixels of both showings drawn at that size from the start, item frames and text sharp; and
// the next showing, drawn only where it changed, too.
TEST_F(Scaled, TheScreenMadeAgainAtANewSizeIsDrawnAtIt) {
    std::string file = std::string(ZV_TEST_OUTPUT_DIR) + "/scaled_again.jpg";
    mkdir(ZV_TEST_OUTPUT_DIR, 0755);
    ASSERT_TRUE(write_jpeg(file, 640, 480, [](int x, int y) { return 0xFF000000u | (uint32_t)(x * 5 ^ y * 3) << 8; }));
    // With a framebuffer beside the frame, and drawn into the frame itself (as on the box).
    for (bool into : {false, true})
    for (const Shown &s : SHOWN) {
        NxRect place = nx_fit_screen(SW, SH, s.out_w, s.out_h, NxInset{});
        SCOPED_TRACE(std::to_string(place.w) + "x" + std::to_string(place.h) + (into ? " into the frame" : ""));
        nxtest_use_headless_shown(SW, SH, place.w, place.h);
        TestScreen t;
        draw_scene(&t);
        draw_box_over(t, file);
        std::vector<uint32_t> want(nx_fb_pixels, nx_fb_pixels + (size_t)place.w * place.h);
        GrClose();

        nxtest_use_headless(SW, SH);
        nxtest_headless_draw_into(into);
        draw_scene(&t);
        nxtest_headless_draw_into(false);
        draw_box_over(t, file);
        nx_frame_want(place.w, place.h);   // as a backend asks, the menu's thread in no call
        EXPECT_EQ(nxtest_screen_buffers(), into ? 1 : 2);
        {
            std::lock_guard<std::mutex> hold(nx_frame_lock);
            ASSERT_EQ(nx_frame.w, place.w);
            ASSERT_EQ(nx_frame.h, place.h);
            Pixels p{nx_frame.pixels, nx_frame.w, nx_frame.h, nx_frame.stride / 4};
            long off = 0;
            for (int y = 0; y < p.h; y++)
                for (int x = 0; x < p.w; x++) off += p.at(x, y) != (want[(size_t)y * p.w + x] & 0xFFFFFF);
            int fx = -1, fy = -1, lx = -1, ly = -1;
            for (int y = 0; y < p.h; y++)
                for (int x = 0; x < p.w; x++)
                    if (p.at(x, y) != (want[(size_t)y * p.w + x] & 0xFFFFFF)) {
                        if (fx < 0) fx = x, fy = y;
                        lx = x, ly = y;
                    }
            EXPECT_EQ(off, 0) << "pixels unlike the drawing at that size, from " << fx << "," << fy << " to " << lx << "," << ly << " got " << std::hex << p.at(fx, fy) << " want " << want[(size_t)fy * p.w + fx];
            double sx = (double)p.w / SW, sy = (double)p.h / SH;
            int line = (int)std::lround(sy) < 1 ? 1 : (int)std::lround(sy);
            for (int t : edge_thicknesses(p, sx, sy)) EXPECT_EQ(t, line);
        }
        draw_box_over(t, file, "Bekle 2");
        EXPECT_FALSE(nxtest_last_showing().whole);
        std::vector<uint32_t> got(nx_fb_pixels, nx_fb_pixels + (size_t)place.w * place.h);
        GrClose();
        nxtest_use_headless_shown(SW, SH, place.w, place.h);
        nxtest_draw_whole(true);
        draw_scene(&t);
        draw_box_over(t, file);
        draw_box_over(t, file, "Bekle 2");
        nxtest_draw_whole(false);
        long off = 0;
        for (size_t i = 0; i < got.size(); i++) off += (got[i] & 0xFFFFFF) != (nx_fb_pixels[i] & 0xFFFFFF);
        EXPECT_EQ(off, 0) << "pixels of the showing after it unlike drawing everything";
        GrClose();
    }
    unlink(file.c_str());
}

// The screen drawn at its own size and its frame scaled to 1080p bilinearly: blended rows at
// the frame edges, and text that is no longer FreeType's.
TEST_F(Scaled, TheBilinearlyScaledFrameFailsBoth) {
    nxtest_use_headless(SW, SH);
    draw_scene();
    NxRect place = nx_fit_screen(SW, SH, 1920, 1080, NxInset{});
    std::vector<uint32_t> out((size_t)place.w * place.h);
    NxScaler sc;
    ASSERT_EQ(nx_scaler_init(&sc, PIXMAN_x8r8g8b8, out.data(), place.w, place.h, place.w * 4, SW,
                             SH, NxInset{}),
              0);
    nx_scaler_draw(&sc, nx_fb_pixels, nx_fb_stride, sc.place);
    nx_scaler_free(&sc);
    // Beside the sharp one (scaled_1862x1080.png), to look at.
    std::string ppm = std::string(ZV_TEST_OUTPUT_DIR) + "/bilinear_1862x1080.ppm";
    if (FILE *f = fopen(ppm.c_str(), "we")) {
        fprintf(f, "P6\n%d %d\n255\n", place.w, place.h);
        for (uint32_t px : out) {
            const unsigned char rgb[3] = {(unsigned char)(px >> 16), (unsigned char)(px >> 8),
                                          (unsigned char)px};
            fwrite(rgb, 1, 3, f);
        }
        fclose(f);
    }
    Pixels p{out.data(), place.w, place.h, place.w};
    double sx = (double)place.w / SW, sy = (double)place.h / SH;
    int blended = 0;
    for (int t : edge_thicknesses(p, sx, sy)) blended += t == 0;
    EXPECT_GT(blended, FRAMES * 2);
    Compare c = against_freetype(p, (int)std::lround(LABEL_HEIGHT * sy),
                                 (int)std::lround(LABEL_X * sx), (int)std::lround(LABEL_Y * sy));
    EXPECT_GT(c.off, c.ink / 10) << "of " << c.ink;
}

}  // namespace
