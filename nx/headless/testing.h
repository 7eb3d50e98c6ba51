// What tests may ask of the headless backend (NX_BACKEND=headless, or nxtest_use_headless).
#pragma once

#include "nx.h"

#include <cstdint>

// Make the next GrOpen choose the headless backend with this screen size.
void nxtest_use_headless(int w, int h);
// The same, showing the screen at dev_w x dev_h device pixels, as an output larger than the
// screen does: the screen is drawn at that size.
void nxtest_use_headless_shown(int w, int h, int dev_w, int dev_h);
// Make the next open of the headless backend let the screen be drawn into the frame itself,
// as the box's outputs do (no framebuffer beside it).
void nxtest_headless_draw_into(bool on);
// How many screen-sized buffers of pixels the layer holds now: 1 when the screen is drawn
// into the frame, 2 when a framebuffer is beside it.
int nxtest_screen_buffers();

// Queue input as the backend would deliver it.
void nxtest_key(MWKEY key, bool down);
void nxtest_key_press(MWKEY key);   // a down and an up
void nxtest_close_request();

// Pixels, as MWCOLORVAL (alpha 0xFF), in screen coordinates: what was drawn so far, and what
// the backend was last given to show. Where the screen is drawn larger, the device pixel at
// the screen pixel's centre.
MWCOLORVAL nxtest_pixel(int x, int y);
MWCOLORVAL nxtest_shown_pixel(int x, int y);
// What was drawn so far, in device pixels, and the size the screen is drawn at.
MWCOLORVAL nxtest_device_pixel(int x, int y);
void nxtest_device_size(int *w, int *h);
int nxtest_presents();   // how many showings (presents ended by a flush) the backend has had
long nxtest_presented_pixels();   // pixels of every rectangle presented

// The rectangles of the last showing: up to max into out; returns how many it had.
struct NxTestRect {
    int x, y, w, h;
};
int nxtest_last_present(NxTestRect *out, int max);

// Live objects.
int nxtest_live_fonts();
int nxtest_live_pictures();
int nxtest_picture_decodes();   // how many picture files were decoded so far

// The decode a picture's last draw made (on any backend): the M of the M/8 scale a JPEG was
// decoded at (8 for a PNG), and the decoded size in *w, *h. 0 when there is none.
int nxtest_picture_decode(GR_IMAGE_ID image, int *w, int *h);
// The scale (M of M/8) a w x h JPEG would be decoded at for a frame of fw x fh.
int nxtest_jpeg_scale_for(int w, int h, int fw, int fh);

// Each showing draws only what its requests changed since the last one; on, every showing
// draws its whole list instead (the pixels must be the same).
void nxtest_draw_whole(bool on);
// What the last showing drew: requests in its list, requests drawn (each clipped part
// counted), and whether it drew the whole list.
struct NxTestShowing {
    int requests, drawn;
    bool whole;
};
NxTestShowing nxtest_last_showing();

// Write the framebuffer as a PNG (for looking at a failing test). 0 on success.
int nxtest_save_png(const char *path);

// A pixel of the screen's x8r8g8b8 as an MWCOLORVAL.
MWCOLORVAL nxtest_colorval(uint32_t px);
