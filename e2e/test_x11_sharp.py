#!/usr/bin/env python3
"""The menu on X11 drawn at the size it is shown at, as on a box and on Wayland.

Full screen (NX_FULLSCREEN=1) on a 1920 x 1080 and a 3840 x 2160 Xvfb: every item frame edge
is round(scale) pixels of black with no blended row. Under a real window manager (openbox),
while the menu is blocked in an item's count-down: after `wmctrl -b toggle,fullscreen` (on,
then off) and a maximize, a screenshot within 100 ms of the command shows the screen at the
size it fits the window at, every item frame edge sharp, the count-down box still there."""
import os
import subprocess
import time

import zvx

SW, SH = 1000, 580              # the layer's screen
ITEM = 2                        # the third item: no results, the whole count-down
SHOT_WITHIN = 0.1               # seconds from the command to the sharp screenshot


def fit(w, h):
    """Where the screen lands in a w x h window: x, y, width, height (nx_fit_screen)."""
    if w * SH <= h * SW:
        pw, ph = w, (SH * w * 2 + SW) // (2 * SW)
    else:
        pw, ph = (SW * h * 2 + SH) // (2 * SH), h
    return ((w - pw) // 2, (h - ph) // 2, pw, ph)


class Placed(zvx.Shot):
    """A shot of the root read at the menu window's coordinates where the screen is placed."""

    def __init__(self, shot, x0, y0, scale):
        self.__dict__.update(shot.__dict__)
        self.raw = shot.at((0, 0))
        self.place = (x0, y0, scale)
        self.origin = (0, 0)

    def rgb(self, x, y):
        x0, y0, scale = self.place
        return self.raw.rgb(int(x0 + (x + zvx.MENU_OFFSET[0] + 0.5) * scale),
                            int(y0 + (y + zvx.MENU_OFFSET[1] + 0.5) * scale))


def full_screen_at(s, workdir, size):
    if s.xvfb:
        s.xvfb.terminate()
        s.xvfb.wait()
    s.start_x(size)
    s.start_menu({"NX_FULLSCREEN": "1"})
    x0, y0, pw, ph = fit(*size)
    scale = pw / SW
    shot = s.wait_screen(lambda x: zvx.menu_shown(Placed(x, x0, y0, scale), 0),
                         "the full-screen menu at %dx%d" % size)
    s.save(shot.at((0, 0)), "full-%dx%d" % size, (0, 0, min(size[0], 1920), min(size[1], 1080)))
    edges = zvx.item_edges(shot.at((0, 0)).rgb, (x0, y0, scale), 0)
    want = max(1, round(scale))
    zvx.log("%dx%d: screen at %d,%d %dx%d, item frame edges %r" % (size + (x0, y0, pw, ph, edges)))
    zvx.expect(s.geometry == (0, 0) + size, "the window covers the %dx%d screen (%r)" % (size + (s.geometry,)))
    zvx.expect_sharp_edges(edges, want, "at %dx%d" % size)
    s.close_request()
    zvx.expect(s.wait_exit() == 0, "the close request ends the menu with status 0")


def geometry(s):
    """The window's x, y on the root and its size, inside the window manager's frame."""
    geo = {}
    for line in s.x("xwininfo", "-id", s.win).splitlines():
        k, _, v = line.strip().partition(":")
        geo[k] = v.strip()
    return tuple(int(geo[k]) for k in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"))


def command_then_sharp(s, what, *cmd):
    """Run the window manager command, then take screenshots at once until one shows the screen
    where it fits the window's new size; that one within SHOT_WITHIN of the command, sharp,
    with the count-down box."""
    before = geometry(s)
    s.x("wmctrl", "-i", "-r", s.win, *cmd)
    start = time.monotonic()
    s.poll(lambda: geometry(s) != before, 10, "a new window size after %s" % what, interval=0.005)
    deadline = start + 10 * zvx.SLOW
    while True:
        # The window's place read again each time: the window manager may resize it first and
        # move it a moment later.
        geo = geometry(s)
        fx, fy, pw, ph = fit(geo[2], geo[3])
        x0, y0, scale = geo[0] + fx, geo[1] + fy, pw / SW
        green = (x0 + round(zvx.MENU_OFFSET[0] * scale), y0 + round(zvx.MENU_OFFSET[1] * scale))
        taken = time.monotonic()
        raw = s.shot().at((0, 0))
        at = (raw.rgb(*green) == zvx.WINDOW_GREEN and raw.rgb(green[0] - 1, green[1] + 5) != zvx.WINDOW_GREEN
              and raw.rgb(green[0] + 5, green[1] - 1) != zvx.WINDOW_GREEN)
        if (at and geometry(s) == geo) or time.monotonic() > deadline:
            break
    s.save(raw, what.replace(" ", "-"))
    after = taken - start
    edges = zvx.item_edges(raw.rgb, (x0, y0, scale), ITEM, zvx.WAIT_BOX)
    want = max(1, round(scale))
    zvx.log("%s: window %r, screen at %d,%d scale %.3f; screenshot %.0f ms after the command; edges %r"
            % (what, geo, x0, y0, scale, after * 1000, edges))
    zvx.expect(at, "%s: the screen shown where it fits the %dx%d window" % (what, geo[2], geo[3]))
    zvx.expect_sharp_edges(edges, want, what)
    zvx.expect(after <= SHOT_WITHIN * zvx.SLOW,
               "%s: the sharp screen within %d ms of the command (%.0f ms)" % (what, SHOT_WITHIN * 1000, after * 1000))
    placed = raw.at((0, 0))
    zvx.expect(zvx.waiting_box(Placed(placed, x0, y0, scale)),
               "%s: the count-down box still on the screen: the menu is blocked" % what)


def under_openbox(s, workdir):
    if s.xvfb:
        s.xvfb.terminate()
        s.xvfb.wait()
    s.start_x(zvx.SCREEN)
    wm = subprocess.Popen(["openbox", "--sm-disable"], env=s.env, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
    try:
        s.poll(lambda: subprocess.run(["wmctrl", "-m"], env=s.env, capture_output=True).returncode == 0,
               30, "openbox to manage the screen")
        s.start_menu()
        g = s.poll(lambda: (lambda g: g if g[1] > 0 else None)(geometry(s)), 30, "the window placed by openbox")
        s.origin = (g[0] + zvx.MENU_OFFSET[0], g[1] + zvx.MENU_OFFSET[1])
        s.wait_screen(lambda x: zvx.menu_shown(x, 0), "the menu under openbox")
        s.key("Down", "Down")
        s.wait_screen(lambda x: zvx.menu_shown(x, ITEM), "the bar on item 3")
        s.key("Return")
        s.wait_screen(zvx.waiting_box, "the count-down box")
        started = time.monotonic()
        command_then_sharp(s, "full screen", "-b", "toggle,fullscreen")
        command_then_sharp(s, "full screen off", "-b", "toggle,fullscreen")
        command_then_sharp(s, "maximized", "-b", "add,maximized_vert,maximized_horz")
        zvx.expect(time.monotonic() - started < 4,
                   "the three sizes were shown within the count-down (%.1f s)" % (time.monotonic() - started))
        s.close_request()
        zvx.expect(s.wait_exit() == 0, "the close request ends the menu with status 0")
    finally:
        wm.terminate()
        wm.wait()


def test(s, workdir):
    zvx.menu_dir(workdir, body='menu*) ;;')
    for size in ((1920, 1080), (3840, 2160)):
        full_screen_at(s, workdir, size)
    under_openbox(s, workdir)


zvx.main(test, isolate=True, tools=("Xvfb", "xdotool", "xwd", "xwininfo", "openbox", "wmctrl"), needs_x=False)
