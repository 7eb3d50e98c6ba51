// The table of watched descriptors and timers, and one poll over them.
#include "base/watch.h"
#include "base/base.h"

#include <cerrno>

// Two packed arrays with their counts hold what nx_watch_run waits for. It polls a snapshot of the
// descriptors, looks each ready one up again before calling its handler, and then runs the due
// timers, so callbacks can edit both tables meanwhile. Nothing here locks: all calls belong on one
// thread.
struct NxWatch {
    int fd;
    short events;
    NxReady ready;
    void *data;
};
struct NxTimer {
    NxDue due;
    void *data;
    long at_ms;
};

static NxWatch watches[NX_MAX_WATCHES];
static int nwatches;
static NxTimer timers[NX_MAX_TIMERS];
static int ntimers;

static int find_watch(int fd) {
    for (int i = 0; i < nwatches; i++)
        if (watches[i].fd == fd) return i;
    return -1;
}

bool nx_watch_add(int fd, short events, NxReady ready, void *data) {
    int i = find_watch(fd);
    if (i < 0) {
        if (nwatches == NX_MAX_WATCHES) return false;
        i = nwatches++;
    }
    watches[i] = NxWatch{fd, events, ready, data};
    return true;
}

void nx_watch_remove(int fd) {
    int i = find_watch(fd);
    // The last entry fills the gap, so the table's order is not kept.
    if (i >= 0) watches[i] = watches[--nwatches];
}

void nx_timer_set(NxDue due, void *data, long at_ms) {
    int i = 0;
    while (i < ntimers && !(timers[i].due == due && timers[i].data == data)) i++;
    if (at_ms < 0) {
        if (i < ntimers) timers[i] = timers[--ntimers];
        return;
    }
    if (i == ntimers) {
        if (ntimers == NX_MAX_TIMERS) return;
        ntimers++;
    }
    timers[i] = NxTimer{due, data, at_ms};
}

int nx_watch_run(int timeout_ms) {
    long now = nx_now_ms();
    // With no limit (-1) and timers 250 and 40 ms ahead, the wait becomes 250, then 40; an overdue
    // timer makes it 0.
    for (int i = 0; i < ntimers; i++) {
        long left = timers[i].at_ms > now ? timers[i].at_ms - now : 0;
        if (timeout_ms < 0 || left < timeout_ms) timeout_ms = (int)left;
    }
    pollfd fds[NX_MAX_WATCHES];
    int n = nwatches;
    for (int i = 0; i < n; i++) fds[i] = pollfd{watches[i].fd, watches[i].events, 0};
    int r = poll(fds, (nfds_t)n, timeout_ms);
    // A signal leaves r at -1, which skips the handlers but not the timers.
    if (r < 0 && errno != EINTR) r = 0;
    for (int k = 0; r > 0 && k < n; k++) {
        if (!fds[k].revents) continue;
        // A handler before this one may have removed or replaced this watch.
        int i = find_watch(fds[k].fd);
        if (i < 0) continue;
        NxWatch w = watches[i];
        w.ready(w.fd, fds[k].revents, w.data);
    }
    now = nx_now_ms();
    for (int i = 0; i < ntimers;) {
        if (timers[i].at_ms > now) {
            i++;
            continue;
        }
        // Copied and taken out before the call, so that due can set the same timer again and the
        // new entry stays.
        NxTimer t = timers[i];
        timers[i] = timers[--ntimers];
        t.due(t.data);
        i = 0;   // the timer may have set others
    }
    return r;
}

void nx_watch_reset() {
    nwatches = 0;
    ntimers = 0;
}
