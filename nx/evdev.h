// Keys straight from the kernel's input devices, for the bare-box backends.
#pragma once

#include "backend.h"

// Open every /dev/input/event* that reports keys. Never fails: a box may get its remote later.
void nx_evdev_open();
// The backend's next_input: one key, or 0 when timeout_ms passed. Devices plugged in later are
// picked up while waiting.
int nx_evdev_next(NxInput *in, int timeout_ms);
void nx_evdev_close();
// While the menu's console is shown the devices are its alone (EVIOCGRAB: no console or other
// reader gets their keys); while another console is, they are let go. Devices found later
// follow. ioctls only: it also runs in a signal handler.
void nx_evdev_grab(bool on);
// Read away what the devices hold, and forget every key read so far but not yet given.
void nx_evdev_discard();

// One kernel input event as a layer input; false when it is not a key press, repeat or
// release, or is a mouse's or joystick's button. A key without a key value gives key 0.
bool nx_evdev_translate(uint16_t type, uint16_t code, int32_t value, NxInput *in);
