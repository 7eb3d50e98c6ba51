// Showing what was drawn, and the wait for the next event.
#include "api/api.h"
#include "base/frame.h"
#include "base/queue.h"
#include "server/server.h"

#include <cstring>

static void show(bool exposure_queued) {
    NxRect rects[NX_PRESENT_RECTS];
    nx_showing_draw();   // under the frame's lock where it is drawn into (draw/showing.cpp)
    int n = nx_present_changes(exposure_queued, rects);
    if (n > 0) nx_server_show(rects, n);
}

void GrFlush() {
    NxDrawHold hold(nx_draw_lock);
    if (!nx_connected()) return;
    nx_reshown();   // a new shown size the service thread could not take: made here
    show(false);
}

// An input as the event it makes, or false when no window takes it. Every key is an event, one
// without a key value of its own too (its ch is 0): it still wakes the wait and reaches the
// application's key handling.
static bool input_event(const NxInput &in, GR_EVENT *ev) {
    memset(ev, 0, sizeof *ev);
    if (in.kind == NX_INPUT_CLOSE) {
        GR_WINDOW_ID wid = nx_close_window();
        if (!wid) return false;
        ev->general.type = GR_EVENT_TYPE_CLOSE_REQ;
        ev->general.wid = wid;
        return true;
    }
    GR_EVENT_TYPE type = in.kind == NX_INPUT_KEY_DOWN ? GR_EVENT_TYPE_KEY_DOWN : GR_EVENT_TYPE_KEY_UP;
    GR_WINDOW_ID wid = nx_key_window(in.key, type);
    if (!wid) return false;
    ev->keystroke.type = type;
    ev->keystroke.wid = wid;
    ev->keystroke.ch = in.key;
    ev->keystroke.scancode = in.scancode;
    return true;
}

void GrGetNextEventTimeout(GR_EVENT *ev, GR_TIMEOUT timeout) {
    memset(ev, 0, sizeof *ev);
    if (!nx_connected()) {
        ev->type = GR_EVENT_TYPE_TIMEOUT;
        return;
    }
    {
        NxDrawHold hold(nx_draw_lock);
        nx_reshown();   // a new shown size: the frame made at it first
        show(nx_queue_has_exposure());
    }
    if (timeout < 0) timeout = 0;
    long end = nx_now_ms() + timeout;
    for (;;) {
        nx_server_ending_unread();
        long left = end - nx_now_ms();
        NxQueued q;
        if (!nx_queue_pop(&q, left > 0 ? (int)left : 0)) break;
        if (!q.is_input) {
            *ev = q.ev;
            return;
        }
        if (input_event(q.in, ev)) return;
    }
    memset(ev, 0, sizeof *ev);
    ev->type = GR_EVENT_TYPE_TIMEOUT;
}

void NxSetScriptGroup(int pgid) { nx_server_script_group(pgid); }

GR_BOOL NxCloseWaiting() {
    if (!nx_connected()) return GR_FALSE;
    nx_server_ending_unread();
    return nx_queue_has_close();
}
