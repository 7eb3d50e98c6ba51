/*
 * Opens a headless window for a test, and runs GrOpen in a forked child when the environment must
 * differ. The window's set-up ends by draining the queue, so a test starts without the events it
 * raised. The child answers through its exit status and a pipe on its standard error.
 */
#include "display_support.h"

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

bool open_test_screen(int sw, int sh, const TestWindow &window, TestScreen *out) {
    nxtest_use_headless(sw, sh);
    if (GrOpen() < 0) return false;
    GrSetErrorHandler(nullptr);
    out->win = GrNewWindow(GR_ROOT_WINDOW_ID, window.x, window.y, window.w, window.h, 0,
                           window.background, 0);
    out->gc = GrNewGC();
    if (window.events) GrSelectEvents(out->win, window.events);
    if (window.mapped) GrMapWindow(out->win);
    drain_events();
    return true;
}

int drain_events() {
    int errors = 0;
    for (;;) {
        GR_EVENT ev;
        GrGetNextEventTimeout(&ev, 0);
        if (ev.type == GR_EVENT_TYPE_TIMEOUT || ev.type == GR_EVENT_TYPE_NONE) return errors;
        if (ev.type == GR_EVENT_TYPE_ERROR) errors++;
    }
}

bool colour_near(MWCOLORVAL a, MWCOLORVAL b, int tol) {
    // Shifts 0, 8 and 16 cover the three colour bytes; the top byte is ignored.
    for (int shift = 0; shift < 24; shift += 8)
        if (abs((int)(a >> shift & 0xFF) - (int)(b >> shift & 0xFF)) > tol) return false;
    return true;
}

std::set<int> open_fds() {
    std::set<int> fds;
    DIR *d = opendir("/proc/self/fd");
    if (!d) return fds;
    while (dirent *e = readdir(d))
        if (e->d_name[0] != '.') fds.insert(atoi(e->d_name));
    // The listing includes opendir's own descriptor, and dirfd needs d still open.
    fds.erase(dirfd(d));
    closedir(d);
    return fds;
}

int open_fd_count() { return (int)open_fds().size(); }

ChildOpen open_in_child(const EnvChanges &env, std::string *err) {
    int p[2];
    if (pipe(p) != 0) return CHILD_DIED;
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        dup2(p[1], 2);
        for (const auto &[name, value] : env) {
            if (value)
                setenv(name, value, 1);
            else
                unsetenv(name);
        }
        // _exit skips the exit handlers and stdio buffers inherited from the parent.
        _exit(GrOpen() < 0 ? 0 : 1);
    }
    // While the parent holds a write end, read never sees the end of the pipe. Reading everything
    // before waitpid keeps a talkative child from blocking on a full pipe.
    close(p[1]);
    char buf[512];
    ssize_t n;
    while (pid > 0 && (n = read(p[0], buf, sizeof buf)) > 0) err->append(buf, (size_t)n);
    close(p[0]);
    int st = 0;
    if (pid < 0 || waitpid(pid, &st, 0) != pid || !WIFEXITED(st)) return CHILD_DIED;
    return WEXITSTATUS(st) == 0 ? CHILD_OPEN_FAILED : CHILD_OPENED;
}
