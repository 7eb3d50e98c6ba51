// What the service thread waits on: descriptors, each with the handler that answers it, and
// timers. A source is added with one call (nx_watch_add) from the thread that runs the waits;
// handlers run there too and may add and remove watches and timers themselves.
#pragma once

#include <poll.h>

// The most descriptors and timers waited on at once.
constexpr int NX_MAX_WATCHES = 64;
constexpr int NX_MAX_TIMERS = 16;

// Called when fd is ready: revents as poll gave them (POLLERR and POLLHUP included).
typedef void (*NxReady)(int fd, short revents, void *data);
// Watch fd for events (POLLIN, POLLPRI, ...); a second call for the same fd replaces the first.
// False when the table is full.
bool nx_watch_add(int fd, short events, NxReady ready, void *data);
void nx_watch_remove(int fd);

// A timer: due(data) runs once at or after at_ms (nx_now_ms's clock). A second call with the
// same due and data moves it; at_ms < 0 cancels it.
typedef void (*NxDue)(void *data);
void nx_timer_set(NxDue due, void *data, long at_ms);

// One wait: poll every watched descriptor for at most timeout_ms (-1: no limit), shortened to
// the first timer; then run the handlers of the ready ones and the timers that are due.
// Returns poll's count (0 when the time ran out, -1 when a signal cut the wait short).
int nx_watch_run(int timeout_ms);
// Forget every watch and timer.
void nx_watch_reset();
