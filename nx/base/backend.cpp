// The backends' settings that are not any one backend's.
#include "base/backend.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Holds the backend and screen size a caller insists on, for an open to ask about, and reads the
// full-screen setting from the environment.
static const NxBackend *insisted;
static int insisted_w, insisted_h;

void nx_backend_insist(const NxBackend *b, int w, int h) {
    insisted = b;
    insisted_w = w;
    insisted_h = h;
}

const NxBackend *nx_backend_insisted(int *w, int *h) {
    // With none insisted on, *w and *h keep the caller's values.
    if (insisted) {
        *w = insisted_w;
        *h = insisted_h;
    }
    return insisted;
}

bool nx_fullscreen_asked() {
    const char *v = getenv("NX_FULLSCREEN");
    if (!v || !*v || strcmp(v, "0") == 0) return false;
    if (strcmp(v, "1") == 0) return true;
    fprintf(stderr, "nx: NX_FULLSCREEN=%s: not 0 or 1; a window of the screen's size\n", v);
    return false;
}
