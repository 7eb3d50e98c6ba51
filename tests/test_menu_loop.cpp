// Start-up and the event loop driven in-process: keys in, screen, script calls and standard
// output out.
#include "menu_support.h"

#include "control/control.h"
#include "control/state.h"
#include "display/script.h"
#include "snapshot/snapshot.h"
#include "files/files.h"
#include "display/display.h"
#include "screens/screens.h"

#include "headless/testing.h"

#include <cstdlib>

namespace {

GR_EVENT eventOf(GR_EVENT_TYPE type) {
    GR_EVENT ev{};
    ev.type = type;
    return ev;
}

struct MenuLoop : MenuFixture {};

TEST_F(MenuLoop, NoDisplayPrintsTheFailureAndExitsWithOne) {
    remove("menuname.txt");   // nothing else may happen: no file is read
    GrOpen();                 // a close forgets the fixture's choice of the headless display
    GrClose();
    setenv("NX_BACKEND", "none-such", 1);
    EXPECT_EXIT(startUp(), ::testing::ExitedWithCode(1), "");
    unsetenv("NX_BACKEND");
    EXPECT_EQ(stdoutSoFar(), "Can't open graphics\n");
}

TEST_F(MenuLoop, StartUpOpensTheWindowAndTheExposureDrawsTheMenu) {
    WebCamB = 1;
    startUp();
    EXPECT_EQ(WebCamB, 0);
    EXPECT_STREQ(menux[0], "Title");
    EXPECT_STREQ(menuResim[0], TEST_FONT);
    EXPECT_STREQ(Mesaj[11], "Line 12");
    EXPECT_EQ(nxtest_pixel(19, 19), 0xFF000000u);             // the root around the window
    EXPECT_EQ(windowPixel(0, 0), WINDOW_BACKGROUND);
    EXPECT_EQ(windowPixel(959, 539), WINDOW_BACKGROUND);
    EXPECT_EQ(nxtest_pixel(980, 560), 0xFF000000u);
    pump();
    EXPECT_EQ(windowPixel(10, 10), COLOR_PANEL);
    EXPECT_EQ(stdoutSoFar(), "");
    EXPECT_EQ(calls(), "");
}

TEST_F(MenuLoop, CloseRequestExitsWithZero) {
    startMenu();
    GR_EVENT close = eventOf(GR_EVENT_TYPE_CLOSE_REQ);
    EXPECT_EXIT(loopPass(&close), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(calls(), "");
}

TEST_F(MenuLoop, CloseRequestInWebcamModeRefreshesOnceMore) {
    startMenu();
    WebCamB = 1;
    nxtest_close_request();
    EXPECT_EXIT(pump(), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(calls(), "menu0\n");
    EXPECT_EQ(stdoutSoFar(), "Resimmmm--/PLUGINS/WebCamHttp/WebCam/SpcaPict.jpg\n");
}

struct ErrorCase {
    GR_ERROR code;
    int id;
};

TEST_F(MenuLoop, ErrorEventsArePrintedAndTheLoopGoesOn) {
    startMenu();
    const ErrorCase cases[] = {{0, 7}, {GR_ERROR_BAD_WINDOW_ID, 42}, {NX_ERROR_COUNT - 1, -3},
                               {NX_ERROR_COUNT, 5}, {-1, 6}, {1000000, 2000000}};
    std::string want;
    for (const ErrorCase &c : cases) {
        GR_EVENT ev = eventOf(GR_EVENT_TYPE_ERROR);
        snprintf(ev.error.name, sizeof ev.error.name, "GrTest%d", c.code);
        ev.error.code = c.code;
        ev.error.id = (GR_ID)c.id;
        loopPass(&ev);
        char line[200];
        int n = snprintf(line, sizeof line, "\apelkrato: Error (GrTest%d) ", c.code);
        if (c.code >= 0 && c.code < NX_ERROR_COUNT)
            snprintf(line + n, sizeof line - n, nxErrorStrings[c.code], c.id);
        else
            snprintf(line + n, sizeof line - n, "unknown error %d on %d\n", c.code, c.id);
        want += line;
    }
    EXPECT_EQ(stdoutSoFar(), want);
    // One that the display layer raises itself, through the queue.
    GrFillRect(main_window + 1000, main_gc, 0, 0, 1, 1);
    pump();
    std::string out = stdoutSoFar().substr(want.size());
    char real[200];
    snprintf(real, sizeof real, nxErrorStrings[GR_ERROR_BAD_WINDOW_ID], (int)main_window + 1000);
    EXPECT_EQ(out, std::string("\apelkrato: Error (GrFillRect) ") + real);
    EXPECT_EQ(windowPixel(10, 10), COLOR_PANEL);
}

TEST_F(MenuLoop, UpAndDownWrapAroundAndReloadThePictureSlot) {
    writeJpeg("picture.jpg", 8, 8, 255, 0, 0);
    startMenu();
    struct Step {
        MWKEY key;
        int menuatla;
    };
    const Step steps[] = {{MWKEY_UP, 8}, {MWKEY_DOWN, 0}, {MWKEY_DOWN, 1}, {MWKEY_UP, 0},
                          {MWKEY_UP, 8}, {MWKEY_UP, 7}, {MWKEY_DOWN, 8}, {MWKEY_DOWN, 0}};
    for (const Step &s : steps) {
        kartim = 36;
        press(s.key);
        EXPECT_EQ(menuatla, s.menuatla);
        EXPECT_EQ(kartim, 0);
        EXPECT_EQ(windowPixel(440, 75 + 45 * s.menuatla), COLOR_HIGHLIGHT);
        EXPECT_NE(Menu_Resim, 0u);
        EXPECT_EQ(nxtest_live_pictures(), 1);   // released before each load
    }
    // The slot draws nothing itself.
    EXPECT_TRUE(allPixels(550, 75, 300, 200, COLOR_PANEL));
    remove("picture.jpg");
    press(MWKEY_DOWN);
    EXPECT_EQ(Menu_Resim, 0u);
    EXPECT_EQ(nxtest_live_pictures(), 0);
    EXPECT_EQ(calls(), "");
}

TEST_F(MenuLoop, OtherMenuKeysOnlyResetTheListPosition) {
    startMenu();
    std::vector<MWCOLORVAL> before;
    for (int y = 0; y < 540; y += 3)
        for (int x = 0; x < 960; x += 3) before.push_back(windowPixel(x, y));
    for (MWKEY key : {MWKEY_LEFT, MWKEY_RIGHT, (MWKEY)'a', (MWKEY)'x'}) {
        kartim = 24;
        press(key);
        EXPECT_EQ(kartim, 0) << key;
    }
    nxtest_key(MWKEY_DOWN, false);   // a key-up alone does nothing
    pump();
    GR_EVENT timeout = eventOf(GR_EVENT_TYPE_TIMEOUT);
    loopPass(&timeout);
    std::vector<MWCOLORVAL> after;
    for (int y = 0; y < 540; y += 3)
        for (int x = 0; x < 960; x += 3) after.push_back(windowPixel(x, y));
    EXPECT_TRUE(after == before);
    EXPECT_EQ(menuatla, 0);
    EXPECT_EQ(kontrol, MODE_MENU);
    EXPECT_EQ(calls(), "");
}

TEST_F(MenuLoop, EscapeStartsMenu9InBothModes) {
    startMenu();
    WebCamB = 0;
    // Menu mode: the script, then the key resets the list position.
    kartim = 48;
    press(MWKEY_ESCAPE);
    EXPECT_EQ(kartim, 0);
    EXPECT_EQ(kontrol, MODE_MENU);
    EXPECT_STREQ(komut, "./Zentravol.sh menu9 &");
    ASSERT_TRUE(waitForCalls(1));
    // List mode: the script, then the list is drawn again; the mode stays.
    kontrol = MODE_LIST;
    kartim = 12;
    press(MWKEY_ESCAPE);
    EXPECT_EQ(kontrol, MODE_LIST);
    EXPECT_EQ(kartim, 12);
    EXPECT_EQ(windowPixel(600, 70), COLOR_LIST_STRIPE);
    ASSERT_TRUE(waitForCalls(2));
    EXPECT_EQ(calls(), "menu9\nmenu9\n");
    EXPECT_EQ(WebCamB, 0);
}

TEST_F(MenuLoop, ListKeysPageFromZeroTo1500AndBack) {
    startMenu();
    kontrol = MODE_LIST;
    // Down (or right) steps of twelve up to 1500 exactly, and no further.
    for (int expected = 12; expected <= 1500; expected += 12) {
        press(expected % 24 ? MWKEY_DOWN : MWKEY_RIGHT);
        ASSERT_EQ(kartim, expected);
    }
    press(MWKEY_DOWN);
    press(MWKEY_RIGHT);
    EXPECT_EQ(kartim, 1500);
    press(MWKEY_UP);
    EXPECT_EQ(kartim, 1488);
    press(MWKEY_LEFT);
    EXPECT_EQ(kartim, 1476);
    kartim = 0;
    press(MWKEY_UP);
    press(MWKEY_LEFT);
    EXPECT_EQ(kartim, 0);
    EXPECT_EQ(windowPixel(600, 70), COLOR_LIST_STRIPE);   // each drew the list
    EXPECT_EQ(kontrol, MODE_LIST);
    // ENTER goes back to the menu with the bar where it was; kartim is kept.
    kartim = 24;
    press(MWKEY_ENTER);
    EXPECT_EQ(kontrol, MODE_MENU);
    EXPECT_EQ(kartim, 24);
    EXPECT_EQ(windowPixel(600, 70), COLOR_PANEL);
    EXPECT_EQ(windowPixel(440, 75), COLOR_HIGHLIGHT);
}

TEST_F(MenuLoop, ExposureInListModeDrawsTheMenuAndTheNextKeyTheList) {
    startMenu();
    kontrol = MODE_LIST;
    Listele();
    GR_EVENT exposure = eventOf(GR_EVENT_TYPE_EXPOSURE);
    exposure.exposure.x = 300;
    exposure.exposure.y = 200;
    exposure.exposure.width = 10;
    exposure.exposure.height = 10;
    loopPass(&exposure);
    EXPECT_EQ(windowPixel(600, 70), COLOR_PANEL);
    EXPECT_EQ(windowPixel(440, 75), COLOR_HIGHLIGHT);
    EXPECT_EQ(kontrol, MODE_LIST);
    press(MWKEY_DOWN);
    EXPECT_EQ(kartim, 12);
    EXPECT_EQ(menuatla, 0);
    EXPECT_EQ(windowPixel(600, 70), COLOR_LIST_STRIPE);
}

}  // namespace
