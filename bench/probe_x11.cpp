// The launchers' start-up and key on an X server, measured by the X server itself and nothing
// of ours between: each program is started with the clock read in the child just before the
// exec; DAMAGE on the root reports every drawing on the screen, so the first whole frame is the
// last drawing before the screen stays still for SETTLE_MS, and a key (an XTEST press and
// release of Down) lasts until the first drawing after it. The programs run in turn, round
// after round, and the medians and ranges of all rounds are printed.
//
//   probe_x11 [-r ROUNDS] [-k KEYS] [-R LABEL] @LABEL [<FILE] [NAME=VALUE]... CMD [ARG]... [@LABEL ...]
//
// Each program is a label, then its standard input (<FILE, else /dev/null) and its
// environment's additions, then its command line. -R names the program the ratios are against.
#include <xcb/damage.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <poll.h>

#include "probe.h"

namespace {

constexpr int SETTLE_MS = 400;          // no drawing for this long: the frame is complete
constexpr int START_LIMIT_MS = 10000;
constexpr int KEY_LIMIT_MS = 2000;
constexpr int KEY_SETTLE_MS = 120;      // the rest of a key's change lands before the next key
constexpr int QUIET_MS = 150;           // between programs: the last one's end has been drawn
constexpr int ALIVE_CHECK_MS = 100;     // how often a start that draws nothing looks at the program
constexpr uint32_t KEYSYM_DOWN = 0xff54;

xcb_connection_t *conn;
xcb_window_t root;
uint8_t damage_event;
xcb_keycode_t down_code;
double read_at;                          // when the events now queued were read

bool is_damage(const xcb_generic_event_t *ev) {
  return (ev->response_type & 0x7f) == damage_event + XCB_DAMAGE_NOTIFY;
}

// The next event before the monotonic time until (ms), with the time it was read; null at until.
xcb_generic_event_t *next_event(double until, double *at) {
  for (;;) {
    if (xcb_generic_event_t *ev = xcb_poll_for_queued_event(conn)) {
      *at = read_at;
      return ev;
    }
    double left = until - now_ms();
    if (left <= 0) return nullptr;
    pollfd p = {xcb_get_file_descriptor(conn), POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left) + 1) > 0) {
      read_at = now_ms();
      if (xcb_generic_event_t *ev = xcb_poll_for_event(conn)) {
        *at = read_at;
        return ev;
      }
      if (xcb_connection_has_error(conn)) die("the X server went away");
    }
  }
}

// Damage until the screen has been still for quiet ms (or until limit): the last drawing's time,
// or -1 when nothing was drawn. With a program's pid, the stillness counts only from a first
// drawing, and the wait for it ends when the program does.
double last_damage(double start, int quiet, int limit, pid_t pid = 0) {
  double last = -1, at;
  double give_up = start + limit;
  for (;;) {
    double until = last < 0 ? (pid ? std::min(now_ms() + ALIVE_CHECK_MS, give_up) : start + quiet)
                            : last + quiet;
    xcb_generic_event_t *ev = next_event(std::min(until, give_up), &at);
    if (!ev && last < 0 && pid && now_ms() < give_up && alive(pid)) continue;
    if (!ev) return last;
    if (is_damage(ev)) last = at;
    free(ev);
  }
}

void open_display() {
  conn = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(conn)) die("no X server at DISPLAY");
  const xcb_query_extension_reply_t *dmg = xcb_get_extension_data(conn, &xcb_damage_id);
  const xcb_query_extension_reply_t *xt = xcb_get_extension_data(conn, &xcb_test_id);
  if (!dmg || !dmg->present || !xt || !xt->present) die("the X server lacks DAMAGE or XTEST");
  damage_event = dmg->first_event;
  free(xcb_damage_query_version_reply(conn, xcb_damage_query_version(conn, 1, 1), nullptr));
  const xcb_setup_t *setup = xcb_get_setup(conn);
  root = xcb_setup_roots_iterator(setup).data->root;
  xcb_damage_create(conn, xcb_generate_id(conn), root, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);

  int count = setup->max_keycode - setup->min_keycode + 1;
  xcb_get_keyboard_mapping_reply_t *map = xcb_get_keyboard_mapping_reply(
      conn, xcb_get_keyboard_mapping(conn, setup->min_keycode, count), nullptr);
  if (!map) die("no keyboard mapping");
  const xcb_keysym_t *syms = xcb_get_keyboard_mapping_keysyms(map);
  for (int i = 0; i < count * map->keysyms_per_keycode && !down_code; i++)
    if (syms[i] == KEYSYM_DOWN) down_code = setup->min_keycode + i / map->keysyms_per_keycode;
  free(map);
  if (!down_code) die("no key gives Down");
  xcb_flush(conn);
}

double send_down() {
  xcb_test_fake_input(conn, XCB_KEY_PRESS, down_code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  xcb_test_fake_input(conn, XCB_KEY_RELEASE, down_code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  double sent = now_ms();
  xcb_flush(conn);
  return sent;
}

void run_once(Program *p, int keys) {
  last_damage(now_ms(), QUIET_MS, 5000);          // the last program's end has been drawn
  double started;
  pid_t pid = start_program(p, &started);
  double first = last_damage(started, SETTLE_MS, START_LIMIT_MS, pid);
  if (first < 0 || !alive(pid)) {
    fprintf(stderr, "probe_x11: %s drew nothing\n", p->label);
    end_program(pid);
    return;
  }
  add(&p->first, first - started);
  read_memory(pid, p);
  for (int k = 0; k < keys; k++) {
    double sent = send_down(), at = -1;
    while (xcb_generic_event_t *ev = next_event(sent + KEY_LIMIT_MS, &at)) {
      bool hit = is_damage(ev);
      free(ev);
      if (hit) break;
      at = -1;
    }
    if (at < 0) {
      fprintf(stderr, "probe_x11: %s showed no change after a key\n", p->label);
      break;
    }
    add(k == 0 ? &p->key1 : &p->key, at - sent);
    last_damage(at, KEY_SETTLE_MS, KEY_LIMIT_MS);
  }
  end_program(pid);
}

}  // namespace

int main(int argc, char **argv) {
  Options o = parse_options(argc, argv, "probe_x11");
  open_display();
  const xcb_screen_t *scr = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
  for (int r = 0; r < o.rounds; r++)
    for (int i = 0; i < o.count; i++) run_once(&o.programs[i], o.keys);
  printf("%d rounds, the programs in turn, on the X server %s (%dx%d); medians (min-max)\n",
         o.rounds, getenv("DISPLAY"), scr->width_in_pixels, scr->height_in_pixels);
  print_table(&o, "exec to first whole frame", "key to visible change");
  xcb_disconnect(conn);
  return 0;
}
