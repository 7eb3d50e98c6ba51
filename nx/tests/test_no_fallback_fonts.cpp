// A machine whose fontconfig has no fonts (its configuration names no font directory, set
// before anything runs): the built-in face draws the Latin letters an Arabic font lacks, the
// font's box stands for what no face has, and one line on standard error says so.
#include "display_fixture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr const char *FONT = ZV_TEST_FONT;
constexpr const char *ARABIC_FONT = "/usr/share/fonts/truetype/noto/NotoSansArabic-Regular.ttf";
constexpr const char *NO_FONTS = "<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n";
constexpr const char *MISSING_LINE = "nx: no font on this machine has";
constexpr int SW = 400, SH = 120;
constexpr MWCOLORVAL NAVY = 0xFF400000, WHITE = 0xFFFFFFFF;

// The configuration, written and named before main.
struct NoFonts {
    char path[40] = "/tmp/nx_nofonts_XXXXXX.conf";
    NoFonts() {
        int fd = mkstemps(path, 5);
        if (fd < 0) return;
        bool ok = write(fd, NO_FONTS, strlen(NO_FONTS)) == (ssize_t)strlen(NO_FONTS);
        close(fd);
        if (ok) setenv("FONTCONFIG_FILE", path, 1);
    }
    ~NoFonts() { unlink(path); }
} no_fonts;

// The ink a text leaves in the window, from its box's corner.
struct Ink {
    std::vector<MWCOLORVAL> px;
    int w = 0, h = 0;
    bool any() const { return w > 0; }
    bool operator==(const Ink &o) const { return w == o.w && h == o.h && px == o.px; }
};

struct NoFallbackFonts : WindowTest {
    NoFallbackFonts() : WindowTest(SW, SH, {0, 0, SW, SH, NAVY, 0, true}) {}
    void use(const char *path) {
        GR_FONT_ID f = GrCreateFont(path, 25, nullptr);
        GrSetFontAttr(f, GR_TFANTIALIAS | GR_TFKERNING, 0);
        GrSetGCFont(gc, f);
    }
    Ink draw(const char *text) {
        clear();
        GrSetGCForeground(gc, WHITE);
        GrText(win, gc, 10, 70, text, -1, 0);
        GrFlush();
        int x0 = SW, y0 = SH, x1 = -1, y1 = -1;
        for (int y = 0; y < SH; y++)
            for (int x = 0; x < SW; x++)
                if (nxtest_pixel(x, y) != NAVY) {
                    x0 = std::min(x0, x), y0 = std::min(y0, y);
                    x1 = std::max(x1, x), y1 = std::max(y1, y);
                }
        Ink ink;
        if (x1 < 0) return ink;
        ink.w = x1 - x0 + 1, ink.h = y1 - y0 + 1;
        for (int y = y0; y <= y1; y++)
            for (int x = x0; x <= x1; x++) ink.px.push_back(nxtest_pixel(x, y));
        return ink;
    }
};

TEST_F(NoFallbackFonts, TheBuiltInFaceAndTheBoxTakeOverWithOneLine) {
    ASSERT_TRUE(getenv("FONTCONFIG_FILE"));
    testing::internal::CaptureStderr();
    use(FONT);
    Ink dejavu = draw("abc");
    use(ARABIC_FONT);
    Ink latin = draw("abc");                       // the Arabic font has no Latin letters
    Ink han = draw("\xE4\xB8\xAD");                // nor Han, and no font here has it
    Ink none = draw("\xF4\x8F\xBF\xBD");           // U+10FFFD: no font anywhere has it
    Ink arabic = draw("\xD8\xA7\xD9\x84\xD8\xA5");
    Ink mixed = draw("abc \xD8\xA7\xD9\x84\xD8\xA5 \xE4\xB8\xAD\xE6\x96\x87");
    std::string said = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(latin.any() && han.any() && arabic.any());
    // The built-in face is the Latin letters of DejaVu Sans.
    EXPECT_TRUE(latin == dejavu) << "Latin from the built-in face";
    EXPECT_TRUE(han == none) << "Han as the Arabic font's box";
    EXPECT_GE(mixed.w, latin.w + arabic.w + 2 * han.w);
    size_t line = said.find(MISSING_LINE);
    ASSERT_NE(line, std::string::npos) << said;
    EXPECT_EQ(said.find('\n'), said.size() - 1) << "one line only: " << said;
}

}   // namespace
