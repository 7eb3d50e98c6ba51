// The service thread and the hand-over of showings to it.
#include "server/server.h"
#include "base/queue.h"
#include "base/watch.h"

#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <sys/eventfd.h>
#include <thread>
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
// On the heap: a program that exits without GrClose must not meet its destructor.
static std::thread *thread;
static int wake_fd = -1;
static const NxBackend *backend;   // the service thread's alone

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
}

static void run(int w, int h) {
    nx_watch_reset();
    nx_watch_add(wake_fd, POLLIN, woken, nullptr);
    backend = nx_server_choose(&w, &h);
    {
        std::lock_guard<std::mutex> hold(lock);
        req.opened = true;
        req.open_ok = backend != nullptr;
        req.w = w;
        req.h = h;
    }
    answered.notify_all();
    if (!backend) return;
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(lock);
            if (req.ending) break;
        }
        nx_watch_run(-1);
    }
    nx_server_end(backend);
    backend = nullptr;
    nx_queue_repeat_stop();
    nx_watch_reset();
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
    // The thread takes no signal meant for the program (a console switch, the end): those
    // are the menu thread's, as they were before the thread.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    thread = new std::thread(run, *w, *h);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    std::unique_lock<std::mutex> hold(lock);
    answered.wait(hold, [] { return req.opened; });
    bool ok = req.open_ok;
    *w = req.w;
    *h = req.h;
    hold.unlock();
    if (!ok) {
        thread->join();
        delete thread;
        thread = nullptr;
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
    thread->join();
    delete thread;
    thread = nullptr;
    close(wake_fd);
    wake_fd = -1;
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
    answered.wait(hold, [mine] { return req.done >= mine; });
}
