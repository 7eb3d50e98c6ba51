"""Drive the real zentravol-menu on a Wayland compositor of its own, without X: cage, sway
or weston on its headless backend with the pixman renderer, run as an unprivileged user
(wlroots compositors refuse root) with a runtime directory of its own. Keys go in through
wtype (the virtual-keyboard protocol), screens come out through grim (weston: its own
screenshooter, read through netpbm). The screen checks are zvx's, at the menu's
coordinates, scaled where the compositor gave the window another size than the screen's."""
import json
import os
import pwd
import re
import shutil
import subprocess
import time

import zvx

USER = "nobody"
SCREEN = (1000, 580)            # the display layer's screen, as the menu opens it
APP_ID = "zentravol-menu"
WESTON_SOCKET = "zv-weston"

WLR_ENV = {"WLR_BACKENDS": "headless", "WLR_RENDERER": "pixman", "WLR_LIBINPUT_NO_DEVICES": "1"}

# sway: the menu floats at its own size, so its pixels are the screen's one for one.
SWAY_CONFIG = """xwayland disable
default_border none
default_floating_border none
for_window [app_id="%s"] floating enable
""" % APP_ID


class WlShot(zvx.Shot):
    """A screenshot of the compositor's output (PPM from grim or RGB rows), read at the menu's
    coordinates: screen point x, y shows at place_x + (x + 0.5) * scale."""

    def __init__(self, w, h, rgb):
        self.w, self.h = w, h
        self.step, self.bpl = 3, 3 * w
        pix = bytearray(rgb)
        pix[0::3], pix[2::3] = rgb[2::3], rgb[0::3]     # zvx.Shot keeps blue, green, red
        self.pix = bytes(pix)
        self.maps = None
        self.origin = (0, 0)
        self.place = (0.0, 0.0, 1.0)                     # x, y of the screen, and its scale

    @staticmethod
    def from_ppm(data):
        # The header's four fields, then exactly one whitespace byte: the pixels may begin with
        # bytes that split() would take for more whitespace.
        fields, pos = [], 0
        while len(fields) < 4:
            while data[pos:pos + 1].isspace():
                pos += 1
            end = pos
            while end < len(data) and not data[end:end + 1].isspace():
                end += 1
            fields.append(data[pos:end])
            pos = end
        if fields[0] != b"P6" or fields[3] != b"255":
            raise zvx.Failure("unexpected screenshot format %r" % data[:20])
        w, h = int(fields[1]), int(fields[2])
        pixels = data[pos + 1:pos + 1 + 3 * w * h]
        if len(pixels) != 3 * w * h:
            raise zvx.Failure("a screenshot of %dx%d with %d bytes of pixels" % (w, h, len(pixels)))
        return WlShot(w, h, pixels)

    def at(self, origin):
        s = object.__new__(WlShot)
        s.__dict__.update(self.__dict__)
        s.origin = origin
        return s

    def placed(self, place, origin):
        s = self.at(origin)
        s.place = place
        return s

    def out_xy(self, x, y):
        px, py, scale = self.place
        return (int(px + (x + self.origin[0] + 0.5) * scale),
                int(py + (y + self.origin[1] + 0.5) * scale))

    def raw(self, x, y):
        i = y * self.bpl + 3 * x
        return (self.pix[i + 2], self.pix[i + 1], self.pix[i])

    def rgb(self, x, y):
        return self.raw(*self.out_xy(x, y))

    def is_(self, x, y, colour, tol=6):
        # a filtered scaling mixes in a little of the neighbouring pixels
        return super().is_(x, y, colour, tol if self.place[2] == 1.0 else max(tol, 24))

    def png(self, path, box=None):
        s = object.__new__(zvx.Shot)
        s.__dict__.update(self.__dict__)
        s.origin = (0, 0)
        return zvx.Shot.png(s, path)                     # the whole output as it was


class WlSession(zvx.Session):
    """A compositor of our own (kind: cage, sway or weston) in place of the X server; the menu
    is one of its clients."""

    kind = None

    def __init__(self, *args, **kw):
        super().__init__(*args, **kw)
        self.comp = None
        self.keyboard = None
        self.place = None
        user = pwd.getpwnam(USER)
        self.uid, self.gid = user.pw_uid, user.pw_gid
        self.runtime = os.path.join(self.workdir, "runtime")
        self.comp_log = os.path.join(self.outdir, "%s-compositor.log" % self.name)
        # The menu runs as the user too: its directory is the user's, its files readable.
        os.chmod(self.workdir, 0o755)
        os.chown(self.workdir, self.uid, self.gid)
        os.mkdir(self.runtime, 0o700)
        os.chown(self.runtime, self.uid, self.gid)
        if os.path.isdir("/PLUGINS") and os.environ.get("ZV_E2E_PLUGINS") == "1":
            os.chown("/PLUGINS", self.uid, self.gid)    # our own tmpfs in the private root

    def for_user(self, path):
        """A copy of a file of the checkout in the working directory, for what runs as the
        user: a clone may lie under a directory only its owner can enter (root's home on
        Debian is 0700). The menu is still started from there (setpriv's exec finds it), but
        once it runs as the user, it and its scripts can read nothing below it."""
        copy = os.path.join(self.workdir, "user-" + os.path.basename(path))
        shutil.copyfile(path, copy)
        os.chmod(copy, 0o644)
        return copy

    def as_user(self, cmd):
        return ["setpriv", "--reuid", str(self.uid), "--regid", str(self.gid),
                "--clear-groups", "--"] + list(cmd)

    def user_env(self, **extra):
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "NX_BACKEND", "SDL_VIDEODRIVER")}
        env.update(HOME=self.runtime, XDG_RUNTIME_DIR=self.runtime, **extra)
        return env

    def run_user(self, *cmd, check=True, timeout=60):
        r = subprocess.run(self.as_user(cmd), env=self.env, capture_output=True,
                           timeout=timeout * zvx.SLOW)
        if check and r.returncode != 0:
            raise zvx.Failure("%s failed: %s" % (" ".join(cmd), r.stderr.decode(errors="replace").strip()))
        return r.stdout

    # the compositor
    def start_compositor(self, cage_options=()):
        log = open(self.comp_log, "wb")
        env = self.user_env(**WLR_ENV)
        if self.kind == "cage":
            # cage needs a client to run; the menu comes as a second one and is shown in its
            # place. The first ends with cage.
            cmd = ["cage"] + list(cage_options) + ["--", "setpriv", "--pdeathsig", "TERM", "--",
                                                   "sleep", "100000"]
        elif self.kind == "sway":
            conf = os.path.join(self.runtime, "sway.conf")
            with open(conf, "w") as f:
                f.write(SWAY_CONFIG)
            os.chown(conf, self.uid, self.gid)
            cmd = ["sway", "-c", conf]
        else:
            # --debug lets a client take screenshots
            cmd = ["weston", "--backend=headless-backend.so", "--use-pixman",
                   "--socket=" + WESTON_SOCKET, "--idle-time=0", "--debug"]
        self.comp = subprocess.Popen(self.as_user(cmd), env=env, cwd=self.runtime,
                                     stdout=log, stderr=subprocess.STDOUT)
        log.close()
        socket = self.poll(self._socket, 60, "the %s socket" % self.kind)
        self.display = socket
        self.env = self.user_env(WAYLAND_DISPLAY=socket)
        zvx.log(self.kind, "on", socket, "pid", self.comp.pid)

    def _socket(self):
        if self.comp.poll() is not None:
            raise zvx.Failure("%s ended early with status %d (log: %s)"
                              % (self.kind, self.comp.returncode, self.comp_log))
        names = sorted(n for n in os.listdir(self.runtime)
                       if (n.startswith("wayland-") or n == WESTON_SOCKET) and not n.endswith(".lock"))
        # sway's IPC socket comes after its Wayland one; wait for it too
        if self.kind == "sway" and not self._sway_ipc():
            return None
        return names[0] if names else None

    def _sway_ipc(self):
        socks = [n for n in os.listdir(self.runtime) if n.startswith("sway-ipc.")]
        return os.path.join(self.runtime, socks[0]) if socks else None

    def swaymsg(self, *args):
        return self.run_user("swaymsg", "-s", self._sway_ipc(), *args)

    def window(self):
        """The menu's window in sway's tree: its rect in output pixels, None while there is none."""
        node = find_app(json.loads(self.swaymsg("-t", "get_tree")))
        return node and node["rect"]

    def plug_keyboard(self):
        """A virtual keyboard that stays, as a plugged-in one would: each wtype call brings a
        keyboard of its own, and keys sent before the client has bound a keyboard that has
        just appeared would be lost."""
        self.keyboard = subprocess.Popen(self.as_user(["wtype", "-s", "100000000"]), env=self.env,
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    # the menu
    def start_menu(self, env_extra=None, wait=True):
        env = dict(self.env)
        env.update(env_extra or {})
        self.out = open(self.stdout_path, "wb")
        self.err_path = os.path.join(self.workdir, "stderr.txt")
        self.err = open(self.err_path, "wb")
        self.proc = subprocess.Popen(self.as_user([self.menu_bin]), cwd=self.workdir, env=env,
                                     stdout=self.out, stderr=self.err)
        zvx.log("menu pid", self.proc.pid)
        if wait:
            self.poll(self._find_window, 60, "the menu's window")
            zvx.log("screen placed at", self.place)

    def stderr(self):
        self.err.flush()
        with open(self.err_path, "rb") as f:
            return f.read()

    def _find_window(self):
        if self.proc.poll() is not None:
            raise zvx.Failure("the menu ended early with status %d: %r"
                              % (self.proc.returncode, self.stderr()))
        if self.kind == "sway":
            tree = json.loads(self.swaymsg("-t", "get_tree"))
            node = find_app(tree)
            if not node or (node["rect"]["width"], node["rect"]["height"]) != SCREEN:
                return None
            self.title = node.get("name")
            rect = node["rect"]
            self.place = (float(rect["x"]), float(rect["y"]), 1.0)
        elif self.kind == "cage":
            # the window fills the output: the screen fitted into it, aspect kept, centred
            shot = self.grab()
            scale = min(shot.w / SCREEN[0], shot.h / SCREEN[1])
            self.place = ((shot.w - SCREEN[0] * scale) / 2, (shot.h - SCREEN[1] * scale) / 2, scale)
        else:
            shot = self.grab()
            found = find_colour(shot, zvx.WINDOW_GREEN)
            if not found:
                return None
            self.place = (float(found[0] - zvx.MENU_OFFSET[0]), float(found[1] - zvx.MENU_OFFSET[1]), 1.0)
        return True

    def key(self, *names):
        for n in names:
            self.run_user("wtype", "-k", n)
            time.sleep(0.05)

    def grab(self):
        """The output as it is now, in output pixels."""
        if self.kind == "weston":
            shots = os.path.join(self.runtime, "shots")
            if os.path.isdir(shots):
                shutil.rmtree(shots)
            os.mkdir(shots)
            os.chown(shots, self.uid, self.gid)
            subprocess.run(self.as_user(["weston-screenshooter"]), env=self.env, cwd=shots,
                           capture_output=True, timeout=60 * zvx.SLOW, check=True)
            names = os.listdir(shots)
            if not names:
                raise zvx.Failure("weston-screenshooter left no picture")
            ppm = subprocess.run(["pngtopnm", os.path.join(shots, names[0])], capture_output=True,
                                 check=True).stdout
            return WlShot.from_ppm(ppm)
        return WlShot.from_ppm(self.run_user("grim", "-t", "ppm", "-"))

    def shot(self):
        return self.grab().placed(self.place or (0.0, 0.0, 1.0), zvx.MENU_OFFSET)

    def close_request(self):
        """The window's close, as the compositor asks for it (xdg_toplevel.close)."""
        self.swaymsg('[app_id="%s"]' % APP_ID, "kill")

    def stop_compositor(self, timeout=30):
        self.comp.terminate()
        try:
            return self.comp.wait(timeout=timeout * zvx.SLOW)
        except subprocess.TimeoutExpired:
            raise zvx.Failure("%s did not end" % self.kind)

    def stop(self):
        for p in (self.keyboard, self.proc, self.comp):
            if p and p.poll() is None:
                p.kill()
                p.wait()
        if getattr(self, "out", None):
            self.out.close()
        if getattr(self, "err", None):
            self.err.close()


def screen_sized(pid, size):
    """The menu's mappings that hold most of a window buffer of this size (resident kB at least
    three quarters of its bytes): (name, resident kB), the window's buffers named by their
    memfd."""
    least = size[0] * size[1] * 4 * 3 // 4 // 1024
    found, name = [], None
    with open("/proc/%d/smaps" % pid) as f:
        for line in f:
            fields = line.split()
            if re.match(r"[0-9a-f]+-[0-9a-f]+$", fields[0]):
                name = " ".join(fields[5:]) or "[anon]"
            elif fields[0] == "Rss:" and int(fields[1]) >= least:
                found.append((name, int(fields[1])))
    return found


def frame_kb(size):
    """The frame's kB in a window of this size: the screen fitted into it."""
    scale = min(size[0] / SCREEN[0], size[1] / SCREEN[1])
    return round(SCREEN[0] * scale) * round(SCREEN[1] * scale) * 4 // 1024


def check_memory(s, what, size):
    """At the window's size: its two buffers, the frame one of them, nothing else that big.
    Neighbouring anonymous mappings may be one in smaps: the rest is counted in frames."""
    found = screen_sized(s.proc.pid, size)
    zvx.log("%s: at %dx%d the mappings of a window buffer's size: %r" % ((what,) + size + (found,)))
    window = [f for f in found if "nx-window" in f[0]]
    zvx.expect(len(window) == 2, "%s: the window's two buffers mapped at %dx%d: %r"
               % ((what,) + size + (found,)))
    frames = sum(kb for name, kb in found if "nx-window" not in name) // frame_kb(size)
    if os.environ.get("ZV_SANITIZED"):
        # The sanitizer's allocator keeps a freed frame (the last size's) in its quarantine.
        zvx.log("%s: %d frames' worth beside them, not counted in a sanitized build" % (what, frames))
        return
    zvx.expect(frames == 0, "%s: nothing screen-sized beside them, the frame is drawn in them "
               "(%d frames' worth: %r)" % (what, frames, found))


def find_app(node):
    if node.get("app_id") == APP_ID:
        return node
    for child in node.get("nodes", []) + node.get("floating_nodes", []):
        r = find_app(child)
        if r:
            return r
    return None


def find_colour(shot, colour, step=4):
    """The top left pixel of colour (to a few pixels: rows and columns at step)."""
    for y in range(0, shot.h, step):
        for x in range(0, shot.w, step):
            if shot.raw(x, y) == colour:
                while x > 0 and shot.raw(x - 1, y) == colour:
                    x -= 1
                while y > 0 and shot.raw(x, y - 1) == colour:
                    y -= 1
                return (x, y)
    return None


SCALED_EDGES = [((18, 300), zvx.BLACK), ((22, 300), zvx.WINDOW_GREEN),
                ((978, 300), zvx.WINDOW_GREEN), ((982, 300), zvx.BLACK),
                ((500, 18), zvx.BLACK), ((500, 22), zvx.WINDOW_GREEN),
                ((500, 558), zvx.WINDOW_GREEN), ((500, 562), zvx.BLACK)]


def scaled_misses(shot, place):
    """The menu window's green edges that are not where place puts the screen scaled."""
    px, py, scale = place
    return [(x, y) for (x, y), colour in SCALED_EDGES
            if not all(abs(a - b) <= 24 for a, b in zip(shot.raw(int(px + x * scale), int(py + y * scale)), colour))]


def expect_scaled(shot, place):
    """The screen fills the output one way, centred the other, scaled; the menu window's green
    edges (screen 20 and 980, 20 and 560) at their scaled places."""
    px, py, scale = place
    zvx.log("output %dx%d, screen at %.1f,%.1f scaled %.3f" % (shot.w, shot.h, px, py, scale))
    zvx.expect(abs(scale - 1.0) > 0.05, "the output is not the screen's size: the screen is scaled")
    zvx.expect(min(px, py) < 1 and abs(2 * px + SCREEN[0] * scale - shot.w) < 2
               and abs(2 * py + SCREEN[1] * scale - shot.h) < 2,
               "the screen fills the output one way and is centred the other")

    def out(x, y):
        return shot.raw(int(px + x * scale), int(py + y * scale))
    for (x, y), colour in SCALED_EDGES:
        zvx.expect(all(abs(a - b) <= 24 for a, b in zip(out(x, y), colour)),
                   "screen %d,%d shows %r at output %d,%d" % (x, y, colour, px + x * scale, py + y * scale))
    zvx.expect(shot.count(15, 15, 900, 10, zvx.near(zvx.VIOLET, 24)) > 8000,
               "the violet panel spans the scaled width")


def main(test, kind, isolate=True):
    class Session(WlSession):
        pass
    Session.kind = kind
    tools = {"cage": ["cage", "grim"], "sway": ["sway", "swaymsg", "grim", "wtype"],
             "weston": ["weston", "weston-screenshooter", "pngtopnm"]}[kind] + ["setpriv"]
    zvx.main(test, isolate=isolate, needs_x=False, session=Session, tools=tools)
