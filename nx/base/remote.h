// Keys from sources beside a desktop's display server: a remote control's evdev device and a
// CEC adapter read by the layer itself (box/evdev.cpp, box/cec.cpp). On a box they are the only
// keys and pass as they come. On a desktop they are the window's only while it has the
// keyboard focus, as the display server's own keys are; and where the display server reads the
// same device too (an IR receiver is a keyboard to it), its copy of a key is dropped.
#pragma once

#include "base/backend.h"

#include <cstdint>

// A key the display server gives within this long of the same key from a remote (or the
// other way round) is the same press seen twice.
constexpr int NX_REMOTE_ECHO_MS = 150;

// Start over for a backend: on a desktop (desktop true) the window has no focus until it is
// told; on a box the keys always pass.
void nx_remote_reset(bool desktop);
bool nx_remote_desktop();
// The window took (true) or lost the keyboard focus (X11 FocusIn/FocusOut, Wayland's
// wl_keyboard enter/leave). Service thread only, as the rest.
void nx_remote_focus(bool has);
bool nx_remote_focused();

// A key from a remote source: queued (base/queue.h) unless the window lacks the focus (a
// release always passes: it ends a hold and runs nothing) or the display server gave the
// same press just before.
void nx_remote_input(const NxInput &in);
// For the display server's keys, by their evdev code: true when the key (its press, and the
// release of a press dropped so) is a remote's that the layer has read itself: drop it.
bool nx_remote_echo(uint16_t evdev_code, bool down);

// A remote device the user may not open (err: open's errno): one line on stderr, the first
// time in the program's run only.
void nx_remote_denied(const char *path, int err);
