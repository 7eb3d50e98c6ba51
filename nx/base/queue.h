// The event queue: one queue, in arrival order, of the events the operations make (exposures,
// errors) and of the inputs the backends read (keys, close requests). Any thread may add; the
// menu's thread takes them out (api/events.cpp), waiting as long as it asks to.
#pragma once

#include "base/backend.h"
#include "nx.h"

// One entry: an input as a backend gave it, or an event made whole by the operations.
struct NxQueued {
    bool is_input;
    NxInput in;
    GR_EVENT ev;
};

void nx_queue_event(const GR_EVENT &ev);
void nx_queue_input(const NxInput &in);
// The first entry, waiting at most timeout_ms for one (0: do not wait). False when none came.
bool nx_queue_pop(NxQueued *out, int timeout_ms);
// Whether nothing waits.
bool nx_queue_empty();
// Whether an exposure waits in the queue.
bool nx_queue_has_exposure();
// Whether a close request waits in the queue.
bool nx_queue_has_close();
// Empty it and forget the key held (GrOpen, GrClose).
void nx_queue_reset();

// Key repeat for the sources that give none of their own (NxInput::repeats): after a press,
// the same key-down again after delay_ms and then rate times a second, pushed in time order
// by the service thread's timer (base/watch.h), until the key's release is queued, another key
// is pressed, or nx_queue_repeat_stop. A release read while the menu sleeps stops it then.
// The repeat and its timer are the service thread's: a source that sets NxInput::repeats
// queues from there, and so do these two. (An input without repeats may come from any
// thread: the headless backend's come from the test's.)
constexpr int NX_REPEAT_RATE = 25;         // until a source says otherwise
constexpr int NX_REPEAT_DELAY_MS = 600;
void nx_queue_repeat_info(int rate, int delay_ms);   // rate 0: no repeat
void nx_queue_repeat_stop();
