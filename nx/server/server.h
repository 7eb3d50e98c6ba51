// The service thread: one thread of the layer's own, started at GrOpen and ended at GrClose,
// that owns the backend and every descriptor the layer waits on.
//
// It opens the backend, then waits in one poll (base/watch.h) over every source the backend
// registered (the Wayland socket; evdev devices, CEC adapters, the console's wake-up on a
// box; ...), its timers (key repeat, a CEC key's hold) and an eventfd that the menu's thread
// writes to hand a showing over. Each ready source is answered at once, whatever the menu is
// doing: pings, configures, buffer releases, CEC requests; inputs go to the event queue
// (base/queue.h) as they are read. The menu's thread and this one share only the event queue
// and the last shown frame (base/frame.h), each behind its own lock: the menu's thread draws
// into its framebuffer (draw/), copies what changed into the frame at a flush and hands the
// rectangles here; nx_server_show returns once the backend has shown them. Nothing else of
// the backend is touched from the menu's thread.
#pragma once

#include "base/backend.h"

// Start the thread and open the backend in it (NX_BACKEND names one, else the first that can
// start; server/backends.cpp). *w and *h: the screen size it gave. 0, or -1 when none can
// start (then there is no thread).
int nx_server_open(int *w, int *h);
// Close the backend and end the thread.
void nx_server_close();
// Hand the changed rectangles of the last shown frame to the backend; returns once shown.
void nx_server_show(const NxRect *rects, int n);

// The choice (server/backends.cpp), in the service thread: the backend opened, or null.
const NxBackend *nx_server_choose(int *w, int *h);
// Close what the choice opened: the backend and, beside a window, the remotes.
void nx_server_end(const NxBackend *b);
