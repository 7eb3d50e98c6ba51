// The event queue behind one lock, with a condition for the menu's wait, and the rules of a
// held key's repeats (queue.h).
#include "base/queue.h"
#include "base/base.h"
#include "base/watch.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

static std::mutex lock;
static std::condition_variable arrived;
static std::deque<NxQueued> queue;

// Read without the lock by the spinning side: entries pushed since the start, inputs among
// them, how many wait now, and whether the menu waits in nx_queue_pop.
static std::atomic<long> pushed_count{0};
static std::atomic<long> input_count{0};
static std::atomic<long> queued_count{0};
static std::atomic<bool> menu_in_pop{false};

// The wait with a hint (nx_queue_wake_hint): one epoll over the eventfd a push writes while
// the menu sleeps, and the hint's descriptor edge-triggered, so that each arrival of data
// wakes it once. All behind the lock; the menu's thread alone waits in it.
static int hint_fd = -1, hint_wake_fd = -1, hint_ep = -1;
static bool hint_sleeping;   // the menu sleeps in the epoll: a push writes the eventfd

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
} held = {false, {}, false, false, false, false, false, 0};

// The timer's side, the thread's that reads the sources alone: a reset lets the key go, and the
// timer then stops by itself.
static bool repeating;
static long repeat_at;
static int repeat_rate = NX_REPEAT_RATE, repeat_delay = NX_REPEAT_DELAY_MS;

static void push_locked(const NxQueued &q) {
    queue.push_back(q);
    queued_count.store((long)queue.size());
    if (q.is_input) input_count++;
    pushed_count++;
}

// After a push, the lock let go: the menu's wait is woken (asleep says whether it slept in the
// hint's epoll when the push was made).
static void wake_menu(bool asleep) {
    if (asleep) {
        uint64_t one = 1;
        if (write(hint_wake_fd, &one, sizeof one) < 0) {
            // the counter is full: the wait is woken already
        }
    }
    arrived.notify_one();
}

static void push(const NxQueued &q) {
    bool asleep;
    {
        std::lock_guard<std::mutex> hold(lock);
        push_locked(q);
        asleep = hint_sleeping;
    }
    wake_menu(asleep);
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
    if (nx_now_ms() - held.busy_since >= NX_REPEAT_BUSY_MS) {
        held.spent = true;
        held.due = false;
    } else {
        held.due = true;
    }
    return false;
}

static void offer_repeat(uint16_t scancode) {
    bool queued, asleep;
    {
        std::lock_guard<std::mutex> hold(lock);
        queued = offer_repeat_locked(scancode);
        asleep = hint_sleeping;
    }
    if (queued) wake_menu(asleep);
}

static void repeat_due(void *) {
    if (!repeating) return;
    bool queued, again, asleep;
    {
        std::lock_guard<std::mutex> hold(lock);
        queued = held.down && offer_repeat_locked(held.press.scancode);
        again = held.down && !held.spent;
        asleep = hint_sleeping;
    }
    if (queued) wake_menu(asleep);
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
    bool released = false, asleep;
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
        asleep = hint_sleeping;
    }
    wake_menu(asleep);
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
        if (nx_now_ms() - held.busy_since >= NX_REPEAT_BUSY_MS) {
            held.spent = true;
            held.due = false;
        } else if (held.due && !held.queued) {
            push_repeat_locked();
        }
    }
    held.waiting = true;
    menu_in_pop.store(true);
}

// The menu takes an entry (or none) and is busy from now on.
static void menu_takes_locked(const NxQueued *q) {
    if (q && q->is_input && held.down && q->in.scancode == held.press.scancode &&
        q->in.kind == NX_INPUT_KEY_DOWN) {
        held.taken = true;
        if (q->is_repeat) held.queued = false;
    }
    held.waiting = false;
    menu_in_pop.store(false);
    held.busy_since = nx_now_ms();
}

// The menu's own, read by its spin: the entries pushed when it last looked.
static long pushed_seen;
static bool pushed_since() { return pushed_count.load() != pushed_seen; }

// Wait through the hint's epoll until an entry is queued or timeout_ms have passed. Data on the
// hint's descriptor is what the service thread is about to read an event from: the menu spins
// for the event instead of sleeping until the service thread's push wakes it.
static void wait_hinted(std::unique_lock<std::mutex> &hold, int timeout_ms) {
    long end = nx_now_ms() + timeout_ms;
    while (queue.empty()) {
        long left = end - nx_now_ms();
        if (left <= 0) return;
        hint_sleeping = true;
        pushed_seen = pushed_count.load();
        int ep = hint_ep, wake_fd = hint_wake_fd;
        hold.unlock();
        epoll_event evs[2];
        int n = epoll_wait(ep, evs, 2, (int)left);
        bool hinted = false;
        for (int i = 0; i < n; i++) {
            if (evs[i].data.fd != wake_fd) {
                hinted = true;
                continue;
            }
            uint64_t count;
            if (read(wake_fd, &count, sizeof count) < 0) {
                // another wake-up took it
            }
        }
        if (hinted) nx_spin_until(pushed_since, NX_SPIN_INPUT_US);
        hold.lock();
        hint_sleeping = false;
        if (n < 0 && errno != EINTR) {
            // The epoll is gone (the hint let go of meanwhile): the condition's wait.
            arrived.wait_for(hold, std::chrono::milliseconds(left), [] { return !queue.empty(); });
            return;
        }
    }
}

bool nx_queue_pop(NxQueued *out, int timeout_ms) {
    std::unique_lock<std::mutex> hold(lock);
    menu_waits_locked();
    if (queue.empty() && timeout_ms > 0) {
        if (hint_ep >= 0)
            wait_hinted(hold, timeout_ms);
        else
            arrived.wait_for(hold, std::chrono::milliseconds(timeout_ms), [] { return !queue.empty(); });
    }
    if (queue.empty()) {
        menu_takes_locked(nullptr);
        return false;
    }
    *out = queue.front();
    queue.pop_front();
    queued_count.store((long)queue.size());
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
    queued_count.store(0);
    menu_in_pop.store(false);
    held.down = held.taken = held.spent = held.due = held.queued = held.waiting = false;
    held.busy_since = nx_now_ms();
}

bool nx_queue_has_close() {
    std::lock_guard<std::mutex> hold(lock);
    for (const NxQueued &q : queue)
        if (q.is_input && q.in.kind == NX_INPUT_CLOSE) return true;
    return false;
}

long nx_queue_inputs() { return input_count.load(); }

bool nx_queue_menu_idle() { return menu_in_pop.load() && queued_count.load() == 0; }

bool nx_spin_allowed() {
    static std::atomic<int> cpus{0};
    if (cpus.load() == 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        cpus.store(sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1);
    }
    return cpus.load() >= 2;
}

static long now_us() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000L + t.tv_nsec / 1000;
}

static void spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
    __asm__ __volatile__("yield");
#endif
}

bool nx_spin_until(bool (*done)(), long us) {
    constexpr int NX_SPIN_CHECKS = 64;   // looks between two readings of the clock
    if (!nx_spin_allowed()) return false;
    long end = now_us() + us;
    for (;;) {
        for (int i = 0; i < NX_SPIN_CHECKS; i++) {
            if (done()) return true;
            spin_pause();
        }
        if (now_us() >= end) return done();
    }
}

static void hint_close_locked() {
    if (hint_ep >= 0) close(hint_ep);
    if (hint_wake_fd >= 0) close(hint_wake_fd);
    hint_ep = hint_wake_fd = hint_fd = -1;
}

void nx_queue_wake_hint(int fd) {
    std::lock_guard<std::mutex> hold(lock);
    hint_close_locked();
    if (fd < 0 || !nx_spin_allowed()) return;   // one processor: the service thread's push wakes it
    hint_ep = epoll_create1(EPOLL_CLOEXEC);
    hint_wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event wake{}, data{};
    wake.events = EPOLLIN;
    wake.data.fd = hint_wake_fd;
    data.events = EPOLLIN | EPOLLET;
    data.data.fd = fd;
    if (hint_ep < 0 || hint_wake_fd < 0 || epoll_ctl(hint_ep, EPOLL_CTL_ADD, hint_wake_fd, &wake) != 0 ||
        epoll_ctl(hint_ep, EPOLL_CTL_ADD, fd, &data) != 0) {
        hint_close_locked();   // the condition's wait, as without a hint
        return;
    }
    hint_fd = fd;
}
