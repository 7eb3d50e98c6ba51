// The virtual terminal under a bare box's screen, and its switches.
#pragma once

// While the box shows the screen the kernel console stops drawing (KD_GRAPHICS) and the
// terminal's keyboard is off (K_OFF), so that keys type nothing there; both back at release,
// and at exit when the program ends without closing the display. A switch to another console
// asks the box first (VT_PROCESS): its signals are read in the service thread (base/watch.h),
// which calls leave() (let the display and the devices go) before it answers, and enter()
// (take them back, show the whole screen) once this console is shown again. All of it runs in
// the service thread: take, release, the switches and the questions below. Quietly does
// nothing where there is no virtual terminal; switching is left to the kernel where the
// program has handlers of its own for SIGUSR1 or SIGUSR2.
void nx_console_take(void (*leave)(), void (*enter)());
void nx_console_release();

// True while another console is shown: nothing is to be drawn, keys are ignored.
bool nx_console_away();
// True when the kernel shows this console now, also while its acquire signal is still unread:
// a key typed after the switch back is the menu's.
bool nx_console_shown();
