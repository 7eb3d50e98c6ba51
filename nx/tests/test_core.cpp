// Windows, rectangles, the event queue, errors and showing, on the headless backend.
#include "display_fixture.h"

#include <cstring>
#include <time.h>

namespace {

// Drives windows, drawing and events through the Gr calls and checks the outcome with the nxtest_
// hooks, which inject keys and read back pixels. The fixture gives each of its tests a green 100
// by 60 window at screen (20, 10). Drawing takes window coordinates but the pixel hooks take
// screen ones, so expected positions add 20 and 10. Mapping queues an exposure, which a test has
// to read before the events that follow it. A timeout event stands for an empty queue.
constexpr int SW = 200, SH = 120;
// The bytes run alpha, blue, green, red from the top, so 0xFF0000FF is red and 0xFFFF0000 is blue.
constexpr MWCOLORVAL GREEN = 0xFF008000, RED = 0xFF0000FF, BLUE = 0xFFFF0000, BLACK = 0xFF000000;

// An unmapped window: the tests map it themselves.
struct Core : WindowTest {
    // Key-up is left out of the mask on purpose: the event-order test expects releases to be
    // dropped until it selects them.
    Core()
        : WindowTest(SW, SH, {20, 10, 100, 60, GREEN,
                              GR_EVENT_MASK_EXPOSURE | GR_EVENT_MASK_KEY_DOWN |
                                  GR_EVENT_MASK_CLOSE_REQ,
                              false}) {}
};

TEST_F(Core, MapClearsToBackgroundAndQueuesOneWholeExposure) {
    EXPECT_EQ(nxtest_pixel(25, 15), BLACK);
    GrMapWindow(win);
    // The window covers screen x 20..119 and y 10..69, so (119, 69) is its last pixel and x 120 or
    // x 19 is already outside.
    EXPECT_EQ(nxtest_pixel(20, 10), GREEN);
    EXPECT_EQ(nxtest_pixel(119, 69), GREEN);
    EXPECT_EQ(nxtest_pixel(120, 69), BLACK);
    EXPECT_EQ(nxtest_pixel(19, 10), BLACK);
    GR_EVENT ev = next_event();
    ASSERT_EQ(ev.type, GR_EVENT_TYPE_EXPOSURE);
    EXPECT_EQ(ev.exposure.wid, win);
    EXPECT_EQ(ev.exposure.x, 0);
    EXPECT_EQ(ev.exposure.y, 0);
    EXPECT_EQ(ev.exposure.width, 100);
    EXPECT_EQ(ev.exposure.height, 60);
    EXPECT_EQ(next_event().type, GR_EVENT_TYPE_TIMEOUT);
}

TEST_F(Core, FillAndOutlineAreExactAndClippedToTheWindow) {
    GrMapWindow(win);
    GrSetGCForeground(gc, RED);
    GrFillRect(win, gc, 10, 5, 3, 2);   // covers window x 10..12, y 5..6
    // The loop goes one pixel beyond the rectangle on each side, so a fill that is one too wide or
    // too high fails as well.
    for (int x = 9; x <= 13; x++)
        for (int y = 4; y <= 7; y++) {
            bool in = x >= 10 && x <= 12 && y >= 5 && y <= 6;
            EXPECT_EQ(nxtest_pixel(20 + x, 10 + y), in ? RED : GREEN) << x << "," << y;
        }
    GrSetGCForeground(gc, BLUE);
    GrRect(win, gc, 30, 20, 5, 4);   // outline x 30..34, y 20..23
    // Window (30, 20) is screen (50, 30), and the outline's far corner (34, 23) is screen (54,
    // 33).
    EXPECT_EQ(nxtest_pixel(50, 30), BLUE);
    EXPECT_EQ(nxtest_pixel(54, 33), BLUE);
    EXPECT_EQ(nxtest_pixel(52, 31), GREEN);   // inside stays
    EXPECT_EQ(nxtest_pixel(55, 30), GREEN);   // one past the right edge
    EXPECT_EQ(nxtest_pixel(50, 34), GREEN);   // one past the bottom
    // Across every edge of the window: nothing lands outside it.
    GrSetGCForeground(gc, RED);
    // From -50, 300 pixels reach 249, past the window's 100 by 60 on both axes.
    GrFillRect(win, gc, -50, -50, 300, 300);
    EXPECT_EQ(nxtest_pixel(20, 10), RED);
    EXPECT_EQ(nxtest_pixel(119, 69), RED);
    EXPECT_EQ(nxtest_pixel(19, 9), BLACK);
    EXPECT_EQ(nxtest_pixel(120, 70), BLACK);
    GrRect(win, gc, 90, 50, 40, 40);   // right and bottom sides fall outside
    // The outline's top side runs along window y 50 from x 90 to 129. This pixel is window (100,
    // 50), the first of that side to be cut off.
    EXPECT_EQ(nxtest_pixel(120, 60), BLACK);
}

TEST_F(Core, DrawingIsShownOnlyAtFlushOrWait) {
    GrMapWindow(win);
    // Presents the cleared window first, so that the count taken next covers only the drawing
    // below.
    GrFlush();
    int presents = nxtest_presents();
    GrSetGCForeground(gc, RED);
    GrFillRect(win, gc, 0, 0, 10, 10);
    EXPECT_EQ(nxtest_shown_pixel(20, 10), GREEN);
    EXPECT_EQ(nxtest_presents(), presents);
    GrFlush();
    EXPECT_EQ(nxtest_shown_pixel(20, 10), RED);
    GrSetGCForeground(gc, BLUE);
    GrFillRect(win, gc, 0, 0, 10, 10);
    // Called for its side effect: asking for an event also presents what was drawn, even with the
    // exposure from mapping still unread.
    next_event();
    EXPECT_EQ(nxtest_shown_pixel(20, 10), BLUE);
    GrFlush();   // nothing new: nothing to present
    // One present from the first flush after the count, one from the wait, none from the last
    // flush.
    EXPECT_EQ(nxtest_presents(), presents + 2);
}

TEST_F(Core, EventsKeepOrderAndMaskAndTimeOut) {
    GrMapWindow(win);
    // Keys go to the focus window. Without this the focus stays on the root and the window gets
    // none of them.
    GrSetFocus(win);
    nxtest_key(MWKEY_DOWN, true);
    nxtest_key(MWKEY_DOWN, false);   // key-up is not selected: dropped
    nxtest_key(MWKEY_DOWN, true);    // a repeat
    nxtest_key(MWKEY_ENTER, true);
    nxtest_key(0, true);   // a key without a value of its own is still an event
    nxtest_close_request();
    EXPECT_EQ(next_event().type, GR_EVENT_TYPE_EXPOSURE);
    GR_EVENT ev = next_event();
    EXPECT_EQ(ev.type, GR_EVENT_TYPE_KEY_DOWN);
    EXPECT_EQ(ev.keystroke.ch, MWKEY_DOWN);
    EXPECT_EQ(ev.keystroke.wid, win);
    // The second press arrives as an event of its own; it is not merged with the first.
    EXPECT_EQ(next_event().keystroke.ch, MWKEY_DOWN);
    EXPECT_EQ(next_event().keystroke.ch, MWKEY_ENTER);
    ev = next_event();
    EXPECT_EQ(ev.type, GR_EVENT_TYPE_KEY_DOWN);
    EXPECT_EQ(ev.keystroke.ch, 0);
    EXPECT_EQ(next_event().type, GR_EVENT_TYPE_CLOSE_REQ);

    timespec a, b;
    clock_gettime(CLOCK_MONOTONIC, &a);
    EXPECT_EQ(next_event(120).type, GR_EVENT_TYPE_TIMEOUT);
    clock_gettime(CLOCK_MONOTONIC, &b);
    // The nanosecond difference can be negative: from 1.90 s to 2.02 s it gives 1000 - 880 = 120
    // ms.
    double ms = (b.tv_sec - a.tv_sec) * 1e3 + (b.tv_nsec - a.tv_nsec) / 1e6;
    // One millisecond of slack under the 120 asked for. There is no upper bound, so a slow machine
    // does not fail the test.
    EXPECT_GE(ms, 119);   // waits the whole time when nothing comes

    // The new mask replaces the old one: the press below is no longer delivered, so the first
    // event read is the release.
    GrSelectEvents(win, GR_EVENT_MASK_KEY_UP);
    nxtest_key(MWKEY_UP, true);
    nxtest_key(MWKEY_UP, false);
    ev = next_event();
    EXPECT_EQ(ev.type, GR_EVENT_TYPE_KEY_UP);
    EXPECT_EQ(ev.keystroke.ch, MWKEY_UP);
}

TEST_F(Core, GrabbedKeyGoesToItsWindowWithoutFocus) {
    GrMapWindow(win);
    // Takes the exposure off the queue, so that the next event read is the grabbed key.
    next_event();
    GrGrabKey(win, 'a', GR_GRAB_HOTKEY_EXCLUSIVE);
    nxtest_key('a', true);   // focus is still the root
    nxtest_key('b', true);
    GR_EVENT ev = next_event();
    EXPECT_EQ(ev.type, GR_EVENT_TYPE_KEY_DOWN);
    EXPECT_EQ(ev.keystroke.ch, 'a');
    // 'b' was not grabbed and the window has no focus, so it leaves nothing in the queue.
    EXPECT_EQ(next_event().type, GR_EVENT_TYPE_TIMEOUT);
}

TEST_F(Core, BadHandlesQueueErrorEventsAndNothingBreaks) {
    struct Case {
        // A plain function pointer: the lambdas below capture nothing and get the live window and
        // gc as arguments.
        void (*call)(GR_WINDOW_ID win, GR_GC_ID gc);
        const char *name;
        GR_ERROR code;
        GR_ID id;
    };
    // Each entry uses a different bad id, so an error left over from one call cannot pass for that
    // of the next.
    const Case cases[] = {
        {[](GR_WINDOW_ID, GR_GC_ID gc) { GrFillRect(777, gc, 0, 0, 5, 5); }, "GrFillRect",
         GR_ERROR_BAD_WINDOW_ID, 777},
        {[](GR_WINDOW_ID w, GR_GC_ID) { GrRect(w, 778, 0, 0, 5, 5); }, "GrRect",
         GR_ERROR_BAD_GC_ID, 778},
        {[](GR_WINDOW_ID, GR_GC_ID) { GrMapWindow(779); }, "GrMapWindow",
         GR_ERROR_BAD_WINDOW_ID, 779},
        {[](GR_WINDOW_ID, GR_GC_ID) { GrSetGCForeground(780, 0); }, "GrSetGCForeground",
         GR_ERROR_BAD_GC_ID, 780},
        {[](GR_WINDOW_ID, GR_GC_ID) { GrNewWindow(781, 0, 0, 5, 5, 0, 0, 0); }, "GrNewWindow",
         GR_ERROR_BAD_PARENT, 781},
        {[](GR_WINDOW_ID, GR_GC_ID) { GrDestroyFont(782); }, "GrDestroyFont",
         GR_ERROR_BAD_FONT_ID, 782},
        {[](GR_WINDOW_ID, GR_GC_ID) { GrFreeImage(783); }, "GrFreeImage",
         GR_ERROR_BAD_IMAGE_ID, 783},
    };
    for (const Case &c : cases) {
        c.call(win, gc);
        EXPECT_TRUE(next_is_error(c.name, c.code, c.id));
    }
    GrFreeImage(0);   // 0 is "none": no error
    // Also shows that the bad calls above queued no more than the one error read for each.
    EXPECT_EQ(next_event().type, GR_EVENT_TYPE_TIMEOUT);
}

TEST_F(Core, HandlesAreNeverReusedAndErrorFormatsTakeTheId) {
    GR_GC_ID a = GrNewGC();
    // Destroyed before the next one is made, so that an allocator that recycles handles would give
    // the same number again.
    GrDestroyGC(a);
    GR_GC_ID b = GrNewGC();
    EXPECT_NE(a, b);
    EXPECT_NE(win, gc);
    EXPECT_NE(win, GR_ROOT_WINDOW_ID);
    char buf[128];
    for (int i = 0; i < NX_ERROR_COUNT; i++) {
        ASSERT_NE(nxErrorStrings[i], nullptr);
        // The table entry is itself the format and gets a single int, so each string needs one
        // integer conversion and no other.
        snprintf(buf, sizeof buf, nxErrorStrings[i], 4242);
        EXPECT_NE(strstr(buf, "4242"), nullptr) << i;
    }
}

TEST(CoreOpen, HeadlessIsNeverChosenByItself) {
    // With no display and no backend named, there is nothing to open.
    std::string err;
    EXPECT_EQ(open_in_child({{"DISPLAY", nullptr}, {"WAYLAND_DISPLAY", nullptr}, {"NX_BACKEND", ""}},
                            &err),
              CHILD_OPEN_FAILED);
    // An unknown backend name is a failure; no other backend is tried in its place.
    EXPECT_EQ(open_in_child({{"NX_BACKEND", "nosuch"}}, &err), CHILD_OPEN_FAILED);
}

}   // namespace
