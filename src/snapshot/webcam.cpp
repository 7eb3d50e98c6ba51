#include "snapshot/snapshot.h"

#include "display/display.h"
#include "display/script.h"
#include "files/files.h"

#include <cstdio>

void Goster() {
    // Row 1 keeps this path for the rest of the run, so later slot loads take the snapshot too.
    snprintf(menuResim[1], ROW_SIZE, "%s", SNAPSHOT_FILE);
    ResimHafiza();
    Resim_Init();
    GrDrawImageToFit(main_window, main_gc, SNAPSHOT_X, SNAPSHOT_Y, SNAPSHOT_W, SNAPSHOT_H,
                     Menu_Resim);
    sayf("Resimmmm--%s\n", menuResim[1]);
}

void ResimAl() {
    runMenuScript(WEBCAM_COMMAND);
    Goster();
}
