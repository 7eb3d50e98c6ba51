// The desktop backend: one SDL2 window on X11 or Wayland, shown through its window surface.
#include "backend.h"
#include "internal.h"
#include "keys.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

constexpr const char *SDL_WINDOW_TITLE = "menu";

// The only drivers that put a window on a screen; SDL's others (offscreen, dummy, kmsdrm)
// would run blind or need what a desktop does not give us.
struct SdlDriver {
    const char *name;
    const char *display_env;   // the variable that says this window system is there
};
constexpr SdlDriver sdl_drivers[] = {
    {"x11", "DISPLAY"},
    {"wayland", "WAYLAND_DISPLAY"},
};

static SDL_Window *window;
static SDL_Surface *surface;   // the window's surface; null when it must be fetched again
static const uint32_t *last_fb;   // the layer's framebuffer, to show again when uncovered
static int last_stride;
static int fb_w, fb_h;
static XErrorHandler previous_x_handler;

// SDL's wake-up message to its own window can race the window's destruction on a busy
// server; Xlib's default handler would then end the process.
static int x_error_handler(Display *dpy, XErrorEvent *e) {
    if (e->error_code == BadWindow) return 0;
    char text[128];
    XGetErrorText(dpy, e->error_code, text, sizeof text);
    fprintf(stderr, "nx: X error: %s (request %d)\n", text, (int)e->request_code);
    return 0;
}

static bool driver_known(const char *name, size_t len) {
    for (const SdlDriver &d : sdl_drivers)
        if (strlen(d.name) == len && strncmp(d.name, name, len) == 0) return true;
    return false;
}

// SDL_VIDEODRIVER, when set, may name only our drivers (a comma list, as SDL reads it).
static bool user_drivers_allowed(const char *list) {
    for (const char *p = list; *p;) {
        const char *end = strchr(p, ',');
        size_t len = end ? (size_t)(end - p) : strlen(p);
        if (len > 0 && !driver_known(p, len)) return false;
        p += len + (end ? 1 : 0);
    }
    return true;
}

static bool start_video() {
    const char *user = getenv("SDL_VIDEODRIVER");
    if (user && *user) {
        if (!user_drivers_allowed(user)) {
            fprintf(stderr, "nx: SDL_VIDEODRIVER=%s: only x11 and wayland can show a window\n",
                    user);
            return false;
        }
        if (SDL_VideoInit(user) == 0) return true;
        fprintf(stderr, "nx: no window system (%s): %s\n", user, SDL_GetError());
        return false;
    }
    bool tried = false;
    for (const SdlDriver &d : sdl_drivers) {
        const char *env = getenv(d.display_env);
        if (!env || !*env) continue;
        tried = true;
        if (SDL_VideoInit(d.name) == 0) return true;
    }
    if (tried)
        fprintf(stderr, "nx: cannot reach the window system: %s\n", SDL_GetError());
    else
        fprintf(stderr, "nx: no window system (neither DISPLAY nor WAYLAND_DISPLAY is set)\n");
    return false;
}

static void stop_video() {
    SDL_VideoQuit();
    SDL_Quit();
    XSetErrorHandler(previous_x_handler);
}

// The X connection must not pass to the scripts the menu starts.
static void set_cloexec_x_connection() {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
    int fd = ConnectionNumber(info.info.x11.display);
    int flags = fcntl(fd, F_GETFD);
    if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

static int sdl_open(int *w, int *h) {
    previous_x_handler = XSetErrorHandler(x_error_handler);
    // Without this Debian's SDL routes the window surface through software OpenGL: ten times
    // slower and about 100 MB larger.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // Signals keep their usual meaning instead of turning into close requests.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // The window's close button is reported once, as the window's own close.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    if (!start_video()) {
        stop_video();
        return -1;
    }
    window = SDL_CreateWindow(SDL_WINDOW_TITLE, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                              *w, *h, SDL_WINDOW_SHOWN);
    if (!window) {
        fprintf(stderr, "nx: cannot open a %dx%d window: %s\n", *w, *h, SDL_GetError());
        stop_video();
        return -1;
    }
    set_cloexec_x_connection();
    SDL_StopTextInput();   // keys only: no input method
    fb_w = *w;
    fb_h = *h;
    surface = nullptr;
    last_fb = nullptr;
    return 0;
}

static SDL_Surface *window_surface() {
    if (!surface) surface = SDL_GetWindowSurface(window);
    return surface;
}

// Copy one rectangle of the framebuffer into the window surface and show it. False when the
// surface went stale (the window changed size) and must be fetched again.
static bool copy_and_show(const uint32_t *fb, int stride, int x, int y, int w, int h) {
    SDL_Surface *s = window_surface();
    if (!s) return true;
    // The window system may have given the window another size than we asked for.
    if (x < 0) w += x, x = 0;
    if (y < 0) h += y, y = 0;
    if (x + w > s->w) w = s->w - x;
    if (y + h > s->h) h = s->h - y;
    if (w <= 0 || h <= 0) return true;
    if (SDL_MUSTLOCK(s)) SDL_LockSurface(s);
    const char *src = (const char *)fb + (size_t)y * stride + (size_t)x * 4;
    char *dst = (char *)s->pixels + (size_t)y * s->pitch + (size_t)x * s->format->BytesPerPixel;
    if (s->format->format == SDL_PIXELFORMAT_XRGB8888) {
        for (int r = 0; r < h; r++)
            memcpy(dst + (size_t)r * s->pitch, src + (size_t)r * stride, (size_t)w * 4);
    } else {
        SDL_ConvertPixels(w, h, SDL_PIXELFORMAT_XRGB8888, src, stride, s->format->format, dst,
                          s->pitch);
    }
    if (SDL_MUSTLOCK(s)) SDL_UnlockSurface(s);
    SDL_Rect rect{x, y, w, h};
    if (SDL_UpdateWindowSurfaceRects(window, &rect, 1) == 0) return true;
    surface = nullptr;
    return false;
}

static void show_rect(const uint32_t *fb, int stride, int x, int y, int w, int h) {
    if (!copy_and_show(fb, stride, x, y, w, h)) copy_and_show(fb, stride, x, y, w, h);
}

static void sdl_present(const uint32_t *fb, int stride, int x, int y, int w, int h) {
    last_fb = fb;
    last_stride = stride;
    show_rect(fb, stride, x, y, w, h);
}

static void show_all_again() {
    if (last_fb) show_rect(last_fb, last_stride, 0, 0, fb_w, fb_h);
}

// What one SDL event means to the layer: 1 with *in filled, 0 for an event handled here.
static int translate(const SDL_Event &ev, NxInput *in) {
    switch (ev.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        in->kind = ev.type == SDL_KEYDOWN ? NX_INPUT_KEY_DOWN : NX_INPUT_KEY_UP;
        in->key = nx_key_from_sdl(ev.key.keysym.sym);
        in->scancode = (uint16_t)ev.key.keysym.scancode;
        return 1;
    case SDL_QUIT:
        *in = NxInput{NX_INPUT_CLOSE, 0, 0};
        return 1;
    case SDL_WINDOWEVENT:
        switch (ev.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
            *in = NxInput{NX_INPUT_CLOSE, 0, 0};
            return 1;
        case SDL_WINDOWEVENT_EXPOSED:
            show_all_again();
            return 0;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            surface = nullptr;
            show_all_again();
            return 0;
        }
        return 0;
    }
    return 0;
}

static int sdl_next_input(NxInput *in, int timeout_ms) {
    long end = nx_now_ms() + (timeout_ms > 0 ? timeout_ms : 0);
    SDL_Event ev;
    for (;;) {
        long left = end - nx_now_ms();
        // SDL_WaitEventTimeout(0) does not wait at all, but SDL_PollEvent says so plainly.
        int got = left > 0 ? SDL_WaitEventTimeout(&ev, (int)left) : SDL_PollEvent(&ev);
        if (got) {
            if (translate(ev, in)) return 1;
            continue;
        }
        if (left <= 0 || nx_now_ms() >= end) return 0;
    }
}

static void sdl_close() {
    if (window) SDL_DestroyWindow(window);
    window = nullptr;
    surface = nullptr;
    last_fb = nullptr;
    stop_video();
}

const NxBackend nx_backend_sdl = {"sdl", sdl_open, sdl_present, sdl_next_input, sdl_close};
