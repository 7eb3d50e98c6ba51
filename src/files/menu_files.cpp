#include "files/files.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Row menux[MENU_ROWS];
Row menuResim[MENU_ROWS];
Row Mesaj[MENU_ROWS];

FILE *openRegular(const char *path) {
    // The type first, from a descriptor that opens nothing; then the read open, which never
    // blocks (a named pipe swapped in would wait for a writer), never takes a terminal, and is
    // close-on-exec, so the scripts we start never inherit it.
    int at = open(path, O_PATH | O_CLOEXEC);
    if (at < 0) return nullptr;
    struct stat first;
    bool regular = fstat(at, &first) == 0 && S_ISREG(first.st_mode);
    close(at);
    if (!regular) return nullptr;
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) < 0 || st.st_dev != first.st_dev || st.st_ino != first.st_ino ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) < 0) {
        close(fd);
        return nullptr;
    }
    FILE *f = fdopen(fd, "r");
    if (!f) close(fd);
    return f;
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
