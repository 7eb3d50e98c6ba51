// The service thread and the hand-over of showings to it.
#include "box/box.h"
#include "server/server.h"
#include "base/frame.h"
#include "base/queue.h"
#include "base/watch.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

// What the menu's thread asks of the service thread, under lock.
struct NxRequests {
    bool opened;                         // the open is over
    bool open_ok;
    int w, h;
    NxRect rects[NX_PRESENT_RECTS];      // a showing handed over and not yet shown
    int nrects;
    long asked, done;                    // showings handed over, and shown
    bool ending;
};

static std::mutex lock;
static std::condition_variable answered;
static NxRequests req;
static pthread_t thread;
static int wake_fd = -1;
static const NxBackend *backend;   // the service thread's alone
static int start_w, start_h;       // the size asked for, read by the thread at its start
static sigset_t mask_before;       // the opening thread's signal mask before GrOpen
// The process group of the script the program waits for (0: none): the menu's thread sets it,
// the service thread passes an ending signal to it.
static std::atomic<int> script_group{0};
// The ending signal being taken through (0: none), set before the script's group gets it.
static std::atomic<int> ending_signal{0};

static void woken(int fd, short, void *) {
    uint64_t count;
    if (read(fd, &count, sizeof count) < 0) {
        // nothing to read: another wake-up took it
    }
    NxRect rects[NX_PRESENT_RECTS];
    int n = 0;
    long asked;
    {
        std::lock_guard<std::mutex> hold(lock);
        n = req.nrects;
        memcpy(rects, req.rects, sizeof rects);
        req.nrects = 0;
        asked = req.asked;
    }
    if (n > 0) backend->show(rects, n);
    {
        std::lock_guard<std::mutex> hold(lock);
        req.done = asked;
    }
    answered.notify_all();
    // After the first showing, on every backend: what the first key needs made ready meanwhile
    // (the picture reader's first use; the frame's other buffer where there is a pair).
    static bool first_shown;
    if (n > 0 && !first_shown) {
        first_shown = true;
        nx_frame_prime_soon();
    }
}

// The signal ends the program from the calling thread, by its default action.
static void end_by(int sig) {
    signal(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    raise(sig);
}

// An ending signal: the script's group gets it first, the backend puts back what must not stay
// behind, and the signal then ends the program as it would have without us.
static void ending(int sig, void *) {
    ending_signal = sig;   // before the group ends: the menu's thread waits for us then
    int group = script_group.load();
    if (group > 0) kill(-(pid_t)group, sig);
    if (backend && backend->ending) backend->ending();
    nx_box_remotes_ending();
    end_by(sig);
}

// The ending signals the program left to their default (an ignored one stays ignored).
static void take_ending_signals() {
    for (int sig : NX_ENDING_SIGNALS) {
        struct sigaction sa;
        if (sigaction(sig, nullptr, &sa) == 0 && sa.sa_handler == SIG_DFL &&
            !(sa.sa_flags & SA_SIGINFO) && !nx_watch_signal(sig, ending, nullptr))
            fprintf(stderr, "nx: signal %d cannot be read; it ends the program as before\n", sig);
    }
}

// The frame was made again at a new size in this thread, later than the backend asked: all of
// it shown.
static void show_all() {
    NxRect all{0, 0, 0, 0};
    {
        std::lock_guard<std::mutex> hold(nx_frame_lock);
        all.w = nx_frame.w;
        all.h = nx_frame.h;
    }
    if (backend && all.w > 0) backend->show(&all, 1);
}

static void *run(void *) {
    int w = start_w, h = start_h;
    nx_watch_reset();
    nx_watch_add(wake_fd, POLLIN, woken, nullptr);
    take_ending_signals();
    backend = nx_server_choose(&w, &h);
    nx_frame_show_with(show_all);
    {
        std::lock_guard<std::mutex> hold(lock);
        req.opened = true;
        req.open_ok = backend != nullptr;
        req.w = w;
        req.h = h;
    }
    answered.notify_all();
    if (!backend) {
        nx_watch_reset();
        return nullptr;
    }
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(lock);
            if (req.ending) break;
        }
        try {
            nx_watch_run(-1);
        } catch (const std::bad_alloc &) {
            // What a handler could not finish is dropped; the next wait goes on.
            fprintf(stderr, "nx: no memory to answer the display; an answer was dropped\n");
        }
    }
    nx_server_end(backend);
    backend = nullptr;
    nx_queue_repeat_stop();
    nx_watch_reset();
    return nullptr;
}

static void wake() {
    uint64_t one = 1;
    if (write(wake_fd, &one, sizeof one) < 0) {
        // the counter is full: the thread is woken already
    }
}

int nx_server_open(int *w, int *h) {
    wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd < 0) return -1;
    req = NxRequests{};
    start_w = *w;
    start_h = *h;
    script_group = 0;
    // Before the thread: it and every thread started after this one keep the mask, and the
    // signals are the service thread's to read (base/watch.h).
    nx_signals_block(&mask_before);
    int err = pthread_create(&thread, nullptr, run, nullptr);
    if (err != 0) {
        fprintf(stderr, "nx: the service thread cannot start: %s\n", strerror(err));
        nx_signals_unblock(mask_before);
        close(wake_fd);
        wake_fd = -1;
        return -1;
    }
    // The service thread reads the ending signals only once the backend is open: one that comes
    // while the open is held up (a display server that does not answer) is taken from here.
    std::unique_lock<std::mutex> hold(lock);
    while (!answered.wait_for(hold, std::chrono::milliseconds(NX_WAIT_CHECK_MS), [] { return req.opened; })) {
        hold.unlock();
        nx_server_ending_unread();
        hold.lock();
    }
    bool ok = req.open_ok;
    *w = req.w;
    *h = req.h;
    hold.unlock();
    if (!ok) {
        pthread_join(thread, nullptr);
        nx_signals_unblock(mask_before);
        close(wake_fd);
        wake_fd = -1;
        return -1;
    }
    return 0;
}

void nx_server_close() {
    if (wake_fd < 0) return;
    {
        std::lock_guard<std::mutex> hold(lock);
        req.ending = true;
    }
    wake();
    pthread_join(thread, nullptr);
    close(wake_fd);
    wake_fd = -1;
    script_group = 0;
    nx_signals_unblock(mask_before);
}

// The script's group is cleared as its shell has ended. Ended by an ending signal the service
// thread is taking through, the menu's thread goes no further: the program ends in a moment
// (with the display put back), and if it does not, the signal ends it from here.
void nx_server_script_group(int group) {
    script_group = group;
    if (group != 0 || !ending_signal) return;
    long give_up = nx_now_ms() + NX_ENDING_WAIT_MS;
    while (nx_now_ms() < give_up) poll(nullptr, 0, 10);
    int sig = ending_signal;
    end_by(sig);
}

// The menu's thread's own: since when an ending signal has waited unread.
static long unread_since[NSIG];

void nx_server_ending_unread() {
    if (wake_fd < 0) return;
    sigset_t pending;
    if (sigpending(&pending) != 0) return;
    long now = nx_now_ms();
    for (int sig : NX_ENDING_SIGNALS) {
        if (!sigismember(&pending, sig)) {
            unread_since[sig] = 0;
            continue;
        }
        if (!unread_since[sig]) unread_since[sig] = now;
        if (now - unread_since[sig] < NX_ENDING_UNREAD_MS) continue;
        // The service thread is held up (a display server that never answers): the signal
        // takes its course from here, with nothing put back.
        struct sigaction sa;
        if (sigaction(sig, nullptr, &sa) != 0 || sa.sa_handler != SIG_DFL) continue;
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, sig);
        pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    }
}

void nx_server_show(const NxRect *rects, int n) {
    if (wake_fd < 0 || n <= 0) return;
    std::unique_lock<std::mutex> hold(lock);
    // A showing not yet taken is joined by this one: the frame holds both.
    for (int i = 0; i < n; i++) {
        if (req.nrects == NX_PRESENT_RECTS) {
            NxRect all = req.rects[0];
            for (int k = 1; k < req.nrects; k++) all = nx_rect_union(all, req.rects[k]);
            req.rects[0] = all;
            req.nrects = 1;
        }
        req.rects[req.nrects++] = rects[i];
    }
    long mine = ++req.asked;
    hold.unlock();
    wake();
    hold.lock();
    // The service thread held up in the backend's call (a display server that has stopped
    // reading) reads no ending signal either: one left unread ends the program from here.
    while (!answered.wait_for(hold, std::chrono::milliseconds(NX_WAIT_CHECK_MS),
                              [mine] { return req.done >= mine; })) {
        hold.unlock();
        nx_server_ending_unread();
        hold.lock();
    }
}
