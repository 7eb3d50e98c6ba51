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

// A display mode the TV offers, as the mode choice sees it.
struct NxMode {
    int w, h;
    int hz;            // vertical refresh, rounded (59.94 is 60)
    bool interlaced;
    bool preferred;    // the TV's own choice (its EDID's first detailed timing)
};
// The largest mode a box sets unless a setting (NX_MODE_MAX=WxH) allows more: the screen is
// 1000x580 at most, and a larger mode only costs memory and scaling.
constexpr int NX_MODE_MAX_W = 1920, NX_MODE_MAX_H = 1080;
// Aspects are taken as equal within this many per mille (1366x768 is 16:9).
constexpr int NX_MODE_ASPECT_PERMILLE = 20;

// The mode to show the screen in: the preferred one (else the first) when it is progressive
// and at most max_w x max_h; else the largest progressive mode within that size, of the
// preferred one's aspect, at 50 or 60 Hz (the preferred one's rate first); else the largest
// progressive one within the size; else the preferred one. -1 when there is no mode.
int nx_choose_mode(const NxMode *modes, int n, int max_w, int max_h);
// The NX_MODE_MAX setting, "WxH". False, with the default size in *w, *h, when malformed.
bool nx_parse_mode_max(const char *s, int *w, int *h);


// A display device opened with open(2)'s flags. A node that devtmpfs has just made is root's
// alone (0600) until udev gives it its group a moment later, which a box's boot can meet
// (a GPU driver loaded while the menu starts): refused such a node, a program that is not
// root waits up to NX_NODE_WAIT_MS for it to change, then tries again. -1 with errno as
// open's when it cannot.
constexpr int NX_NODE_WAIT_MS = 2000;
constexpr int NX_NODE_STEP_MS = 20;
int nx_box_open_node(const char *path, int flags);

// The device code of one bare-box output.
struct NxBoxOutput {
    const NxBackend *backend;   // whose name the lines on stderr carry
    // Open the device and its buffers for a screen of scr_w x scr_h kept inside inset. Returns
    // the buffers, with device saying what was opened ("/dev/fb0 1024x768 16-bit"); null, with
    // the reason on stderr, when it cannot. What it opened before failing is left to close.
    NxBuffers *(*open)(int scr_w, int scr_h, const NxInset &inset, char *device,
                       int device_len);
    // Put back what the display showed before, at an ending signal (the program ends next).
    void (*restore)();
    // Another console is to be shown: let the display go for it (DRM: no longer its master),
    // before the switch is answered. Nothing is presented until enter.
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
void nx_box_ending();

// Beside a desktop's window (X11, Wayland): the box's own key sources, the remote controls'
// evdev devices and the HDMI-CEC adapters (an address claimed and announced, Inactive Source
// at the close or an ending signal, as on a box), their keys the window's only while it has
// the keyboard focus (base/remote.h). Close does nothing when they are not open.
void nx_box_remotes_open();
void nx_box_remotes_close();
// An ending signal (the service thread, just before the program ends): the TV told the box is
// gone, where the remotes are open.
void nx_box_remotes_ending();
