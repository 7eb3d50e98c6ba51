// What the service thread waits on: descriptors, each with the handler that answers it, timers,
// and signals. A source is added with one call (nx_watch_add) from the thread that runs the
// waits; handlers run there too and may add and remove watches, timers and signals themselves.
#pragma once

#include <csignal>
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
// Forget every watch, timer and signal.
void nx_watch_reset();

// Signals. No signal handler runs in any thread of the layer's program: nx_signals_block,
// called once before the first thread starts, blocks in the calling thread (and so in every
// thread started after it) every signal but the faults, the job-control stops and those the
// program handles itself; the signals asked for here are then read through one signalfd in
// the table above and answered by their handler in the waiting thread, one at a time, like
// any descriptor. A signal that came more than once before it was read is answered once.
typedef void (*NxSignalled)(int sig, void *data);
// Read sig from now on (a second call replaces the handler; null: no longer read, it stays
// blocked). False when the signalfd cannot be made or the table is full.
bool nx_watch_signal(int sig, NxSignalled signalled, void *data);
// Block them; *old gets the mask before, for nx_signals_unblock.
void nx_signals_block(sigset_t *old);
void nx_signals_unblock(const sigset_t &old);
