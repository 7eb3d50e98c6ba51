// The event queue behind one lock, with a condition for the menu's wait.
#include "base/queue.h"
#include "base/base.h"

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

void nx_queue_input(const NxInput &in) {
    NxQueued q{};
    q.is_input = true;
    q.in = in;
    push(q);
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
}
