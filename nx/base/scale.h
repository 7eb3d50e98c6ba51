// The screen on an output of another size: where it lands (its aspect kept, inside an inset),
// and the scaling into the output's buffers. The box's outputs and the desktop's windows use it.
#pragma once

#include "base/base.h"

#include <cstddef>
#include <linux/fb.h>
#include <pixman.h>

// Pixels the TV hides at each edge (its overscan), kept free of the screen.
struct NxInset {
    int left, top, right, bottom;
};

// The largest rectangle of the screen's aspect that fits the output inside the inset,
// centred there. An inset that leaves nothing is ignored.
NxRect nx_fit_screen(int scr_w, int scr_h, int out_w, int out_h, const NxInset &inset);

// The part of the placed screen that a changed screen rectangle affects, the filter's reach
// included, clipped to place.
NxRect nx_scaled_damage(const NxRect &changed, int scr_w, int scr_h, const NxRect &place);

// Draws the layer's framebuffer (x8r8g8b8) scaled into one output buffer.
struct NxScaler {
    pixman_image_t *dst;
    pixman_image_t *src;      // wraps the framebuffer last given; rebuilt when it changes
    const uint32_t *src_bits;
    int src_stride;
    int scr_w, scr_h;
    NxRect place;             // where the screen lands in dst
};

// dst_format: a pixman format the output uses. The buffer is cleared to black. 0 or -1.
int nx_scaler_init(NxScaler *s, pixman_format_code_t dst_format, void *bits, int out_w,
                   int out_h, int stride, int scr_w, int scr_h, const NxInset &inset);
// The frame is drawn at the placed size (base/frame.h): shown one for one there, unfiltered.
void nx_scaler_one_to_one(NxScaler *s);
// Draw the part of place given (output coordinates) from fb.
void nx_scaler_draw(NxScaler *s, const uint32_t *fb, int fb_stride, const NxRect &out_rect);
void nx_scaler_free(NxScaler *s);
// Draw a frame of fb_w x fb_h (x8r8g8b8) into place of dst, scaled and filtered.
void nx_scale_into(pixman_image_t *dst, const NxRect &place, const uint32_t *fb, int fb_w,
                   int fb_h, int fb_stride);
// Draw all of place from a frame of another size than the scaler's screen, filtered: a window
// of a new size shows the last frame so until the frame of its size has been drawn.
void nx_scaler_draw_other(NxScaler *s, const uint32_t *fb, int fb_w, int fb_h, int fb_stride);

// Output buffers of the same size, shown in turn so that a half-drawn screen never shows. A
// buffer remembers the part it lags behind, as what changed was drawn into another. A box has
// one or two; a window three at most, as its compositor may hold two of them.
constexpr int NX_MAX_BUFFERS = 2;
constexpr int NX_MAX_WINDOW_BUFFERS = 3;
struct NxBuffers {
    NxScaler sc[NX_MAX_WINDOW_BUFFERS];
    NxRect behind[NX_MAX_WINDOW_BUFFERS];
    int count;
    int front;   // the one on the screen
};

// Bring the buffer to show next up to date with a change of the screen (screen coordinates):
// the front one itself when there is one buffer. Returns its index; *drawn is what was drawn
// (output coordinates).
int nx_buffers_draw(NxBuffers *b, const uint32_t *fb, int fb_stride, const NxRect &changed,
                    NxRect *drawn);
// The two halves of that, for an output that picks the buffer itself: a change of the screen
// that every buffer now lags behind (returns it in output coordinates), and bringing buffer i
// up to date (returns what was drawn).
NxRect nx_buffers_changed(NxBuffers *b, const NxRect &changed);
NxRect nx_buffers_update(NxBuffers *b, int i, const uint32_t *fb, int fb_stride);
// Buffer i is on the screen now.
void nx_buffers_shown(NxBuffers *b, int i);
void nx_buffers_free(NxBuffers *b);

// The pixman format of a framebuffer's packed pixels, from the kernel's description of its
// channels; 0 when pixman cannot draw it.
pixman_format_code_t nx_fb_format(const fb_var_screeninfo &v);
