// Pictures: loading by content, drawing to fit a frame, bad files, handles.
#include "display_fixture.h"
#include "picture_files.h"

#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

constexpr int SCREEN_W = 800, SCREEN_H = 600;
constexpr int WIN_X = 20, WIN_Y = 10, WIN_W = 760, WIN_H = 560;
constexpr MWCOLORVAL BG = MWRGB(40, 200, 40);
constexpr MWCOLORVAL RED = MWRGB(255, 0, 0);
constexpr MWCOLORVAL BLUE = MWRGB(0, 0, 255);
constexpr MWCOLORVAL GREEN = MWRGB(0, 255, 0);
constexpr int PIC_W = 640, PIC_H = 480;
// The frame most tests draw into (window coordinates), and points inside its halves.
constexpr int FX = 30, FY = 20, FW = 300, FH = 200;
constexpr int LEFT_X = FX + FW / 10, RIGHT_X = FX + FW * 9 / 10, MID_Y = FY + FH / 2;
constexpr int TOP_Y = FY + 5;   // near the top, where a picture cut short still has rows
constexpr int JPEG_TOL = 24;
constexpr int TINY_X = 5, TINY_Y = 7, TINY_W = 41, TINY_H = 29;      // 1/8 of the JPEG covers it
constexpr int BIG_X = 10, BIG_Y = 30, BIG_W = 700, BIG_H = 500;      // larger than the picture
constexpr MWCOLORVAL ROOT_BG = MWRGB(0, 0, 0);

uint32_t red_blue(int x, int) { return x < PIC_W / 2 ? 0xFFFF0000u : 0xFF0000FFu; }
uint32_t all_green(int, int) { return 0xFF00FF00u; }

uint32_t crc32(const unsigned char *p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; i++) {
        c ^= p[i];
        for (int k = 0; k < 8; k++) c = c >> 1 ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

void put_be16(std::vector<unsigned char> &b, size_t at, unsigned v) {
    b[at] = (unsigned char)(v >> 8);
    b[at + 1] = (unsigned char)v;
}

void put_be32(std::vector<unsigned char> &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + i] = (unsigned char)(v >> (24 - 8 * i));
}

// Offset of the n-th (from 0) marker FF <code>, or 0.
size_t find_marker(const std::vector<unsigned char> &b, unsigned char code, int n = 0) {
    for (size_t i = 2; i + 1 < b.size(); i++)
        if (b[i] == 0xFF && b[i + 1] == code && n-- == 0) return i;
    return 0;
}

// A left/right two-tone PNG in one of the layouts libpng reads: each sample is 0 or the
// format's maximum, chosen by the channel's entry in left/right (1 = maximum). Palette
// pictures use index 0 (red) and 1 (blue, transparent).
struct PngFormat {
    const char *what;
    int color_type, depth;
    bool interlace;
    std::vector<int> left, right;   // per channel
    MWCOLORVAL want_left, want_right;
};

bool write_png_format(const std::string &path, const PngFormat &f) {
    FILE *file = fopen(path.c_str(), "wb");
    if (!file) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, PIC_W, PIC_H, f.depth, f.color_type,
                 f.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (f.color_type == PNG_COLOR_TYPE_PALETTE) {
        png_color pal[2] = {{255, 0, 0}, {0, 0, 255}};
        png_byte trans[2] = {255, 0};
        png_set_PLTE(png, info, pal, 2);
        png_set_tRNS(png, info, trans, 2, nullptr);
    }
    png_write_info(png, info);
    size_t n = f.left.size(), bytes = f.depth / 8;
    std::vector<png_byte> row((size_t)PIC_W * n * bytes);
    for (int x = 0; x < PIC_W; x++)
        for (size_t ch = 0; ch < n; ch++) {
            int v = (x < PIC_W / 2 ? f.left : f.right)[ch];
            for (size_t b = 0; b < bytes; b++)
                row[(x * n + ch) * bytes + b] =
                    (png_byte)(f.color_type == PNG_COLOR_TYPE_PALETTE ? v : v ? 0xFF : 0);
        }
    std::vector<png_bytep> rows(PIC_H, row.data());
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return fclose(file) == 0;
}

size_t find_last_marker(const std::vector<unsigned char> &b, unsigned char code) {
    for (size_t i = b.size() - 1; i > 2; i--)
        if (b[i - 1] == 0xFF && b[i] == code) return i - 1;
    return 0;
}

struct Pictures : WindowTest {
    std::string dir;

    Pictures() : WindowTest(SCREEN_W, SCREEN_H, {WIN_X, WIN_Y, WIN_W, WIN_H, BG, 0, true}) {}

    void SetUp() override {
        char tmpl[] = "/tmp/nx-pictures-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        WindowTest::SetUp();
    }

    void TearDown() override {
        WindowTest::TearDown();
        std::filesystem::remove_all(dir);
    }

    std::string path(const char *name) const { return dir + "/" + name; }

    std::string red_blue_jpeg(const char *name = "rb.jpg") {
        std::string p = path(name);
        EXPECT_TRUE(write_jpeg(p, PIC_W, PIC_H, red_blue));
        return p;
    }

    std::string red_blue_png(const char *name = "rb.png") {
        std::string p = path(name);
        EXPECT_TRUE(write_png(p, PIC_W, PIC_H, red_blue, false));
        return p;
    }

    // Screen pixel at window coordinates.
    static MWCOLORVAL at(int x, int y) { return nxtest_pixel(WIN_X + x, WIN_Y + y); }

    static void expect_error(const char *op, GR_ID id) {
        EXPECT_TRUE(next_is_error(op, GR_ERROR_BAD_IMAGE_ID, id));
    }
};

// The picture covers exactly its frame, at any scale, with each half in its colour.
TEST_F(Pictures, DrawToFitFillsTheFrameExactly) {
    struct Case {
        const char *what;
        bool jpeg;
        int x, y, w, h;
        int tol;
    };
    const Case cases[] = {
        {"jpeg 300x200", true, FX, FY, FW, FH, JPEG_TOL},
        {"png 300x200", false, FX, FY, FW, FH, 0},
        {"jpeg tiny frame", true, TINY_X, TINY_Y, TINY_W, TINY_H, JPEG_TOL},
        {"jpeg larger than the picture", true, BIG_X, BIG_Y, BIG_W, BIG_H, JPEG_TOL},
        {"png larger than the picture", false, BIG_X, BIG_Y, BIG_W, BIG_H, 0},
    };
    std::string jpg = red_blue_jpeg(), png = red_blue_png();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        clear();
        GR_IMAGE_ID img = GrLoadImageFromFile((c.jpeg ? jpg : png).c_str(), 0);
        ASSERT_NE(img, 0u);
        GrDrawImageToFit(win, gc, c.x, c.y, c.w, c.h, img);
        int x1 = c.x + c.w - 1, y1 = c.y + c.h - 1, ym = c.y + c.h / 2;
        EXPECT_TRUE(colour_near(at(c.x, c.y), RED, c.tol)) << std::hex << at(c.x, c.y);
        EXPECT_TRUE(colour_near(at(c.x, y1), RED, c.tol));
        EXPECT_TRUE(colour_near(at(x1, c.y), BLUE, c.tol));
        EXPECT_TRUE(colour_near(at(x1, y1), BLUE, c.tol)) << std::hex << at(x1, y1);
        EXPECT_TRUE(colour_near(at(c.x + c.w / 4, ym), RED, c.tol));
        EXPECT_TRUE(colour_near(at(c.x + 3 * c.w / 4, ym), BLUE, c.tol));
        EXPECT_EQ(at(c.x - 1, ym), BG);
        EXPECT_EQ(at(x1 + 1, ym), BG);
        EXPECT_EQ(at(c.x + c.w / 4, c.y - 1), BG);
        EXPECT_EQ(at(c.x + c.w / 4, y1 + 1), BG);
        GrFreeImage(img);
        EXPECT_EQ(next_event().type, GR_EVENT_TYPE_TIMEOUT);
    }
}

// What a small frame decoded is not reused, blurred, for a larger one: three pixels from the
// red/blue edge the colours are still clean.
TEST_F(Pictures, LargerFrameDecodesAgain) {
    GR_IMAGE_ID img = GrLoadImageFromFile(red_blue_jpeg().c_str(), 0);
    ASSERT_NE(img, 0u);
    GrDrawImageToFit(win, gc, TINY_X, TINY_Y, TINY_W, TINY_H, img);
    GrDrawImageToFit(win, gc, BIG_X, BIG_Y, BIG_W, BIG_H, img);
    int edge = BIG_X + BIG_W / 2, y = BIG_Y + BIG_H / 2;
    EXPECT_TRUE(colour_near(at(edge - 3, y), RED, JPEG_TOL)) << std::hex << at(edge - 3, y);
    EXPECT_TRUE(colour_near(at(edge + 3, y), BLUE, JPEG_TOL)) << std::hex << at(edge + 3, y);
    GrFreeImage(img);
}

// The scale a JPEG is decoded at, M of libjpeg's M/8, for a frame: the smallest that covers
// the frame, raised to the next of 1/8, 1/4, 1/2 and 8/8, which libjpeg-turbo decodes faster
// (bench_pictures' BM_DecodeAtScale); the full size when none covers. A different choice
// changes this table, while JpegDecodeCoversTheFrame holds for any choice.
TEST_F(Pictures, JpegScaleChoice) {
    struct Case {
        int w, h;     // the picture
        int fw, fh;   // the frame
        int scale;
    };
    const Case cases[] = {
        {640, 480, 300, 200, 4},     // the webcam frame into the menu's picture frame
        {1280, 720, 300, 200, 4},    // 3/8 covers, 4/8 is faster
        {1920, 1080, 300, 200, 2},
        {2592, 1944, 300, 200, 1},
        {480, 640, 300, 200, 8},     // portrait: the width decides; 5/8 covers
        {1000, 100, 300, 200, 8},    // too low for the frame at any scale
        {640, 480, 80, 60, 1},       // exactly 1/8
        {640, 480, 81, 60, 2},       // a pixel more
        {641, 481, 81, 61, 1},       // 1/8 rounds up
        {1280, 720, 960, 540, 8},    // 6/8 covers
        {640, 480, 639, 479, 8},
        {640, 480, 960, 540, 8},     // larger than the picture
    };
    for (const Case &c : cases) {
        std::string what = std::to_string(c.w) + "x" + std::to_string(c.h) + " into " +
                           std::to_string(c.fw) + "x" + std::to_string(c.fh);
        SCOPED_TRACE(what);
        std::string p = path("scale.jpg");
        ASSERT_TRUE(write_jpeg(p, c.w, c.h, all_green));
        GR_IMAGE_ID img = GrLoadImageFromFile(p.c_str(), 0);
        ASSERT_NE(img, 0u);
        GrDrawImageToFit(win, gc, 0, 0, c.fw, c.fh, img);
        int dw = 0, dh = 0;
        EXPECT_EQ(nxtest_picture_decode(img, &dw, &dh), c.scale);
        GrFreeImage(img);
    }
}

// Whatever scale is chosen, the decode covers the frame, so the picture is never stretched
// up from fewer pixels than the frame has; only a frame larger than the picture gets the
// whole picture instead. Frames at and one pixel past each scale's size, in width, in
// height and in both.
TEST_F(Pictures, JpegDecodeCoversTheFrame) {
    const int sources[][2] = {{640, 480}, {1280, 720}, {333, 77}, {481, 641}, {2048, 1536}};
    for (const auto &src : sources) {
        const int w = src[0], h = src[1];
        std::string p = path("cover.jpg");
        ASSERT_TRUE(write_jpeg(p, w, h, all_green));
        GR_IMAGE_ID img = GrLoadImageFromFile(p.c_str(), 0);
        ASSERT_NE(img, 0u);
        for (int m = 1; m <= 8; m++) {
            int sw = (w * m + 7) / 8, sh = (h * m + 7) / 8;   // libjpeg's size at m/8
            for (int past = 0; past <= 1; past++) {
                const int frames[][2] = {{sw + past, 1}, {1, sh + past}, {sw + past, sh + past}};
                for (const auto &f : frames) {
                    GrDrawImageToFit(win, gc, 0, 0, f[0], f[1], img);
                    int dw = 0, dh = 0;
                    int scale = nxtest_picture_decode(img, &dw, &dh);
                    bool covers = dw >= f[0] && dh >= f[1];
                    bool whole = scale == 8 && dw == w && dh == h;
                    ASSERT_TRUE(covers || whole)
                        << w << "x" << h << " into " << f[0] << "x" << f[1] << ": decoded "
                        << dw << "x" << dh << " at " << scale << "/8";
                }
            }
        }
        GrFreeImage(img);
    }
}

TEST_F(Pictures, DrawIsClippedToTheWindow) {
    GR_IMAGE_ID img = GrLoadImageFromFile(red_blue_png().c_str(), 0);
    GrDrawImageToFit(win, gc, WIN_W - 100, WIN_H - 50, FW, FH, img);
    EXPECT_EQ(at(WIN_W - 1, WIN_H - 1), RED);   // the frame's left part shows
    EXPECT_EQ(at(WIN_W, WIN_H - 1), ROOT_BG);   // the root window beside it does not change
    EXPECT_EQ(at(WIN_W - 1, WIN_H), ROOT_BG);
    GrDrawImageToFit(win, gc, 50 - FW, 50 - FH, FW, FH, img);
    EXPECT_EQ(at(0, 0), BLUE);
    EXPECT_EQ(at(-1, 0), ROOT_BG);
    EXPECT_EQ(at(0, -1), ROOT_BG);
    GrFreeImage(img);
}

TEST_F(Pictures, PngAlphaIsCompositedOver) {
    // Left half opaque red, right half blue at alpha 128.
    auto half_alpha = [](int x, int) { return x < PIC_W / 2 ? 0xFFFF0000u : 0x800000FFu; };
    std::string p = path("alpha.png");
    ASSERT_TRUE(write_png(p, PIC_W, PIC_H, half_alpha, true));
    GR_IMAGE_ID img = GrLoadImageFromFile(p.c_str(), 0);
    ASSERT_NE(img, 0u);
    GrDrawImageToFit(win, gc, FX, FY, FW, FH, img);
    EXPECT_EQ(at(LEFT_X, MID_Y), RED);
    // 128/255 of blue over 127/255 of the background.
    EXPECT_TRUE(colour_near(at(RIGHT_X, MID_Y), MWRGB(20, 100, 148), 2)) << std::hex << at(RIGHT_X, MID_Y);
    GrFreeImage(img);
}

TEST_F(Pictures, PngLayouts) {
    const MWCOLORVAL white = MWRGB(255, 255, 255), black = MWRGB(0, 0, 0);
    const PngFormat formats[] = {
        {"rgb 16-bit", PNG_COLOR_TYPE_RGB, 16, false, {1, 0, 0}, {0, 0, 1}, RED, BLUE},
        {"rgb interlaced", PNG_COLOR_TYPE_RGB, 8, true, {1, 0, 0}, {0, 0, 1}, RED, BLUE},
        {"gray", PNG_COLOR_TYPE_GRAY, 8, false, {1}, {0}, white, black},
        {"gray 16-bit", PNG_COLOR_TYPE_GRAY, 16, false, {1}, {0}, white, black},
        {"gray and alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, {1, 1}, {1, 0}, white, BG},
        {"palette with transparency", PNG_COLOR_TYPE_PALETTE, 8, false, {0}, {1}, RED, BG},
    };
    for (const PngFormat &f : formats) {
        SCOPED_TRACE(f.what);
        std::string p = path("layout.png");
        ASSERT_TRUE(write_png_format(p, f));
        clear();
        GR_IMAGE_ID img = GrLoadImageFromFile(p.c_str(), 0);
        ASSERT_NE(img, 0u);
        GrDrawImageToFit(win, gc, FX, FY, FW, FH, img);
        EXPECT_EQ(at(LEFT_X, MID_Y), f.want_left) << std::hex << at(LEFT_X, MID_Y);
        EXPECT_EQ(at(RIGHT_X, MID_Y), f.want_right) << std::hex << at(RIGHT_X, MID_Y);
        GrFreeImage(img);
    }
}

TEST_F(Pictures, CmykJpegDrawsItsColours) {
    std::string p = path("cmyk.jpg");
    ASSERT_TRUE(write_jpeg(p, PIC_W, PIC_H, red_blue, {.quality = 90, .cmyk = true}));
    GR_IMAGE_ID img = GrLoadImageFromFile(p.c_str(), 0);
    ASSERT_NE(img, 0u);
    GrDrawImageToFit(win, gc, FX, FY, FW, FH, img);
    EXPECT_TRUE(colour_near(at(LEFT_X, MID_Y), RED, JPEG_TOL)) << std::hex << at(LEFT_X, MID_Y);
    EXPECT_TRUE(colour_near(at(RIGHT_X, MID_Y), BLUE, JPEG_TOL)) << std::hex << at(RIGHT_X, MID_Y);
    GrFreeImage(img);
}

// Files that are not pictures give 0; broken bodies never crash the draw.
TEST_F(Pictures, BadFiles) {
    std::string jpg = red_blue_jpeg();
    std::vector<unsigned char> good = read_bytes(jpg);
    std::string png = red_blue_png();
    std::vector<unsigned char> good_png = read_bytes(png);
    ASSERT_GT(good.size(), 1000u);

    std::vector<unsigned char> huge_jpeg = good;
    size_t sof = find_marker(huge_jpeg, 0xC0);
    ASSERT_NE(sof, 0u);
    put_be16(huge_jpeg, sof + 5, 60000);   // height
    put_be16(huge_jpeg, sof + 7, 60000);   // width

    std::vector<unsigned char> huge_png = good_png;   // IHDR data at 16, its CRC at 29
    put_be32(huge_png, 16, 60000);
    put_be32(huge_png, 20, 60000);
    put_be32(huge_png, 29, crc32(&huge_png[12], 17));

    std::vector<unsigned char> garbage(4096);
    for (size_t i = 0; i < garbage.size(); i++) garbage[i] = (unsigned char)(i * 131 + 7);

    std::vector<unsigned char> mid_body(good.begin(), good.begin() + good.size() / 2);

    std::vector<unsigned char> corrupt = good;   // entropy data overwritten mid-picture
    size_t sos = find_marker(good, 0xDA);
    ASSERT_NE(sos, 0u);
    for (size_t i = sos + (good.size() - sos) / 3; i < sos + (good.size() - sos) / 2; i++)
        corrupt[i] = (unsigned char)(i * 37);

    // A progressive picture whose second scan names a component that does not exist: the
    // header is fine, the decode fails hard.
    std::string prog = path("prog.jpg");
    ASSERT_TRUE(write_jpeg(prog, PIC_W, PIC_H, red_blue, {.progressive = true}));
    std::vector<unsigned char> bad_scan = read_bytes(prog);
    size_t sos2 = find_marker(bad_scan, 0xDA, 1);
    ASSERT_NE(sos2, 0u);
    bad_scan[sos2 + 5] = 0x77;

    // A small progressive picture whose last scan comes again and again: thousands of passes.
    std::string small = path("small.jpg");
    ASSERT_TRUE(write_jpeg(small, 64, 48, red_blue, {.progressive = true}));
    std::vector<unsigned char> many_scans = read_bytes(small);
    size_t last = many_scans.size() - 2;   // the EOI marker
    size_t sos_last = find_last_marker(many_scans, 0xDA);
    ASSERT_NE(sos_last, 0u);
    std::vector<unsigned char> scan(many_scans.begin() + sos_last, many_scans.begin() + last);
    many_scans.resize(last);
    for (int i = 0; i < 2000; i++) many_scans.insert(many_scans.end(), scan.begin(), scan.end());
    many_scans.push_back(0xFF);
    many_scans.push_back(0xD9);

    enum Outcome { REFUSED, DRAWS_TOP, DRAWS_NOTHING };
    struct Case {
        const char *name;
        std::vector<unsigned char> bytes;
        Outcome outcome;
    };
    const Case cases[] = {
        {"garbage.jpg", garbage, REFUSED},
        {"empty.jpg", {}, REFUSED},
        {"header.jpg", std::vector<unsigned char>(good.begin(), good.begin() + 20), REFUSED},
        {"header.png", std::vector<unsigned char>(good_png.begin(), good_png.begin() + 20),
         REFUSED},
        {"huge.jpg", huge_jpeg, REFUSED},
        {"huge.png", huge_png, REFUSED},
        {"truncated.jpg", mid_body, DRAWS_TOP},
        {"corrupt.jpg", corrupt, DRAWS_TOP},
        {"badscan.jpg", bad_scan, DRAWS_NOTHING},
        {"manyscans.jpg", many_scans, DRAWS_NOTHING},
        {"png-named.jpg", good_png, DRAWS_TOP},
    };
    int fds = open_fd_count();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(write_bytes(path(c.name), c.bytes));
        clear();
        GR_IMAGE_ID img = GrLoadImageFromFile(path(c.name).c_str(), 0);
        if (c.outcome == REFUSED) {
            EXPECT_EQ(img, 0u);
            continue;
        }
        ASSERT_NE(img, 0u);
        GrDrawImageToFit(win, gc, FX, FY, FW, FH, img);
        GrDrawImageToFit(win, gc, FX, FY, FW, FH, img);   // again, from what was kept
        if (c.outcome == DRAWS_TOP) {
            EXPECT_TRUE(colour_near(at(LEFT_X, TOP_Y), RED, JPEG_TOL)) << std::hex << at(LEFT_X, TOP_Y);
        } else {
            EXPECT_EQ(at(LEFT_X, TOP_Y), BG);
        }
        GrFreeImage(img);
    }

    mkdir(path("dir.jpg").c_str(), 0700);
    EXPECT_EQ(GrLoadImageFromFile(path("dir.jpg").c_str(), 0), 0u);
    EXPECT_EQ(GrLoadImageFromFile(path("missing.jpg").c_str(), 0), 0u);
    EXPECT_EQ(GrLoadImageFromFile("", 0), 0u);
    EXPECT_EQ(GrLoadImageFromFile(nullptr, 0), 0u);
    EXPECT_EQ(nxtest_live_pictures(), 0);
    EXPECT_EQ(open_fd_count(), fds);   // no descriptor stays open, loaded or refused
    EXPECT_EQ(next_event().type, GR_EVENT_TYPE_TIMEOUT);
}

long status_kb(const char *field) {
    FILE *f = fopen("/proc/self/status", "re");
    char line[256];
    long kb = -1;
    size_t n = strlen(field);
    while (f && fgets(line, sizeof line, f))
        if (strncmp(line, field, n) == 0 && line[n] == ':') kb = atol(line + n + 1);
    if (f) fclose(f);
    return kb;
}

// The resident peak set back to what is resident now; false where the kernel cannot.
bool reset_peak() {
    FILE *f = fopen("/proc/self/clear_refs", "we");
    if (!f) return false;
    bool ok = fputs("5", f) >= 0;
    return fclose(f) == 0 && ok;
}

// No picture raises the peak memory by more than 32 MiB: a progressive or arithmetic-coded
// JPEG keeps the coefficients of the whole picture while it decodes, at any scale, so one
// that would need more is refused, as a bad picture is; the ones within it draw.
TEST_F(Pictures, JpegDecodeMemoryIsCapped) {
    constexpr long BOUND_KB = 32 * 1024;
    // Large blocks from fresh pages, so that the peak counts them (not reused freed ones).
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    if (!reset_peak() || status_kb("VmHWM") < 0) GTEST_SKIP() << "no resettable peak here";
    struct Case {
        const char *name;
        int w, h;
        JpegOptions opt;
        size_t cut;   // bytes kept of the file, 0 for all
        bool draws;
    };
    const Case cases[] = {
        // 48 MiB of coefficients, from a file cut to 100 KB
        {"truncated progressive 4096x4096", 4096, 4096, {.progressive = true}, 100 * 1024, false},
        {"progressive 4096x4096", 4096, 4096, {.progressive = true}, 0, false},
        {"arithmetic 4096x4096", 4096, 4096, {.arithmetic = true}, 0, false},
        {"progressive 2880x2880, within the cap", 2880, 2880, {.progressive = true}, 0, true},
        {"arithmetic 2048x2048", 2048, 2048, {.arithmetic = true}, 0, true},
        {"baseline 4096x4096, decoded a row at a time", 4096, 4096, {}, 0, true},
    };
    auto left_red = [](int x, int) { return x < 2048 ? 0xFFFF0000u : 0xFF0000FFu; };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string p = path("big.jpg");
        ASSERT_TRUE(write_jpeg(p, c.w, c.h, left_red, c.opt));
        if (c.cut) {
            ASSERT_EQ(truncate(p.c_str(), (off_t)c.cut), 0);
        }
        clear();
        ASSERT_TRUE(reset_peak());
        long before = status_kb("VmRSS");
        GR_IMAGE_ID img = GrLoadImageFromFile(p.c_str(), 0);
        if (img) {
            GrDrawImageToFit(win, gc, FX, FY, FW, FH, img);
            GrFreeImage(img);
        }
        long raised = status_kb("VmHWM") - before;
        EXPECT_LE(raised, BOUND_KB) << "kB over what was resident before";
        EXPECT_EQ(img != 0, c.draws);
        if (c.draws)
            EXPECT_TRUE(colour_near(at(LEFT_X, TOP_Y), RED, JPEG_TOL)) << std::hex << at(LEFT_X, TOP_Y);
        else
            EXPECT_EQ(at(LEFT_X, TOP_Y), BG);
        printf("%-45s peak raised by %6ld kB\n", c.name, raised);
    }
}

// A named pipe where the picture should be (a camera tool's output, say) is refused at once:
// the load must not wait for a writer. Should it wait, a writer comes after a minute and
// the test fails instead of hanging.
TEST_F(Pictures, NamedPipeIsRefusedWithoutWaiting) {
    std::string fifo = path("pipe.jpg");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::mutex m;
    std::condition_variable cv;
    bool returned = false, unblocked = false;
    std::thread writer([&] {
        std::unique_lock<std::mutex> lock(m);
        if (cv.wait_for(lock, std::chrono::seconds(60), [&] { return returned; })) return;
        unblocked = true;
        int fd = open(fifo.c_str(), O_WRONLY);
        if (fd >= 0) close(fd);
    });
    GR_IMAGE_ID img = GrLoadImageFromFile(fifo.c_str(), 0);
    {
        std::lock_guard<std::mutex> lock(m);
        returned = true;
    }
    cv.notify_one();
    writer.join();
    EXPECT_FALSE(unblocked) << "the load waited for a writer on the pipe";
    EXPECT_EQ(img, 0u);
    EXPECT_EQ(nxtest_live_pictures(), 0);
}

// The file is read at the load: rewriting it changes only what later loads see.
TEST_F(Pictures, FileIsReadAtTheLoad) {
    std::string p = red_blue_jpeg("snap.jpg");
    GR_IMAGE_ID old_pic = GrLoadImageFromFile(p.c_str(), 0);
    ASSERT_NE(old_pic, 0u);
    ASSERT_TRUE(write_jpeg(p, PIC_W, PIC_H, all_green));
    GrDrawImageToFit(win, gc, FX, FY, FW, FH, old_pic);
    EXPECT_TRUE(colour_near(at(LEFT_X, MID_Y), RED, JPEG_TOL));
    GR_IMAGE_ID new_pic = GrLoadImageFromFile(p.c_str(), 0);
    ASSERT_NE(new_pic, 0u);
    EXPECT_NE(new_pic, old_pic);
    GrDrawImageToFit(win, gc, FX, FY, FW, FH, new_pic);
    EXPECT_TRUE(colour_near(at(LEFT_X, MID_Y), GREEN, JPEG_TOL));
    GrFreeImage(old_pic);
    GrFreeImage(new_pic);
}

// A snapshot that did not change is not decoded again: the freed picture's pixels go to the
// next load of the very same bytes, under its new handle. Other bytes, another frame, or a
// picture freed before the last one decode as before.
TEST_F(Pictures, SameBytesReuseTheLastFreedDecode) {
    std::string snap = red_blue_jpeg("snap.jpg"), other = path("other.jpg");
    ASSERT_TRUE(write_jpeg(other, PIC_W, PIC_H, all_green));
    struct Step {
        const char *what;
        std::string file;
        int fw;
        bool decodes;
        MWCOLORVAL left;
    } steps[] = {
        {"first load", snap, FW, true, RED},
        {"same bytes", snap, FW, false, RED},
        {"same bytes again", snap, FW, false, RED},
        {"same bytes, another frame", snap, FW - 20, true, RED},
        {"other bytes", other, FW, true, GREEN},
        {"first bytes, freed two pictures ago", snap, FW, true, RED},
    };
    GR_IMAGE_ID last = 0;
    for (const Step &st : steps) {
        clear();
        int before = nxtest_picture_decodes();
        GR_IMAGE_ID img = GrLoadImageFromFile(st.file.c_str(), 0);
        ASSERT_NE(img, 0u) << st.what;
        EXPECT_NE(img, last) << st.what;
        GrDrawImageToFit(win, gc, FX, FY, st.fw, FH, img);
        EXPECT_EQ(nxtest_picture_decodes() - before, st.decodes ? 1 : 0) << st.what;
        EXPECT_TRUE(colour_near(at(LEFT_X, MID_Y), st.left, JPEG_TOL)) << st.what;
        GrFreeImage(img);
        EXPECT_EQ(nxtest_live_pictures(), 0) << st.what;
        last = img;
    }
    // The handle whose pixels were taken over is gone all the same.
    GrDrawImageToFit(win, gc, FX, FY, FW, FH, last);
    expect_error("GrDrawImageToFit", last);
    // The same bytes read from a rewritten file: still the same picture.
    std::vector<unsigned char> bytes = read_bytes(snap);
    ASSERT_TRUE(write_bytes(snap, bytes));
    int before = nxtest_picture_decodes();
    GR_IMAGE_ID img = GrLoadImageFromFile(snap.c_str(), 0);
    GrDrawImageToFit(win, gc, FX, FY, FW, FH, img);
    EXPECT_EQ(nxtest_picture_decodes(), before);
    // One changed byte in the middle of the data: decoded again.
    GrFreeImage(img);
    bytes[bytes.size() / 2] ^= 0x01;
    ASSERT_TRUE(write_bytes(snap, bytes));
    img = GrLoadImageFromFile(snap.c_str(), 0);
    GrDrawImageToFit(win, gc, FX, FY, FW, FH, img);
    EXPECT_EQ(nxtest_picture_decodes(), before + 1);
    GrFreeImage(img);
    // Freed undrawn (the menu's picture, loaded again at every bar move), then loaded again
    // and drawn: decoded once, its own pixels.
    clear();
    before = nxtest_picture_decodes();
    GrFreeImage(GrLoadImageFromFile(other.c_str(), 0));
    img = GrLoadImageFromFile(other.c_str(), 0);
    ASSERT_NE(img, 0u);
    GrDrawImageToFit(win, gc, FX, FY, FW, FH, img);
    EXPECT_EQ(nxtest_picture_decodes(), before + 1);
    EXPECT_TRUE(colour_near(at(LEFT_X, MID_Y), GREEN, JPEG_TOL));
    GrFreeImage(img);
    EXPECT_EQ(nxtest_live_pictures(), 0);
}

TEST_F(Pictures, HandlesAndErrors) {
    GR_IMAGE_ID img = GrLoadImageFromFile(red_blue_png().c_str(), 0);
    ASSERT_NE(img, 0u);

    GrDrawImageToFit(win, gc, FX, FY, FW, FH, 0);
    GrFreeImage(0);
    EXPECT_EQ(next_event().type, GR_EVENT_TYPE_TIMEOUT);
    EXPECT_EQ(at(LEFT_X, MID_Y), BG);

    GrDrawImageToFit(win, gc, FX, FY, FW, FH, img + 1000);
    expect_error("GrDrawImageToFit", img + 1000);
    GrFreeImage(img + 1000);
    expect_error("GrFreeImage", img + 1000);

    GrFreeImage(img);
    EXPECT_EQ(next_event().type, GR_EVENT_TYPE_TIMEOUT);
    GrDrawImageToFit(win, gc, FX, FY, FW, FH, img);   // a freed handle is gone
    expect_error("GrDrawImageToFit", img);
    GrFreeImage(img);
    expect_error("GrFreeImage", img);
    EXPECT_EQ(at(LEFT_X, MID_Y), BG);
}

TEST_F(Pictures, LiveCountAndClose) {
    std::string p = red_blue_jpeg();
    GR_IMAGE_ID a = GrLoadImageFromFile(p.c_str(), 0);
    GR_IMAGE_ID b = GrLoadImageFromFile(p.c_str(), 0);
    GrDrawImageToFit(win, gc, FX, FY, FW, FH, b);
    EXPECT_EQ(nxtest_live_pictures(), 2);
    GrFreeImage(a);
    EXPECT_EQ(nxtest_live_pictures(), 1);
    GrClose();
    EXPECT_EQ(nxtest_live_pictures(), 0);
    WindowTest::SetUp();   // the next connection
    EXPECT_EQ(nxtest_live_pictures(), 0);
    GR_IMAGE_ID c = GrLoadImageFromFile(p.c_str(), 0);
    GrDrawImageToFit(win, gc, FX, FY, FW, FH, c);
    EXPECT_TRUE(colour_near(at(LEFT_X, MID_Y), RED, JPEG_TOL));
    EXPECT_EQ(nxtest_live_pictures(), 1);
}

}   // namespace
