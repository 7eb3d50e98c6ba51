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
    // Never block in open (a named pipe in /tmp would wait for a writer); close-on-exec, so
    // the scripts we start never inherit it.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) < 0 || !S_ISREG(st.st_mode) ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) < 0) {
        close(fd);
        return nullptr;
    }
    FILE *f = fdopen(fd, "r");
    if (!f) close(fd);
    return f;
}

int readRows(const char *path, Row *table, int capacity, bool skipComments, bool zeroFill) {
    FILE *f = openRegular(path);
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

static void reportNotFound() {
    fputs(FILE_NOT_FOUND_TEXT, stdout);
    fflush(stdout);
}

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
