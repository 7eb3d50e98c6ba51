// The slot table every backend fills, and what a backend may use around it.
//
// How to write a backend. A backend shows the last shown frame (base/frame.h) and turns what
// its devices or its display server send into inputs; everything else (objects, drawing, the
// event queue, key repeat) is the layer's own. All of it runs in the layer's service thread
// (server/), which calls the slots below; nothing else touches the backend's state, so it
// needs no lock of its own, and it keeps that state in one struct reset at the close.
//  - open: connect, make the output, and register every descriptor to wait on with
//    nx_watch_add (base/watch.h): one call per source, with the handler that answers it;
//    timers (a held key's time-out, a rescan) with nx_timer_set. Handlers run in the same
//    thread as soon as their descriptor is ready: answer at once (a ping, a configure, a
//    CEC request) and never sleep.
//  - input: push each key or close request with nx_queue_input (base/queue.h) as it is read.
//    A source whose keys do not repeat by themselves sets NxInput::repeats on a press: the
//    queue repeats it until its release (nx_queue_repeat_info sets the rate). A source that
//    repeats a held key itself marks those key-downs NxInput::repeat: the queue keeps or drops
//    them by the same rules as its own (base/queue.h).
//  - show: draw the changed rectangles of nx_frame into the output and put them on the
//    screen, holding nx_frame_lock while reading the frame. To show the frame again on the
//    backend's own account (an exposure, a new size) draw from nx_frame the same way. A
//    backend whose display never reads the frame itself says so at its open
//    (nx_frame_draw_into, base/frame.h): the screen is then drawn into the frame.
//  - close: unregister the descriptors (nx_watch_remove) and free everything.
#pragma once

#include "base/base.h"
#include "nx.h"

#include <cstdint>

enum NxInputKind { NX_INPUT_KEY_DOWN, NX_INPUT_KEY_UP, NX_INPUT_CLOSE };

struct NxInput {
    NxInputKind kind;
    MWKEY key;              // translated key value (keys.h); 0 when the key has none, still a key
    uint16_t scancode;      // the backend's own code for the key
    bool repeats = false;   // a press the queue repeats until the key's release
    bool repeat = false;    // the source's own repeat of a key held down (evdev, CEC)
};

// The most rectangles one showing gives.
constexpr int NX_PRESENT_RECTS = 8;

struct NxBackend {
    const char *name;
    // Start the output and input, in the service thread. *w and *h hold the wanted screen
    // size and may be changed to the size the backend gives. 0 on success, -1 (with a line on
    // stderr, everything it opened closed again) when it cannot.
    int (*open)(int *w, int *h);
    // Show n rectangles (screen coordinates, apart, n <= NX_PRESENT_RECTS) of the last shown
    // frame: one showing, to reach the screen together; the rest of the screen is as the last
    // showing left it.
    void (*show)(const NxRect *rects, int n);
    // Put the display back as it was, and unregister and free everything.
    void (*close)();
    // An ending signal, just before the program ends by it: put back at once what must not
    // stay behind (the console, the display's mode); null when closing the connection is left
    // to the system.
    void (*ending)();
};

// NX_FULLSCREEN=1: a window backend covers its output and shows the screen scaled into it.
bool nx_fullscreen_asked();
// Make the next open take this backend and screen size, whatever the environment says (the
// tests' choice of headless); null: the environment's choice again. nx_backend_insisted gives
// it (null when none), with its size in *w, *h.
void nx_backend_insist(const NxBackend *b, int w, int h);
const NxBackend *nx_backend_insisted(int *w, int *h);
