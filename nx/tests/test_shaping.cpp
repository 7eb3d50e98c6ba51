// Shaped text on the headless backend: characters the font lacks from the fonts fontconfig
// gives (colour emoji in colour, at the text's height), GR_TFRIGHT placing a text's end, the
// paragraph's order. Without fontconfig's fonts: test_no_fallback_fonts.cpp.
#include "display_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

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

}   // namespace
