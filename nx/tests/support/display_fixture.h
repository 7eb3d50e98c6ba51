// The gtest fixtures of everything that draws through the display layer. When a test fails,
// the framebuffer is left as <suite>.<test>_err.png in the build's test-output directory
// (and a picture from an earlier failure of that test is removed when it starts).
#pragma once

#include "display_support.h"

#include <gtest/gtest.h>

// Any backend: the picture on failure, and the connection closed after each test.
struct ScreenTest : ::testing::Test {
    void SetUp() override;
    void TearDown() override;
};

// The headless screen of this size, chosen for the test's next GrOpen.
struct HeadlessTest : ScreenTest {
    HeadlessTest(int w, int h) : screen_w(w), screen_h(h) {}
    void SetUp() override;
    const int screen_w, screen_h;
};

// The headless screen opened, with one window and a graphics context (open_test_screen).
struct WindowTest : HeadlessTest {
    WindowTest(int sw, int sh, const TestWindow &w) : HeadlessTest(sw, sh), window(w) {}
    void SetUp() override;
    void clear();   // the whole window back to its background, with the gc's foreground
    const TestWindow window;
    GR_WINDOW_ID win = 0;
    GR_GC_ID gc = 0;
};

// The next queued event, waiting at most timeout_ms.
GR_EVENT next_event(int timeout_ms = 0);

// Success when the next queued event is the error that op raised with this code on id.
::testing::AssertionResult next_is_error(const char *op, GR_ERROR code, GR_ID id);
