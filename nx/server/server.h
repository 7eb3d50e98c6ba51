// The display's side of the layer: the backend chosen and opened, showings handed to it, and
// the wait for input.
#pragma once

#include "base/base.h"

// Choose and open the backend (NX_BACKEND names one, else the first that can start; see
// server/backends.cpp). *w and *h: the screen size it gave. 0, or -1 when none can start.
int nx_server_open(int *w, int *h);
void nx_server_close();
// Hand the changed rectangles of the last shown frame (base/frame.h) to the display; returns
// once they are there.
void nx_server_show(const NxRect *rects, int n);
// Wait at most ms for input to reach the queue (base/queue.h); false when none came.
bool nx_server_wait_input(int ms);
