// Every screen of the menu and the keys between them, played twice on the headless display:
// once with each showing drawing only what its requests changed, once drawing every request.
// Every pixel, as drawn and as shown, must be the same after every step.
#include "menu_support.h"

#include "control/control.h"
#include "control/state.h"
#include "files/files.h"
#include "screens/screens.h"

#include "headless/testing.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

struct Step {
    const char *what;
    std::function<void(struct MenuShowing &)> run;
};

struct Shot {
    std::vector<MWCOLORVAL> drawn, shown;
};

struct MenuShowing : MenuFixture {
    void fillRows(int from, int count, const char *word) {
        for (int r = from; r < from + count; r++) snprintf(Adres[r], ROW_SIZE, "%s %d", word, r);
    }
    void expose(int x, int y, int w, int h) {
        GR_EVENT ev{};
        ev.type = GR_EVENT_TYPE_EXPOSURE;
        ev.exposure.x = x;
        ev.exposure.y = y;
        ev.exposure.width = w;
        ev.exposure.height = h;
        loopPass(&ev);
        pump();
    }
    Shot shot() {
        GrFlush();
        Shot s;
        for (int y = 0; y < SCREEN_H; y++)
            for (int x = 0; x < SCREEN_W; x++) {
                s.drawn.push_back(nxtest_pixel(x, y));
                s.shown.push_back(nxtest_shown_pixel(x, y));
            }
        return s;
    }
    std::vector<Shot> play(const std::vector<Step> &steps, bool whole, int *partial) {
        nxtest_draw_whole(whole);
        writeJpeg("picture.jpg", 64, 48, 200, 40, 40);
        startMenu();
        std::vector<Shot> shots{shot()};
        for (const Step &s : steps) {
            s.run(*this);
            pump();
            NxTestShowing st = nxtest_last_showing();
            if (!st.whole && st.drawn < st.requests) ++*partial;
            shots.push_back(shot());
        }
        nxtest_draw_whole(false);
        return shots;
    }
    // The menu once more from its start, as a new process would have it.
    void restart() {
        GrClose();
        started = false;
        resetMenuState();
        nxtest_use_headless(SCREEN_W, SCREEN_H);
    }
};

std::string firstDifference(const std::vector<MWCOLORVAL> &a, const std::vector<MWCOLORVAL> &b) {
    for (size_t i = 0; i < a.size() && i < b.size(); i++)
        if (a[i] != b[i]) {
            char text[96];
            snprintf(text, sizeof text, "%zu,%zu: %08X against %08X", i % SCREEN_W, i / SCREEN_W,
                     a[i], b[i]);
            return text;
        }
    return a.size() == b.size() ? "" : "sizes differ";
}

TEST_F(MenuShowing, EveryScreenAndKeyDrawsAsDrawingEverything) {
    std::vector<Step> steps;
    auto key = [&](const char *what, MWKEY k) {
        steps.push_back({what, [k](MenuShowing &m) { m.press(k); }});
    };
    // The menu: the bar over every item and round both ends, the picture slot reloaded with
    // each, a picture that changes and one that goes; keys that draw nothing.
    for (int i = 0; i < 10; i++) key("down", MWKEY_DOWN);
    for (int i = 0; i < 3; i++) key("up", MWKEY_UP);
    steps.push_back({"another picture", [](MenuShowing &m) {
                         writeJpeg("picture.jpg", 40, 60, 20, 200, 90);
                         m.press(MWKEY_DOWN);
                     }});
    steps.push_back({"no picture", [](MenuShowing &m) {
                         remove("picture.jpg");
                         m.press(MWKEY_UP);
                     }});
    key("left", MWKEY_LEFT);
    key("a letter", (MWKEY)'a');
    steps.push_back({"an exposure", [](MenuShowing &m) { m.expose(300, 200, 10, 10); }});
    // The results list: pages forwards and back, short and full pages, back to the menu.
    steps.push_back({"the list", [](MenuShowing &m) {
                         m.fillRows(0, 40, "row");
                         kontrol = MODE_LIST;
                         kartim = 0;
                         Listele();
                     }});
    key("list down", MWKEY_DOWN);
    key("list right", MWKEY_RIGHT);
    key("list down", MWKEY_DOWN);
    key("list up", MWKEY_UP);
    key("list left", MWKEY_LEFT);
    steps.push_back({"other rows", [](MenuShowing &m) {
                         memset(Adres, 0, sizeof Adres);
                         m.fillRows(0, 5, "other");
                         kartim = 0;
                         Listele();
                     }});
    steps.push_back({"an exposure in the list", [](MenuShowing &m) { m.expose(0, 0, 960, 540); }});
    key("list down after it", MWKEY_DOWN);
    key("back to the menu", MWKEY_ENTER);
    // The waiting box over the menu, its count-down, drawn twice.
    for (const char *text : {"Searching 3", "Searching 2", "Searching 2", "Found"})
        steps.push_back({"the waiting box", [text](MenuShowing &) { Bekle(text); }});
    key("the menu again", MWKEY_DOWN);
    steps.push_back({"the messages", [](MenuShowing &) {
                         snprintf(Mesaj[3], sizeof Mesaj[3], "a new line");
                         repaintAll();
                     }});
    key("and on", MWKEY_DOWN);

    int partial = 0, partialWhole = 0;
    std::vector<Shot> changed = play(steps, false, &partial);
    restart();
    std::vector<Shot> whole = play(steps, true, &partialWhole);
    ASSERT_EQ(changed.size(), whole.size());
    for (size_t i = 0; i < changed.size(); i++) {
        const char *what = i == 0 ? "the start" : steps[i - 1].what;
        ASSERT_EQ(firstDifference(changed[i].drawn, whole[i].drawn), "") << "step " << i << ": " << what;
        ASSERT_EQ(firstDifference(changed[i].shown, whole[i].shown), "") << "step " << i << ": " << what;
    }
    EXPECT_EQ(partialWhole, 0);
    EXPECT_GT(partial, 0);   // the keys on the menu drew less than the screen
}

}  // namespace
