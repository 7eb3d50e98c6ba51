#include "files/files.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Row Adres[RESULT_ROWS];
int d;
int kontrolp;

// A link may be followed when it is ours, when its directory is not sticky and writable by
// all, or when it belongs to the directory's owner.
static bool mayFollow(const struct stat &link, int dir) {
    struct stat parent;
    if (fstat(dir, &parent) < 0) return false;
    bool shared = (parent.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
    return !shared || link.st_uid == geteuid() || link.st_uid == parent.st_uid;
}

static bool trusted(const struct stat &st) {
    return S_ISREG(st.st_mode) && (st.st_uid == geteuid() || st.st_uid == 0);
}

// What the walk found at the end of the path, opened for reading; *changed when the name
// led to a file of another kind or owner at the open.
static FILE *openFound(int dir, const char *name, int at, const struct stat &st,
                       bool *changed) {
    int fd = -1;
    if (S_ISDIR(st.st_mode)) {
        fd = openat(at, ".", O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC);
    } else if (trusted(st)) {
        fd = reopenForReading(at, dir, name);
        struct stat now;
        if (fd >= 0 && (fstat(fd, &now) < 0 || !trusted(now))) {
            *changed = true;
            close(fd);
            fd = -1;
        }
        if (fd >= 0 && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) < 0) {
            close(fd);
            fd = -1;
        }
    }
    if (fd < 0) return nullptr;
    FILE *f = fdopen(fd, "r");
    if (!f) close(fd);
    return f;
}

// The path walked one name at a time without the kernel following any link, each link
// checked by mayFollow before its target is walked in its place.
static FILE *openResultsOnce(bool *changed) {
    char rest[RESULTS_PATH_SIZE];
    snprintf(rest, sizeof rest, "%s", RESULTS_FILE);
    int dir = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    int hops = 0;
    size_t pos = 0;
    FILE *found = nullptr;
    while (dir >= 0) {
        while (rest[pos] == '/') pos++;
        size_t end = pos;
        while (rest[end] && rest[end] != '/') end++;
        char name[NAME_MAX + 1];
        if (end == pos || end - pos > NAME_MAX) break;   // a path ending in '/': not a file
        memcpy(name, rest + pos, end - pos);
        name[end - pos] = '\0';
        size_t after = end;
        while (rest[after] == '/') after++;
        bool last = rest[after] == '\0';

        int at = openat(dir, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
        struct stat st;
        if (at < 0 || fstat(at, &st) < 0) {
            if (at >= 0) close(at);
            break;
        }
        if (S_ISLNK(st.st_mode)) {
            char target[RESULTS_PATH_SIZE];
            ssize_t n = -1;
            if (mayFollow(st, dir) && ++hops <= RESULTS_LINK_HOPS)
                n = readlinkat(at, "", target, sizeof target - 1);
            close(at);
            if (n <= 0 || (size_t)n + strlen(rest + end) + 1 > sizeof rest) break;
            target[n] = '\0';
            memmove(rest + n, rest + end, strlen(rest + end) + 1);
            memcpy(rest, target, (size_t)n);
            pos = 0;
            if (rest[0] == '/') {
                close(dir);
                dir = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
            }
            continue;
        }
        if (last) {
            found = openFound(dir, name, at, st, changed);
            close(at);
            break;
        }
        close(dir);
        dir = at;
        pos = end;
        if (!S_ISDIR(st.st_mode)) break;
    }
    if (dir >= 0) close(dir);
    return found;
}

FILE *openResults() {
    for (int t = 0; t < OPEN_TRIES; t++) {
        bool changed = false;
        FILE *f = openResultsOnce(&changed);
        if (f || !changed) return f;
    }
    return nullptr;
}

void DKontrol() {
    FILE *f = openResults();
    if (!f) {
        kontrolp = 0;
        say(FILE_NOT_FOUND_TEXT);
        return;
    }
    char piece[ROW_SIZE];
    kontrolp = fgets(piece, sizeof piece, f) ? 1 : 0;
    fclose(f);
}

void Oku2() {
    d = 0;
    int stored = readRowsFrom(openResults(), Adres, RESULT_ROWS, false, true);
    if (stored == ROWS_NOT_OPENED) {
        say(NO_RESULTS_TEXT);
        return;
    }
    d = stored;
    // No row may keep text of an earlier, longer result.
    for (int r = d; r < RESULT_ROWS; r++) memset(Adres[r], 0, ROW_SIZE);
}
