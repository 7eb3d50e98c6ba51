// Shaped text on the headless backend: characters the font lacks from the fonts fontconfig
// gives (colour emoji in colour, at the text's height), GR_TFRIGHT placing a text's end, the
// paragraph's order. Without fontconfig's fonts: test_no_fallback_fonts.cpp.
#include "display_fixture.h"
#include "draw/draw.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

constexpr const char *FONT = ZV_TEST_FONT;   // Latin, Arabic, Hebrew; no Han, no emoji
constexpr int SW = 400, SH = 120;
constexpr MWCOLORVAL NAVY = 0xFF400000, WHITE = 0xFFFFFFFF;

// What a text drew: its pixels in the window, and the box of those that are not the ground.
struct Drawn {
    std::vector<MWCOLORVAL> px;
    int x0 = SW, y0 = SH, x1 = -1, y1 = -1;
    bool any() const { return x1 >= 0; }
    int width() const { return any() ? x1 - x0 + 1 : 0; }
    int height() const { return any() ? y1 - y0 + 1 : 0; }
    // The ink alone, from its box's corner: equal for the same glyphs wherever they stand.
    std::vector<MWCOLORVAL> ink() const {
        std::vector<MWCOLORVAL> v;
        for (int y = y0; y <= y1; y++)
            for (int x = x0; x <= x1; x++) v.push_back(px[(size_t)y * SW + x]);
        return v;
    }
};

struct Shaping : WindowTest {
    Shaping() : WindowTest(SW, SH, {0, 0, SW, SH, NAVY, 0, true}) {}
    void use(const char *path, int height) {
        GR_FONT_ID f = GrCreateFont(path, height, nullptr);
        GrSetFontAttr(f, GR_TFANTIALIAS | GR_TFKERNING, 0);
        GrSetGCFont(gc, f);
    }
    Drawn draw(const char *text, int x = 10, GR_TEXTFLAGS flags = 0) {
        clear();
        GrSetGCForeground(gc, WHITE);
        GrText(win, gc, x, 70, text, -1, flags);
        GrFlush();
        Drawn d;
        d.px.resize((size_t)SW * SH);
        for (int y = 0; y < SH; y++)
            for (int x = 0; x < SW; x++) {
                MWCOLORVAL c = nxtest_pixel(x, y);
                d.px[(size_t)y * SW + x] = c;
                if (c == NAVY) continue;
                d.x0 = std::min(d.x0, x), d.y0 = std::min(d.y0, y);
                d.x1 = std::max(d.x1, x), d.y1 = std::max(d.y1, y);
            }
        return d;
    }
};

// Neither the navy ground nor a shade between it and white (what white text leaves).
bool coloured(MWCOLORVAL c) {
    int r = c & 0xFF, g = (c >> 8) & 0xFF, b = (c >> 16) & 0xFF;
    return c != NAVY && (std::abs(r - g) > 4 || std::abs(b - (64 + r * 191 / 255)) > 6);
}

TEST_F(Shaping, MissingCharactersComeFromTheFontsFontconfigGives) {
    use(FONT, 25);
    Drawn han = draw("\xE4\xB8\xAD\xE6\x96\x87");               // two Han characters
    Drawn none = draw("\xF4\x8F\xBF\xBD\xF4\x8F\xBF\xBD");      // U+10FFFD twice: no font has it
    ASSERT_TRUE(han.any());
    ASSERT_TRUE(none.any()) << "a character no font has draws the font's box";
    EXPECT_NE(han.ink(), none.ink()) << "Han from a font that has it, not boxes";

    // An emoji the font lacks comes from the colour font, in its colours, about the text's
    // height whatever the size of the font's bitmaps.
    for (int height : {15, 25, 40}) {
        use(FONT, height);
        Drawn emoji = draw("\xF0\x9F\xA5\x91");                  // U+1F951
        ASSERT_TRUE(emoji.any()) << height;
        int colours = 0;
        for (MWCOLORVAL c : emoji.ink()) colours += coloured(c);
        EXPECT_GT(colours, emoji.width() * emoji.height() / 4) << height;
        EXPECT_GE(emoji.height(), height * 3 / 4) << height;
        EXPECT_LE(emoji.height(), height * 5 / 4 + 2) << height;
    }
}

TEST_F(Shaping, RightFlagEndsTheTextAtX) {
    use(FONT, 25);
    // Left and right ends of the same shaped advance: "Hi" drawn from 10 and ending at 390
    // leaves the same ink, moved by 380 less its advance.
    for (const char *text : {"Hi", "\xD7\xA2\xD7\xA8\xD7\x95\xD7\xA5 12", "\xD8\xA7\xD9\x84\xD8\xA5"}) {
        Drawn left = draw(text, 10);
        Drawn right = draw(text, 390, GR_TFRIGHT);
        ASSERT_TRUE(left.any() && right.any()) << text;
        EXPECT_EQ(left.ink(), right.ink()) << text;
        EXPECT_GT(right.x1, 380) << text;
        EXPECT_LT(right.x1, 390) << text;
    }
}

TEST_F(Shaping, ARightToLeftParagraphKeepsItsNumberInOrder) {
    use(FONT, 25);
    // "ערוץ 12": the number stands left of the word, its digits in their own order.
    Drawn whole = draw("\xD7\xA2\xD7\xA8\xD7\x95\xD7\xA5 12");
    Drawn number = draw("12");
    Drawn word = draw("\xD7\xA2\xD7\xA8\xD7\x95\xD7\xA5");
    Drawn reversed = draw("21");
    ASSERT_TRUE(whole.any() && number.any() && word.any());
    // The number's ink from the left edge of the whole is the ink of "12", not of "21".
    auto left_part = [&](const Drawn &d, int w) {
        std::vector<MWCOLORVAL> v;
        for (int y = 0; y < SH; y++)
            for (int x = 10; x < 10 + w; x++) v.push_back(d.px[(size_t)y * SW + x]);
        return v;
    };
    int w = number.x1 - 10 + 1;
    EXPECT_EQ(left_part(whole, w), left_part(number, w));
    EXPECT_NE(left_part(whole, w), left_part(reversed, w));
    EXPECT_GT(whole.width(), number.width() + word.width());
}

// A plain Latin text is kerned from the face's pair tables, without HarfBuzz's positioning: the
// same pixels as HarfBuzz's positioning gives, in fonts whose kerning is by class and by pair,
// at sizes from the version line's to a title's, with pairs that kern hard ("AV", "To", "L'"),
// letters HarfBuzz substitutes (ccmp's i and j), and the texts that must go HarfBuzz's way
// (a mark, a ligature, a character the font lacks) drawn alike too.
TEST_F(Shaping, PlainTextsKernAsHarfBuzzPositionsThem) {
    const char *fonts[] = {FONT, "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf",
                           "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
                           "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf",
                           "/usr/share/fonts/truetype/noto/NotoSerif-Regular.ttf",
                           "/usr/share/fonts/truetype/noto/NotoSans-Bold.ttf"};
    const char *texts[] = {"AVATAR WAVE To Ty Yo L'ami \"Vous\" P. F, r. 7/11",
                           "Item number 1", "zentravol-menu 1.0.0", "jij fifty office ijk",
                           "Men\xC3\xBC Ayarlar\xC4\xB1 \xC3\x87\xC3\xB6z\xC3\xBCm \xC5\x9E" "ey",
                           "\xC3\x85ngstr\xC3\xB6m \xC3\x86sir \xC4\xB2 Kr\xC3\xB3l \xC8\x9A\xC8\x9B",
                           "e\xCC\x81t\xC3\xA9 (a mark)", "\xEF\xAC\x81 ligature",
                           "Han \xE4\xB8\xAD", "12:00 - 45%"};
    int plain = 0, fonts_seen = 0;
    for (const char *path : fonts) {
        if (access(path, R_OK) != 0) continue;
        fonts_seen++;
        for (int height : {10, 15, 25, 40}) {
            use(path, height);
            for (const char *text : texts) {
                nx_fonts_plain_kerning(true);
                Drawn ours = draw(text);
                plain += nx_fonts_plain_kerning(false);
                Drawn harfbuzz = draw(text);
                nx_fonts_plain_kerning(true);
                EXPECT_EQ(ours.px, harfbuzz.px) << path << " at " << height << ": " << text;
            }
        }
    }
    ASSERT_GE(fonts_seen, 1);
    // The Latin texts of every font and size went the plain way (but for a font that may
    // position one of the Turkish letters otherwise); a mark, a ligature, Han and a text of no
    // letters did not.
    EXPECT_GE(plain, fonts_seen * 4 * 5) << "plain texts kerned here";
    EXPECT_LT(plain, fonts_seen * 4 * 10);
}

}   // namespace
