// Displays plugged in and out while the box runs: the kernel's uevents of the drm subsystem
// that say a connector may have changed (HOTPLUG=1), read on the service thread.
#pragma once

#include <cstddef>

constexpr int NX_UEVENT_LEN = 8192;   // one uevent message, the kernel's own limit

// Listen for them (base/watch.h) and call changed at each: its card's connectors are to be
// probed again. False, said on stderr, when the kernel's uevents cannot be had (then a display
// plugged in later shows the menu only after a console switch).
bool nx_hotplug_open(void (*changed)());
void nx_hotplug_close();

// Whether a uevent (the kernel's "ACTION@DEVPATH", then NUL-separated KEY=VALUE fields) is a
// drm hotplug.
bool nx_hotplug_is_drm(const char *msg, size_t len);
