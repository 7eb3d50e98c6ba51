// The X11 desktop backend: one SDL2 window, shown through its window surface.
#include "base/frame.h"
#include "base/keys.h"
#include "base/scale.h"
#include "base/frame.h"
#include "base/queue.h"
#include "base/watch.h"
#include "desktop/desktop.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

constexpr const char *SDL_WINDOW_TITLE = "menu";

// The only driver that puts a window on a screen; SDL's others would run blind (offscreen,
// dummy), need what a desktop does not give us (kmsdrm) or show nothing without OpenGL
// (wayland: the layer has a Wayland backend of its own).
struct SdlDriver {
    const char *name;
    const char *display_env;   // the variable that says this window system is there
};
constexpr SdlDriver sdl_drivers[] = {
    {"x11", "DISPLAY"},
};

static SDL_Window *window;
static SDL_Surface *surface;   // the window's surface; null when it must be fetched again
static int x_fd = -1;             // the X connection, watched for events
static int fb_w, fb_h;
static XErrorHandler previous_x_handler;
static bool shown_once;           // a showing has reached the window

// What the start of SDL's video reads from the environment, set for a program that takes keys
// only: no input method server (XIM or one over D-Bus, whose session bus libdbus would even
// start a daemon for), no compose table. Each is put back after the start, so that the
// programs the menu runs keep the user's.
struct SdlStartEnv {
    const char *name, *value;
};
constexpr SdlStartEnv sdl_start_env[] = {
    {"XMODIFIERS", "@im=none"},
    {"XCOMPOSEFILE", "/dev/null"},
    {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/dev/null"},
    {"SDL_IM_MODULE", "none"},
};
constexpr int SDL_START_ENV_COUNT = sizeof sdl_start_env / sizeof sdl_start_env[0];
constexpr int SDL_ENV_VALUE_LEN = 512;
struct SdlSavedEnv {
    bool was_set;
    char value[SDL_ENV_VALUE_LEN];
};
static SdlSavedEnv saved_env[SDL_START_ENV_COUNT];

static void set_start_env() {
    for (int i = 0; i < SDL_START_ENV_COUNT; i++) {
        const char *old = getenv(sdl_start_env[i].name);
        saved_env[i].was_set = old && strlen(old) < SDL_ENV_VALUE_LEN;
        if (saved_env[i].was_set) snprintf(saved_env[i].value, SDL_ENV_VALUE_LEN, "%s", old);
        setenv(sdl_start_env[i].name, sdl_start_env[i].value, 1);
    }
}

static void restore_start_env() {
    for (int i = 0; i < SDL_START_ENV_COUNT; i++) {
        if (saved_env[i].was_set)
            setenv(sdl_start_env[i].name, saved_env[i].value, 1);
        else
            unsetenv(sdl_start_env[i].name);
    }
}

// NX_FULLSCREEN=1: the window covers its output and shows the screen drawn at the size it
// lands at in the window surface, centred between black bars, as a box shows it on its output.
static bool full;
static NxScaler scaler;         // into the window surface, while full
static bool whole_surface_due;  // the bars too must reach the window at the next showing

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
            fprintf(stderr, "nx: SDL_VIDEODRIVER=%s: only x11 can show a window\n", user);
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
        fprintf(stderr, "nx: no X window system (DISPLAY is not set)\n");
    return false;
}

static void stop_video() {
    SDL_VideoQuit();
    SDL_Quit();
    XSetErrorHandler(previous_x_handler);
}

// The X connection must not pass to the scripts the menu starts; it is what the service thread
// waits on.
static void set_cloexec_x_connection() {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
    int fd = ConnectionNumber(info.info.x11.display);
    x_fd = fd;
    int flags = fcntl(fd, F_GETFD);
    if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

static void sdl_close();

// The surface's pixel layout as pixman names it, through the channel description that the
// box's framebuffer format uses: offset and length of each mask.
static pixman_format_code_t surface_format(const SDL_PixelFormat *f) {
    auto channel = [](Uint32 mask) {
        return fb_bitfield{mask ? (uint32_t)__builtin_ctz(mask) : 0,
                           (uint32_t)__builtin_popcount(mask), 0};
    };
    fb_var_screeninfo v{};
    v.bits_per_pixel = (uint32_t)f->BytesPerPixel * 8;
    v.red = channel(f->Rmask);
    v.green = channel(f->Gmask);
    v.blue = channel(f->Bmask);
    v.transp = channel(f->Amask);
    return nx_fb_format(v);
}

// Point the scaler at a new window surface (cleared to black). False when pixman cannot
// draw into its pixels.
static bool scale_into(SDL_Surface *s) {
    nx_scaler_free(&scaler);
    pixman_format_code_t format = surface_format(s->format);
    if (!format || nx_scaler_init(&scaler, format, s->pixels, s->w, s->h, s->pitch, fb_w, fb_h,
                                  NxInset{0, 0, 0, 0}) != 0) {
        fprintf(stderr, "nx: cannot scale into a %s window surface\n",
                SDL_GetPixelFormatName(s->format->format));
        return false;
    }
    // The screen is drawn at the size it lands at in the surface, and copied one for one.
    nx_scaler_one_to_one(&scaler);
    nx_frame_want(scaler.place.w, scaler.place.h);
    whole_surface_due = true;
    return true;
}

// With no window manager nobody acts on the full-screen request (a bare X session on a TV
// PC): the window is put over its output here.
static void cover_output_unmanaged() {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    SDL_Rect r;
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11 ||
        SDL_GetDisplayBounds(SDL_GetWindowDisplayIndex(window), &r) != 0)
        return;
    Display *dpy = info.info.x11.display;
    XWindowAttributes root;
    if (!XGetWindowAttributes(dpy, DefaultRootWindow(dpy), &root) ||
        (root.all_event_masks & SubstructureRedirectMask))
        return;   // a window manager's
    XMoveResizeWindow(dpy, info.info.x11.window, r.x, r.y, (unsigned)r.w, (unsigned)r.h);
    XFlush(dpy);
}

// Full screen: the window over its output, the first surface set up for scaling.
static bool start_fullscreen() {
    cover_output_unmanaged();
    SDL_ShowWindow(window);
    SDL_ShowCursor(SDL_DISABLE);   // a TV has no use for the pointer over the menu
    SDL_Surface *s = SDL_GetWindowSurface(window);
    if (!s) {
        fprintf(stderr, "nx: the full-screen window has no surface: %s\n", SDL_GetError());
        return false;
    }
    if (!scale_into(s)) return false;
    surface = s;
    const NxRect &p = scaler.place;
    fprintf(stderr, "nx: sdl: full screen %dx%d, screen %dx%d shown at %d,%d %dx%d\n", s->w,
            s->h, fb_w, fb_h, p.x, p.y, p.w, p.h);
    return true;
}

static void x_ready(int, short, void *);

static int sdl_open(int *w, int *h) {
    previous_x_handler = XSetErrorHandler(x_error_handler);
    // Without this Debian's SDL routes the window surface through software OpenGL: ten times
    // slower and about 100 MB larger.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // Signals keep their usual meaning instead of turning into close requests.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // The window's close button is reported once, as the window's own close.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    full = nx_fullscreen_asked();
    if (!full) {
        // A window of its own size: the monitor layout queries are round trips for nothing.
        SDL_SetHint(SDL_HINT_VIDEO_X11_XRANDR, "0");
        SDL_SetHint(SDL_HINT_VIDEO_X11_XVIDMODE, "0");
        SDL_SetHint(SDL_HINT_VIDEO_X11_XINERAMA, "0");
    }
    set_start_env();
    bool started = start_video();
    if (started) SDL_StopTextInput();   // keys only: no text input
    restore_start_env();
    if (!started) {
        stop_video();
        return -1;
    }
    // Full screen, the window shows once it covers its output.
    Uint32 flags = full ? SDL_WINDOW_HIDDEN | SDL_WINDOW_FULLSCREEN_DESKTOP : SDL_WINDOW_SHOWN;
    window = SDL_CreateWindow(SDL_WINDOW_TITLE, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                              *w, *h, flags);
    if (!window) {
        fprintf(stderr, "nx: cannot open a %dx%d window: %s\n", *w, *h, SDL_GetError());
        stop_video();
        return -1;
    }
    set_cloexec_x_connection();
    // A window without a surface would show nothing: better no window at all.
    surface = SDL_GetWindowSurface(window);
    if (!surface) {
        fprintf(stderr, "nx: the window has no surface to draw in: %s\n", SDL_GetError());
        SDL_DestroyWindow(window);
        window = nullptr;
        stop_video();
        return -1;
    }
    fb_w = *w;
    fb_h = *h;
    shown_once = false;
    if (full && !start_fullscreen()) {
        sdl_close();
        return -1;
    }
    if (x_fd >= 0) nx_watch_add(x_fd, POLLIN, x_ready, nullptr);
    return 0;
}

static SDL_Surface *window_surface() {
    if (!surface) {
        surface = SDL_GetWindowSurface(window);
        if (surface && full && !scale_into(surface)) surface = nullptr;
    }
    return surface;
}

// Copy the rectangles of the frame into the window surface and show them in one update.
// False when the surface went stale (the window changed size) and must be fetched again.
static bool copy_and_show(const uint32_t *fb, int stride, const NxRect *rects, int n) {
    SDL_Surface *s = window_surface();
    if (!s) return true;
    SDL_Rect shown[NX_PRESENT_RECTS];
    int count = 0;
    if (SDL_MUSTLOCK(s)) SDL_LockSurface(s);
    for (int i = 0; i < n && i < NX_PRESENT_RECTS; i++) {
        // The window system may have given the window another size than we asked for.
        NxRect r = rects[i];
        if (!nx_clip(&r, NxRect{0, 0, s->w, s->h})) continue;
        const char *src = (const char *)fb + (size_t)r.y * stride + (size_t)r.x * 4;
        char *dst = (char *)s->pixels + (size_t)r.y * s->pitch +
                    (size_t)r.x * s->format->BytesPerPixel;
        if (s->format->format == SDL_PIXELFORMAT_XRGB8888) {
            for (int row = 0; row < r.h; row++)
                memcpy(dst + (size_t)row * s->pitch, src + (size_t)row * stride, (size_t)r.w * 4);
        } else {
            SDL_ConvertPixels(r.w, r.h, SDL_PIXELFORMAT_XRGB8888, src, stride, s->format->format,
                              dst, s->pitch);
        }
        shown[count++] = SDL_Rect{r.x, r.y, r.w, r.h};
    }
    if (SDL_MUSTLOCK(s)) SDL_UnlockSurface(s);
    if (count == 0 || SDL_UpdateWindowSurfaceRects(window, shown, count) == 0) return true;
    surface = nullptr;
    return false;
}

// Full screen: scale the parts of the window that the frame's rectangles reach, and show them;
// the whole surface when it is new or was uncovered. False as copy_and_show.
static bool scale_and_show(const uint32_t *fb, int stride, const NxRect *rects, int n) {
    SDL_Surface *s = window_surface();
    if (!s) return true;
    // A frame of the size asked for before this surface: the one of this size comes next.
    if (nx_frame.w != scaler.scr_w || nx_frame.h != scaler.scr_h) return true;
    SDL_Rect shown[NX_PRESENT_RECTS];
    int count = 0;
    if (SDL_MUSTLOCK(s)) SDL_LockSurface(s);
    if (whole_surface_due) {
        nx_scaler_draw(&scaler, fb, stride, scaler.place);
        shown[count++] = SDL_Rect{0, 0, s->w, s->h};
    } else {
        for (int i = 0; i < n && i < NX_PRESENT_RECTS; i++) {
            NxRect out = nx_scaled_damage(rects[i], scaler.scr_w, scaler.scr_h, scaler.place);
            if (out.w <= 0 || out.h <= 0) continue;
            nx_scaler_draw(&scaler, fb, stride, out);
            shown[count++] = SDL_Rect{out.x, out.y, out.w, out.h};
        }
    }
    if (SDL_MUSTLOCK(s)) SDL_UnlockSurface(s);
    if (count == 0) return true;
    if (SDL_UpdateWindowSurfaceRects(window, shown, count) == 0) {
        whole_surface_due = false;
        return true;
    }
    surface = nullptr;
    return false;
}

static void show_rects(const uint32_t *fb, int stride, const NxRect *rects, int n) {
    bool (*show)(const uint32_t *, int, const NxRect *, int) = full ? scale_and_show : copy_and_show;
    if (!show(fb, stride, rects, n)) show(fb, stride, rects, n);
}

static int drop_exposure(void *, SDL_Event *ev) {
    return !(ev->type == SDL_WINDOWEVENT && ev->window.event == SDL_WINDOWEVENT_EXPOSED);
}

static void drain_events();

static void sdl_show(const NxRect *rects, int n) {
    bool first = !shown_once;
    {
        std::lock_guard<std::mutex> hold(nx_frame_lock);
        show_rects(nx_frame.pixels, nx_frame.stride, rects, n);
    }
    shown_once = true;
    // The layer's first showing is of the whole screen, and the update waits for the server:
    // every exposure until now (the window's showing) is answered already.
    if (first) {
        SDL_PumpEvents();
        SDL_FilterEvents(drop_exposure, nullptr);
    }
    drain_events();   // what the update's round trip read from the connection
}

static void show_all_again() {
    if (!shown_once) return;
    if (full) whole_surface_due = true;
    // From the frame itself: a new shown size may have replaced the one last presented.
    std::lock_guard<std::mutex> hold(nx_frame_lock);
    NxRect all{0, 0, nx_frame.w, nx_frame.h};
    if (nx_frame.pixels) show_rects(nx_frame.pixels, nx_frame.stride, &all, 1);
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

// Every event SDL holds: keys and close requests to the queue, exposures answered.
static void drain_events() {
    SDL_Event ev;
    NxInput in;
    while (SDL_PollEvent(&ev))
        if (translate(ev, &in)) nx_queue_input(in);
}

static void x_ready(int, short, void *) { drain_events(); }

static void sdl_close() {
    nx_scaler_free(&scaler);
    full = false;
    if (window) SDL_DestroyWindow(window);
    window = nullptr;
    surface = nullptr;
    if (x_fd >= 0) nx_watch_remove(x_fd);
    x_fd = -1;
    stop_video();
}

const NxBackend nx_backend_sdl = {"sdl", sdl_open, sdl_show, sdl_close};
