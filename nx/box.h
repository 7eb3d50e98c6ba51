// One start and stop for the bare-box backends. Around the device code of DRM and /dev/fb0
// they share the overscan setting, the line that says where the screen landed, the console,
// the ending signals, the keys from evdev and HDMI-CEC.
#pragma once

#include "backend.h"
#include "boxscreen.h"

constexpr int NX_BOX_DEVICE_LEN = 128;

// The device code of one bare-box output.
struct NxBoxOutput {
    const NxBackend *backend;   // whose name the lines on stderr carry
    // Open the device and its buffers for a screen of scr_w x scr_h kept inside inset. Returns
    // the buffers, with device saying what was opened ("/dev/fb0 1024x768 16-bit"); null, with
    // the reason on stderr, when it cannot. What it opened before failing is left to close.
    NxBuffers *(*open)(int scr_w, int scr_h, const NxInset &inset, char *device,
                       int device_len);
    // Put back what the display showed before. Also runs in a signal handler: ioctls only.
    void (*restore)();
    // Another console is shown: let the display go for it (DRM: no longer its master). Runs
    // in a signal handler: ioctls only. Nothing is presented until enter.
    void (*leave)();
    // This console is back: take the display again, set its mode and show the whole screen
    // from the framebuffer last presented.
    void (*enter)();
    // Restore the display and free everything of the device; also after a failed open.
    void (*close)();
};

// The backend's open and close slots for an output.
int nx_box_open(const NxBoxOutput &out, int *w, int *h);
void nx_box_close(const NxBoxOutput &out);
