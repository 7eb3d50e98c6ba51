// A small stand-in for the menu on a bare box: the same window, panel, bar and list colours at
// the same places, moved by the same keys, so the virtual-machine check can run against either.
#include "nx.h"

#include <cstdio>
#include <cstdlib>

// Draws a nine-item menu in a Nano-X window and, on ENTER, swaps it for a striped list after
// running the chosen item's script. The event loop in main passes key presses to key(), which
// updates the shared selected and listing state and repaints through fill(). The window and
// graphics context must exist before anything is drawn.
constexpr int WIN_X = 20, WIN_Y = 20, WIN_W = 960, WIN_H = 540;
constexpr MWCOLORVAL PANEL = MWRGB(150, 90, 255);
constexpr MWCOLORVAL BAR = MWRGB(0, 0, 100);
constexpr MWCOLORVAL LIST = MWRGB(0, 100, 0);
constexpr MWCOLORVAL STRIPE = MWRGB(0, 50, 50);
constexpr MWCOLORVAL FRAME = MWRGB(0, 0, 0);
constexpr int ITEMS = 9;
constexpr int BAR_X = 95, BAR_Y = 75, BAR_W = 350, BAR_H = 35, BAR_STEP = 45;

static GR_WINDOW_ID win;
static GR_GC_ID gc;
static int selected;
static bool listing;

static void fill(int x, int y, int w, int h, MWCOLORVAL c) {
    GrSetGCForeground(gc, c);
    GrFillRect(win, gc, x, y, w, h);
}

// The panel is larger than the list area on every side, so this repaint also wipes the list. The
// selected bar goes last, over its frame.
static void draw_menu() {
    fill(10, 10, 910, 490, PANEL);
    GrSetGCForeground(gc, FRAME);
    for (int i = 0; i < ITEMS; i++) GrRect(win, gc, BAR_X, BAR_Y + BAR_STEP * i, BAR_W, BAR_H);
    fill(BAR_X, BAR_Y + BAR_STEP * selected, BAR_W, BAR_H, BAR);
}

// Without the ampersand, system() blocks the event loop until the script ends. With it, only a
// failure to launch is reported, not the script's own result.
static void run_script(int item, bool background) {
    char cmd[64];
    snprintf(cmd, sizeof cmd, "./Zentravol.sh menu%d%s", item, background ? " &" : "");
    if (system(cmd) != 0) fprintf(stderr, "nxbox-demo: %s failed\n", cmd);
}

static void key(MWKEY k) {
    printf("nxbox-demo: key %u\n", (unsigned)k);
    if (k == MWKEY_ESCAPE) run_script(9, true);
    if (listing) {
        if (k == MWKEY_ENTER) {
            listing = false;
            draw_menu();
        }
        return;
    }
    if (k == MWKEY_DOWN || k == MWKEY_UP) {
        // Adding ITEMS - 1 steps back without going negative: from 0, (0 + 8) % 9 gives 8.
        selected = (selected + (k == MWKEY_DOWN ? 1 : ITEMS - 1)) % ITEMS;
        draw_menu();
    } else if (k == MWKEY_ENTER) {
        // Scripts count from 1, so selected 0 runs menu1; the list appears only once it returns.
        run_script(selected + 1, false);
        listing = true;
        fill(20, 20, 890, 470, LIST);
        for (int y = 70; y < 490; y += 70) fill(20, y, 890, 35, STRIPE);
    }
}

int main() {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (GrOpen() < 0) {
        printf("Can't open graphics\n");
        return 1;
    }
    GrSetErrorHandler(nullptr);
    win = GrNewWindow(GR_ROOT_WINDOW_ID, WIN_X, WIN_Y, WIN_W, WIN_H, 0, MWRGB(0, 0, 0),
                      MWRGB(0, 0, 0));
    gc = GrNewGC();
    GrSelectEvents(win, GR_EVENT_MASK_EXPOSURE | GR_EVENT_MASK_KEY_DOWN | GR_EVENT_MASK_CLOSE_REQ);
    GrMapWindow(win);
    GrSetFocus(win);
    bool ready = false;
    for (;;) {
        GR_EVENT ev;
        GrGetNextEventTimeout(&ev, 250);
        if (ev.type == GR_EVENT_TYPE_EXPOSURE) {
            draw_menu();
            if (!ready) {
                // Sends the queued drawing before the ready line, which is printed only once.
                GrFlush();
                printf("nxbox-demo: ready\n");
            }
            ready = true;
        } else if (ev.type == GR_EVENT_TYPE_KEY_DOWN) {
            if (ev.keystroke.ch == 'q') break;
            key(ev.keystroke.ch);
        } else if (ev.type == GR_EVENT_TYPE_CLOSE_REQ) {
            break;
        }
    }
    GrClose();
    return 0;
}
