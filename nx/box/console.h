// The virtual terminal under a bare box's screen, and the signals that must give it back.
#pragma once

// While the box shows the screen the kernel console stops drawing (KD_GRAPHICS) and the
// terminal's keyboard is off (K_OFF), so that keys type nothing there; both back at release,
// and at exit when the program ends without closing the display. A switch to another console
// asks the box first (VT_PROCESS): leave() lets the display go, in a signal handler (ioctls
// only); once this console is shown again, enter() takes the display back and shows the whole
// screen, from the program's own flow (nx_console_away). Quietly does nothing where there is
// no virtual terminal; switching is left to the kernel where the program has handlers of its
// own for SIGUSR1 or SIGUSR2.
void nx_console_take(void (*leave)(), void (*enter)());
void nx_console_release();

// True while another console is shown: nothing is to be drawn, keys are ignored. When this
// console has come back, enter() runs here first.
bool nx_console_away();
// True when the kernel shows this console now, also while its enter is still on its way (the
// signal is the menu thread's): a key typed after the switch back is the menu's.
bool nx_console_shown();
// For the input wait: a descriptor that is readable once this console has come back (-1:
// none), and what to call then.
int nx_console_wake_fd();
void nx_console_woken();

// A service manager stops the program with a signal: then restore() puts the output back, the
// console is released, and the signal takes its course. Only signals the program left at
// their default are taken. restore runs in a signal handler: ioctls only.
void nx_signals_take(void (*restore)());
void nx_signals_release();
