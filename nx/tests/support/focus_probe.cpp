// For the focus test on a compositor: the layer's window, and a line "focus 1" or "focus 0"
// on standard output each time the rule for the remotes' keys (base/remote.h) changes, as the
// backend hears the keyboard come and go. Ends at the window's close request.
#include "base/remote.h"
#include "nx.h"

#include <cstdio>

constexpr int PROBE_POLL_MS = 20;
constexpr MWCOLORVAL PROBE_GREEN = 0xFF008000;

int main() {
    if (GrOpen() < 0) return 1;
    GR_WINDOW_ID win = GrNewWindow(GR_ROOT_WINDOW_ID, 20, 20, 960, 540, 0, PROBE_GREEN, 0);
    GrSelectEvents(win, GR_EVENT_MASK_KEY_DOWN | GR_EVENT_MASK_CLOSE_REQ | GR_EVENT_MASK_EXPOSURE);
    GrMapWindow(win);
    GrSetFocus(win);
    GrFlush();
    int last = -1;
    for (;;) {
        GR_EVENT ev;
        GrGetNextEventTimeout(&ev, PROBE_POLL_MS);
        if (ev.type == GR_EVENT_TYPE_CLOSE_REQ) break;
        int now = nx_remote_focused() ? 1 : 0;
        if (now != last) {
            printf("focus %d\n", now);
            fflush(stdout);
            last = now;
        }
    }
    GrClose();
    return 0;
}
