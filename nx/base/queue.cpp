// The event queue behind one lock, with a condition for the menu's wait, and the rules of a
// held key's repeats (queue.h).
#include "base/queue.h"
#include "base/base.h"
#include "base/watch.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

// Backends and operations feed one deque through push, and the menu's thread drains it through
// nx_queue_pop, the mutex guarding the deque. Key repeat sits on top: nx_queue_input notes a held
// key and sets a timer, and repeat_due pushes the same key-down again and sets the next one until
// the repeat is stopped.
static std::mutex lock;
static std::condition_variable arrived;
static std::deque<NxQueued> queue;

// The key held down, behind the lock: what the menu's waits and the sources both look at.
static struct {
    bool down;          // a key is held
    NxInput press;      // its press
    bool taken;         // the menu has taken its press
    bool spent;         // it repeats no more until it is pressed again
    bool due;           // a repeat fell due while the menu was busy for a moment
    bool queued;        // one of its repeats waits in the queue
    bool waiting;       // the menu waits in nx_queue_pop
    long busy_since;    // when it last came back from a wait
    long busy_waited;   // its thread's time kept from a processor by then (base.h)
} held = {false, {}, false, false, false, false, false, 0, 0};

// How long the menu has been busy of its own since it last came back from a wait: drawing,
// a script, a count-down; not the time other programs kept its thread from a processor (on a
// loaded box a page drawn takes longer, and is no less a key's drawing). The menu's thread
// alone asks, and only past NX_REPEAT_BUSY_MS of the clock.
static bool busy_long_locked() {
    long spell = nx_now_ms() - held.busy_since;
    return spell >= NX_REPEAT_BUSY_MS &&
           spell - (nx_thread_waited_ms() - held.busy_waited) >= NX_REPEAT_BUSY_MS;
}

// The timer's side, the thread's that reads the sources alone: a reset lets the key go, and the
// timer then stops by itself.
static bool repeating;
static long repeat_at;
static int repeat_rate = NX_REPEAT_RATE, repeat_delay = NX_REPEAT_DELAY_MS;

static void push_locked(const NxQueued &q) { queue.push_back(q); }

static void push(const NxQueued &q) {
    {
        std::lock_guard<std::mutex> hold(lock);
        push_locked(q);
    }
    arrived.notify_one();
}

void nx_queue_event(const GR_EVENT &ev) {
    NxQueued q{};
    q.ev = ev;
    push(q);
}

static NxQueued input_entry(const NxInput &in, bool repeat) {
    NxQueued q{};
    q.is_input = true;
    q.is_repeat = repeat;
    q.in = in;
    q.in.repeats = false;
    q.in.repeat = repeat;
    return q;
}

static void push_repeat_locked() {
    push_locked(input_entry(held.press, true));
    held.queued = true;
    held.due = false;
}

// A repeat of the held key offers itself, under the lock: queued, kept for the menu's next
// wait, or dropped (queue.h). True when it was queued.
static bool offer_repeat_locked(uint16_t scancode) {
    if (!held.down || held.spent || scancode != held.press.scancode) return false;
    if (held.waiting) {
        if (held.queued) return false;
        push_repeat_locked();
        return true;
    }
    if (!held.taken) return false;   // pressed while the menu was busy: not the busy one's
    held.due = true;   // the menu's next wait tells whether it was busy long (menu_waits_locked)
    return false;
}

static void offer_repeat(uint16_t scancode) {
    bool queued;
    {
        std::lock_guard<std::mutex> hold(lock);
        queued = offer_repeat_locked(scancode);
    }
    if (queued) arrived.notify_one();
}

static void repeat_due(void *) {
    if (!repeating) return;
    bool queued, again;
    {
        std::lock_guard<std::mutex> hold(lock);
        queued = held.down && offer_repeat_locked(held.press.scancode);
        again = held.down && !held.spent;
    }
    if (queued) arrived.notify_one();
    if (!again) {
        repeating = false;
        return;
    }
    // Late (the thread was held up): the next one a whole interval on, not a burst.
    long now = nx_now_ms(), interval = repeat_rate > 0 && 1000 / repeat_rate > 0 ? 1000 / repeat_rate : 1;
    repeat_at = repeat_at + interval > now ? repeat_at + interval : now + interval;
    nx_timer_set(repeat_due, nullptr, repeat_at);
}

void nx_queue_repeat_stop() {
    repeating = false;
    nx_timer_set(repeat_due, nullptr, -1);
}

// A new rate counts from the next interval computed, a new delay from the next press.
void nx_queue_repeat_info(int rate, int delay_ms) {
    repeat_rate = rate;
    repeat_delay = delay_ms;
    if (rate <= 0) nx_queue_repeat_stop();
}

void nx_queue_input(const NxInput &in) {
    if (in.kind == NX_INPUT_KEY_DOWN && in.repeat) {
        offer_repeat(in.scancode);
        return;
    }
    bool released = false;
    {
        std::lock_guard<std::mutex> hold(lock);
        if (in.kind == NX_INPUT_KEY_DOWN) {
            held.down = true;
            held.press = in;
            held.taken = held.spent = held.due = false;
        } else if (in.kind == NX_INPUT_KEY_UP && held.down && in.scancode == held.press.scancode) {
            held.down = held.due = false;
            released = true;
        }
        push_locked(input_entry(in, false));
    }
    arrived.notify_one();
    if (in.kind == NX_INPUT_KEY_DOWN && in.repeats && repeat_rate > 0) {
        repeating = true;
        repeat_at = nx_now_ms() + repeat_delay;
        nx_timer_set(repeat_due, nullptr, repeat_at);
    } else if (repeating && (in.kind == NX_INPUT_KEY_DOWN || released)) {
        nx_queue_repeat_stop();
    }
}

// The menu comes to wait: a key it took before a long busy spell is spent; a repeat that fell
// due while it drew is queued now.
static void menu_waits_locked() {
    if (!held.waiting && held.down && held.taken && !held.spent) {
        if (busy_long_locked()) {
            held.spent = true;
            held.due = false;
        } else if (held.due && !held.queued) {
            push_repeat_locked();
        }
    }
    held.waiting = true;
}

// The menu takes an entry (or none) and is busy from now on.
static void menu_takes_locked(const NxQueued *q) {
    if (q && q->is_input && held.down && q->in.scancode == held.press.scancode &&
        q->in.kind == NX_INPUT_KEY_DOWN) {
        held.taken = true;
        if (q->is_repeat) held.queued = false;
    }
    held.waiting = false;
    held.busy_since = nx_now_ms();
    held.busy_waited = held.down && held.taken ? nx_thread_waited_ms() : 0;   // busy_long_locked
}

bool nx_queue_pop(NxQueued *out, int timeout_ms) {
    std::unique_lock<std::mutex> hold(lock);
    menu_waits_locked();
    if (queue.empty() && timeout_ms > 0)
        arrived.wait_for(hold, std::chrono::milliseconds(timeout_ms), [] { return !queue.empty(); });
    if (queue.empty()) {
        menu_takes_locked(nullptr);
        return false;
    }
    *out = queue.front();
    queue.pop_front();
    menu_takes_locked(out);
    return true;
}

bool nx_queue_empty() {
    std::lock_guard<std::mutex> hold(lock);
    return queue.empty();
}

bool nx_queue_has_exposure() {
    std::lock_guard<std::mutex> hold(lock);
    for (const NxQueued &q : queue)
        if (!q.is_input && q.ev.type == GR_EVENT_TYPE_EXPOSURE) return true;
    return false;
}

void nx_queue_reset() {
    std::lock_guard<std::mutex> hold(lock);
    queue.clear();
    held.down = held.taken = held.spent = held.due = held.queued = held.waiting = false;
    held.busy_since = nx_now_ms();
}

bool nx_queue_has_close() {
    std::lock_guard<std::mutex> hold(lock);
    for (const NxQueued &q : queue)
        if (q.is_input && q.in.kind == NX_INPUT_CLOSE) return true;
    return false;
}
