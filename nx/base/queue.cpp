// The event queue behind one lock, with a condition for the menu's wait.
#include "base/queue.h"
#include "base/base.h"
#include "base/watch.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

static std::mutex lock;
static std::condition_variable arrived;
static std::deque<NxQueued> queue;

static void push(const NxQueued &q) {
    {
        std::lock_guard<std::mutex> hold(lock);
        queue.push_back(q);
    }
    arrived.notify_one();
}

void nx_queue_event(const GR_EVENT &ev) {
    NxQueued q{};
    q.ev = ev;
    push(q);
}

// The key the queue repeats, and when.
static bool repeating;
static NxInput repeat_input;
static long repeat_at;
static int repeat_rate = NX_REPEAT_RATE, repeat_delay = NX_REPEAT_DELAY_MS;

static void push_input(const NxInput &in) {
    NxQueued q{};
    q.is_input = true;
    q.in = in;
    q.in.repeats = false;
    push(q);
}

static void repeat_due(void *) {
    if (!repeating) return;
    push_input(repeat_input);
    // Late (the thread was held up): the next one a whole interval on, not a burst.
    long now = nx_now_ms(), interval = repeat_rate > 0 && 1000 / repeat_rate > 0 ? 1000 / repeat_rate : 1;
    repeat_at = repeat_at + interval > now ? repeat_at + interval : now + interval;
    nx_timer_set(repeat_due, nullptr, repeat_at);
}

void nx_queue_repeat_stop() {
    repeating = false;
    nx_timer_set(repeat_due, nullptr, -1);
}

void nx_queue_repeat_info(int rate, int delay_ms) {
    repeat_rate = rate;
    repeat_delay = delay_ms;
    if (rate <= 0) nx_queue_repeat_stop();
}

void nx_queue_input(const NxInput &in) {
    if (in.kind == NX_INPUT_KEY_DOWN && in.repeats && repeat_rate > 0) {
        repeating = true;
        repeat_input = in;
        repeat_at = nx_now_ms() + repeat_delay;
        nx_timer_set(repeat_due, nullptr, repeat_at);
    } else if (repeating && (in.kind == NX_INPUT_KEY_DOWN ||
                             (in.kind == NX_INPUT_KEY_UP && in.scancode == repeat_input.scancode))) {
        nx_queue_repeat_stop();
    }
    push_input(in);
}

bool nx_queue_pop(NxQueued *out, int timeout_ms) {
    std::unique_lock<std::mutex> hold(lock);
    if (queue.empty() && timeout_ms > 0)
        arrived.wait_for(hold, std::chrono::milliseconds(timeout_ms), [] { return !queue.empty(); });
    if (queue.empty()) return false;
    *out = queue.front();
    queue.pop_front();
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
    repeating = false;
}

bool nx_queue_has_close() {
    std::lock_guard<std::mutex> hold(lock);
    for (const NxQueued &q : queue)
        if (q.is_input && q.in.kind == NX_INPUT_CLOSE) return true;
    return false;
}
