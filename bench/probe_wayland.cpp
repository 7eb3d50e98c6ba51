// The launchers' start-up and key on a Wayland compositor, timed by the clients' own protocol
// logs: each program runs with WAYLAND_DEBUG=1, which stamps every request it sends with the
// real-time clock (microseconds, the low 32 bits), and its standard error comes to us. A frame
// is a wl_surface.commit after an attach of a buffer or a damage on that surface. The start is
// from the clock read in the child just before the exec to the first frame; the frames until
// the client stays still for SETTLE_MS are counted; a key is sent through a virtual keyboard of
// our own (zwp_virtual_keyboard_v1) and lasts until the next frame. The programs run in turn,
// round after round; the medians and ranges of all rounds are printed.
//
//   probe_wayland [-r ROUNDS] [-k KEYS] [-R LABEL] @LABEL [<FILE] [NAME=VALUE]... CMD [ARG]... [@LABEL ...]
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include "probe.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"

namespace {

constexpr int SETTLE_MS = 400;          // no frame for this long: the start is over
constexpr int START_LIMIT_MS = 10000;
constexpr int KEY_LIMIT_MS = 2000;
constexpr int KEY_SETTLE_MS = 120;
constexpr int QUIET_MS = 150;           // between programs
constexpr uint32_t EVDEV_DOWN = 108;
constexpr uint32_t EVDEV_LEFTSHIFT = 42;
constexpr uint32_t KEY_PRESSED = 1, KEY_RELEASED = 0;
constexpr uint32_t KEYMAP_XKB_V1 = 1;
constexpr double STAMP_WRAP_MS = 4294967296.0 / 1000;   // the log's 32-bit microseconds
constexpr int LOG_LINE_BYTES = 2048;
constexpr int MAX_SURFACES = 64;

wl_display *display;
wl_seat *seat;
zwp_virtual_keyboard_manager_v1 *keyboards;
zwp_virtual_keyboard_v1 *keyboard;
wl_registry *registry;

// The program's log as it comes: the line being read, the surfaces with something to show.
int log_fd = -1;
char log_line[LOG_LINE_BYTES];
int log_len;
uint32_t surface_ids[MAX_SURFACES];
bool surface_dirty[MAX_SURFACES];
int surfaces;

// The frames seen so far in this run.
int frames;
double last_frame;                      // its time on our clock

void global(void *, wl_registry *reg, uint32_t name, const char *iface, uint32_t) {
  if (!strcmp(iface, wl_seat_interface.name))
    seat = static_cast<wl_seat *>(wl_registry_bind(reg, name, &wl_seat_interface, 1));
  else if (!strcmp(iface, zwp_virtual_keyboard_manager_v1_interface.name))
    keyboards = static_cast<zwp_virtual_keyboard_manager_v1 *>(
        wl_registry_bind(reg, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
}

void global_remove(void *, wl_registry *, uint32_t) {}

constexpr wl_registry_listener registry_listener = {global, global_remove};

void send_key(uint32_t code) {
  uint32_t t = static_cast<uint32_t>(now_ms());
  zwp_virtual_keyboard_v1_key(keyboard, t, code, KEY_PRESSED);
  zwp_virtual_keyboard_v1_key(keyboard, t, code, KEY_RELEASED);
}

void plug_keyboard() {
  display = wl_display_connect(nullptr);
  if (!display) die("no Wayland compositor at WAYLAND_DISPLAY");
  registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &registry_listener, nullptr);
  wl_display_roundtrip(display);
  if (!seat || !keyboards) die("the compositor offers no seat or no virtual keyboard");
  keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(keyboards, seat);

  xkb_context *ctx = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  xkb_keymap *map = ctx ? xkb_keymap_new_from_names(ctx, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS) : nullptr;
  if (!map) die("no xkb keymap");
  char *text = xkb_keymap_get_as_string(map, XKB_KEYMAP_FORMAT_TEXT_V1);
  size_t size = strlen(text) + 1;
  int fd = memfd_create("probe-keymap", MFD_CLOEXEC);
  if (fd < 0 || write(fd, text, size) != static_cast<ssize_t>(size)) die("no keymap file");
  zwp_virtual_keyboard_v1_keymap(keyboard, KEYMAP_XKB_V1, fd, size);
  free(text);
  xkb_keymap_unref(map);
  xkb_context_unref(ctx);
  // A key with no window open makes ours the seat's keyboard: every client then gets its keymap
  // when it binds the keyboard, not with its first key.
  send_key(EVDEV_LEFTSHIFT);
  wl_display_roundtrip(display);
  close(fd);
}

bool *dirty_flag(uint32_t id) {
  for (int i = 0; i < surfaces; i++)
    if (surface_ids[i] == id) return &surface_dirty[i];
  if (surfaces == MAX_SURFACES) return nullptr;
  surface_ids[surfaces] = id;
  surface_dirty[surfaces] = false;
  return &surface_dirty[surfaces++];
}

// One line of the log, read at read_at: a frame's time goes to last_frame.
void take_line(const char *line, double read_at) {
  unsigned ms, us;
  if (sscanf(line, "[%u.%u]", &ms, &us) != 2) return;
  const char *req = strstr(line, "-> wl_surface@");
  if (!req) return;
  char *end;
  uint32_t id = static_cast<uint32_t>(strtoul(req + strlen("-> wl_surface@"), &end, 10));
  bool *dirty = dirty_flag(id);
  if (!dirty || *end != '.') return;
  const char *op = end + 1;
  if (!strncmp(op, "attach(", 7)) {
    if (strncmp(op + 7, "nil", 3)) *dirty = true;
  } else if (!strncmp(op, "damage(", 7) || !strncmp(op, "damage_buffer(", 14)) {
    *dirty = true;
  } else if (!strncmp(op, "commit(", 7) && *dirty) {
    *dirty = false;
    // The stamp's real time: the read's, less how far the stamp lies behind it (mod the wrap).
    double stamp = ms + us / 1000.0;
    double behind = std::fmod(std::fmod(read_at, STAMP_WRAP_MS) - stamp + STAMP_WRAP_MS, STAMP_WRAP_MS);
    frames++;
    last_frame = read_at - behind;
  }
}

void read_log() {
  char buf[4096];
  ssize_t n;
  while ((n = read(log_fd, buf, sizeof buf)) > 0) {
    double at = now_ms();
    for (ssize_t i = 0; i < n; i++) {
      if (buf[i] == '\n') {
        log_line[log_len] = 0;
        take_line(log_line, at);
        log_len = 0;
      } else if (log_len < LOG_LINE_BYTES - 1) {
        log_line[log_len++] = buf[i];
      }
    }
  }
}

// Reads the log and the compositor until until (ms), or until the frame count passes stop_at.
void pump(double until, int stop_at) {
  while (frames <= stop_at) {
    double left = until - now_ms();
    if (left <= 0) return;
    wl_display_flush(display);
    pollfd p[2] = {{log_fd, POLLIN, 0}, {wl_display_get_fd(display), POLLIN, 0}};
    if (poll(p, 2, static_cast<int>(left) + 1) <= 0) continue;
    if (p[0].revents) read_log();
    if (p[1].revents & POLLIN && wl_display_dispatch(display) < 0) die("the compositor went away");
    if (p[0].revents & (POLLHUP | POLLERR) && !(p[0].revents & POLLIN)) return;   // it ended
  }
}

// Frames until none has come for quiet ms, from start (or until limit).
void settle(double start, int quiet, int limit) {
  double give_up = start + limit;
  for (;;) {
    int seen = frames;
    double from = seen ? last_frame : start;
    double until = std::fmin(std::fmax(from, now_ms()) + quiet, give_up);
    pump(until, seen);
    if (frames == seen || now_ms() >= give_up) return;
  }
}

void run_once(Program *p, int keys) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) < 0) die("no pipe");
  log_fd = fds[0];
  fcntl(log_fd, F_SETFL, O_NONBLOCK);
  log_len = surfaces = frames = 0;
  double started;
  pid_t pid = start_program(p, &started, fds[1]);
  close(fds[1]);
  pump(started + START_LIMIT_MS, 0);
  if (!frames) {
    fprintf(stderr, "probe_wayland: %s showed no frame\n", p->label);
  } else {
    add(&p->first, last_frame - started);
    settle(last_frame, SETTLE_MS, START_LIMIT_MS);
    add(&p->draws, frames);
    read_memory(pid, p);
    for (int k = 0; k < keys && alive(pid); k++) {
      int seen = frames;
      send_key(EVDEV_DOWN);
      double sent = now_ms();
      wl_display_flush(display);
      pump(sent + KEY_LIMIT_MS, seen);
      if (frames == seen) {
        fprintf(stderr, "probe_wayland: %s showed no frame after a key\n", p->label);
        break;
      }
      add(k == 0 ? &p->key1 : &p->key, last_frame - sent);
      settle(last_frame, KEY_SETTLE_MS, KEY_LIMIT_MS);
    }
  }
  end_program(pid);
  close(log_fd);
  log_fd = -1;
  pump(now_ms() + QUIET_MS, 1 << 30);
}

}  // namespace

int main(int argc, char **argv) {
  probe_clock = CLOCK_REALTIME;          // the clock of the clients' log stamps
  Options o = parse_options(argc, argv, "probe_wayland");
  plug_keyboard();
  // Our own connection is made: from here on every client started logs its requests.
  setenv("WAYLAND_DEBUG", "1", 1);
  log_fd = -1;
  for (int r = 0; r < o.rounds; r++)
    for (int i = 0; i < o.count; i++) run_once(&o.programs[i], o.keys);
  printf("%d rounds, the programs in turn, on the Wayland compositor %s; medians (min-max)\n",
         o.rounds, getenv("WAYLAND_DISPLAY"));
  print_table(&o, "exec to first commit", "key to next commit");
  zwp_virtual_keyboard_v1_destroy(keyboard);
  zwp_virtual_keyboard_manager_v1_destroy(keyboards);
  wl_seat_destroy(seat);
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  return 0;
}
