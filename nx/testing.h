// What tests may ask of the headless backend (NX_BACKEND=headless, or nxtest_use_headless).
#pragma once

#include "nx.h"

// Make the next GrOpen choose the headless backend with this screen size.
void nxtest_use_headless(int w, int h);

// Queue input as the backend would deliver it.
void nxtest_key(MWKEY key, bool down);
void nxtest_key_press(MWKEY key);   // a down and an up
void nxtest_close_request();

// Pixels, as MWCOLORVAL (alpha 0xFF), in screen coordinates: what was drawn so far, and what
// the backend was last given to show.
MWCOLORVAL nxtest_pixel(int x, int y);
MWCOLORVAL nxtest_shown_pixel(int x, int y);
int nxtest_presents();   // how many present calls the backend has had

// Live objects.
int nxtest_live_fonts();
int nxtest_live_pictures();

// The decode a picture's last draw made (on any backend): the M of the M/8 scale a JPEG was
// decoded at (8 for a PNG), and the decoded size in *w, *h. 0 when there is none.
int nxtest_picture_decode(GR_IMAGE_ID image, int *w, int *h);

// Write the framebuffer as a PNG (for looking at a failing test). 0 on success.
int nxtest_save_png(const char *path);
