#include "display/script.h"

#include "display/display.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

char komut[KOMUT_SIZE];

constexpr int ENDING_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
constexpr int ENDING_COUNT = sizeof ENDING_SIGNALS / sizeof ENDING_SIGNALS[0];

static volatile sig_atomic_t foregroundGroup;   // the script waited for; 0 when none
static struct sigaction endingBefore[ENDING_COUNT];
static bool endingTaken[ENDING_COUNT];

// Pass the signal on to the script, then let it reach the menu as it would have.
static void forwardEnding(int sig) {
    if (foregroundGroup > 0) kill(-(pid_t)foregroundGroup, sig);
    for (int i = 0; i < ENDING_COUNT; i++)
        if (ENDING_SIGNALS[i] == sig && endingTaken[i]) {
            sigaction(sig, &endingBefore[i], nullptr);
            endingTaken[i] = false;
        }
    raise(sig);   // pending until this handler returns, then taken as before
}

static void takeEnding() {
    for (int i = 0; i < ENDING_COUNT; i++) {
        struct sigaction sa {};
        sigaction(ENDING_SIGNALS[i], nullptr, &endingBefore[i]);
        endingTaken[i] = endingBefore[i].sa_handler != SIG_IGN;   // ignored stays ignored
        if (!endingTaken[i]) continue;
        sa.sa_handler = forwardEnding;
        sigemptyset(&sa.sa_mask);
        sigaction(ENDING_SIGNALS[i], &sa, nullptr);
    }
}

static void releaseEnding() {
    for (int i = 0; i < ENDING_COUNT; i++)
        if (endingTaken[i]) {
            sigaction(ENDING_SIGNALS[i], &endingBefore[i], nullptr);
            endingTaken[i] = false;
        }
}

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
    takeEnding();
    pid_t pid;
    char *argv[] = {(char *)"sh", (char *)"-c", (char *)command, nullptr};
    int status;
    if (posix_spawn(&pid, SHELL_PATH, nullptr, &attr, argv, environ) != 0) {
        status = W_EXITCODE(127, 0);   // what system() gives when the shell cannot start
    } else {
        foregroundGroup = pid;
        bool gave = giveTerminal(pid);
        while (waitpid(pid, &status, 0) < 0)
            if (errno != EINTR) {
                status = -1;
                break;
            }
        foregroundGroup = 0;
        if (gave) takeTerminalBack();
    }
    releaseEnding();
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
