// The event queue, showing what was drawn, and the wait for the next event.
#include "backend.h"
#include "internal.h"

#include <cstring>
#include <deque>
#include <map>
#include <time.h>

extern const NxBackend *nx_backend;
extern GR_WINDOW_ID nx_focus;
extern std::map<GR_KEY, GR_WINDOW_ID> nx_grabs;
bool nx_window_exists(GR_WINDOW_ID wid);
GR_EVENT_MASK nx_window_mask(GR_WINDOW_ID wid);

static std::deque<GR_EVENT> queue;
static NxRect damage;   // bounding box of what changed since the last showing

void nx_queue_event(const GR_EVENT &ev) { queue.push_back(ev); }

void nx_events_reset() {
    queue.clear();
    damage = NxRect{0, 0, 0, 0};
}

void nx_damage(const NxRect &r) {
    if (r.w <= 0 || r.h <= 0) return;
    if (damage.w <= 0) {
        damage = r;
        return;
    }
    int x0 = r.x < damage.x ? r.x : damage.x;
    int y0 = r.y < damage.y ? r.y : damage.y;
    int x1 = r.x + r.w > damage.x + damage.w ? r.x + r.w : damage.x + damage.w;
    int y1 = r.y + r.h > damage.y + damage.h ? r.y + r.h : damage.y + damage.h;
    damage = NxRect{x0, y0, x1 - x0, y1 - y0};
}

void GrFlush() {
    if (!nx_connected() || damage.w <= 0) return;
    NxRect d = damage;
    damage = NxRect{0, 0, 0, 0};
    nx_backend->present(nx_fb_pixels, nx_fb_stride, d.x, d.y, d.w, d.h);
    if (nx_backend->flush) nx_backend->flush();
}

// The window that a key goes to: its grab, else the focus window; null when that window has
// not selected the event.
static GR_WINDOW_ID key_target(MWKEY key, GR_EVENT_TYPE type) {
    auto g = nx_grabs.find(key);
    GR_WINDOW_ID wid = g != nx_grabs.end() ? g->second : nx_focus;
    if (!nx_window_exists(wid)) return 0;
    return nx_window_mask(wid) & GR_EVENTMASK(type) ? wid : 0;
}

// A close request goes to the focus window, as the window system's close button belongs to the
// application's window.
static void queue_input(const NxInput &in) {
    GR_EVENT ev;
    memset(&ev, 0, sizeof ev);
    if (in.kind == NX_INPUT_CLOSE) {
        GR_WINDOW_ID wid = nx_focus;
        if (!(nx_window_mask(wid) & GR_EVENT_MASK_CLOSE_REQ)) return;
        ev.general.type = GR_EVENT_TYPE_CLOSE_REQ;
        ev.general.wid = wid;
        queue.push_back(ev);
        return;
    }
    if (in.key == 0) return;
    GR_EVENT_TYPE type = in.kind == NX_INPUT_KEY_DOWN ? GR_EVENT_TYPE_KEY_DOWN : GR_EVENT_TYPE_KEY_UP;
    GR_WINDOW_ID wid = key_target(in.key, type);
    if (!wid) return;
    ev.keystroke.type = type;
    ev.keystroke.wid = wid;
    ev.keystroke.ch = in.key;
    ev.keystroke.scancode = in.scancode;
    queue.push_back(ev);
}

static long now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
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
    long end = now_ms() + timeout;
    while (queue.empty()) {
        long left = end - now_ms();
        if (left < 0) left = 0;
        if (nx_backend->next_input(&in, (int)left) == 1) {
            queue_input(in);
            continue;
        }
        if (now_ms() >= end) break;
    }
    if (queue.empty()) {
        ev->type = GR_EVENT_TYPE_TIMEOUT;
        return;
    }
    *ev = queue.front();
    queue.pop_front();
}
