// The table of watched descriptors and timers, and one poll over them.
#include "base/watch.h"
#include "base/base.h"

#include <cerrno>
#include <sys/signalfd.h>
#include <unistd.h>

struct NxWatch {
    int fd;
    short events;
    NxReady ready;
    void *data;
};
struct NxTimer {
    NxDue due;
    void *data;
    long at_ms;
};

static NxWatch watches[NX_MAX_WATCHES];
static int nwatches;
static NxTimer timers[NX_MAX_TIMERS];
static int ntimers;

static int find_watch(int fd) {
    for (int i = 0; i < nwatches; i++)
        if (watches[i].fd == fd) return i;
    return -1;
}

bool nx_watch_add(int fd, short events, NxReady ready, void *data) {
    int i = find_watch(fd);
    if (i < 0) {
        if (nwatches == NX_MAX_WATCHES) return false;
        i = nwatches++;
    }
    watches[i] = NxWatch{fd, events, ready, data};
    return true;
}

void nx_watch_remove(int fd) {
    int i = find_watch(fd);
    if (i >= 0) watches[i] = watches[--nwatches];
}

void nx_timer_set(NxDue due, void *data, long at_ms) {
    int i = 0;
    while (i < ntimers && !(timers[i].due == due && timers[i].data == data)) i++;
    if (at_ms < 0) {
        if (i < ntimers) timers[i] = timers[--ntimers];
        return;
    }
    if (i == ntimers) {
        if (ntimers == NX_MAX_TIMERS) return;
        ntimers++;
    }
    timers[i] = NxTimer{due, data, at_ms};
}

int nx_watch_run(int timeout_ms) {
    long now = nx_now_ms();
    for (int i = 0; i < ntimers; i++) {
        long left = timers[i].at_ms > now ? timers[i].at_ms - now : 0;
        if (timeout_ms < 0 || left < timeout_ms) timeout_ms = (int)left;
    }
    pollfd fds[NX_MAX_WATCHES];
    int n = nwatches;
    for (int i = 0; i < n; i++) fds[i] = pollfd{watches[i].fd, watches[i].events, 0};
    int r = poll(fds, (nfds_t)n, timeout_ms);
    if (r < 0 && errno != EINTR) r = 0;
    for (int k = 0; r > 0 && k < n; k++) {
        if (!fds[k].revents) continue;
        // A handler before this one may have removed or replaced this watch.
        int i = find_watch(fds[k].fd);
        if (i < 0) continue;
        NxWatch w = watches[i];
        w.ready(w.fd, fds[k].revents, w.data);
    }
    now = nx_now_ms();
    for (int i = 0; i < ntimers;) {
        if (timers[i].at_ms > now) {
            i++;
            continue;
        }
        NxTimer t = timers[i];
        timers[i] = timers[--ntimers];
        t.due(t.data);
        i = 0;   // the timer may have set others
    }
    return r;
}

// The signals read, and the one signalfd that reads them (-1: none asked for).
struct NxSignalWatch {
    int sig;
    NxSignalled signalled;
    void *data;
};
constexpr int NX_MAX_SIGNALS = 8;
constexpr int NX_SIGNALS_READ = 8;   // siginfos taken in one read
static NxSignalWatch signals_read[NX_MAX_SIGNALS];
static int nsignals;
static int signal_fd = -1;

static void signals_ready(int fd, short, void *) {
    signalfd_siginfo info[NX_SIGNALS_READ];
    ssize_t n;
    while ((n = read(fd, info, sizeof info)) > 0) {
        for (size_t k = 0; k < (size_t)n / sizeof info[0]; k++)
            for (int i = 0; i < nsignals; i++)
                if (signals_read[i].sig == (int)info[k].ssi_signo) {
                    signals_read[i].signalled(signals_read[i].sig, signals_read[i].data);
                    break;
                }
        if (signal_fd != fd) return;   // a handler forgot every signal
    }
}

// The signalfd's mask as the table says.
static bool signals_update() {
    sigset_t set;
    sigemptyset(&set);
    for (int i = 0; i < nsignals; i++) sigaddset(&set, signals_read[i].sig);
    int fd = signalfd(signal_fd, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd < 0) return false;
    if (signal_fd < 0 && !nx_watch_add(fd, POLLIN, signals_ready, nullptr)) {
        close(fd);
        return false;
    }
    signal_fd = fd;
    return true;
}

bool nx_watch_signal(int sig, NxSignalled signalled, void *data) {
    int i = 0;
    while (i < nsignals && signals_read[i].sig != sig) i++;
    if (!signalled) {
        if (i < nsignals) signals_read[i] = signals_read[--nsignals];
        return signals_update();
    }
    if (i == nsignals) {
        if (nsignals == NX_MAX_SIGNALS) return false;
        nsignals++;
    }
    signals_read[i] = NxSignalWatch{sig, signalled, data};
    if (signals_update()) return true;
    signals_read[i] = signals_read[--nsignals];
    return false;
}

// A fault is the thread's own and cannot wait; a stop from the terminal acts without a handler.
constexpr int NX_SIGNALS_LEFT[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL,  SIGTRAP, SIGSYS,
                                   SIGABRT, SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT};

void nx_signals_block(sigset_t *old) {
    sigset_t set;
    sigfillset(&set);
    for (int sig : NX_SIGNALS_LEFT) sigdelset(&set, sig);
    for (int sig = 1; sig < NSIG; sig++) {
        struct sigaction sa;
        if (sigaction(sig, nullptr, &sa) == 0 && sa.sa_handler != SIG_DFL && sa.sa_handler != SIG_IGN)
            sigdelset(&set, sig);   // the program's own handler
    }
    pthread_sigmask(SIG_BLOCK, &set, old);
}

void nx_signals_unblock(const sigset_t &old) { pthread_sigmask(SIG_SETMASK, &old, nullptr); }

void nx_watch_reset() {
    nwatches = 0;
    ntimers = 0;
    nsignals = 0;
    if (signal_fd >= 0) close(signal_fd);
    signal_fd = -1;
}
