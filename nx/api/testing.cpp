// What tests may ask of the layer itself (headless/testing.h): the screen's pixels, live
// objects, decodes.
#include "api/api.h"
#include "base/frame.h"
#include "headless/testing.h"

#include <csetjmp>
#include <cstdio>
#include <png.h>

// Lets a test read back what the layer has drawn, as single pixels or a PNG, along with its
// object, decode and showing counts. The functions that read pixels or decode results take
// nx_draw_lock and first call nx_showing_settle, because draws are queued until a showing and the
// framebuffer may lag behind them. The lock is recursive, so one of these functions can call
// another while holding it.
MWCOLORVAL nxtest_device_pixel(int x, int y) {
    NxDrawHold hold(nx_draw_lock);
    nx_showing_settle();
    if (!nx_fb_pixels || x < 0 || y < 0 || x >= nx_fb_w || y >= nx_fb_h) return 0;
    return nxtest_colorval(nx_fb_pixels[(size_t)y * (nx_fb_stride / 4) + x]);
}

void nxtest_device_size(int *w, int *h) {
    NxDrawHold hold(nx_draw_lock);
    *w = nx_fb_pixels ? nx_fb_w : 0;
    *h = nx_fb_pixels ? nx_fb_h : 0;
}

MWCOLORVAL nxtest_pixel(int x, int y) {
    NxDrawHold hold(nx_draw_lock);
    if (!nx_fb_pixels || x < 0 || y < 0 || x >= nx_scr_w || y >= nx_scr_h) return 0;
    // Maps the centre of the screen pixel to the device pixel under it: with a 720 wide screen on
    // a 1080 wide framebuffer, x = 1 gives 3 * 1080 / 1440 = 2, and the last, 719, gives 1079,
    // still inside.
    return nxtest_device_pixel((int)((2L * x + 1) * nx_fb_w / (2L * nx_scr_w)),
                               (int)((2L * y + 1) * nx_fb_h / (2L * nx_scr_h)));
}

int nxtest_screen_buffers() {
    NxDrawHold hold(nx_draw_lock);
    // Taken after nx_draw_lock, the order remake() uses too; the reverse could deadlock.
    std::lock_guard<std::mutex> frame(nx_frame_lock);
    // Gives 1 when the screen is drawn straight into the frame, since both pointers are then
    // equal.
    return (nx_fb_pixels ? 1 : 0) + (nx_frame.pixels && nx_frame.pixels != nx_fb_pixels ? 1 : 0);
}

int nxtest_live_fonts() { return nx_fonts_live(); }
int nxtest_live_pictures() { return nx_pictures_live(); }
// What the draws asked for so far did (draw/showing.cpp draws them at the showing).
int nxtest_picture_decodes() {
    NxDrawHold hold(nx_draw_lock);
    nx_showing_settle();
    return nx_picture_decodes();
}
int nxtest_picture_decode(GR_IMAGE_ID image, int *w, int *h) {
    NxDrawHold hold(nx_draw_lock);
    nx_showing_settle();
    return nx_picture_decode(image, w, h);
}
int nxtest_jpeg_scale_for(int w, int h, int fw, int fh) { return nx_jpeg_scale_for(w, h, fw, fh); }

void nxtest_draw_whole(bool on) { nx_showing_whole(on); }

NxTestShowing nxtest_last_showing() {
    NxShowingStats s = nx_showing_stats();
    return NxTestShowing{s.requests, s.drawn, s.whole};
}

int nxtest_save_png(const char *path) {
    NxDrawHold hold(nx_draw_lock);
    nx_showing_settle();
    if (!nx_fb_pixels) return -1;
    FILE *f = fopen(path, "wbe");
    if (!f) return -1;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // libpng reports an error by jumping back here, so one branch cleans up for failed creation
    // and failed writing alike; a null info skips setjmp, which needs a valid png.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        fclose(f);
        return -1;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, nx_fb_w, nx_fb_h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Pixels are four bytes, blue first in little-endian memory, but the header declares
    // three-channel RGB: the fourth byte is dropped and blue and red swapped.
    png_set_filler(png, 0, PNG_FILLER_AFTER);
    png_set_bgr(png);
    // The stride is in bytes and may exceed the width, so rows are stepped by stride / 4 pixels.
    for (int y = 0; y < nx_fb_h; y++)
        png_write_row(png, (png_bytep)(nx_fb_pixels + (size_t)y * (nx_fb_stride / 4)));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    fclose(f);
    return 0;
}
