#include "files/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Row menux[MENU_ROWS];
Row menuResim[MENU_ROWS];
Row Mesaj[MENU_ROWS];

int reopenForReading(int at, int dir, const char *name) {
    constexpr int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    char self[32];
    snprintf(self, sizeof self, "/proc/self/fd/%d", at);
    int fd = open(self, flags);
    if (fd < 0 && errno == ENOENT) fd = openat(dir, name, flags | O_NOFOLLOW);
    return fd;
}

// One look and one open; *changed when the path named another kind of file at the open.
static FILE *openRegularOnce(const char *path, bool *changed) {
    int at = open(path, O_PATH | O_CLOEXEC);
    if (at < 0) return nullptr;
    struct stat st;
    int fd = -1;
    if (fstat(at, &st) == 0 && S_ISREG(st.st_mode)) fd = reopenForReading(at, AT_FDCWD, path);
    close(at);
    if (fd < 0) return nullptr;
    if (fstat(fd, &st) < 0 || !S_ISREG(st.st_mode)) {
        *changed = true;
        close(fd);
        return nullptr;
    }
    if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) < 0) {
        close(fd);
        return nullptr;
    }
    FILE *f = fdopen(fd, "r");
    if (!f) close(fd);
    return f;
}

FILE *openRegular(const char *path) {
    // The type first, from a descriptor that opens nothing; then the read open, which never
    // blocks (a named pipe swapped in would wait for a writer), never takes a terminal, and is
    // close-on-exec, so the scripts we start never inherit it.
    for (int t = 0; t < OPEN_TRIES; t++) {
        bool changed = false;
        FILE *f = openRegularOnce(path, &changed);
        if (f || !changed) return f;
    }
    return nullptr;
}

int readRows(const char *path, Row *table, int capacity, bool skipComments, bool zeroFill) {
    return readRowsFrom(openRegular(path), table, capacity, skipComments, zeroFill);
}

int readRowsFrom(FILE *f, Row *table, int capacity, bool skipComments, bool zeroFill) {
    if (!f) return ROWS_NOT_OPENED;
    char piece[ROW_SIZE];
    int r = 0;
    while (r < capacity && fgets(piece, sizeof piece, f)) {
        if (skipComments && piece[0] == COMMENT_MARK) continue;
        if (zeroFill) memset(table[r], 0, ROW_SIZE);
        size_t n = strlen(piece);   // a zero byte inside the line ends the row there
        memcpy(table[r], piece, n + 1);
        if (n > 0 && table[r][n - 1] == '\n') table[r][n - 1] = '\0';
        r++;
    }
    fclose(f);
    return r;
}

static void reportNotFound() { say(FILE_NOT_FOUND_TEXT); }

void MenuAD() {
    if (readRows(MENU_NAME_FILE, menux, MENU_ROWS, false, false) == ROWS_NOT_OPENED)
        reportNotFound();
}

void MenuResim() {
    if (readRows(MENU_PICTURE_FILE, menuResim, MENU_ROWS, true, false) == ROWS_NOT_OPENED)
        reportNotFound();
}

void MenuMesaj() {
    for (int r = 0; r < PANEL_ROWS; r++) Mesaj[r][0] = '\0';
    if (readRows(MENU_MESSAGE_FILE, Mesaj, MENU_ROWS, true, false) == ROWS_NOT_OPENED)
        reportNotFound();
}
