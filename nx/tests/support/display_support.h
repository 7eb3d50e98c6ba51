// What the tests of the display layer and of the menu, the soak, the fuzz targets and the
// benchmarks share, without the test framework: the font they draw with, the headless screen
// with one window, the event queue emptied, colours compared within a tolerance, the open
// descriptors, and GrOpen tried in a child process.
#pragma once

#include "nx.h"
#include "headless/testing.h"

#include <set>
#include <string>
#include <utility>
#include <vector>

// The build names the font once (ZV_TEST_FONT in CMakeLists.txt).
constexpr const char *TEST_FONT = ZV_TEST_FONT;

// One window on the headless screen, with no border.
struct TestWindow {
    int x, y, w, h;
    MWCOLORVAL background;
    GR_EVENT_MASK events;   // 0: none selected
    bool mapped;
};

struct TestScreen {
    GR_WINDOW_ID win;
    GR_GC_ID gc;
};

// Open the headless screen of sw x sh with errors queued as events, the window as asked and a
// graphics context, then take every event that queued. False when the screen does not open.
bool open_test_screen(int sw, int sh, const TestWindow &window, TestScreen *out);

// Take every queued event; how many of them were errors.
int drain_events();

// Red, green and blue each within tol of the other colour's.
bool colour_near(MWCOLORVAL a, MWCOLORVAL b, int tol);

// The descriptors open in this process, without the one that lists them.
std::set<int> open_fds();
int open_fd_count();

// GrOpen in a child process (the backend choice reads the environment at each open, and some
// backends' state is process-wide), with these changes to its environment first: a null value
// unsets the variable. What the child wrote to standard error goes to *err.
enum ChildOpen { CHILD_OPEN_FAILED, CHILD_OPENED, CHILD_DIED };
using EnvChanges = std::vector<std::pair<const char *, const char *>>;
ChildOpen open_in_child(const EnvChanges &env, std::string *err);
