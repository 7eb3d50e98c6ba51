// The X11 window backend on a real X server: a private Xvfb per test suite, read back and
// driven through Xlib and xdotool; one suite on a server without MIT-SHM.
#include "base/remote.h"
#include "display_fixture.h"
#include "xvfb.h"

#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <time.h>
#include <vector>

namespace {

constexpr const char *WINDOW_TITLE = "zentravol-menu";
constexpr int WAIT_MS = 10000;   // generous: a slow machine must pass too
constexpr int SCREEN_W = 1000, SCREEN_H = 580;   // the layer's default screen
constexpr int WIN_X = 20, WIN_Y = 20, WIN_W = 960, WIN_H = 540;
constexpr MWCOLORVAL GREEN = 0xFF008000, RED = 0xFF0000FF;
constexpr unsigned long X_GREEN = 0x008000, X_RED = 0xFF0000, X_BLACK = 0, X_WHITE = 0xFFFFFF;

std::string xvfb_display;

// Run a command line (xdotool) with the test's display; its exit status.
int run(const std::string &cmd) {
    int st = system(cmd.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Another client's white window over the screen's rectangle, mapped and on the server.
Window white_cover(Display *dpy, int x, int y, int w, int h) {
    XSetWindowAttributes attr;
    attr.override_redirect = True;
    attr.background_pixel = WhitePixel(dpy, DefaultScreen(dpy));
    Window cover = XCreateWindow(dpy, DefaultRootWindow(dpy), x, y, w, h, 0, CopyFromParent,
                                 InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel,
                                 &attr);
    XMapRaised(dpy, cover);
    XSync(dpy, False);
    return cover;
}

Window find_named(Display *dpy, Window w, const char *name) {
    char *n = nullptr;
    if (XFetchName(dpy, w, &n) && n) {
        bool match = strcmp(n, name) == 0;
        XFree(n);
        if (match) return w;
    }
    Window root, parent, *kids = nullptr;
    unsigned count = 0;
    if (!XQueryTree(dpy, w, &root, &parent, &kids, &count)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; i++) found = find_named(dpy, kids[i], name);
    if (kids) XFree(kids);
    return found;
}

struct X11 : ScreenTest {
    static void SetUpTestSuite() {
        xvfb_display = start_xvfb();
        ASSERT_FALSE(xvfb_display.empty()) << "Xvfb did not start";
    }
    static void TearDownTestSuite() { stop_xvfb(); }

    Display *dpy = nullptr;   // the test's own connection, for looking at the screen
    Window xwin = 0;          // the backend's window
    GR_WINDOW_ID win = 0;
    GR_GC_ID gc = 0;
    std::vector<GR_EVENT> events;

    void SetUp() override {
        ScreenTest::SetUp();
        ASSERT_FALSE(xvfb_display.empty());
        setenv("DISPLAY", xvfb_display.c_str(), 1);
        for (const char *v :
             {"NX_BACKEND", "NX_SCREEN", "NX_FULLSCREEN", "WAYLAND_DISPLAY"})
            unsetenv(v);
        dpy = XOpenDisplay(nullptr);
        ASSERT_NE(dpy, nullptr);
    }
    void TearDown() override {
        ScreenTest::TearDown();
        if (dpy) XCloseDisplay(dpy);
    }

    // Open the layer with the menu's window, mapped and focused, and wait until X shows it.
    void open_menu_window(GR_EVENT_MASK mask) {
        ASSERT_GE(GrOpen(), 0);
        GrSetErrorHandler(nullptr);
        win = GrNewWindow(GR_ROOT_WINDOW_ID, WIN_X, WIN_Y, WIN_W, WIN_H, 0, GREEN, 0);
        gc = GrNewGC();
        GrSelectEvents(win, mask);
        GrMapWindow(win);
        GrSetFocus(win);
        GrFlush();
        ASSERT_TRUE(wait_for([&] {
            if (!xwin) xwin = find_named(dpy, DefaultRootWindow(dpy), WINDOW_TITLE);
            XWindowAttributes a;
            return xwin && XGetWindowAttributes(dpy, xwin, &a) && a.map_state == IsViewable;
        })) << "the window never showed";
    }

    // Let the layer run (and collect its events) until done() or the time is up.
    template <class F> bool wait_for(F done, int ms = WAIT_MS) {
        long end = xvfb_now_ms() + ms;
        for (;;) {
            if (done()) return true;
            if (xvfb_now_ms() >= end) return false;
            GR_EVENT ev;
            GrGetNextEventTimeout(&ev, 20);
            if (ev.type != GR_EVENT_TYPE_TIMEOUT) events.push_back(ev);
        }
    }

    // What X shows at a point of the layer's screen (the window's top left is its 0,0), as
    // 0xRRGGBB.
    unsigned long shown(int x, int y) {
        int rx, ry;
        Window child;
        XTranslateCoordinates(dpy, xwin, DefaultRootWindow(dpy), x, y, &rx, &ry, &child);
        XImage *img = XGetImage(dpy, DefaultRootWindow(dpy), rx, ry, 1, 1, AllPlanes, ZPixmap);
        if (!img) return ~0ul;
        unsigned long px = XGetPixel(img, 0, 0) & 0xFFFFFF;
        XDestroyImage(img);
        return px;
    }
    bool wait_shown(int x, int y, unsigned long px) {
        return wait_for([&] { return shown(x, y) == px; });
    }

    bool focus_x_window() {
        return wait_for([&] {
            XSetInputFocus(dpy, xwin, RevertToParent, CurrentTime);
            XSync(dpy, False);
            Window f;
            int revert;
            XGetInputFocus(dpy, &f, &revert);
            return f == xwin;
        });
    }

    // A red rectangle at 100,50 200x100 of the green window, and every edge of both where it
    // belongs.
    void draw_and_check_rect() {
        GrSetGCForeground(gc, RED);
        GrFillRect(win, gc, 100, 50, 200, 100);   // screen 120..319, 70..169
        GrFlush();
        ASSERT_TRUE(wait_shown(WIN_X + 150, WIN_Y + 80, X_RED));
        struct Point {
            int x, y;
            unsigned long px;
        };
        const Point points[] = {
            {5, 5, X_BLACK},                                  // the root, outside the window
            {WIN_X, WIN_Y, X_GREEN},                          // the window's corners
            {WIN_X + WIN_W - 1, WIN_Y + WIN_H - 1, X_GREEN},
            {WIN_X + WIN_W, WIN_Y + WIN_H, X_BLACK},
            {120, 70, X_RED},                                 // the rectangle's corners
            {319, 169, X_RED},
            {119, 70, X_GREEN},                               // just outside it
            {120, 69, X_GREEN},
            {320, 169, X_GREEN},
            {319, 170, X_GREEN},
        };
        for (const Point &p : points) EXPECT_EQ(shown(p.x, p.y), p.px) << p.x << "," << p.y;
    }

    // Another client's window over ours, then gone: X leaves the hole to us.
    void cover_and_uncover() {
        int rx, ry;
        Window child;
        XTranslateCoordinates(dpy, xwin, DefaultRootWindow(dpy), 0, 0, &rx, &ry, &child);
        Window cover = white_cover(dpy, rx + 50, ry + 30, 400, 300);
        ASSERT_TRUE(wait_shown(150, 100, X_WHITE));
        XDestroyWindow(dpy, cover);
        XSync(dpy, False);
        EXPECT_TRUE(wait_shown(150, 100, X_RED));
        EXPECT_TRUE(wait_shown(60, 40, X_GREEN));
        EXPECT_EQ(shown(10, 10), X_BLACK);
    }

    std::vector<GR_EVENT> of_type(GR_EVENT_TYPE t) {
        std::vector<GR_EVENT> r;
        for (const GR_EVENT &e : events)
            if (e.type == t) r.push_back(e);
        return r;
    }
};

TEST_F(X11, OpensAWindowOfTheScreenSizeWithoutBeingAskedFor) {
    open_menu_window(GR_EVENT_MASK_EXPOSURE);
    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(dpy, xwin, &a));
    EXPECT_EQ(a.width, SCREEN_W);
    EXPECT_EQ(a.height, SCREEN_H);
}

// The window takes keys only, through no input method; the scripts the menu runs still get the
// user's settings.
TEST_F(X11, TheStartLeavesTheEnvironmentAsItWas) {
    setenv("XMODIFIERS", "@im=nosuchserver", 1);
    unsetenv("XCOMPOSEFILE");
    open_menu_window(GR_EVENT_MASK_EXPOSURE);
    EXPECT_STREQ(getenv("XMODIFIERS"), "@im=nosuchserver");
    EXPECT_EQ(getenv("XCOMPOSEFILE"), nullptr);
    unsetenv("XMODIFIERS");
}

// Settings written when the X11 window was SDL's still name it.
TEST_F(X11, TheOldBackendNameStillOpensTheWindow) {
    setenv("NX_BACKEND", "sdl", 1);
    open_menu_window(GR_EVENT_MASK_EXPOSURE);
    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(dpy, xwin, &a));
    EXPECT_EQ(a.width, SCREEN_W);
}

// What a window manager and xdotool look for: the title, the class, the owner's pid.
TEST_F(X11, NamesItsWindowForTheWindowManager) {
    open_menu_window(GR_EVENT_MASK_EXPOSURE);
    XClassHint cls;
    ASSERT_TRUE(XGetClassHint(dpy, xwin, &cls));
    EXPECT_STREQ(cls.res_name, WINDOW_TITLE);
    EXPECT_STREQ(cls.res_class, WINDOW_TITLE);
    XFree(cls.res_name);
    XFree(cls.res_class);
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char *data = nullptr;
    ASSERT_EQ(XGetWindowProperty(dpy, xwin, XInternAtom(dpy, "_NET_WM_NAME", False), 0, 64, False,
                                 XInternAtom(dpy, "UTF8_STRING", False), &type, &format, &n,
                                 &after, &data),
              Success);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string((char *)data, n), WINDOW_TITLE);
    XFree(data);
    data = nullptr;
    ASSERT_EQ(XGetWindowProperty(dpy, xwin, XInternAtom(dpy, "_NET_WM_PID", False), 0, 1, False,
                                 XA_CARDINAL, &type, &format, &n, &after, &data),
              Success);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(*(unsigned long *)data, (unsigned long)getpid());
    XFree(data);
}

TEST_F(X11, ShowsWhatWasDrawnAtItsPlace) {
    open_menu_window(GR_EVENT_MASK_EXPOSURE);
    draw_and_check_rect();
}

TEST_F(X11, ComesBackWhenUncovered) {
    open_menu_window(GR_EVENT_MASK_EXPOSURE);
    GrSetGCForeground(gc, RED);
    GrFillRect(win, gc, 100, 50, 200, 100);
    GrFlush();
    ASSERT_TRUE(wait_shown(150, 100, X_RED));
    cover_and_uncover();
}

// A window system may change the window's size whatever we asked; what still fits shows.
// A window the window system gives another size shows the screen as Wayland does: drawn at
// the size it lands at in the window, aspect kept, between black bars; at once, with nothing
// drawn by the application since. 600x400: the screen at 0,26 600x348 (scale 0.6).
TEST_F(X11, AWindowOfAnotherSizeShowsTheScreenDrawnAtItsPlace) {
    open_menu_window(GR_EVENT_MASK_EXPOSURE);
    GrSetGCForeground(gc, RED);
    GrFillRect(win, gc, 100, 50, 200, 100);   // screen 120..319, 70..169
    GrFlush();
    ASSERT_TRUE(wait_shown(150, 100, X_RED));
    XResizeWindow(dpy, xwin, 600, 400);
    XSync(dpy, False);
    ASSERT_TRUE(wait_for([&] {
        XWindowAttributes a;
        return XGetWindowAttributes(dpy, xwin, &a) && a.width == 600;
    }));
    // The red rectangle at 72..191, 68..127 with exact edges; the rest of the window green.
    EXPECT_TRUE(wait_shown(72, 68, X_RED));
    EXPECT_EQ(shown(191, 127), X_RED);
    EXPECT_EQ(shown(71, 100), X_GREEN);
    EXPECT_EQ(shown(192, 100), X_GREEN);
    EXPECT_EQ(shown(100, 67), X_GREEN);
    EXPECT_EQ(shown(100, 128), X_GREEN);
    EXPECT_EQ(shown(300, 10), X_BLACK);   // the bars
    EXPECT_EQ(shown(300, 390), X_BLACK);
    // What is drawn now is drawn at that size too.
    GrFillRect(win, gc, 0, 0, WIN_W, WIN_H);
    GrFlush();
    EXPECT_TRUE(wait_shown(587, 361, X_RED));
    EXPECT_EQ(shown(588, 200), X_BLACK);
    EXPECT_EQ(shown(300, 362), X_BLACK);
}

// Settings other than 1 keep the window of the screen's size.
TEST_F(X11, OnlyFullScreenOneLeavesTheWindowSize) {
    for (const char *v : {"0", "", "yes", "2"}) {
        setenv("NX_FULLSCREEN", v, 1);
        xwin = 0;
        open_menu_window(GR_EVENT_MASK_EXPOSURE);
        XWindowAttributes a;
        ASSERT_TRUE(XGetWindowAttributes(dpy, xwin, &a));
        EXPECT_EQ(a.width, SCREEN_W) << "NX_FULLSCREEN=" << v;
        EXPECT_EQ(a.height, SCREEN_H) << "NX_FULLSCREEN=" << v;
        GrClose();
    }
}

// NX_FULLSCREEN=1 on the 1280x800 server: the 1000x580 screen scaled by 1.28 to 1280x742,
// centred between black bars of 29 rows above and below.
struct X11Full : X11 {
    static constexpr int OUT_W = 1280, OUT_H = 800, PLACE_Y = 29, PLACE_H = 742;
    void SetUp() override {
        X11::SetUp();
        setenv("NX_FULLSCREEN", "1", 1);
    }
    void TearDown() override {
        unsetenv("NX_FULLSCREEN");
        X11::TearDown();
    }
    // The screen white edge to edge, a red rectangle at 100,50 200x100 of it.
    void open_and_draw(GR_EVENT_MASK mask = GR_EVENT_MASK_EXPOSURE) {
        open_menu_window(mask);
        GR_WINDOW_ID all = GrNewWindow(GR_ROOT_WINDOW_ID, 0, 0, SCREEN_W, SCREEN_H, 0,
                                       0xFFFFFFFF, 0);
        GrMapWindow(all);
        GrSetGCForeground(gc, RED);
        GrFillRect(all, gc, 100, 50, 200, 100);
        GrFlush();
        ASSERT_TRUE(wait_shown(250, PLACE_Y + 130, X_RED));
    }
};

TEST_F(X11Full, ShowsTheScreenScaledBetweenBlackBars) {
    open_and_draw();
    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(dpy, xwin, &a));
    EXPECT_EQ(a.x, 0);
    EXPECT_EQ(a.y, 0);
    EXPECT_EQ(a.width, OUT_W);
    EXPECT_EQ(a.height, OUT_H);
    struct Point {
        int x, y;
        unsigned long px;
    };
    // The rectangle lands at 128..383, 93..220; bilinear edges are left out.
    const Point points[] = {
        {640, 0, X_BLACK},                          // the bars
        {640, PLACE_Y - 1, X_BLACK},
        {640, PLACE_Y + PLACE_H, X_BLACK},
        {0, OUT_H - 1, X_BLACK},
        {0, PLACE_Y + 1, X_WHITE},                  // the scaled screen's corners
        {OUT_W - 1, PLACE_Y + PLACE_H - 2, X_WHITE},
        {130, 95, X_RED},                           // inside the scaled rectangle's corners
        {381, 218, X_RED},
        {125, 150, X_WHITE},                        // just outside its edges
        {386, 150, X_WHITE},
        {250, 90, X_WHITE},
        {250, 223, X_WHITE},
    };
    for (const Point &p : points) EXPECT_EQ(shown(p.x, p.y), p.px) << p.x << "," << p.y;
}

// Uncovered, both the bars and the screen come back.
TEST_F(X11Full, ComesBackWhenUncovered) {
    open_and_draw();
    Window cover = white_cover(dpy, 200, 0, 400, 300);
    ASSERT_TRUE(wait_shown(250, 10, X_WHITE));
    XDestroyWindow(dpy, cover);
    XSync(dpy, False);
    EXPECT_TRUE(wait_shown(250, 10, X_BLACK));
    EXPECT_TRUE(wait_shown(250, 150, X_RED));
    EXPECT_EQ(shown(500, 150), X_WHITE);
}

TEST_F(X11Full, KeysArriveAsBefore) {
    open_and_draw(GR_EVENT_MASK_KEY_DOWN | GR_EVENT_MASK_KEY_UP);
    ASSERT_TRUE(focus_x_window());
    ASSERT_EQ(run("xdotool key Down Return Escape"), 0);
    ASSERT_TRUE(wait_for([&] { return of_type(GR_EVENT_TYPE_KEY_UP).size() >= 3; }));
    std::vector<GR_EVENT> downs = of_type(GR_EVENT_TYPE_KEY_DOWN);
    ASSERT_EQ(downs.size(), 3u);
    const MWKEY want[] = {MWKEY_DOWN, MWKEY_ENTER, MWKEY_ESCAPE};
    for (size_t i = 0; i < downs.size(); i++) EXPECT_EQ(downs[i].keystroke.ch, want[i]) << i;
}

TEST_F(X11, KeysArriveAsKeyDownsWithTheirValues) {
    open_menu_window(GR_EVENT_MASK_KEY_DOWN | GR_EVENT_MASK_KEY_UP);
    ASSERT_TRUE(focus_x_window());
    // Keys that give no character arrive too: with the layer's value for them, or 0.
    ASSERT_EQ(run("xdotool key Down Return Escape a F1 Home Next Shift_L"), 0);
    ASSERT_TRUE(wait_for([&] { return of_type(GR_EVENT_TYPE_KEY_UP).size() >= 8; }));
    std::vector<GR_EVENT> downs = of_type(GR_EVENT_TYPE_KEY_DOWN);
    ASSERT_EQ(downs.size(), 8u);
    const MWKEY want[] = {MWKEY_DOWN, MWKEY_ENTER, MWKEY_ESCAPE, 'a',
                          MWKEY_F1,   MWKEY_HOME,  MWKEY_PAGEDOWN, 0};
    for (size_t i = 0; i < downs.size(); i++) {
        EXPECT_EQ(downs[i].keystroke.ch, want[i]) << i;
        EXPECT_EQ(downs[i].keystroke.wid, win);
        EXPECT_NE(downs[i].keystroke.scancode, 0);
    }
}

// Keys whose symbol the server's keymap lacks: lent a spare keycode (as xdotool does, here for
// as long as the key takes), they arrive as the characters they type.
TEST_F(X11, KeysTheKeymapLacksArriveAsTheirCharacters) {
    open_menu_window(GR_EVENT_MASK_KEY_DOWN | GR_EVENT_MASK_KEY_UP);
    ASSERT_TRUE(focus_x_window());
    int lo, hi, per;
    XDisplayKeycodes(dpy, &lo, &hi);
    KeySym *map = XGetKeyboardMapping(dpy, (KeyCode)lo, hi - lo + 1, &per);
    ASSERT_NE(map, nullptr);
    int spare = 0;
    for (int k = hi; k >= lo && !spare; k--) {
        bool empty = true;
        for (int i = 0; i < per; i++) empty = empty && map[(k - lo) * per + i] == NoSymbol;
        if (empty) spare = k;
    }
    XFree(map);
    ASSERT_NE(spare, 0) << "the keymap has no spare keycode";
    struct Case {
        const char *name;
        MWKEY key;
    };
    const Case cases[] = {
        {"udiaeresis", 0xFC}, {"EuroSign", 0x20AC}, {"Greek_alpha", 0x3B1}, {"Cyrillic_zhe", 0x436},
    };
    for (const Case &c : cases) {
        KeySym sym = XStringToKeysym(c.name);
        ASSERT_EQ(XKeysymToKeycode(dpy, sym), 0) << c.name << " is in the keymap already";
        XChangeKeyboardMapping(dpy, spare, 1, &sym, 1);
        XSync(dpy, False);
        events.clear();
        ASSERT_EQ(run("xdotool key " + std::string(c.name)), 0);
        ASSERT_TRUE(wait_for([&] { return !of_type(GR_EVENT_TYPE_KEY_UP).empty(); })) << c.name;
        std::vector<GR_EVENT> downs = of_type(GR_EVENT_TYPE_KEY_DOWN);
        ASSERT_EQ(downs.size(), 1u) << c.name;
        EXPECT_EQ(downs[0].keystroke.ch, c.key) << c.name;
    }
    KeySym none = NoSymbol;
    XChangeKeyboardMapping(dpy, spare, 1, &none, 1);
    XSync(dpy, False);
}

TEST_F(X11, AHeldKeyRepeatsAsKeyDowns) {
    open_menu_window(GR_EVENT_MASK_KEY_DOWN | GR_EVENT_MASK_KEY_UP);
    ASSERT_TRUE(focus_x_window());
    // Repeats after the server's delay (660 ms by default) while the key stays down and the
    // menu waits for keys.
    ASSERT_EQ(run("(xdotool keydown Down sleep 1.5 keyup Down) &"), 0);
    ASSERT_TRUE(wait_for([&] { return !of_type(GR_EVENT_TYPE_KEY_UP).empty(); }));
    std::vector<GR_EVENT> downs = of_type(GR_EVENT_TYPE_KEY_DOWN);
    EXPECT_GE(downs.size(), 2u);
    for (const GR_EVENT &e : downs) EXPECT_EQ(e.keystroke.ch, MWKEY_DOWN);
    EXPECT_EQ(of_type(GR_EVENT_TYPE_KEY_UP).size(), 1u);
}

// The menu busy (no event read) while a key is held and let go: no repeat is made while it
// does not wait for keys, so it finds the press and the release alone, and nothing after.
TEST_F(X11, AKeyHeldWhileTheMenuIsBusyGivesNoRepeats) {
    open_menu_window(GR_EVENT_MASK_KEY_DOWN | GR_EVENT_MASK_KEY_UP);
    ASSERT_TRUE(focus_x_window());
    ASSERT_EQ(run("xdotool keydown Down sleep 1.2 keyup Down"), 0);   // returns after the release
    usleep(800 * 1000);   // still busy
    ASSERT_TRUE(wait_for([&] { return !of_type(GR_EVENT_TYPE_KEY_UP).empty(); }));
    wait_for([] { return false; }, 300);   // anything still coming
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type, GR_EVENT_TYPE_KEY_DOWN);
    EXPECT_EQ(events[1].type, GR_EVENT_TYPE_KEY_UP);
}

// The keys of the remotes the layer reads beside the X server (base/remote.h) count while the
// window has the keyboard: given the focus, or with the focus following the pointer (no window
// manager) while the pointer is over it; not while another client's window has it.
TEST_F(X11, TheRemotesCountOnlyWhileTheWindowHasTheKeyboard) {
    open_menu_window(GR_EVENT_MASK_KEY_DOWN);
    int rx, ry;
    Window child;
    XTranslateCoordinates(dpy, xwin, DefaultRootWindow(dpy), 0, 0, &rx, &ry, &child);
    Window other = white_cover(dpy, rx + 50, ry + 30, 400, 300);
    auto focused_is = [&](bool want) { return wait_for([&] { return nx_remote_focused() == want; }); };
    auto pointer_at = [&](int x, int y) {
        XWarpPointer(dpy, None, DefaultRootWindow(dpy), 0, 0, 0, 0, x, y);
        XSync(dpy, False);
    };
    ASSERT_TRUE(focus_x_window());
    EXPECT_TRUE(focused_is(true)) << "the window has the focus";
    XSetInputFocus(dpy, other, RevertToParent, CurrentTime);
    XSync(dpy, False);
    EXPECT_TRUE(focused_is(false)) << "another client's window has the focus";
    pointer_at(rx + 700, ry + 400);
    XSetInputFocus(dpy, PointerRoot, RevertToPointerRoot, CurrentTime);
    XSync(dpy, False);
    EXPECT_TRUE(focused_is(true)) << "the focus follows the pointer, which is over the window";
    pointer_at(rx + 100, ry + 100);
    EXPECT_TRUE(focused_is(false)) << "the pointer went over the other window";
    pointer_at(rx + 700, ry + 400);
    EXPECT_TRUE(focused_is(true)) << "the pointer came back";
    XDestroyWindow(dpy, other);
    XSync(dpy, False);
}

TEST_F(X11, TheWindowSystemsCloseRequestArrivesOnce) {
    open_menu_window(GR_EVENT_MASK_CLOSE_REQ);
    XEvent ev;
    memset(&ev, 0, sizeof ev);
    ev.xclient.type = ClientMessage;
    ev.xclient.window = xwin;
    ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = (long)XInternAtom(dpy, "WM_DELETE_WINDOW", False);
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, xwin, False, NoEventMask, &ev);
    XSync(dpy, False);
    ASSERT_TRUE(wait_for([&] { return !of_type(GR_EVENT_TYPE_CLOSE_REQ).empty(); }));
    wait_for([] { return false; }, 300);
    std::vector<GR_EVENT> closes = of_type(GR_EVENT_TYPE_CLOSE_REQ);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].general.wid, win);
}

// X errors on the backend's connection (here: another client destroys the window under it)
// must not end the process, as Xlib's default handler would.
TEST_F(X11, SurvivesItsWindowVanishing) {
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        dpy = XOpenDisplay(nullptr);   // the parent's connection is not ours to use
        if (!dpy) _exit(2);
        open_menu_window(GR_EVENT_MASK_EXPOSURE | GR_EVENT_MASK_CLOSE_REQ);
        if (HasFatalFailure()) _exit(3);
        XDestroyWindow(dpy, xwin);
        XSync(dpy, False);
        GrSetGCForeground(gc, RED);
        GrFillRect(win, gc, 0, 0, 100, 100);
        GrFlush();
        wait_for([] { return false; }, 200);
        GrClose();
        _exit(0);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
}

// The X connection is close-on-exec while open, and gone after GrClose; a second open works.
TEST_F(X11, LeavesNoDescriptorToChildrenOrBehind) {
    std::set<int> before = open_fds();
    open_menu_window(GR_EVENT_MASK_EXPOSURE);
    std::set<int> during = open_fds();
    EXPECT_GT(during.size(), before.size());
    for (int fd : during) {
        if (before.count(fd)) continue;
        int flags = fcntl(fd, F_GETFD);
        EXPECT_TRUE(flags >= 0 && (flags & FD_CLOEXEC)) << "fd " << fd;
    }
    GrClose();
    EXPECT_EQ(open_fds(), before);
    xwin = 0;
    open_menu_window(GR_EVENT_MASK_EXPOSURE);
}

// Every way of having no window system must fail the open, never run on without a screen.
// The X11 backend is named, as a box with a screen of its own could rightly open that instead;
// each case runs in a child of its own.
TEST_F(X11, RefusesToOpenWithoutAWindowSystem) {
    const char *cases[] = {nullptr, ":987" /* no such display */, ""};
    for (const char *display : cases) {
        std::string what = std::string("DISPLAY=") + (display ? display : "(unset)");
        std::string text;
        EXPECT_EQ(open_in_child({{"DISPLAY", display}, {"NX_BACKEND", "x11"}}, &text),
                  CHILD_OPEN_FAILED)
            << what << ": GrOpen did not fail";
        EXPECT_FALSE(text.empty()) << what;
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << what << ": " << text;
    }
}

// A server without MIT-SHM (as a remote display is): the window is shown with plain images,
// pixel for pixel the same.
struct X11PlainImages : X11 {
    static void SetUpTestSuite() {
        xvfb_display = start_xvfb("MIT-SHM");
        ASSERT_FALSE(xvfb_display.empty()) << "Xvfb did not start";
    }
};

TEST_F(X11PlainImages, ShowsWhatWasDrawnAtItsPlace) {
    int major, event, error;
    ASSERT_FALSE(XQueryExtension(dpy, "MIT-SHM", &major, &event, &error));
    open_menu_window(GR_EVENT_MASK_EXPOSURE);
    draw_and_check_rect();
    // The whole screen at once: more than one request's worth.
    GrFillRect(win, gc, 0, 0, WIN_W, WIN_H);
    GrFlush();
    EXPECT_TRUE(wait_shown(WIN_X + WIN_W - 1, WIN_Y + WIN_H - 1, X_RED));
    EXPECT_EQ(shown(WIN_X, WIN_Y), X_RED);
    EXPECT_EQ(shown(WIN_X + WIN_W, WIN_Y + WIN_H), X_BLACK);
}

TEST_F(X11PlainImages, ComesBackWhenUncovered) {
    open_menu_window(GR_EVENT_MASK_EXPOSURE);
    draw_and_check_rect();
    cover_and_uncover();
}

}   // namespace
