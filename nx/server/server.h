// The service thread: one thread of the layer's own, started at GrOpen and ended at GrClose,
// that owns the backend and every descriptor the layer waits on.
//
// Who owns what:
//  - The service thread owns the backend and everything of it: the display connection or the
//    box's devices (DRM master, framebuffer, evdev and their grab, CEC, hotplug, the virtual
//    terminal and its switches), the watch table (base/watch.h) with its timers and the
//    signalfd, and key repeat. It waits in one poll over every source the backend registered
//    (the Wayland socket; evdev devices, CEC adapters on a box; ...), its timers (key repeat, a
//    CEC key's hold), the signals (the console's release and acquire, the ending signals) and
//    an eventfd that the menu's thread writes to hand a showing over. Each ready source is
//    answered at once, whatever the menu is doing: pings, configures, buffer releases, CEC
//    requests, console switches; inputs go to the event queue (base/queue.h) as they are read.
//    Beside a desktop's window it also owns the remote controls' evdev devices and the CEC
//    adapters (box/box.h: nx_box_remotes_open), whose keys count while the window has the focus.
//  - The menu's thread (the one that called GrOpen) owns the objects, the drawing and its
//    framebuffer (api/, draw/). It draws, copies what changed into the last shown frame at a
//    flush and hands the rectangles here; nx_server_show returns once the backend has shown
//    them. It touches nothing of the backend.
//  - The drawing state is the service thread's for one use alone: when the backend asks for
//    another shown size (base/frame.h) while the menu's thread is in no drawing call (blocked
//    in a script or a sleep), the service thread makes the screen again at that size itself,
//    holding nx_draw_lock (api/api.h), which every drawing call of the menu's thread holds; it
//    only tries the lock, and a menu thread that holds it makes the screen again itself.
//  - Shared, each behind its own lock: the event queue and the last shown frame (base/frame.h);
//    the hand-over of a showing (server.cpp); the script's process group, an atomic the menu's
//    thread sets and the service thread reads at an ending signal.
//
// Signals: nx_server_open blocks every signal but the faults and the job-control stops in the
// opening thread before the service thread starts, so that no thread started afterwards (the
// service thread, a program's own) runs a handler; the service thread reads the ending signals
// (NX_ENDING_SIGNALS, those at their default) and, on a box, the console's through a signalfd.
// An ending signal goes to the script's group, the backend puts back the console and the
// display's mode (NxBackend::ending), and the signal then ends the program as it would have.
// The menu's thread reads no signal; it only looks, as it waits, whether one has stayed
// unread for long (nx_server_ending_unread).
#pragma once

#include "base/backend.h"

#include <csignal>

// The signals a service manager or a terminal ends the program with.
constexpr int NX_ENDING_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

// Start the thread and open the backend in it (NX_BACKEND names one, else the first that can
// start; server/backends.cpp). *w and *h: the screen size it gave. 0, or -1 when none can
// start or the thread cannot (then there is no thread, and the signal mask is as before).
int nx_server_open(int *w, int *h);
// Close the backend and end the thread; the opening thread's signal mask as before the open.
void nx_server_close();
// Hand the changed rectangles of the last shown frame to the backend; returns once shown.
void nx_server_show(const NxRect *rects, int n);
// The process group an ending signal is passed to before it ends the program (0: none). Set
// to 0 once an ending signal has ended the script, it does not return: the program ends (at
// the latest NX_ENDING_WAIT_MS later, by the signal from the menu's thread).
constexpr long NX_ENDING_WAIT_MS = 5000;
void nx_server_script_group(int group);
// In the menu's thread, as it waits: an ending signal the service thread has left unread for
// NX_ENDING_UNREAD_MS (it is held up in a backend's call) ends the program from here.
constexpr long NX_ENDING_UNREAD_MS = 3000;
// How often the menu's thread looks for such a signal while it waits for the service thread:
// for the backend to open, for a showing to be shown.
constexpr long NX_WAIT_CHECK_MS = 100;
void nx_server_ending_unread();

// The choice (server/backends.cpp), in the service thread: the backend opened, or null.
const NxBackend *nx_server_choose(int *w, int *h);
// Close what the choice opened: the backend and, beside a window, the remotes.
void nx_server_end(const NxBackend *b);
