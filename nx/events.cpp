// The event queue, showing what was drawn, and the wait for the next event.
#include "backend.h"
#include "internal.h"

#include <cstring>
#include <deque>

static std::deque<GR_EVENT> queue;
static NxRect damage;   // bounding box of what changed since the last showing

void nx_queue_event(const GR_EVENT &ev) { queue.push_back(ev); }

void nx_events_reset() {
    queue.clear();
    damage = NxRect{0, 0, 0, 0};
}

void nx_damage(const NxRect &r) {
    if (r.w > 0 && r.h > 0) damage = nx_rect_union(damage, r);
}

void GrFlush() {
    if (!nx_connected() || damage.w <= 0) return;
    NxRect d = damage;
    damage = NxRect{0, 0, 0, 0};
    nx_backend->present(nx_fb_pixels, nx_fb_stride, d.x, d.y, d.w, d.h);
    if (nx_backend->flush) nx_backend->flush();
}

// Every key is an event, one without a key value of its own too (its ch is 0): it still
// wakes the wait and reaches the application's key handling.
static void queue_input(const NxInput &in) {
    GR_EVENT ev;
    memset(&ev, 0, sizeof ev);
    if (in.kind == NX_INPUT_CLOSE) {
        GR_WINDOW_ID wid = nx_close_window();
        if (!wid) return;
        ev.general.type = GR_EVENT_TYPE_CLOSE_REQ;
        ev.general.wid = wid;
        queue.push_back(ev);
        return;
    }
    GR_EVENT_TYPE type = in.kind == NX_INPUT_KEY_DOWN ? GR_EVENT_TYPE_KEY_DOWN : GR_EVENT_TYPE_KEY_UP;
    GR_WINDOW_ID wid = nx_key_window(in.key, type);
    if (!wid) return;
    ev.keystroke.type = type;
    ev.keystroke.wid = wid;
    ev.keystroke.ch = in.key;
    ev.keystroke.scancode = in.scancode;
    queue.push_back(ev);
}

void GrGetNextEventTimeout(GR_EVENT *ev, GR_TIMEOUT timeout) {
    memset(ev, 0, sizeof *ev);
    if (!nx_connected()) {
        ev->type = GR_EVENT_TYPE_TIMEOUT;
        return;
    }
    GrFlush();
    // Take in what the backend already holds, so events keep their order.
    NxInput in;
    while (queue.empty() && nx_backend->next_input(&in, 0) == 1) queue_input(in);
    if (timeout < 0) timeout = 0;
    long end = nx_now_ms() + timeout;
    while (queue.empty()) {
        long left = end - nx_now_ms();
        if (left < 0) left = 0;
        if (nx_backend->next_input(&in, (int)left) == 1) {
            queue_input(in);
            continue;
        }
        if (nx_now_ms() >= end) break;
    }
    if (queue.empty()) {
        ev->type = GR_EVENT_TYPE_TIMEOUT;
        return;
    }
    *ev = queue.front();
    queue.pop_front();
}
