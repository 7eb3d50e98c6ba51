#include "display/script.h"

#include "display/display.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

char komut[KOMUT_SIZE];

// The terminal goes with the script when it is ours to give (the menu in its foreground),
// so that a script reading it is not stopped as a background job.
static bool giveTerminal(pid_t group) {
    if (!isatty(STDIN_FILENO) || tcgetpgrp(STDIN_FILENO) != getpgrp()) return false;
    if (tcsetpgrp(STDIN_FILENO, group) < 0) return false;
    kill(-group, SIGCONT);   // in case it read the terminal before it was given
    return true;
}

static void takeTerminalBack() {
    sigset_t ttou, old;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);   // asking from a background group would stop us
    sigprocmask(SIG_BLOCK, &ttou, &old);
    tcsetpgrp(STDIN_FILENO, getpgrp());
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

static long nowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

// A command ending in " &": the shell starts the script in the background and ends at once.
static bool inBackground(const char *command) {
    size_t n = strlen(command);
    return n >= 2 && strcmp(command + n - 2, " &") == 0;
}

// The script's group ended: SIGTERM, then SIGKILL to what is left of it after
// SCRIPT_KILL_WAIT_MS. Returns the shell's status.
static int endGroup(pid_t group) {
    int status = -1, st;
    bool reaped = false;
    kill(-group, SIGTERM);
    kill(-group, SIGCONT);   // a stopped one takes it too
    long killAt = nowMs() + SCRIPT_KILL_WAIT_MS;
    for (;;) {
        pid_t r;
        // The shell, and its children left to us where we are the first process.
        while ((r = waitpid(-group, &st, WNOHANG)) > 0)
            if (r == group) status = st, reaped = true;
        if (reaped && kill(-group, 0) < 0 && errno == ESRCH) return status;
        if (nowMs() >= killAt) break;
        poll(nullptr, 0, SCRIPT_POLL_MS);
    }
    kill(-group, SIGKILL);
    if (!reaped)
        while (waitpid(group, &status, 0) < 0 && errno == EINTR) {
        }
    return status;
}

// Wait for the shell. A foreground one is ended with its group after SCRIPT_LIMIT_S, or at once
// when a close request waits; *closing says which.
static int waitShell(pid_t pid, const char *command, bool *closing) {
    bool foreground = !inBackground(command);
    int status;
    *closing = false;
    // Readable once the shell has ended: no wait longer than it takes (webcam mode runs one on
    // every pass). Without it the wait looks every SCRIPT_POLL_MS.
    int ended = (int)syscall(SYS_pidfd_open, pid, 0);
    long limit = nowMs() + SCRIPT_LIMIT_S * 1000L;
    for (;;) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0 && errno != EINTR) {
            status = -1;
            break;
        }
        long now = nowMs();
        if (foreground && (NxCloseWaiting() || now >= limit)) {
            *closing = now < limit;
            if (*closing)
                fprintf(stderr, SCRIPT_CLOSE_TEXT, command);
            else
                fprintf(stderr, SCRIPT_LIMIT_TEXT, command, SCRIPT_LIMIT_S);
            status = endGroup(pid);
            break;
        }
        pollfd p = {ended, POLLIN, 0};
        poll(&p, ended >= 0 ? 1 : 0, SCRIPT_POLL_MS);
    }
    if (ended >= 0) close(ended);
    return status;
}

int runShell(const char *command) {
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF |
                                        POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);

    // As system(): SIGCHLD held while the shell runs, so that nothing else reaps it.
    sigset_t chld, old;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    sigprocmask(SIG_BLOCK, &chld, &old);
    pid_t pid;
    char *argv[] = {(char *)"sh", (char *)"-c", (char *)command, nullptr};
    int status;
    if (posix_spawn(&pid, SHELL_PATH, nullptr, &attr, argv, environ) != 0) {
        status = W_EXITCODE(127, 0);   // what system() gives when the shell cannot start
    } else {
        // An ending signal meanwhile reaches the script's group first (the layer's service
        // thread passes it on), then ends the menu.
        NxSetScriptGroup(pid);
        bool gave = giveTerminal(pid);
        bool closing;
        status = waitShell(pid, command, &closing);
        NxSetScriptGroup(0);
        if (gave) takeTerminalBack();
        if (closing) {   // as the loop takes a close request: at once, not after a wait
            GrClose();
            exit(0);
        }
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
    posix_spawnattr_destroy(&attr);
    return status;
}

void runMenuScript(const char *command) {
    snprintf(komut, sizeof komut, "%s", command);
    // The script may block the loop: show what was drawn, and keep our lines ahead of its own.
    GrFlush();
    fflush(stdout);
    if (runShell(komut) < 0) return;
}
