// One start and stop for the bare-box backends. Around the device code of DRM and /dev/fb0
// they share the overscan setting, the line that says where the screen landed, the console,
// the ending signals, the keys from evdev and HDMI-CEC.
#pragma once

#include "base/backend.h"
#include "base/scale.h"

#include <linux/fb.h>

constexpr int NX_BOX_DEVICE_LEN = 128;

extern const NxBackend nx_backend_drm;     // DRM/KMS, keys from evdev
extern const NxBackend nx_backend_fbdev;   // /dev/fb0, keys from evdev

// The overscan setting: "N" (every edge), "X,Y" (left and right, top and bottom) or
// "L,T,R,B". False, with *out all zero, when s is missing or malformed.
bool nx_parse_overscan(const char *s, NxInset *out);

// Where the visible page (xres x yres at xoffset,yoffset) starts in the framebuffer's memory,
// in bytes. False, with the reason in why, when any of it lies outside the smem_len bytes or
// outside its lines: nothing may be drawn there.
constexpr int NX_FB_WHY_LEN = 160;
bool nx_fb_visible_page(const fb_var_screeninfo &v, const fb_fix_screeninfo &f, size_t *offset,
                        char why[NX_FB_WHY_LEN]);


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
    // from the last shown frame (base/frame.h).
    void (*enter)();
    // Restore the display and free everything of the device; also after a failed open.
    void (*close)();
    // Draw a changed rectangle of the frame fb into the buffer to show next; show shows what
    // was drawn since the last show.
    void (*draw)(const uint32_t *fb, int stride, const NxRect &r);
    void (*show)();
};

// The backend's slots for an output: open and close, and the showing through the output's
// draw and show while this console is shown.
int nx_box_open(const NxBoxOutput &out, int *w, int *h);
void nx_box_close(const NxBoxOutput &out);
void nx_box_show(const NxRect *rects, int n);
