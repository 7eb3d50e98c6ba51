#include "display/script.h"

#include "display/display.h"

#include <cstdio>
#include <cstdlib>

char komut[KOMUT_SIZE];

void runMenuScript(const char *command) {
    snprintf(komut, sizeof komut, "%s", command);
    // The script may block the loop: show what was drawn, and keep our lines ahead of its own.
    GrFlush();
    fflush(stdout);
    if (system(komut) < 0) return;
}
