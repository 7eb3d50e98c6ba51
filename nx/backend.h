// The slot table every backend fills. A backend shows the framebuffer and supplies input;
// everything else (objects, drawing, the event queue) is the layer's own.
#pragma once

#include "nx.h"

#include <cstdint>

enum NxInputKind { NX_INPUT_KEY_DOWN, NX_INPUT_KEY_UP, NX_INPUT_CLOSE };

struct NxInput {
    NxInputKind kind;
    MWKEY key;           // translated key value (keys.h); 0 when the key has none, still a key
    uint16_t scancode;   // the backend's own code for the key
};

// The most rectangles one showing presents.
constexpr int NX_PRESENT_RECTS = 8;

struct NxBackend {
    const char *name;
    // Start the output and input. *w and *h hold the wanted screen size and may be changed to
    // the size the backend gives. 0 on success, -1 (with a line on stderr) when it cannot.
    int (*open)(int *w, int *h);
    // Show a rectangle of the frame fb (x8r8g8b8, stride in bytes), inside the screen. One
    // showing gives up to NX_PRESENT_RECTS of them, apart, then flush; the rest of the screen
    // is as the last showing left it. fb stays the same and holds what was last presented, until
    // close: the backend may keep the pointer to show it again.
    void (*present)(const uint32_t *fb, int stride, int x, int y, int w, int h);
    // Wait at most timeout_ms (0: do not wait) for one input. 1 when *in was filled, 0 when the
    // time ran out.
    int (*next_input)(NxInput *in, int timeout_ms);
    void (*close)();
    // The end of a batch of presents (one showing of what changed): what they gave reaches
    // the screen together. Null when present shows each rectangle at once.
    void (*flush)();
};

// The choice (backends.cpp). The screen size is NX_SCREEN's (WxH), else the default; the
// backend is the one NX_BACKEND names, else the first in the table that can start. Null, with
// the reasons on stderr, when none starts; *w and *h are the screen size it gave.
const NxBackend *nx_backend_open(int *w, int *h);
// NX_FULLSCREEN=1: a window backend covers its output and shows the screen scaled into it.
bool nx_fullscreen_asked();
// Make the next nx_backend_open take this backend and screen size, whatever the environment
// says (the tests' choice of headless).
void nx_backend_insist(const NxBackend *b, int w, int h);

extern const NxBackend nx_backend_x11;     // a window on X11: xcb, MIT-SHM, xkbcommon
extern const NxBackend nx_backend_headless;
extern const NxBackend nx_backend_drm;     // bare box: DRM/KMS, keys from evdev
extern const NxBackend nx_backend_fbdev;   // bare box: /dev/fb0, keys from evdev
#ifdef NX_HAVE_WAYLAND
extern const NxBackend nx_backend_wayland;   // a Wayland compositor: xdg-shell, wl_shm
#endif
