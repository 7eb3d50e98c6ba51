// A private X server for the X11 backend's tests and benchmark: Xvfb on a free display, ended by
// pid, and ended with us if we crash.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

constexpr const char *XVFB_SCREEN = "1280x800x24";
constexpr int XVFB_START_MS = 20000;

inline pid_t xvfb_pid;

inline long xvfb_now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

// Start Xvfb; it writes its display number to the pipe once it serves. The display name
// (":N"), or "" when it did not start. Without -noreset it resets when its last client leaves
// and refuses the next client. without: an extension the server is to lack (MIT-SHM).
inline std::string start_xvfb(const char *without = nullptr) {
    int fds[2];
    if (pipe(fds) != 0) return "";
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(1);
        close(fds[0]);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 1);
        dup2(null, 2);
        std::string fd = std::to_string(fds[1]);
        if (without)
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", XVFB_SCREEN,
                   "-nolisten", "tcp", "-noreset", "-extension", without, (char *)nullptr);
        else
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", XVFB_SCREEN,
                   "-nolisten", "tcp", "-noreset", (char *)nullptr);
        _exit(127);
    }
    close(fds[1]);
    if (pid < 0) return "";
    xvfb_pid = pid;
    std::string num;
    long end = xvfb_now_ms() + XVFB_START_MS;
    while (xvfb_now_ms() < end) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char c;
        if (read(fds[0], &c, 1) != 1 || c == '\n') break;
        num += c;
    }
    close(fds[0]);
    return num.empty() ? "" : ":" + num;
}

inline void stop_xvfb() {
    if (xvfb_pid <= 0) return;
    kill(xvfb_pid, SIGTERM);
    waitpid(xvfb_pid, nullptr, 0);
    xvfb_pid = 0;
}
