// Drawing: the screen's framebuffer, rectangles, text and pictures; the showing's list of
// requests, of which only what changed is drawn at the showing; and finding which pixels
// changed since the last showing. The menu's thread alone uses it.
#pragma once

#include "base/base.h"
#include "base/backend.h"

#include <pixman.h>

#include <cstdint>

// The screen: one 32-bit framebuffer (x8r8g8b8) at the size the screen is shown at (device
// pixels). The operations give screen coordinates (the root window's size, what the menu
// sees); every request is drawn into the framebuffer scaled, its edges on whole device pixels.
// Where the screen is shown at its own size the two are the same.
extern pixman_image_t *nx_fb;
extern uint32_t *nx_fb_pixels;
extern int nx_fb_w, nx_fb_h, nx_fb_stride;   // device pixels; stride in bytes
extern int nx_scr_w, nx_scr_h;               // the screen, in its own pixels
// Made at GrOpen, and again at a new shown size (0, or -1 without memory; then nothing is
// left), freed at GrClose. Cleared to black. Given pixels (dev_w x dev_h at stride bytes,
// cleared: the frame, base/frame.h), it is drawn into them and never frees them.
int nx_draw_open(int scr_w, int scr_h, int dev_w, int dev_h, uint32_t *pixels = nullptr, int stride = 0);
void nx_draw_close();
// Draw into other given pixels of the same size and stride from now on (the frame moved to the
// other buffer of its pair, base/frame.h).
void nx_draw_retarget(uint32_t *pixels);
// Fill the framebuffer with a picture of it at another size (w x h, stride bytes), filtered:
// what was drawn before a new shown size, until the application draws it again.
void nx_draw_resampled(const uint32_t *pixels, int w, int h, int stride);

// Screen to device: an edge at screen x (or y) lies at round(x * scale) device pixels, the
// same rounding for every request, so that two rectangles that meet on the screen meet in the
// framebuffer and one screen width is one device width wherever it is drawn.
long nx_dev_x(long x);
long nx_dev_y(long y);
NxRect nx_dev_rect(const NxRect &r);
// Device to screen: the smallest screen rectangle whose device rectangle holds d, and the
// largest one whose device rectangle lies inside d (empty when none does).
NxRect nx_screen_cover(const NxRect &d);
NxRect nx_screen_inside(const NxRect &d);
// A length along y in device pixels, rounded (a font's height).
int nx_dev_length(int h);
// The thickness of a one-pixel line of the screen: round(scale), at least 1.
int nx_dev_line();

// The drawing target of one call: the window's visible rectangle on the screen, and its
// origin (api/objects.cpp finds it).
struct NxTarget {
    int ox, oy;      // window origin on the screen
    NxRect clip;     // visible part of the window, screen coordinates
};

// Fill a screen rectangle (already clipped) with a colour.
void nx_fill(const NxRect &r, MWCOLORVAL c);
// Fill a device rectangle (already clipped).
void nx_fill_device(const NxRect &r, MWCOLORVAL c);
// Fill x, y, w, h of the target's window, clipped to what shows of it.
void nx_fill_clipped(const NxTarget &t, int x, int y, int w, int h, MWCOLORVAL c);
// A one-pixel outline of x, y, w, h of the target's window (x to x+w-1, y to y+h-1 at scale
// 1), as four bars of nx_dev_line() along the rectangle's device edges, inside them.
void nx_outline(const NxTarget &t, int x, int y, int w, int h, MWCOLORVAL c);
// Pixman colour of an MWCOLORVAL.
pixman_color_t nx_pixman_color(MWCOLORVAL c);

// Mark a device rectangle as drawn; what changed in it goes to the display at the next showing.
void nx_damage(const NxRect &r);
// A new connection: all of the screen is to be shown, and nothing was shown yet.
void nx_present_reset();
// The frame was given the whole framebuffer as it is (the screen made again at a new size in
// the service thread): nothing drawn so far waits to be shown.
void nx_present_taken();
// The rectangles of the screen that differ from the last shown frame (base/frame.h), at most
// NX_PRESENT_RECTS into out; the frame is brought up to date with them. The first showing
// after the open waits while exposure_queued: the client is about to draw it.
int nx_present_changes(bool exposure_queued, NxRect out[NX_PRESENT_RECTS]);

// The font of last resort, for a machine without any font file: the bytes of
// draw/builtin-face.ttf, which draw/builtin_face.S puts into the program.
extern const unsigned char nx_builtin_face[];
extern const size_t nx_builtin_face_size;

// Fonts: a face by path (a fallback face when it cannot be loaded) at a pixel height.
struct NxFont;
NxFont *nx_font_new(const char *path, int height);
void nx_font_free(NxFont *f);
void nx_font_attrs(NxFont *f, GR_FONTATTR setflags, GR_FONTATTR clrflags);
// What a font draws with: two fonts of the same id draw the same text alike (faces live as
// long as the program). nx_font_like makes a font of an id (null for the default font's),
// freed with nx_font_free.
struct NxFontId {
    bool given;          // false: the default font
    const void *face;
    int height;
    GR_FONTATTR attrs;
};
NxFontId nx_font_id(const NxFont *f);
NxFont *nx_font_like(const NxFontId &id);
// n bytes of text with the baseline at x, y of the target; f null: the default font.
void nx_text(NxFont *f, const NxTarget &t, int x, int y, const void *str, size_t n,
             MWCOLORVAL fg, MWCOLORVAL bg, bool usebg);
// What nx_text would touch: *area every pixel it may paint, *box the part it fills whole
// (the background box with usebg; else empty).
// The advance width of the text as nx_text lays it out, in screen pixels.
int nx_text_advance(NxFont *f, const void *str, size_t n);
void nx_text_area(NxFont *f, const NxTarget &t, int x, int y, const void *str, size_t n, bool usebg,
                  NxRect *area, NxRect *box);
// Whether plain Latin texts are kerned from the face's pair tables (the default) or, as every
// other text, by HarfBuzz's positioning: the two give the same glyphs at the same places.
// Forgets the shaped texts; returns how many texts were kerned the first way since the last
// call.
int nx_fonts_plain_kerning(bool on);

// Pictures: read whole at the load (null when not a JPEG or PNG that can be decoded), drawn
// scaled to fit a frame. A freed picture is kept until the next, for a load of the same bytes.
struct NxPicture;
NxPicture *nx_picture_load(const char *path);
void nx_picture_draw(NxPicture *p, const NxTarget &t, int x, int y, int width, int height);
void nx_picture_free(NxPicture *p);
// The same for pictures of the same pixels (a load of the bytes of the one freed last), never
// for others.
uint64_t nx_picture_serial(const NxPicture *p);
// A picture of these pixels, live or the one kept; null when there is none.
NxPicture *nx_picture_of_serial(uint64_t serial);
// Whether nx_picture_draw with these arguments covers its clipped frame whole, whatever lies
// under it (decoded, without transparency). Decodes as the draw would, for it.
bool nx_picture_opaque(NxPicture *p, const NxTarget &t, int x, int y, int width, int height);
void nx_pictures_forget();   // the kept one too
// The JPEG reader run once over a tiny picture of the layer's own, while the menu waits, so
// that the first picture a key loads does not pay the reader's first use (its code's first
// page faults, its first allocations).
void nx_pictures_warm();
int nx_picture_decodes();    // files decoded since the program started
// The M of the M/8 scale of p's last decode, and its size; 0 when there is none.
int nx_picture_decode_of(const NxPicture *p, int *w, int *h);
// The scale (M of M/8) a w x h JPEG would be decoded at for a frame of fw x fh.
int nx_jpeg_scale_for(int w, int h, int fw, int fh);

// A showing's requests (draw/showing.cpp). The operations hand each drawing request here
// instead of drawing it; at the showing (nx_showing_draw, before the changes are found) the
// list is compared with the last showing's, and only the requests whose area changed are
// drawn, clipped to that area, over the framebuffer that holds the last showing: the same
// pixels as drawing the whole list. When a request's pixels depend on what lies under it and
// that is not drawn in the same showing (text or a picture with transparency on nothing of
// this showing), the whole list is drawn.
// Text keeps a font of its own (the font may go or change before the showing); pictures are
// told apart by their pixels (nx_picture_serial), and a picture must live until the showing
// or nx_showing_settle.
void nx_showing_fill(const NxRect &r, MWCOLORVAL c);   // r on the screen, clipped
// A one-pixel outline of x, y, w, h of the target's window, as nx_outline draws it.
void nx_showing_outline(const NxTarget &t, int x, int y, int w, int h, MWCOLORVAL c);
void nx_showing_text(const NxFont *f, const NxTarget &t, int x, int y, const void *str, size_t n,
                     MWCOLORVAL fg, MWCOLORVAL bg, bool usebg);
void nx_showing_picture(NxPicture *p, const NxTarget &t, int x, int y, int width, int height);
// Draw what the showing changed; its list becomes the last showing's (an empty one does not).
void nx_showing_draw();
// The framebuffer must hold every request now (a font or picture about to go, a test reading
// pixels): what waits is drawn whole, and the rest of this showing as it comes.
void nx_showing_settle();
// A new connection: no last showing.
void nx_showing_reset();
// The framebuffer was made anew at another size, holding the old one filtered: what the
// screen shows is drawn on it again at the new size (every showing's requests that still
// show, the last showing's last); the next showing is compared with the last as before. Then nx_showing_anew_rest draws what this showing had drawn already as it came (once the
// frame has taken the screen as it was shown).
void nx_showing_anew();
void nx_showing_anew_rest();
// A picture about to be freed: the lists keep its pixels by its serial alone.
void nx_showing_forget_picture(const NxPicture *p);
// Tests: draw every showing's whole list (the pixels must not differ).
void nx_showing_whole(bool on);
// What the last nx_showing_draw did: requests in the list, requests drawn (counting each
// clipped part), and whether it drew the whole list.
struct NxShowingStats {
    int requests, drawn;
    bool whole;
};
NxShowingStats nx_showing_stats();
