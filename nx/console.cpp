// The virtual terminal's modes while a bare box shows the screen, and the ending signals that
// put them back. What is taken from the terminal is kept in one record and undone in one place,
// so that the handler, the atexit call and nx_console_release undo the same things.
#include "console.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <unistd.h>

constexpr const char *NX_CURRENT_VT = "/dev/tty0";

struct NxConsole {
    int fd;        // -1: not taken
    bool owned;    // fd was opened here (not standard input)
    int kd_mode;   // KDGETMODE's answer before we set KD_GRAPHICS
};

static NxConsole console = {-1, false, KD_TEXT};

// The terminal to use: standard input when it is one, else the current one.
static bool find_console(NxConsole *c) {
    if (ioctl(STDIN_FILENO, KDGETMODE, &c->kd_mode) == 0) {
        c->fd = STDIN_FILENO;
        c->owned = false;
        return true;
    }
    int fd = open(NX_CURRENT_VT, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    if (ioctl(fd, KDGETMODE, &c->kd_mode) != 0) {
        close(fd);
        return false;
    }
    c->fd = fd;
    c->owned = true;
    return true;
}

void nx_console_take() {
    static bool at_exit;
    if (console.fd >= 0) return;
    // A program that exits without closing the display still gets its console back.
    if (!at_exit) atexit(nx_console_release);
    at_exit = true;
    if (!find_console(&console)) return;
    ioctl(console.fd, KDSETMODE, KD_GRAPHICS);
}

// ioctl and close only: it also runs in a signal handler.
void nx_console_release() {
    if (console.fd < 0) return;
    ioctl(console.fd, KDSETMODE, console.kd_mode);
    if (console.owned) close(console.fd);
    console.fd = -1;
}

constexpr int nx_ending_signals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
constexpr size_t NX_ENDING_SIGNALS = sizeof nx_ending_signals / sizeof nx_ending_signals[0];
static void (*volatile signal_restore)();
static bool signal_taken[NX_ENDING_SIGNALS];

static void ending_signal(int sig) {
    if (void (*restore)() = signal_restore) restore();
    signal_restore = nullptr;
    nx_console_release();
    signal(sig, SIG_DFL);
    raise(sig);
}

void nx_signals_take(void (*restore)()) {
    signal_restore = restore;
    for (size_t i = 0; i < NX_ENDING_SIGNALS; i++) {
        struct sigaction old, sa {};
        sigaction(nx_ending_signals[i], nullptr, &old);
        signal_taken[i] = old.sa_handler == SIG_DFL && !(old.sa_flags & SA_SIGINFO);
        if (!signal_taken[i]) continue;
        sa.sa_handler = ending_signal;
        sigemptyset(&sa.sa_mask);
        sigaction(nx_ending_signals[i], &sa, nullptr);
    }
}

void nx_signals_release() {
    signal_restore = nullptr;
    for (size_t i = 0; i < NX_ENDING_SIGNALS; i++)
        if (signal_taken[i]) {
            struct sigaction now;
            sigaction(nx_ending_signals[i], nullptr, &now);
            if (now.sa_handler == ending_signal) signal(nx_ending_signals[i], SIG_DFL);
        }
    memset(signal_taken, 0, sizeof signal_taken);
}
