// The menu screen, the results list and the waiting box, read back pixel by pixel from the
// headless display; and the font rule behind every text.
#include "menu_support.h"

#include "control/control.h"
#include "files/files.h"
#include "display/display.h"
#include "screens/screens.h"

#include "headless/testing.h"

#include <vector>

namespace {

// Takes the window as it stands, row by row, so the pixel at (x, y) is entry y * WINDOW_W + x. Two
// such copies compare with ==, which is how the tests below tell that a second drawing changed
// nothing.
std::vector<MWCOLORVAL> windowPixels() {
    std::vector<MWCOLORVAL> px;
    for (int y = 0; y < WINDOW_H; y++)
        for (int x = 0; x < WINDOW_W; x++) px.push_back(windowPixel(x, y));
    return px;
}

// Whatever is not the background counts, in any colour. Zero therefore means the rectangle is
// bare, while a positive count only says that something was drawn there.
int countOther(const ScreenRect &r, MWCOLORVAL background) {
    return r.w * r.h - countPixels(r.x, r.y, r.w, r.h, background);
}

// A text's ink lies above its baseline (these texts have no descenders).
void expectTextOnBaseline(int x, int baseline, int width, MWCOLORVAL background,
                          const char *what) {
    // With a baseline of 95 this looks for ink in rows 81 to 94 and wants rows 96 to 98 bare. Row
    // 95 itself is in neither check. Together the two pin the text's height on the screen without
    // depending on the shapes of its letters.
    EXPECT_GT(countOther({x, baseline - 14, width, 14}, background), 0) << what;
    EXPECT_EQ(countOther({x, baseline + 1, width, 3}, background), 0) << what;
}

struct MenuScreen : MenuFixture {};

TEST_F(MenuScreen, ExposureDrawsEveryLayerInPlace) {
    startMenu();   // the map's exposure draws the screen
    struct Area {
        const char *what;
        ScreenRect r;
        MWCOLORVAL c;
    };
    // Each rectangle is x, y, width, height in window coordinates and must be one colour
    // throughout, so each is placed clear of text. Item i has its top at 75 + 45 * i and is 35
    // high: frame 9 (i = 8) runs from 435 to 469. The top message border is checked only from x
    // 600, because the band searched for the first message line, rows 294 to 305, shares row 294
    // with it.
    const Area areas[] = {
        {"window margin left/top", {0, 0, 960, 10}, WINDOW_BACKGROUND},
        {"window margin right", {920, 0, 40, 540}, WINDOW_BACKGROUND},
        {"window margin bottom", {0, 500, 960, 40}, WINDOW_BACKGROUND},
        {"panel corner", {10, 10, 80, 60}, COLOR_PANEL},
        {"picture frame area", {550, 75, 300, 200}, COLOR_PANEL},
        {"highlight bar on item 1", {95, 75, 30, 35}, COLOR_HIGHLIGHT},
        {"bar covers the outline", {95, 75, 350, 1}, COLOR_HIGHLIGHT},
        {"frame 2 top edge", {95, 120, 350, 1}, COLOR_ITEM_FRAME},
        {"frame 9 left edge", {95, 435, 1, 35}, COLOR_ITEM_FRAME},
        {"frame 9 bottom edge", {95, 469, 350, 1}, COLOR_ITEM_FRAME},
        {"inside frame 9, past its label", {300, 436, 144, 33}, COLOR_PANEL},
        {"between frames", {95, 110, 350, 10}, COLOR_PANEL},
        {"message border, right of the first line", {600, 290, 305, 5}, COLOR_MESSAGE_BORDER},
        {"message border left", {495, 290, 5, 210}, COLOR_MESSAGE_BORDER},
        {"message border bottom", {495, 495, 410, 5}, COLOR_MESSAGE_BORDER},
        {"message face right part", {700, 295, 200, 200}, COLOR_MESSAGE_FACE},
    };
    for (const Area &a : areas)
        EXPECT_TRUE(allPixels(a.r.x, a.r.y, a.r.w, a.r.h, a.c)) << a.what;
    EXPECT_EQ(windowPixel(445, 120), COLOR_PANEL);   // one past frame 2's right edge
    expectTextOnBaseline(TITLE_AT.x, TITLE_AT.y, 100, COLOR_PANEL, "title");
    expectTextOnBaseline(BANNER_AT.x, BANNER_AT.y, 100, COLOR_PANEL, "banner");
    EXPECT_GT(countPixels(250, 30, 100, 21, COLOR_TITLE), 0);
    for (int i = 0; i < ITEM_COUNT; i++) {
        int baseline = ITEM_LABEL_AT.y + ITEM_PITCH * i;
        // The bar starts on the first item, so only label 0 has the highlight behind it.
        MWCOLORVAL under = i == 0 ? COLOR_HIGHLIGHT : COLOR_PANEL;
        expectTextOnBaseline(ITEM_LABEL_AT.x, baseline, 100, under, "label");
        EXPECT_GT(countPixels(ITEM_LABEL_AT.x, baseline - 18, 100, 19, COLOR_ITEM_LABEL), 0) << i;
    }
    // Baselines are 17 apart and each band is 12 rows high (294 to 305, then 311 to 322), so the
    // bands never overlap and a line can't pass on its neighbour's ink.
    for (int j = 0; j < MESSAGE_LINES; j++)
        EXPECT_GT(countPixels(500, 305 + 17 * j - 11, 80, 12, COLOR_MESSAGE_TEXT), 0) << j;
    EXPECT_EQ(font, 0u);
    EXPECT_EQ(nxtest_live_fonts(), 0);
}

TEST_F(MenuScreen, BarStandsOnTheSelectedItem) {
    startMenu();
    for (int item : {0, 4, 8}) {
        menuatla = item;
        repaintAll();
        for (int i = 0; i < ITEM_COUNT; i++) {
            int top = 75 + 45 * i;
            // x 440 is near the right end of the item, which spans 95 to 444. The top row tells
            // the bar from a frame's outline; the row 17 below tells it from the bare inside of a
            // frame.
            EXPECT_EQ(windowPixel(440, top), i == item ? COLOR_HIGHLIGHT : COLOR_ITEM_FRAME)
                << item << " " << i;
            EXPECT_EQ(windowPixel(440, top + 17), i == item ? COLOR_HIGHLIGHT : COLOR_PANEL);
        }
    }
}

TEST_F(MenuScreen, RepaintDrawsTheWholeScreenWhateverTheArea) {
    startMenu();
    std::vector<MWCOLORVAL> whole = windowPixels();
    // Spoils the whole panel with a foreign colour, then asks for a single pixel's repaint near
    // the bottom right. A repaint that kept to the requested area would leave the spoiled colour
    // and differ from the first copy.
    GrSetGCForeground(main_gc, 0xFF123456);
    GrFillRect(main_window, main_gc, MENU_PANEL.x, MENU_PANEL.y, MENU_PANEL.w, MENU_PANEL.h);
    repaint(900, 500, 1, 1);
    EXPECT_TRUE(windowPixels() == whole);
}

TEST_F(MenuScreen, MissingMenuFilesLeaveTextsEmptyAndFramesDrawn) {
    // Both files go before startMenu, so the first drawing already has to do without them.
    remove("menuname.txt");
    remove("mesaj.txt");
    startMenu();
    EXPECT_EQ(countOther({250, 25, 300, 35}, COLOR_PANEL), 0);   // no title
    // The inside of frame 2 without its one-pixel outline: the frame is 350 by 35 at (95, 120).
    EXPECT_EQ(countOther({96, 121, 348, 33}, COLOR_PANEL), 0);   // no label in frame 2
    EXPECT_TRUE(allPixels(500, 295, 400, 200, COLOR_MESSAGE_FACE));
    EXPECT_TRUE(allPixels(95, 435, 350, 1, COLOR_ITEM_FRAME));
}

TEST_F(MenuScreen, OneFontAtATimeAndNoneAfterADrawing) {
    startMenu();
    useFont(FONT_LARGE);
    // Taking a second font has to give back the first, or the live count below would be 2.
    useFont(FONT_SMALL);
    EXPECT_EQ(nxtest_live_fonts(), 1);
    releaseFont();
    releaseFont();   // with nothing held it does nothing
    EXPECT_EQ(font, 0u);
    EXPECT_EQ(nxtest_live_fonts(), 0);
    struct Drawing {
        const char *what;
        void (*draw)();
    };
    // Bekle takes a text, so a lambda without captures wraps it to fit the plain function pointer.
    const Drawing drawings[] = {{"repaintAll", repaintAll},
                                {"MesajYAZ", MesajYAZ},
                                {"Listele", Listele},
                                {"Bekle", [] { Bekle("Waiting.....4"); }}};
    for (const Drawing &dr : drawings) {
        dr.draw();
        EXPECT_EQ(font, 0u) << dr.what;
        EXPECT_EQ(nxtest_live_fonts(), 0) << dr.what;
    }
}

// Results list. Place r of the page: stripe top and text baseline.
constexpr int stripeTop(int r) { return 70 + 35 * r; }
// The baseline lies 25 below the stripe's top. The last place, 11, has its stripe at 455 to 489
// and its baseline at 480.
constexpr int baseline(int r) { return 95 + 35 * r; }

// The menu is started before each test, so the list and the waiting box are drawn over a complete
// menu screen, and the pixels around them can be checked against it.
struct MenuList : MenuFixture {
    void SetUp() override {
        MenuFixture::SetUp();
        startMenu();
    }
    // Fills Adres[from] up to Adres[from + count - 1] with no range check; the caller keeps both
    // ends inside the table.
    void fillRows(int from, int count) {
        for (int r = from; r < from + count; r++) snprintf(Adres[r], ROW_SIZE, "row %d", r);
    }
    // Goes by the place on the page, not the row number, so the stripes stay put while the rows
    // page through them.
    MWCOLORVAL under(int place) { return place % 2 == 0 ? COLOR_LIST_STRIPE : COLOR_LIST_PANEL; }
    bool textAt(int place) {
        return countPixels(30, baseline(place) - 12, 120, 13, COLOR_LIST_TEXT) > 0;
    }
};

TEST_F(MenuList, PageHasStripesEveryOtherRowAndTextOnItsBaselines) {
    fillRows(0, 12);
    Listele();
    EXPECT_TRUE(allPixels(20, 20, 370, 50, COLOR_LIST_PANEL));   // left of the heading
    EXPECT_TRUE(allPixels(20, 41, 890, 29, COLOR_LIST_PANEL));   // under it, above row 0
    EXPECT_GT(countPixels(400, 20, 200, 21, COLOR_LIST_HEADING), 0);
    for (int r = 0; r < LIST_PAGE_ROWS; r++) {
        // The band of place r, right of its text: its stripe, or the bare panel.
        EXPECT_TRUE(allPixels(600, stripeTop(r), 310, 35, under(r))) << r;
        expectTextOnBaseline(30, baseline(r), 120, under(r), "result row");
        EXPECT_TRUE(textAt(r)) << r;
    }
    // Margins of the menu screen stay around the panel, and the message panel's last strip.
    EXPECT_TRUE(allPixels(10, 10, 910, 10, COLOR_PANEL));
    // The list panel covers x 20 to 909 and y 20 to 489. The message panel reaches down to 499, so
    // its last face rows, 490 to 494, and its bottom border still show below the list.
    EXPECT_TRUE(allPixels(910, 20, 10, 470, COLOR_PANEL));
    EXPECT_TRUE(allPixels(20, 489, 890, 1, COLOR_LIST_PANEL));
    EXPECT_TRUE(allPixels(700, 490, 200, 5, COLOR_MESSAGE_FACE));
    EXPECT_TRUE(allPixels(495, 495, 410, 5, COLOR_MESSAGE_BORDER));
    EXPECT_EQ(k, 12);
    // Equal to baseline(11), the last text row of the page.
    EXPECT_EQ(adim, 480);
}

TEST_F(MenuList, PageShowsTwelveRowsFromKartim) {
    struct Page {
        int kartim, firstRow, rows;   // rows firstRow.. hold text
        std::vector<bool> shown;
    };
    // Place r shows row kartim + r. At kartim 1500 the page is rows 1500 to 1511, so filling 1501
    // and 1502 marks places 1 and 2. At kartim 12, rows 0 to 12 leave only row 12, at place 0.
    const Page pages[] = {
        {0, 0, 5, {1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}},              // five lines of result
        {1500, 1499, 14, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},       // 1499 and 1512 not shown
        {1500, 1501, 2, {0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {12, 0, 13, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Page &p : pages) {
        // Rows left by the previous case would otherwise show up as text on this page.
        memset(Adres, 0, sizeof Adres);
        fillRows(p.firstRow, p.rows);
        kartim = p.kartim;
        Listele();
        for (int r = 0; r < LIST_PAGE_ROWS; r++) {
            EXPECT_EQ(textAt(r), p.shown[r]) << "kartim " << p.kartim << " place " << r;
            EXPECT_TRUE(allPixels(600, stripeTop(r), 310, 35, under(r)));
        }
        // A thirteenth row would have its baseline at 95 + 35 * 12 = 515, inside this band.
        EXPECT_EQ(countPixels(20, 490, 890, 50, COLOR_LIST_TEXT), 0);   // nothing past place 11
        EXPECT_EQ(k, p.kartim + 12);
    }
}

TEST_F(MenuList, WaitingBoxDrawnTwiceLooksAsDrawnOnce) {
    Bekle("Waiting.....4");
    std::vector<MWCOLORVAL> once = windowPixels();
    Bekle("Waiting.....4");
    EXPECT_TRUE(windowPixels() == once);
    EXPECT_EQ(countOther({330, 170, 275, 30}, COLOR_WAIT_BOX) > 0, true);
    EXPECT_GT(countPixels(380, 172, 200, 19, COLOR_WAIT_TEXT), 0);
    EXPECT_TRUE(allPixels(330, 170, 50, 30, COLOR_WAIT_BOX));   // the text starts at 380
    // The box spans x 330 to 604 and y 170 to 199. This pixel and the next lie just outside its
    // left and right edges and must still be the menu's panel.
    EXPECT_EQ(windowPixel(329, 170), COLOR_PANEL);
    EXPECT_EQ(windowPixel(605, 199), COLOR_PANEL);
}

}  // namespace
