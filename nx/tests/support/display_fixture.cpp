/*
 * Sets up and tears down the display around each test. Each SetUp runs its base's first, so a
 * window test removes its old failure picture, then chooses the headless screen, then opens it.
 * TearDown saves a failed test's framebuffer before GrClose ends the connection. The event helpers
 * take from one queue, so each call uses up an event.
 */
#include "display_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

static std::string failure_picture() {
    const ::testing::TestInfo *t = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(t->test_suite_name()) + "." + t->name();
    for (char &c : name)
        if (c == '/') c = '_';   // parameterised tests: Cases/Suite.Test/case
    return std::string(ZV_TEST_OUTPUT_DIR) + "/" + name + "_err.png";
}

void ScreenTest::SetUp() { unlink(failure_picture().c_str()); }

void ScreenTest::TearDown() {
    if (HasFailure()) {
        mkdir(ZV_TEST_OUTPUT_DIR, 0755);
        std::string png = failure_picture();
        if (nxtest_save_png(png.c_str()) == 0) fprintf(stderr, "the screen: %s\n", png.c_str());
    }
    GrClose();
}

void HeadlessTest::SetUp() {
    ScreenTest::SetUp();
    nxtest_use_headless(screen_w, screen_h);
}

void WindowTest::SetUp() {
    HeadlessTest::SetUp();
    TestScreen s;
    // A failed assertion returns from here with win and gc still 0; gtest then skips the test body
    // but still runs TearDown.
    ASSERT_TRUE(open_test_screen(screen_w, screen_h, window, &s)) << "the headless screen";
    win = s.win;
    gc = s.gc;
}

void WindowTest::clear() {
    GrSetGCForeground(gc, window.background);
    GrFillRect(win, gc, 0, 0, window.w, window.h);
}

GR_EVENT next_event(int timeout_ms) {
    GR_EVENT ev;
    GrGetNextEventTimeout(&ev, timeout_ms);
    return ev;
}

::testing::AssertionResult next_is_error(const char *op, GR_ERROR code, GR_ID id) {
    // The default timeout is 0, so the error must be queued already.
    GR_EVENT ev = next_event();
    if (ev.type != GR_EVENT_TYPE_ERROR)
        return ::testing::AssertionFailure() << op << ": event type " << ev.type << ", no error";
    if (strcmp(ev.error.name, op) != 0 || ev.error.code != code || ev.error.id != id)
        return ::testing::AssertionFailure()
               << "error " << ev.error.code << " from " << ev.error.name << " on "
               << ev.error.id << ", not " << code << " from " << op << " on " << id;
    return ::testing::AssertionSuccess();
}
