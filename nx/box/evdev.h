// Keys straight from the kernel's input devices, for the bare-box backends.
#pragma once

#include "base/backend.h"

// Open every /dev/input/event* that reports keys and watch them (base/watch.h): their keys go
// to the event queue as they are read, except while another console is shown. Devices plugged
// in later are picked up. Never fails: a box may get its remote later.
void nx_evdev_open();
// On a desktop: the remote controls only (KEY_OK or KEY_SELECT, no letter keys), never
// grabbed, their keys passed by the focus rule of base/remote.h; a remote the user may not
// open is told of once (nx_remote_denied), other devices not at all.
void nx_evdev_open_remotes();
void nx_evdev_close();
// While the menu's console is shown the devices are its alone (EVIOCGRAB: no console or other
// reader gets their keys); while another console is, they are let go. Devices found later
// follow. In the service thread, at the console's switches.
void nx_evdev_grab(bool on);
// Read away what the devices hold: keys typed before now are not the menu's.
void nx_evdev_discard();

// One kernel input event as a layer input; false when it is not a key press, repeat or
// release, or is a mouse's or joystick's button. A key without a key value gives key 0.
bool nx_evdev_translate(uint16_t type, uint16_t code, int32_t value, NxInput *in);
