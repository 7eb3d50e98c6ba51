#include "files/files.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <unistd.h>

unsigned long droppedLines;

// All of text, or nothing that would wait: a pipe that polls writable takes a line of up to
// PIPE_BUF bytes whole, a terminal or a socket that does has room for a line.
static bool writeNow(const char *text, size_t n) {
    while (n > 0) {
        pollfd p = {STDOUT_FILENO, POLLOUT, 0};
        if (poll(&p, 1, 0) != 1 || !(p.revents & POLLOUT)) return false;
        ssize_t w = write(STDOUT_FILENO, text, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        text += w;
        n -= (size_t)w;
    }
    return true;
}

void say(const char *text) {
    fflush(stdout);   // nothing of ours is in stdio's buffer, but keep any order there is
    if (droppedLines > 0) {
        char note[SAY_SIZE];
        int n = snprintf(note, sizeof note, DROPPED_TEXT, droppedLines);
        if (!writeNow(note, (size_t)n)) {
            droppedLines++;
            return;
        }
        droppedLines = 0;
    }
    if (!writeNow(text, strlen(text))) droppedLines++;
}

void sayf(const char *format, ...) {
    char line[SAY_SIZE];
    va_list ap;
    va_start(ap, format);
    vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    say(line);
}
