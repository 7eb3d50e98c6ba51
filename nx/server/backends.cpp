// The backend choice: the table of backends, in the order they are tried when none is named.
#include "base/remote.h"
#include "box/box.h"
#include "desktop/desktop.h"
#include "server/server.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

constexpr int NX_DEFAULT_W = 1000;
constexpr int NX_DEFAULT_H = 580;
constexpr int NX_BACKEND_NAME_LEN = 32;
constexpr int NX_BACKEND_LIST_LEN = 128;

static bool env_set(const char *name) {
    const char *v = getenv(name);
    return v && *v;
}
[[maybe_unused]] static bool x_there() { return env_set("DISPLAY"); }
[[maybe_unused]] static bool wayland_there() { return env_set("WAYLAND_DISPLAY"); }
static bool always() { return true; }

// With no name given, the first that can start is taken. A named one never falls back. The
// tests' headless backend is not among them: they insist on it (nx_backend_insist).
struct NxBackendChoice {
    const NxBackend *backend;
    bool (*automatic)();   // whether to try it when no backend is named
    bool desktop;          // a window: the remotes are read beside it (box/box.h)
};
static const NxBackendChoice backend_table[] = {
#ifdef NX_HAVE_WAYLAND
    {&nx_backend_wayland, wayland_there, true},
#endif
#if NX_WITH_X11
    {&nx_backend_x11, x_there, true},
#endif
    {&nx_backend_drm, always, false},
    {&nx_backend_fbdev, always, false},
};

// Names the backends had once, kept for old settings.
struct NxBackendAlias {
    const char *old, *now;
};
constexpr NxBackendAlias backend_aliases[] = {
    {"sdl", "x11"},   // the X11 window was SDL's
};

static const char *old_name(const char *name) {
    for (const NxBackendAlias &a : backend_aliases)
        if (strcmp(name, a.old) == 0) return a.now;
    return name;
}


static bool parse_size(const char *s, int *w, int *h) {
    int a, b;
    char x;
    if (!s || sscanf(s, "%d%c%d", &a, &x, &b) != 3 || (x != 'x' && x != 'X')) return false;
    if (a < 1 || b < 1 || a > NX_MAX_SCREEN || b > NX_MAX_SCREEN) return false;
    *w = a;
    *h = b;
    return true;
}

static bool is_desktop(const NxBackend *b) {
    for (const NxBackendChoice &c : backend_table)
        if (c.backend == b) return c.desktop;
    return false;
}

// A window's focus starts out elsewhere: the backend tells it as it opens.
static bool start(const NxBackend *b, int *w, int *h) {
    int tw = *w, th = *h;   // a backend that fails may have changed them
    nx_remote_reset(is_desktop(b));
    if (b->open(&tw, &th) != 0) {
        nx_remote_reset(false);
        return false;
    }
    if (is_desktop(b)) nx_box_remotes_open();
    *w = tw;
    *h = th;
    return true;
}

void nx_server_end(const NxBackend *b) {
    nx_box_remotes_close();
    b->close();
    nx_remote_reset(false);
}

// "x11, drm, ..." for the message about a name that is none of them.
static void list_names(char *out, size_t len) {
    size_t used = 0;
    out[0] = '\0';
    for (const NxBackendChoice &c : backend_table) {
        int n = snprintf(out + used, len - used, "%s%s", used ? ", " : "", c.backend->name);
        if (n < 0 || (size_t)n >= len - used) return;
        used += (size_t)n;
    }
}

// The choice. The screen size is NX_SCREEN's (WxH), else the default; the backend is the one
// NX_BACKEND names, else the first in the table that can start. Null, with the reasons on
// stderr, when none starts; *w and *h are the screen size it gave.
const NxBackend *nx_server_choose(int *w, int *h) {
    if (const NxBackend *b = nx_backend_insisted(w, h)) {
        if (!start(b, w, h)) return nullptr;
        nx_backend_insist(nullptr, 0, 0);
        return b;
    }
    *w = NX_DEFAULT_W;
    *h = NX_DEFAULT_H;
    parse_size(getenv("NX_SCREEN"), w, h);
    // A copy: a backend's start-up may change the environment under the pointer.
    char want[NX_BACKEND_NAME_LEN] = "";
    if (const char *env = getenv("NX_BACKEND")) snprintf(want, sizeof want, "%s", old_name(env));
    for (const NxBackendChoice &c : backend_table) {
        if (want[0] ? strcmp(want, c.backend->name) != 0 : !c.automatic()) continue;
        if (start(c.backend, w, h)) return c.backend;
        if (want[0]) return nullptr;
    }
    if (want[0]) {
        char names[NX_BACKEND_LIST_LEN];
        list_names(names, sizeof names);
        fprintf(stderr, "nx: no display backend named \"%s\" (%s)\n", want, names);
    } else {
        fprintf(stderr, "nx: no display could be opened\n");
    }
    return nullptr;
}
