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
// Inputs queued since the start: the service thread tells by it that a pass over its sources
// gave the menu something to do.
long nx_queue_inputs();
// Whether the menu waits in nx_queue_pop with nothing queued: it has done with all it took.
bool nx_queue_menu_idle();

// Waking a thread on another processor that sleeps costs tens of microseconds (more in a
// virtual machine), twice a key: the service thread's hand-over of the key and the menu's of
// the showing. Where the process may run on more than one processor, each side looks for what
// it expects for a moment (at most the microseconds given, with the processor told it spins)
// before it sleeps: the menu wakes with the display connection's data (the hint below) and
// looks for the key the service thread is reading from it; the service thread, after a pass
// that queued an input, looks for the showing the menu is making of it.
constexpr long NX_SPIN_INPUT_US = 300;     // reading and queueing an event takes about 30
constexpr long NX_SPIN_SHOWING_US = 2000;  // a key's drawing: about 150 on a desktop
// Whether spinning is worth it: the process may run on two processors or more.
bool nx_spin_allowed();
// Spin until done() is true, at most us microseconds; true when it was. False at once where
// spinning is not allowed.
bool nx_spin_until(bool (*done)(), long us);
// The descriptor the service thread reads a display's events from (-1: none). While the menu
// waits, data arriving on it wakes the wait too, which then spins for the event that data
// brings (the service thread alone reads it).
void nx_queue_wake_hint(int fd);

// Key repeat. For the sources that give none of their own (NxInput::repeats): after a press,
// the same key-down again after delay_ms and then rate times a second, by the service thread's
// timer (base/watch.h), until the key's release, another key's press, or nx_queue_repeat_stop.
// A source's own repeats (NxInput::repeat) go by the same rules:
//  - a repeat is queued only while the menu waits for a key (in nx_queue_pop), and never while
//    another one of it is still queued: a menu that was busy finds at most one;
//  - one falling due while the menu is busy for a moment (drawing) is queued when it waits again;
//  - the key the menu took before it was busy for NX_REPEAT_BUSY_MS or more (a script, a
//    count-down, a page) is spent: it repeats no more until it is released and pressed again.
// A release read while the menu sleeps stops the repeat then. nx_queue_input and the repeat
// rules run in the thread that reads the sources (the service thread; a test's own thread on
// the headless backend).
constexpr int NX_REPEAT_RATE = 25;         // until a source says otherwise
constexpr int NX_REPEAT_DELAY_MS = 600;
constexpr int NX_REPEAT_BUSY_MS = 200;     // longer than any key's drawing, shorter than a pause
void nx_queue_repeat_info(int rate, int delay_ms);   // rate 0: no repeat
void nx_queue_repeat_stop();
