// Fonts and text on the headless backend: baseline, sizes, anti-aliasing, kerning, UTF-8 and
// Latin-1, unloadable fonts, clipping, the text background box, errors and handle counts.
#include "display_fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

// Draws text into a navy window and judges it by the pixels that come out, since glyph shapes
// depend on the font. The usual path is use(), which makes a font and puts it in the gc, then
// draw(), which clears the window, writes at window (10, 60) and returns the ink found there. Most
// checks compare two such results or allow a small margin; the background box alone is pinned to
// exact font metrics. The fixture's window selects no events, so what a test reads from the queue
// is an error or a timeout.
constexpr const char *FONT = TEST_FONT;
constexpr int SW = 400, SH = 200;
// On the screen the window covers x 20..319 and y 10..159; the text baseline at window y 60 is
// screen row 70.
constexpr int WX = 20, WY = 10, WW = 300, WH = 150;   // the window on the screen
constexpr MWCOLORVAL BLACK = 0xFF000000, WHITE = 0xFFFFFFFF, NAVY = 0xFF400000,
                     RED = 0xFF0000FF;

// What text painted inside a screen area: the box of pixels that differ from the background,
// and the colours seen there.
struct Ink {
    // Starts inside out, so the first differing pixel sets all four sides. x1 stays -1 when
    // nothing was found, which is what any() tests.
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;   // inclusive
    std::set<MWCOLORVAL> colours;
    bool any() const { return x1 >= 0; }
    // Both ends are inclusive, hence the + 1: x 30..34 is 5 wide.
    int width() const { return any() ? x1 - x0 + 1 : 0; }
    int height() const { return any() ? y1 - y0 + 1 : 0; }
};

// Takes screen coordinates, so callers add WX and WY to window positions.
Ink ink_in(int x, int y, int w, int h, MWCOLORVAL bg) {
    Ink ink;
    for (int py = y; py < y + h; py++)
        for (int px = x; px < x + w; px++) {
            MWCOLORVAL c = nxtest_pixel(px, py);
            // Done before the background is skipped, so the set counts the background too: plain
            // white text on navy gives two colours.
            ink.colours.insert(c);
            if (c == bg) continue;
            ink.x0 = std::min(ink.x0, px);
            ink.y0 = std::min(ink.y0, py);
            ink.x1 = std::max(ink.x1, px);
            ink.y1 = std::max(ink.y1, py);
        }
    return ink;
}

// Zero one table of a TrueType file in place.
bool wipe_table(std::vector<char> *ttf, const char *tag) {
    // TrueType numbers are big-endian. The bytes are read as unsigned, so that one above 0x7F is
    // not sign-extended.
    auto u32 = [&](size_t at) {
        const unsigned char *p = (const unsigned char *)ttf->data() + at;
        return (uint32_t)p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3];
    };
    // The table count is at bytes 4 and 5, so the caller must pass at least a whole header.
    size_t tables = (unsigned char)(*ttf)[4] << 8 | (unsigned char)(*ttf)[5];
    // The directory follows a 12-byte header with 16 bytes per table, so entry i ends at 28 + 16 *
    // i; the test keeps the whole entry inside the file.
    for (size_t i = 0; i < tables && 28 + 16 * i <= ttf->size(); i++) {
        size_t entry = 12 + 16 * i;
        if (memcmp(ttf->data() + entry, tag, 4) != 0) continue;
        // An entry holds the tag, a checksum, the offset and the length, four bytes each.
        size_t off = u32(entry + 8), len = u32(entry + 12);
        if (off + len > ttf->size()) return false;
        // Only the contents change. The directory still lists the table at the same place and
        // length, so a reader finds it, full of zeros.
        std::fill(ttf->begin() + (long)off, ttf->begin() + (long)(off + len), 0);
        return true;
    }
    return false;
}

struct Fonts : WindowTest {
    // The event mask is 0 and the window is mapped from the start, so no exposure stands ahead of
    // the errors the tests look for.
    Fonts() : WindowTest(SW, SH, {WX, WY, WW, WH, NAVY, 0, true}) {}
    void SetUp() override {
        WindowTest::SetUp();
        GrSetGCForeground(gc, WHITE);
    }
    GR_FONT_ID use(const char *path, int height, GR_FONTATTR attrs) {
        GR_FONT_ID f = GrCreateFont(path, height, nullptr);
        // The second mask names the attributes to clear. Passing ~attrs leaves the font with
        // exactly attrs, whatever it started with.
        GrSetFontAttr(f, attrs, ~attrs);
        GrSetGCFont(gc, f);
        return f;
    }
    void clear() {
        // The foreground is set again after the base clear, so text is white whatever that call
        // left in the gc.
        WindowTest::clear();
        GrSetGCForeground(gc, WHITE);
    }
    // Draw at window (10, 60) and return the ink in the whole window.
    Ink draw(const char *text) {
        clear();
        // A count of -1 draws up to the NUL, and y is the baseline, not the top of the text.
        GrText(win, gc, 10, 60, text, -1, GR_TFASCII);
        return ink_in(WX, WY, WW, WH, NAVY);
    }
};

TEST_F(Fonts, InkStandsOnTheBaselineAndGrowsWithHeight) {
    int heights[3];
    const int sizes[3] = {10, 15, 25};
    for (int i = 0; i < 3; i++) {
        use(FONT, sizes[i], GR_TFANTIALIAS);
        Ink ink = draw("Hxmn");
        ASSERT_TRUE(ink.any()) << sizes[i];
        // The lowest ink must lie in screen rows 68..70, which leaves room for rounding and soft
        // edges around the baseline.
        EXPECT_LE(ink.y1, WY + 60) << "no descender reaches below the baseline";
        EXPECT_GE(ink.y1, WY + 58) << "the letters sit on the baseline";
        EXPECT_GE(ink.y0, WY + 60 - sizes[i]);
        EXPECT_GE(ink.x0, WX + 10);
        heights[i] = ink.height();
    }
    EXPECT_LT(heights[0], heights[1]);
    EXPECT_LT(heights[1], heights[2]);
    use(FONT, 25, GR_TFANTIALIAS);
    Ink desc = draw("gjpq");
    EXPECT_GT(desc.y1, WY + 62) << "descenders go below it";
}

TEST_F(Fonts, AntiAliasingOnlyWhenAsked) {
    use(FONT, 25, 0);
    Ink mono = draw("Wave");
    EXPECT_EQ(mono.colours, (std::set<MWCOLORVAL>{NAVY, WHITE}));
    use(FONT, 25, GR_TFANTIALIAS);
    Ink aa = draw("Wave");
    EXPECT_GT(aa.colours.size(), 4u);
    // Smoothing may add a faint column at the edges but must not change the spacing of the
    // letters.
    EXPECT_NEAR(aa.width(), mono.width(), 3);
    // A new font draws monochrome until asked otherwise.
    GrSetGCFont(gc, GrCreateFont(FONT, 25, nullptr));
    EXPECT_EQ(draw("Wave").colours.size(), 2u);
}

TEST_F(Fonts, KerningOnlyWhenAsked) {
    use(FONT, 25, GR_TFANTIALIAS);
    // Pairs of A and V are the classic kerning case: their slopes let them move closer, so the
    // kerned string must come out narrower.
    int plain = draw("AVAV").width();
    use(FONT, 25, GR_TFANTIALIAS | GR_TFKERNING);
    EXPECT_LT(draw("AVAV").width(), plain);
}

TEST_F(Fonts, BytesAreUtf8WhenValidElseLatin1) {
    use(FONT, 25, GR_TFANTIALIAS);
    Ink dotless = draw("\xC4\xB1");       // U+0131, one narrow letter
    Ink latin_a = draw("\xC4");           // not UTF-8: Latin-1 A with diaeresis
    Ink utf8_a = draw("\xC3\x84");        // the same letter in UTF-8
    Ink narrow = draw("l");
    ASSERT_TRUE(dotless.any());
    // Read as Latin-1 the two bytes would be two letters, far wider than an "l".
    EXPECT_LE(dotless.width(), narrow.width() + 2);
    EXPECT_GT(latin_a.width(), 2 * dotless.width());
    EXPECT_EQ(latin_a.width(), utf8_a.width());
    EXPECT_EQ(latin_a.height(), utf8_a.height());
    // One bad byte makes the whole string Latin-1: "\xC4\xB1" then reads as two letters.
    Ink mixed = draw("\xC4\xB1\xFF");
    EXPECT_GT(mixed.width(), latin_a.width() + dotless.width());
}

TEST_F(Fonts, CountStopsTheTextAndNulEndsIt) {
    use(FONT, 25, GR_TFANTIALIAS);
    int two = draw("ab").width();
    clear();
    // The string goes on after "ab", so equal width shows that the count ended it.
    GrText(win, gc, 10, 60, "abcdef", 2, GR_TFASCII);
    EXPECT_EQ(ink_in(WX, WY, WW, WH, NAVY).width(), two);
    clear();
    // Here the count of 5 reaches past the NUL at index 2, and the NUL wins.
    GrText(win, gc, 10, 60, "ab\0cd", 5, GR_TFASCII);
    EXPECT_EQ(ink_in(WX, WY, WW, WH, NAVY).width(), two);
}

TEST_F(Fonts, UnloadableFontsStillDraw) {
    char dir[] = "/tmp/nx_fonts_XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    std::string text = std::string(dir) + "/notes.ttf", cut = std::string(dir) + "/cut.ttf",
                blank = std::string(dir) + "/blank.ttf";
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // font is made from it.
    std::ofstream(text) << "this is not a font\n";
    {
        std::ifstream in(FONT, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
        // Stops here if the test font could not be read; the truncated and blanked copies would
        // otherwise prove nothing.
        ASSERT_GT(bytes.size(), 4096u);
        std::ofstream(cut, std::ios::binary).write(bytes.data(), (std::streamsize)bytes.size() / 3);
        // Tables intact but every outline wiped: the face opens and draws nothing.
        ASSERT_TRUE(wipe_table(&bytes, "glyf"));
        std::ofstream(blank, std::ios::binary).write(bytes.data(), (std::streamsize)bytes.size());
    }
    const struct {
        const char *what;
        std::string path;
    } cases[] = {
        {"missing", std::string(dir) + "/none.ttf"},
        {"empty path", ""},
        {"directory", dir},
        {"text file", text},
        {"truncated font", cut},
        {"font without outlines", blank},
    };
    std::set<GR_FONT_ID> ids;
    for (const auto &c : cases) {
        GR_FONT_ID f = use(c.path.c_str(), 20, GR_TFANTIALIAS | GR_TFKERNING);
        // Even a missing file yields a usable handle. The failure shows only in which font the
        // letters come from.
        EXPECT_NE(f, 0u) << c.what;
        ids.insert(f);
        Ink ink = draw("Hello");
        EXPECT_GT(ink.width(), 20) << c.what;
        // 20 pixels were asked for; the margin of 5 allows for a substitute font of other
        // proportions.
        EXPECT_LE(ink.height(), 25) << c.what << ": drawn at the asked height";
    }
    // Fonts that end up drawing alike still have separate handles.
    EXPECT_EQ(ids.size(), std::size(cases));
    EXPECT_EQ(next_event().type, GR_EVENT_TYPE_TIMEOUT) << "an unloadable font is no error";
    // rmdir removes only an empty directory, so the files go first. The "missing" case never made
    // one.
    unlink(text.c_str());
    unlink(cut.c_str());
    unlink(blank.c_str());
    rmdir(dir);
}

TEST_F(Fonts, GcWithoutAFontDrawsInTheDefaultOne) {
    // SetUp sets only the gc's foreground, so no font has been chosen at this point.
    EXPECT_TRUE(draw("Hello").any());
}

TEST_F(Fonts, TextIsClippedToTheWindowAndShown) {
    use(FONT, 25, GR_TFANTIALIAS);
    GrText(win, gc, WW - 15, 60, "WWWW", -1, GR_TFASCII);
    // The text starts 15 pixels before the right edge: its first part must show in screen x
    // 305..319, and nothing from x 320 on.
    EXPECT_TRUE(ink_in(WX + WW - 15, WY + 30, 15, 40, NAVY).any());
    EXPECT_FALSE(ink_in(WX + WW, WY, SW - WX - WW, WH, BLACK).any());
    GrText(win, gc, 10, 10, "Hj", -1, GR_TFASCII);   // half above the top edge
    EXPECT_FALSE(ink_in(0, 0, SW, WY, BLACK).any());
    EXPECT_TRUE(ink_in(WX, WY, 40, 15, NAVY).any());
    GrFlush();
    for (int y = WY; y < WY + WH; y++)
        for (int x = WX; x < WX + WW; x++)
            ASSERT_EQ(nxtest_shown_pixel(x, y), nxtest_pixel(x, y)) << x << "," << y;
}

TEST_F(Fonts, BackgroundBoxOnlyWithUseBackground) {
    use(FONT, 25, GR_TFANTIALIAS);
    GrSetGCBackground(gc, RED);
    draw("ace");   // no ascenders, no descenders
    // Two rows below the baseline and one column into the text, where "ace" has no ink: only a
    // background box can colour it.
    EXPECT_EQ(nxtest_pixel(WX + 11, WY + 62), NAVY);
    GrSetGCUseBackground(gc, GR_TRUE);
    Ink box = draw("ace");
    EXPECT_EQ(nxtest_pixel(WX + 11, WY + 62), RED) << "below the baseline";
    EXPECT_EQ(nxtest_pixel(WX + 11, WY + 60 - 20), RED) << "above the letters";
    EXPECT_EQ(nxtest_pixel(WX + 9, WY + 62), NAVY) << "left of the box";
    // The box fills screen rows 46..75, that is 24 above the baseline row, the row itself and 5
    // below. These numbers belong to this font at this size and change with either.
    EXPECT_EQ(box.y0, WY + 60 - 24);   // the font's ascent at 25 pixels
    EXPECT_EQ(box.y1, WY + 60 + 5);    // and its descent
    EXPECT_EQ(box.x0, WX + 10);
}

TEST_F(Fonts, BadFontHandlesAreErrorEvents) {
    GR_FONT_ID gone = GrCreateFont(FONT, 15, nullptr);
    GrDestroyFont(gone);
    GrDestroyFont(0);   // none: no effect, no error
    const GR_FONT_ID never = 999999;
    GrDestroyFont(never);
    GrSetGCFont(gc, gone);
    GrSetFontAttr(gone, GR_TFANTIALIAS, 0);
    const struct {
        const char *name;
        GR_FONT_ID id;
    } want[] = {{"GrDestroyFont", never}, {"GrSetGCFont", gone}, {"GrSetFontAttr", gone}};
    // Errors come in call order. The first is that of the unknown handle, which shows that
    // destroying 0 queued nothing.
    for (const auto &w : want) EXPECT_TRUE(next_is_error(w.name, GR_ERROR_BAD_FONT_ID, w.id));
    // A gc still naming a destroyed font reports it and draws nothing.
    GR_FONT_ID f = use(FONT, 15, GR_TFANTIALIAS);
    GrDestroyFont(f);
    EXPECT_FALSE(draw("Hello").any());
    // The error carries the font's handle, not the gc's, although GrText was given only the gc.
    EXPECT_TRUE(next_is_error("GrText", GR_ERROR_BAD_FONT_ID, f));
}

TEST_F(Fonts, HandlesAreCountedNeverReusedAndEndWithTheConnection) {
    GR_FONT_ID a = GrCreateFont(FONT, 25, nullptr), b = GrCreateFont(FONT, 25, nullptr);
    GR_FONT_ID c = GrCreateFont("", 10, nullptr);
    // Two fonts from the same file and size count separately, and so does one whose path cannot be
    // loaded.
    EXPECT_EQ(nxtest_live_fonts(), 3);
    GrDestroyFont(b);
    EXPECT_EQ(nxtest_live_fonts(), 2);
    GR_FONT_ID d = GrCreateFont(FONT, 25, nullptr);
    // b was destroyed before d was made, so four different numbers mean its handle did not come
    // back.
    EXPECT_EQ(std::set<GR_FONT_ID>({a, b, c, d}).size(), 4u);
    GrClose();
    EXPECT_EQ(nxtest_live_fonts(), 0);
    // The next connection draws text as before.
    SetUp();
    // Handles from before the close are gone, so the font has to be made anew for the new gc.
    use(FONT, 25, GR_TFANTIALIAS);
    EXPECT_TRUE(draw("Hello").any());
    EXPECT_EQ(nxtest_live_fonts(), 1);
}

TEST_F(Fonts, FontFilesLeaveNoInheritableDescriptor) {
    std::set<int> before = open_fds();
    use("/nonexistent/font.ttf", 20, 0);   // brings in the fallback search as well
    // Drawing as well as creating covers files that are opened only when a glyph is first needed.
    draw("Hello");
    use(FONT, 21, 0);
    draw("Hello");
    for (int fd : open_fds()) {
        // Descriptors that were open before the fonts were made are not this test's concern.
        if (before.count(fd)) continue;
        // With this flag the descriptor closes on exec, so a program started from this process
        // does not inherit it.
        EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << fd;
    }
}

}  // namespace

namespace {

// Reads VmHWM, the highest resident size the process has had, in kB. It does not fall when memory
// is freed, so a brief large allocation still shows afterwards. Returns 0 if the value cannot be
// read.
long peak_rss_kb() {
    FILE *f = fopen("/proc/self/status", "re");
    char line[256];
    long kb = 0;
    while (f && fgets(line, sizeof line, f))
        if (sscanf(line, "VmHWM: %ld", &kb) == 1) break;
    if (f) fclose(f);
    return kb;
}

// A broken font claims a missing-letter outline of 15635 x 32585 pixels at 40 px; drawing a
// letter the font lacks must not try to render it.
TEST_F(Fonts, AGlyphFarLargerThanItsEmDrawsNothing) {
    long before = peak_rss_kb();
    use(NX_TEST_DATA "/huge-notdef-glyph.ttf", 40, GR_TFANTIALIAS);
    draw("\x01\x02~");
    // At one byte a pixel the claimed outline would take 15635 * 32585 bytes, about 497500 kB,
    // well over the 204800 allowed here.
    EXPECT_LT(peak_rss_kb() - before, 200L * 1024) << "kB of peak memory for one string";
}

}   // namespace
