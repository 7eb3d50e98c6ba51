// The bare box without DRM: the Linux framebuffer /dev/fb0, keys from evdev.
#include "base/frame.h"
#include "box/box.h"
#include "box/console.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/fb.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

constexpr const char *NX_FBDEV = "/dev/fb0";

static int fd = -1;
static void *map;
static size_t map_len;
static fb_var_screeninfo var;
static uint32_t saved_yoffset;
static NxBuffers bufs;
static bool panning;   // the two buffers are the halves of a double-height framebuffer
// Without panning, a change is scaled into a 32-bit shadow first and then copied out: the copy
// is so much quicker than the scaling that a half-drawn screen hardly shows, and pixman's
// bilinear scaler is fast only into 32-bit pixels.
static uint32_t *shadow;
static pixman_image_t *shown;   // the visible page of the framebuffer

static void fail(const char *why) { fprintf(stderr, "nx: %s: %s\n", NX_FBDEV, why); }

// Back to the console's own page; also at an ending signal.
static void restore_pan() {
    if (!panning) return;
    fb_var_screeninfo v = var;
    v.yoffset = saved_yoffset;
    ioctl(fd, FBIOPAN_DISPLAY, &v);
}

static void close_device() {
    restore_pan();
    panning = false;
    nx_buffers_free(&bufs);
    if (shown) pixman_image_unref(shown);
    shown = nullptr;
    free(shadow);
    shadow = nullptr;
    if (map) munmap(map, map_len);
    map = nullptr;
    if (fd >= 0) close(fd);
    fd = -1;
}

// The buffers: the two halves of a double-height framebuffer that pans, else one 32-bit
// shadow copied out to the visible page.
static NxBuffers *open_device(int scr_w, int scr_h, const NxInset &inset, char *device,
                              int device_len) {
    fd = nx_box_open_node(NX_FBDEV, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        int e = errno;
        fail(e == EACCES ? "permission denied (the video group may use it)" : strerror(e));
        return nullptr;
    }
    fb_fix_screeninfo fix;
    if (ioctl(fd, FBIOGET_VSCREENINFO, &var) != 0 || ioctl(fd, FBIOGET_FSCREENINFO, &fix) != 0) {
        fail("not a framebuffer");
        return nullptr;
    }
    pixman_format_code_t format = nx_fb_format(var);
    if (fix.type != FB_TYPE_PACKED_PIXELS || fix.visual != FB_VISUAL_TRUECOLOR || !format ||
        fix.line_length % 4 != 0) {
        fprintf(stderr, "nx: %s: %u-bit pixels in a layout that cannot be drawn\n", NX_FBDEV,
                var.bits_per_pixel);
        return nullptr;
    }
    size_t visible;
    char why[NX_FB_WHY_LEN];
    if (!nx_fb_visible_page(var, fix, &visible, why)) {
        fail(why);
        return nullptr;
    }
    // The memory need not start on a page: the mapping does, and the pixels follow.
    size_t lead = (size_t)(fix.smem_start & (uint64_t)(sysconf(_SC_PAGESIZE) - 1));
    map_len = lead + fix.smem_len;
    map = mmap(nullptr, map_len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        map = nullptr;
        fail(strerror(errno));
        return nullptr;
    }
    char *mem = (char *)map + lead;
    saved_yoffset = var.yoffset;
    size_t page = (size_t)fix.line_length * var.yres;
    panning = var.yres_virtual >= 2 * var.yres && fix.smem_len >= 2 * page;
    if (panning) {
        fb_var_screeninfo v = var;
        v.xoffset = 0;
        v.yoffset = 0;
        panning = ioctl(fd, FBIOPAN_DISPLAY, &v) == 0;
    }
    char *top = mem + (panning ? 0 : visible);
    if (!panning) {
        shadow = (uint32_t *)malloc((size_t)var.xres * var.yres * 4);
        shown = pixman_image_create_bits(format, (int)var.xres, (int)var.yres, (uint32_t *)top,
                                         (int)fix.line_length);
        if (!shadow || !shown) {
            fail("out of memory");
            return nullptr;
        }
        // The letterbox and the inset: black, not the console (once it is this one's).
        pixman_color_t black{0, 0, 0, 0xFFFF};
        pixman_box32_t all{0, 0, (int)var.xres, (int)var.yres};
        if (!nx_console_away()) pixman_image_fill_boxes(PIXMAN_OP_SRC, shown, &black, 1, &all);
    }
    bufs.count = panning ? 2 : 1;
    bufs.front = 0;
    for (int i = 0; i < bufs.count; i++) {
        int ok = panning ? nx_scaler_init(&bufs.sc[i], format, top + i * page, (int)var.xres,
                                          (int)var.yres, (int)fix.line_length, scr_w, scr_h,
                                          inset)
                         : nx_scaler_init(&bufs.sc[i], PIXMAN_x8r8g8b8, shadow, (int)var.xres,
                                          (int)var.yres, (int)var.xres * 4, scr_w, scr_h, inset);
        if (ok != 0) {
            fail("cannot draw into it");
            return nullptr;
        }
    }
    snprintf(device, (size_t)device_len, "%s %ux%u %u-bit", NX_FBDEV, var.xres, var.yres,
             var.bits_per_pixel);
    return &bufs;
}

// Without panning each rectangle is copied out as it is drawn; with it, a showing's
// rectangles go into the page to show next, and the flush pans to it.
static int batch_page = -1;   // the page this showing draws into; -1 before its first

static void draw(const uint32_t *fb, int stride, const NxRect &r) {
    NxRect drawn;
    int i = nx_buffers_draw(&bufs, fb, stride, r, &drawn);
    if (!panning) {
        if (drawn.w > 0 && drawn.h > 0)
            pixman_image_composite32(PIXMAN_OP_SRC, bufs.sc[0].dst, nullptr, shown, drawn.x,
                                     drawn.y, 0, 0, drawn.x, drawn.y, drawn.w, drawn.h);
        return;
    }
    batch_page = i;
}

static void show_batch() {
    int i = batch_page;
    batch_page = -1;
    if (i < 0) return;
    fb_var_screeninfo v = var;
    v.xoffset = 0;
    v.yoffset = (uint32_t)i * var.yres;
    if (ioctl(fd, FBIOPAN_DISPLAY, &v) == 0) nx_buffers_shown(&bufs, i);
}

// The console drew on the framebuffer while away: all of it black again, the screen anew.
static void enter() {
    pixman_color_t black{0, 0, 0, 0xFFFF};
    pixman_box32_t all{0, 0, (int)var.xres, (int)var.yres};
    if (shown) pixman_image_fill_boxes(PIXMAN_OP_SRC, shown, &black, 1, &all);
    if (panning)
        for (int i = 0; i < bufs.count; i++)
            pixman_image_fill_boxes(PIXMAN_OP_SRC, bufs.sc[i].dst, &black, 1, &all);
    batch_page = -1;
    std::lock_guard<std::mutex> hold(nx_frame_lock);
    if (nx_frame.pixels) {
        draw(nx_frame.pixels, nx_frame.stride, NxRect{0, 0, bufs.sc[0].scr_w, bufs.sc[0].scr_h});
        show_batch();
    }
}

static const NxBoxOutput output = {&nx_backend_fbdev, open_device, restore_pan, restore_pan,
                                   enter,             close_device, draw,        show_batch};

static int fbdev_open(int *w, int *h) { return nx_box_open(output, w, h); }
static void fbdev_close() { nx_box_close(output); }

const NxBackend nx_backend_fbdev = {"fbdev", fbdev_open, nx_box_show, fbdev_close,
                                    nx_box_ending};
