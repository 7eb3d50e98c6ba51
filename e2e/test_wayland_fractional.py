#!/usr/bin/env python3
"""The menu on KWin at the fractional output scales 1.5 and 1.25: KWin nested on an Xvfb of its
own (its X11-windowed backend, QPainter compositing), run as an unprivileged user with a
session bus of its own. KWin offers wp_fractional_scale_v1 and wp_viewporter; the window keeps
its 1000x580 in the compositor's coordinates and its picture is drawn at the output's pixels:
every item frame edge is round(scale) device pixels of black with no blended row, and the items
(frames and labels) are the pixels of the menu drawn full screen on an output of exactly that
size at scale 1 in the same KWin. Keys go in as X key events on KWin's window (xdotool), the
close request is KWin's own Alt+F4, screenshots are the Xvfb's (xwd)."""
import os
import shutil
import subprocess

import wl
import zvx

SW, SH = wl.SCREEN
OUT_H = 700                     # the output's logical height: room above and below the window
SOCKET = "zv-kwin"
BUS = "bus"

# A session bus for KWin alone (its global shortcuts, Alt+F4 among them, live on it), with no
# services to start: nothing runs on it but KWin.
BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=%s</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


class KwinSession(wl.WlSession):
    """An Xvfb, a session bus and KWin of our own for each output; the menu is KWin's client."""

    kind = "kwin"

    def __init__(self, *args, **kw):
        super().__init__(*args, **kw)
        self.bus = None
        # The installed program carries a file capability, which an exec here may refuse: a
        # plain copy has none. Its platform plugin wants the program's name to be kwin_wayland.
        bindir = os.path.join(self.workdir, "kwin")
        os.mkdir(bindir, 0o755)
        self.kwin = os.path.join(bindir, "kwin_wayland")
        shutil.copy(shutil.which("kwin_wayland"), self.kwin)

    def start_output(self, scale, w, h):
        """KWin with one output of w x h in its coordinates at scale, in an X window of w x h
        times scale that fills an Xvfb of that size."""
        self.size = (round(w * scale), round(h * scale))
        self.start_x(self.size)
        self.xenv = self.env
        self.comp_log = os.path.join(self.outdir, "%s-kwin-%s-%dx%d.log" % (self.name, scale, w, h))
        log = open(self.comp_log, "wb")
        bus = os.path.join(self.runtime, BUS)
        sock = os.path.join(self.runtime, SOCKET)
        # what the last output's bus and KWin left, so that the sockets waited for are new ones
        for path in (bus, sock, sock + ".lock"):
            if os.path.exists(path):
                os.unlink(path)
        conf = os.path.join(self.runtime, "bus.conf")
        with open(conf, "w") as f:
            f.write(BUS_CONFIG % bus)
        self.bus = subprocess.Popen(self.as_user(["dbus-daemon", "--config-file=" + conf, "--nofork"]),
                                    env=self.user_env(), stdout=log, stderr=subprocess.STDOUT)
        self.poll(lambda: self._alive(self.bus, "dbus-daemon") and os.path.exists(bus), 60,
                  "the session bus")
        env = self.user_env(KWIN_COMPOSE="Q", DBUS_SESSION_BUS_ADDRESS="unix:path=" + bus)
        self.comp = subprocess.Popen(
            self.as_user([self.kwin, "--x11-display", self.display, "--socket", SOCKET,
                          "--scale", str(scale), "--width", str(w), "--height", str(h),
                          "--no-lockscreen"]),
            env=env, cwd=self.runtime, stdout=log, stderr=subprocess.STDOUT)
        log.close()
        self.poll(lambda: self._alive(self.comp, "kwin_wayland")
                  and os.path.exists(sock), 60, "KWin's socket")
        self.env = self.user_env(WAYLAND_DISPLAY=SOCKET)
        zvx.log("KWin at scale", scale, "on", self.display, "pid", self.comp.pid)

    def _alive(self, p, what):
        if p.poll() is not None:
            raise zvx.Failure("%s ended early with status %d (log: %s)" % (what, p.returncode, self.comp_log))
        return True

    def stop_output(self):
        """KWin, its bus and its Xvfb ended, each by its pid, once the menu has ended."""
        for p, what in ((self.comp, "kwin_wayland"), (self.bus, "dbus-daemon")):
            p.terminate()
            try:
                p.wait(timeout=30 * zvx.SLOW)
            except subprocess.TimeoutExpired:
                raise zvx.Failure("%s did not end on SIGTERM" % what)
        self.comp = self.bus = None
        self.out.close()
        self.err.close()
        self.out = self.err = None
        zvx.Session.stop(self)          # the Xvfb
        self.xvfb = None

    def xdo(self, *args):
        subprocess.run(["xdotool"] + list(args), env=self.xenv, check=True, capture_output=True,
                       timeout=60 * zvx.SLOW)

    def key(self, *names):
        # KWin's X window takes the keys: the pointer in it gives it the focus
        self.xdo("mousemove", str(self.size[0] // 2), str(self.size[1] // 2))
        for n in names:
            self.xdo("key", n)

    def grab(self):
        xwd = subprocess.run(["xwd", "-root", "-silent"], env=self.xenv, capture_output=True,
                             check=True, timeout=60 * zvx.SLOW).stdout
        ppm = subprocess.run(["xwdtopnm"], input=xwd, capture_output=True, check=True).stdout
        return wl.WlShot.from_ppm(ppm)

    def close_request(self):
        """KWin's Alt+F4: it asks the window to close (xdg_toplevel.close)."""
        self.key("alt+F4")

    def stop(self):
        if self.bus and self.bus.poll() is None:
            self.bus.kill()
            self.bus.wait()
        super().stop()                  # the menu and KWin
        zvx.Session.stop(self)          # the Xvfb


def items_box(scale):
    """The nine items, frames and labels, in device pixels from the screen's top left."""
    x = round((zvx.MENU_OFFSET[0] + 90) * scale)
    y = round((zvx.MENU_OFFSET[1] + zvx.ITEM_TOPS[0] - 3) * scale)
    return (x, y, round(360 * scale), round((zvx.ITEM_TOPS[8] - zvx.ITEM_TOPS[0] + 41) * scale))


def region(shot, x, y, w, h):
    return [shot.raw(x + i, y + j) for j in range(h) for i in range(w)]


def run_menu(s, scale, out_w, out_h, env=None):
    """The menu on an output of out_w x out_h at scale, the bar moved to item 2 by a Down; its
    screenshot once steady, where the screen is in it (x, y in device pixels, scale), and what
    the menu wrote on standard error."""
    s.start_output(scale, out_w, out_h)
    s.start_menu(env, wait=False)
    # full screen (env), the screen fills the output; else it is shown at the output's scale
    shown = min(s.size[0] / SW, s.size[1] / SH) if env else scale
    last = [None, None]

    def steady(bar):
        """The menu's green window found, the bar on item bar, in two screenshots alike."""
        if s.proc.poll() is not None:
            raise zvx.Failure("the menu ended early with status %d: %r" % (s.proc.returncode, s.stderr()))
        shot = s.grab()
        g = wl.find_colour(shot, zvx.WINDOW_GREEN)
        if not g:
            return None
        place = (g[0] - round(zvx.MENU_OFFSET[0] * shown), g[1] - round(zvx.MENU_OFFSET[1] * shown), shown)
        ok = zvx.bar_at(shot.placed(place, zvx.MENU_OFFSET)) == bar and last == [shot.pix, place]
        last[:] = [shot.pix, place]
        return (shot, place) if ok else None

    s.poll(lambda: steady(0), 60, "the menu at scale %s with the bar on item 1, steady" % scale,
           interval=0.3)
    # The first showing draws every item; the Down draws items 1 and 2 again, so that what is
    # compared holds the drawing of a change too.
    s.key("Down")
    shot, place = s.poll(lambda: steady(1), 60, "the bar on item 2 after a Down at scale %s, steady"
                         % scale, interval=0.3)
    s.close_request()
    zvx.expect(s.wait_exit() == 0, "KWin's Alt+F4 ends the menu with status 0")
    err = s.stderr().decode(errors="replace").strip()
    s.stop_output()
    zvx.log("scale", scale, "screen at", place, "menu's standard error:", repr(err))
    return shot, place


def test(s, workdir):
    zvx.menu_dir(workdir, body='menu*) ;;')
    for scale in (1.5, 1.25):
        dev_w, dev_h = round(SW * scale), round(SH * scale)
        # The reference: full screen on an output of exactly the window's device size at scale 1.
        ref, ref_place = run_menu(s, 1, dev_w, dev_h, {"NX_FULLSCREEN": "1"})
        s.save(ref, "full-screen-%dx%d" % (dev_w, dev_h))
        zvx.expect(ref_place[:2] == (0, 0), "the full-screen menu fills the %dx%d output: its screen at %r"
                   % (dev_w, dev_h, ref_place[:2]))
        shot, place = run_menu(s, scale, SW, OUT_H)
        s.save(shot, "scale-%s" % scale)
        x0, y0, _ = place

        # The window keeps its size in KWin's coordinates: the green 960x540 of it, scaled.
        g = wl.find_colour(shot, zvx.WINDOW_GREEN, step=1)
        right, bottom = g[0], g[1]
        while shot.raw(right, g[1] + 2) == zvx.WINDOW_GREEN:
            right += 1
        while shot.raw(g[0] + 2, bottom) == zvx.WINDOW_GREEN:
            bottom += 1
        size = (right - g[0], bottom - g[1])

        edges = zvx.item_edges(shot.raw, place, 1)
        want = round(scale)
        bx, by, bw, bh = items_box(scale)
        got, ref_items = region(shot, x0 + bx, y0 + by, bw, bh), region(ref, bx, by, bw, bh)
        bad = [(i % bw + bx, i // bw + by, a, b) for i, (a, b) in enumerate(zip(got, ref_items))
               if max(abs(p - q) for p, q in zip(a, b)) > 3]
        zvx.log("scale %s: window green %dx%d, item frame edges %r; %d of %d item pixels off the "
                "full-screen drawing, first (x, y, got, full screen) %r"
                % (scale, size[0], size[1], edges, len(bad), bw * bh, bad[:3]))
        zvx.expect(size == (round(960 * scale), round(540 * scale)),
                   "at scale %s the window is 1000x580 in KWin's coordinates: its green %dx%d device pixels"
                   % (scale, size[0], size[1]))
        zvx.expect_sharp_edges(edges, want, "at scale %s" % scale)
        zvx.expect(not bad, "at scale %s the items are drawn as full screen at %dx%d: %d pixels off"
                   % (scale, dev_w, dev_h, len(bad)))


zvx.main(test, isolate=True, needs_x=False, session=KwinSession,
         tools=["kwin_wayland", "dbus-daemon", "setpriv", "Xvfb", "xdotool", "xwd", "xwdtopnm"])
