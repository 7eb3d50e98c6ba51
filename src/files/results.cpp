#include "files/files.h"

#include <cstdio>
#include <cstring>

Row Adres[RESULT_ROWS];
int d;
int kontrolp;

void DKontrol() {
    FILE *f = openRegular(RESULTS_FILE);
    if (!f) {
        kontrolp = 0;
        fputs(FILE_NOT_FOUND_TEXT, stdout);
        fflush(stdout);
        return;
    }
    char piece[ROW_SIZE];
    kontrolp = fgets(piece, sizeof piece, f) ? 1 : 0;
    fclose(f);
}

void Oku2() {
    d = 0;
    int stored = readRows(RESULTS_FILE, Adres, RESULT_ROWS, false, true);
    if (stored == ROWS_NOT_OPENED) {
        fputs(NO_RESULTS_TEXT, stdout);
        fflush(stdout);
        return;
    }
    d = stored;
    // No row may keep text of an earlier, longer result.
    for (int r = d; r < RESULT_ROWS; r++) memset(Adres[r], 0, ROW_SIZE);
}
