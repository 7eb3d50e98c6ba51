// The virtual terminal's modes while a bare box shows the screen (graphics, its keyboard off,
// switching through us). What is taken from the terminal is kept in one record and undone in
// one place, so that the ending signal, the atexit call and nx_console_release undo the same
// things. Everything here runs in the service thread (server/server.h) but the atexit call.
#include "box/console.h"
#include "base/watch.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/kd.h>
#include <linux/vt.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

// The kernel's requests to let this console go and to take it back.
constexpr int NX_VT_LEAVE = SIGUSR1, NX_VT_ENTER = SIGUSR2;
constexpr int NX_NO_KB_MODE = -1;
constexpr int NX_VT_MAJOR = 4;        // /dev/ttyN: major 4, minor N (1..63; 0 is "the current")
constexpr int NX_VT_LAST = 63;
// Whether the kernel's consoles take UTF-8: the keyboard mode a console without a live owner
// gets back.
constexpr const char *NX_VT_UTF8 = "/sys/module/vt/parameters/default_utf8";

struct NxConsole {
    int fd;         // -1: not taken
    int number;     // N of /dev/ttyN
    int kd_mode;    // KDGETMODE's answer before we set KD_GRAPHICS
    int kb_mode;    // KDGKBMODE's answer before we set K_OFF
    bool switching; // VT_PROCESS is ours: a switch waits for our answer
    vt_mode vt;     // VT_GETMODE's answer before
};

static NxConsole console = {-1, 0, KD_TEXT, NX_NO_KB_MODE, false, {}};

// The switch, the service thread's alone.
static void (*leave_hook)();
static void (*enter_hook)();
static bool away;   // another console is shown: the display and the devices are let go

// The number of the virtual terminal fd is, or 0 when it is none (a serial line, a pseudo
// terminal, /dev/tty0 or /dev/console, which name whichever console is in front).
static int vt_number(int fd) {
    struct stat st;
    int mode;
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || major(st.st_rdev) != NX_VT_MAJOR ||
        minor(st.st_rdev) < 1 || minor(st.st_rdev) > NX_VT_LAST || ioctl(fd, KDGETMODE, &mode) != 0)
        return 0;
    return (int)minor(st.st_rdev);
}

// The terminal the program was started on: standard input, else output or error, when one is
// a virtual terminal (a service gets its TTYPath there). Never another: with none the kernel
// console is left alone.
static bool find_console(NxConsole *c) {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++) {
        int n = vt_number(fd);
        if (n == 0) continue;
        c->fd = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        if (c->fd < 0) return false;
        c->number = n;
        return ioctl(c->fd, KDGETMODE, &c->kd_mode) == 0;
    }
    return false;
}

// The keyboard mode of a console nobody has changed.
static int normal_kb_mode() {
    char c = '1';
    int fd = open(NX_VT_UTF8, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        if (read(fd, &c, 1) != 1) c = '1';
        close(fd);
    }
    return c == '0' || c == 'N' ? K_XLATE : K_UNICODE;
}

static bool in_front(const NxConsole &c) {
    vt_stat st;
    return ioctl(c.fd, VT_GETSTATE, &st) != 0 || st.v_active == c.number;
}

static void go_away() {
    if (away) return;
    away = true;
    if (leave_hook) leave_hook();
}

// The state the kernel is in, whatever order the signals came in (two that came before either
// was read are read lowest first, a release before an acquire): ours while this console is in
// front, let go while another is.
static void settle() {
    if (console.fd < 0) return;
    bool front = in_front(console);
    if (front && away) {
        away = false;
        if (enter_hook) enter_hook();
    } else if (!front) {
        go_away();
    }
}

// The kernel asks to let the console go (it waits for our answer) or says it is ours again.
static void vt_signalled(int sig, void *) {
    if (console.fd < 0) return;
    if (sig == NX_VT_ENTER) ioctl(console.fd, VT_RELDISP, VT_ACKACQ);
    if (sig == NX_VT_LEAVE) {
        go_away();
        ioctl(console.fd, VT_RELDISP, 1);
    }
    settle();
}

static bool at_default(int sig) {
    struct sigaction old;
    return sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_DFL &&
           !(old.sa_flags & SA_SIGINFO);
}

// stale: the modes found are a dead program's, and so is a VT_PROCESS: switching is taken
// from it.
static void take_switching(void (*leave)(), void (*enter)(), bool stale) {
    if (!at_default(NX_VT_LEAVE) || !at_default(NX_VT_ENTER)) return;
    if (ioctl(console.fd, VT_GETMODE, &console.vt) != 0) return;
    if (console.vt.mode != VT_AUTO) {
        if (!stale) return;   // a live program switches this console
        console.vt.mode = VT_AUTO;
        console.vt.waitv = 0;
        console.vt.relsig = console.vt.acqsig = console.vt.frsig = 0;
    }
    if (!nx_watch_signal(NX_VT_LEAVE, vt_signalled, nullptr) ||
        !nx_watch_signal(NX_VT_ENTER, vt_signalled, nullptr)) {
        nx_watch_signal(NX_VT_LEAVE, nullptr, nullptr);
        nx_watch_signal(NX_VT_ENTER, nullptr, nullptr);
        return;
    }
    leave_hook = leave;
    enter_hook = enter;
    vt_mode m = console.vt;
    m.mode = VT_PROCESS;
    m.waitv = 0;
    m.relsig = NX_VT_LEAVE;
    m.acqsig = NX_VT_ENTER;
    // Another console in front: nothing is drawn until the kernel brings this one (and says so
    // with NX_VT_ENTER). Looked at once switching is ours, so that no switch falls between.
    away = false;
    if (ioctl(console.fd, VT_SETMODE, &m) == 0) {
        console.switching = true;
        if (!in_front(console)) away = true;
        return;
    }
    nx_watch_signal(NX_VT_LEAVE, nullptr, nullptr);
    nx_watch_signal(NX_VT_ENTER, nullptr, nullptr);
}

void nx_console_take(void (*leave)(), void (*enter)()) {
    static bool at_exit;
    if (console.fd >= 0) return;
    // A program that exits without closing the display still gets its console back.
    if (!at_exit) atexit(nx_console_release);
    at_exit = true;
    if (!find_console(&console)) {
        if (console.fd >= 0) close(console.fd);
        console.fd = -1;
        fprintf(stderr, "nx: no virtual terminal on standard input, output or error: the "
                        "consoles are left as they are\n");
        return;
    }
    int kb = NX_NO_KB_MODE;
    if (ioctl(console.fd, KDGKBMODE, &kb) != 0) kb = NX_NO_KB_MODE;
    // Graphics with the keyboard off is what a bare box leaves only when it was killed (a
    // live one would own the console, and this program was started on it): text and a normal
    // keyboard are what the console gets back.
    bool stale = console.kd_mode == KD_GRAPHICS && kb == K_OFF;
    if (stale) {
        fprintf(stderr, "nx: tty%d: left in graphics with its keyboard off by a program that "
                        "ended without giving it back; text and its keyboard come back at the end\n",
                console.number);
        console.kd_mode = KD_TEXT;
        kb = normal_kb_mode();
    }
    ioctl(console.fd, KDSETMODE, KD_GRAPHICS);
    if (kb != NX_NO_KB_MODE && ioctl(console.fd, KDSKBMODE, K_OFF) == 0) console.kb_mode = kb;
    take_switching(leave, enter, stale);
}

void nx_console_release() {
    if (console.fd < 0) return;
    if (console.switching) {
        // The signals stay in the watch table until it is reset: one that comes now finds the
        // console given back. (Also called at exit, from the thread that exits.)
        ioctl(console.fd, VT_SETMODE, &console.vt);
        console.switching = false;
    }
    leave_hook = nullptr;
    enter_hook = nullptr;
    away = false;
    if (console.kb_mode != NX_NO_KB_MODE) ioctl(console.fd, KDSKBMODE, console.kb_mode);
    console.kb_mode = NX_NO_KB_MODE;
    ioctl(console.fd, KDSETMODE, console.kd_mode);
    close(console.fd);
    console.fd = -1;
}

bool nx_console_away() { return away; }

bool nx_console_shown() { return console.fd < 0 || in_front(console); }
