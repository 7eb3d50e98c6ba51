// The event queue: one queue, in arrival order, of the events the operations make (exposures,
// errors) and of the inputs the backends read (keys, close requests). Any thread may add; the
// menu's thread takes them out (api/events.cpp), waiting as long as it asks to.
#pragma once

#include "base/backend.h"
#include "nx.h"

// One entry: an input as a backend gave it, or an event made whole by the operations.
struct NxQueued {
    bool is_input;
    bool is_repeat;   // a key's repeat (is_input)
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

// Key repeat. For the sources that give none of their own (NxInput::repeats): after a press,
// the same key-down again after delay_ms and then rate times a second, by the service thread's
// timer (base/watch.h), until the key's release, another key's press, or nx_queue_repeat_stop.
// A source's own repeats (NxInput::repeat) go by the same rules:
//  - a repeat is queued only while the menu waits for a key (in nx_queue_pop), and never while
//    another one of it is still queued: a menu that was busy finds at most one;
//  - one falling due while the menu is busy for a moment (drawing) is queued when it waits again;
//  - the key the menu took before it was busy for NX_REPEAT_BUSY_MS or more (a script, a
//    count-down, a page) is spent: it repeats no more until it is released and pressed again.
//    Busy of its own: the time other programs kept its thread from a processor is not counted
//    (a loaded box pages a held key on). The menu's next wait decides it.
// A release read while the menu sleeps stops the repeat then. nx_queue_input and the repeat
// rules run in the thread that reads the sources (the service thread; a test's own thread on
// the headless backend).
constexpr int NX_REPEAT_RATE = 25;         // until a source says otherwise
constexpr int NX_REPEAT_DELAY_MS = 600;
constexpr int NX_REPEAT_BUSY_MS = 200;     // longer than any key's drawing, shorter than a pause
void nx_queue_repeat_info(int rate, int delay_ms);   // rate 0: no repeat
void nx_queue_repeat_stop();
