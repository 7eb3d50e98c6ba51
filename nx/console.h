// The virtual terminal under a bare box's screen, and the signals that must give it back.
#pragma once

// The kernel console stops drawing (KD_GRAPHICS) while the box shows the screen; back to text
// at release, and at exit when the program ends without closing the display. Quietly does
// nothing where there is no virtual terminal.
void nx_console_take();
void nx_console_release();

// A service manager stops the program with a signal: then restore() puts the output back, the
// console is released, and the signal takes its course. Only signals the program left at
// their default are taken. restore runs in a signal handler: ioctls only.
void nx_signals_take(void (*restore)());
void nx_signals_release();
