"""Drive the real zentravol-menu on a private Xvfb: start it, send keys, read the screen.

Shared by the end-to-end tests and by the demo walk. Python 3 standard library only;
the X side needs Xvfb, xdotool and xwd, plus the close-request helper built beside
the tests (zv-close).
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

SKIP = 77                       # ctest SKIP_RETURN_CODE
SCREEN = (1280, 720)            # the Xvfb root
MENU_OFFSET = (20, 20)          # the menu's window inside the display layer's screen
RESULTS = "/tmp/zentravol.tmp"
SNAPSHOT_DIR = "/PLUGINS/WebCamHttp/WebCam"
SNAPSHOT = SNAPSHOT_DIR + "/SpcaPict.jpg"
SLOW = float(os.environ.get("ZV_E2E_SLOW", "1"))   # scales every time-out
# A developer's machine may have a real HDMI-CEC adapter: the menus these tests start leave it
# (and the TV behind it) alone.
os.environ.setdefault("NX_CEC", "0")

# Colours of the screens, as red, green, blue.
VIOLET = (150, 90, 255)         # menu background panel
WINDOW_GREEN = (0, 128, 0)      # the window's own background
BLACK = (0, 0, 0)               # item frames
BAR = (0, 0, 100)               # highlight bar
PANEL_BORDER = (100, 0, 0)
PANEL_FACE = (100, 90, 100)
LIST_GREEN = (0, 100, 0)        # results list panel
STRIPE = (0, 50, 50)
WAIT_RED = (255, 0, 0)
WHITE = (255, 255, 255)
YELLOW = (255, 255, 0)

ITEM_TOPS = [75 + 45 * i for i in range(9)]
STRIPE_TOPS = [70 + 70 * i for i in range(6)]
ROW_BASELINES = [95 + 35 * i for i in range(12)]
PANEL_BASELINES = [305 + 17 * j for j in range(12)]
PICTURE = (550, 75, 300, 200)   # the snapshot picture's frame


def log(*args):
    print("[e2e]", *args, flush=True)


class Failure(Exception):
    pass


# ---------------------------------------------------------------- isolation

def kept_tmp_entries(argv):
    """The entries of /tmp that this run's own files live under (the script, the program,
    the build tree, the working directory), joined by "/"."""
    paths = [os.getcwd(), os.path.abspath(sys.argv[0])]
    paths += [os.path.abspath(a) for a in (argv if argv is not None else sys.argv[1:])
              if not a.startswith("-") and os.path.exists(a)]
    tmp = os.path.realpath("/tmp")
    names = set()
    for p in paths:
        rel = os.path.relpath(os.path.realpath(p), tmp)
        if rel != "." and not rel.startswith(".."):
            names.add(rel.split(os.sep)[0])
    return "/".join(sorted(names))


def can_isolate():
    unshare = shutil.which("unshare")
    return os.geteuid() == 0 and unshare and subprocess.run(
        [unshare, "--mount", "--net", "true"], stderr=subprocess.DEVNULL).returncode == 0


def _mount(*args):
    subprocess.run(["mount", "--no-canonicalize"] + list(args), check=True)


def _private_root(plugins):
    """Build a root of our own and enter it: every entry of the machine's root bound in,
    except /tmp (a fresh tmpfs) and /PLUGINS (a fresh tmpfs, with plugins). Nothing is
    created on the machine's own file systems, so runs cannot disturb each other even
    when they do not share a lock."""
    cwd = os.getcwd()
    keep = list(filter(None, os.environ.get("ZV_E2E_KEEP", "").split("/")))
    old_tmp = os.open("/tmp", os.O_RDONLY | os.O_DIRECTORY)
    _mount("-t", "tmpfs", "-o", "mode=1777", "zv-tmp", "/tmp")     # a work area first
    root = "/tmp/.zv-root"
    os.mkdir(root)
    _mount("-t", "tmpfs", "-o", "mode=755", "zv-root", root)
    for name in os.listdir("/"):
        src, dst = "/" + name, root + "/" + name
        if name in ("tmp", "PLUGINS"):
            continue
        if os.path.islink(src):
            os.symlink(os.readlink(src), dst)
        elif os.path.isdir(src):
            os.mkdir(dst)
            _mount("--rbind", src, dst)
        else:
            open(dst, "w").close()
            _mount("--bind", src, dst)
    os.mkdir(root + "/tmp")
    _mount("-t", "tmpfs", "-o", "mode=1777", "zv-tmp", root + "/tmp")
    # A tree of ours that lives in the machine's /tmp (a clone, a build) is bound back in,
    # reached through a descriptor opened before /tmp was covered.
    for name in keep:
        kept = "/proc/%d/fd/%d/%s" % (os.getpid(), old_tmp, name)
        if os.path.isdir(kept):
            os.mkdir(root + "/tmp/" + name)
        else:
            open(root + "/tmp/" + name, "w").close()
        _mount("--bind", kept, root + "/tmp/" + name)
    os.close(old_tmp)
    if plugins:
        os.mkdir(root + "/PLUGINS")
        _mount("-t", "tmpfs", "-o", "mode=755", "zv-plugins", root + "/PLUGINS")
    # Without a window system the display layer would try the machine's own screen.
    if os.path.isdir(root + "/dev/dri"):
        _mount("-t", "tmpfs", "zv-nodri", root + "/dev/dri")
    for fb in [f for f in os.listdir("/dev") if f.startswith("fb") and f[2:].isdigit()]:
        _mount("--bind", "/dev/null", root + "/dev/" + fb)
    os.chroot(root)
    os.chdir(cwd)


def isolated(argv=None, net=True, plugins=True):
    """Re-run this script in a private mount namespace and a root of its own, with fresh
    tmpfs on /tmp and (with plugins) on /PLUGINS, so that the menu's fixed paths belong to
    this run alone, and with the machine's display devices hidden. Returns in the child;
    the parent exits with the child's status. Skips when that is impossible. A private
    network namespace too (net) keeps the X servers' abstract sockets apart."""
    parent_ns = os.environ.get("ZV_E2E_PARENT_MNT")
    if parent_ns:
        # never mount anything in the machine's own namespace
        if os.readlink("/proc/self/ns/mnt") == parent_ns:
            raise SystemExit("refusing to mount: not in a private mount namespace")
        _private_root(os.environ.get("ZV_E2E_PLUGINS") == "1")
        return
    if os.geteuid() != 0:
        print("skipped: needs root for a private /tmp and /PLUGINS", flush=True)
        sys.exit(SKIP)
    if not can_isolate():
        print("skipped: no mount namespaces here (unshare)", flush=True)
        sys.exit(SKIP)
    env = dict(os.environ, ZV_E2E_PARENT_MNT=os.readlink("/proc/self/ns/mnt"),
               ZV_E2E_PLUGINS="1" if plugins else "0", ZV_E2E_KEEP=kept_tmp_entries(argv))
    cmd = ["unshare", "--mount", "--propagation", "private"] + (["--net"] if net else []) + [
           sys.executable, os.path.abspath(sys.argv[0])] + list(argv if argv is not None else sys.argv[1:])
    sys.exit(subprocess.run(cmd, env=env).returncode)


# ---------------------------------------------------------------- screenshots

class Shot:
    """One screenshot of the X root, read from xwd's output."""

    def __init__(self, data):
        hs, ver, fmt, depth, w, h = struct.unpack(">6I", data[:24])
        f = struct.unpack(">25I", data[:100])
        if ver != 7 or fmt != 2:
            raise Failure("unexpected xwd format %d/%d" % (ver, fmt))
        self.w, self.h = w, h
        byte_order, bpp, self.bpl, vclass = f[7], f[11], f[12], f[13]
        rmask, gmask, bmask = f[14], f[15], f[16]
        ncolors = f[19]
        self.step = bpp // 8        # 4, or 3 when xwd packs the pixels of a 24-bit visual
        if self.step not in (3, 4) or self.bpl < self.step * w or byte_order != 0 or (rmask, gmask, bmask) != (0xFF0000, 0xFF00, 0xFF):
            raise Failure("unexpected screen layout in xwd header: %r" % (f,))
        start = hs + 12 * ncolors
        self.pix = data[start:start + self.bpl * h]
        # A DirectColor visual maps each channel through the colormap.
        self.maps = None
        if vclass == 5 and ncolors:
            r, g, b = bytearray(range(256)), bytearray(range(256)), bytearray(range(256))
            for k in range(ncolors):
                pixel, cr, cg, cb = struct.unpack(">IHHH", data[hs + 12 * k: hs + 12 * k + 10])
                r[(pixel >> 16) & 255] = cr >> 8
                g[(pixel >> 8) & 255] = cg >> 8
                b[pixel & 255] = cb >> 8
            if any(t != bytearray(range(256)) for t in (r, g, b)):
                self.maps = (bytes(r), bytes(g), bytes(b))
        self.origin = (0, 0)

    def at(self, origin):
        """The same shot, with coordinates taken from origin (the menu window's top left)."""
        s = object.__new__(Shot)
        s.__dict__.update(self.__dict__)
        s.origin = origin
        return s

    def rgb(self, x, y):
        x += self.origin[0]
        y += self.origin[1]
        i = y * self.bpl + self.step * x
        b, g, r = self.pix[i], self.pix[i + 1], self.pix[i + 2]
        if self.maps:
            return (self.maps[0][r], self.maps[1][g], self.maps[2][b])
        return (r, g, b)

    def is_(self, x, y, colour, tol=6):
        c = self.rgb(x, y)
        return all(abs(a - b) <= tol for a, b in zip(c, colour))

    def count(self, x, y, w, h, pred):
        n = 0
        for yy in range(y, y + h):
            for xx in range(x, x + w):
                if pred(self.rgb(xx, yy)):
                    n += 1
        return n

    def all_is(self, x, y, w, h, colour, tol=6, step=1):
        for yy in range(y, y + h, step):
            for xx in range(x, x + w, step):
                if not self.is_(xx, yy, colour, tol):
                    return False
        return True

    def png(self, path, box=None):
        """Write the shot (or the box x, y, w, h in this shot's coordinates) as a PNG."""
        if box is None:
            x0, y0, w, h = -self.origin[0], -self.origin[1], self.w, self.h
        else:
            x0, y0, w, h = box
        x0 += self.origin[0]
        y0 += self.origin[1]
        rows = []
        for y in range(y0, y0 + h):
            n = self.step
            line = self.pix[y * self.bpl + n * x0: y * self.bpl + n * (x0 + w)]
            rgb = bytearray(3 * w)
            rgb[0::3] = line[2::n]
            rgb[1::3] = line[1::n]
            rgb[2::3] = line[0::n]
            if self.maps:
                rgb[0::3] = rgb[0::3].translate(self.maps[0])
                rgb[1::3] = rgb[1::3].translate(self.maps[1])
                rgb[2::3] = rgb[2::3].translate(self.maps[2])
            rows.append(b"\0" + bytes(rgb))

        def chunk(kind, body):
            c = struct.pack(">I", len(body)) + kind + body
            return c + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n")
            f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)))
            f.write(chunk(b"IDAT", zlib.compress(b"".join(rows), 6)))
            f.write(chunk(b"IEND", b""))
        return path


def near(colour, tol=40):
    return lambda c: all(abs(a - b) <= tol for a, b in zip(c, colour))


def bright(c):
    return min(c) >= 200        # white text, anti-aliased edges left out


# ---------------------------------------------------------------- the X server and the menu

class Session:
    """An Xvfb of our own, the menu in a working directory, and the tools to drive both."""

    def __init__(self, menu, workdir, outdir, close_tool=None, name="e2e"):
        self.menu_bin = menu
        self.workdir = workdir
        self.outdir = outdir
        self.close_tool = close_tool
        self.name = name
        self.xvfb = None
        self.proc = None
        self.win = None
        self.origin = None
        self.stdout_path = os.path.join(workdir, "stdout.txt")
        self.nshots = 0
        os.makedirs(outdir, exist_ok=True)

    # X server
    xvfb_args = ()   # more of Xvfb's options, a session class's own

    def start_x(self, screen=SCREEN):
        # Xvfbs started at the same moment by tests side by side may pick the same display
        # number: the one that loses ends before it names one, and is started again.
        for _ in range(XVFB_TRIES):
            r, w = os.pipe()
            self.xvfb = subprocess.Popen(
                ["Xvfb", "-displayfd", str(w), "-screen", "0", "%dx%dx24" % screen,
                 "-nolisten", "tcp", "-noreset"] + list(self.xvfb_args),
                pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            os.close(w)
            got = b""
            deadline = time.time() + 30 * SLOW
            while not got.endswith(b"\n"):
                if time.time() > deadline:
                    break
                chunk = os.read(r, 16)
                if not chunk:
                    break
                got += chunk
            os.close(r)
            if got.endswith(b"\n"):
                break
            self.xvfb.kill()
            self.xvfb.wait()
        else:
            raise Failure("Xvfb did not start (%d tries)" % XVFB_TRIES)
        self.display = ":" + got.decode().strip()
        self.env = dict(os.environ, DISPLAY=self.display)
        self.env.pop("WAYLAND_DISPLAY", None)
        log("Xvfb on", self.display, "pid", self.xvfb.pid)

    def x(self, *cmd, check=True):
        r = subprocess.run(list(cmd), env=self.env, capture_output=True, text=True, timeout=60 * SLOW)
        if check and r.returncode != 0:
            raise Failure("%s failed: %s" % (" ".join(cmd), r.stderr.strip()))
        return r.stdout

    # the menu
    def start_menu(self, env_extra=None, stderr=None, wrap=()):
        """The menu, started through wrap (a command that execs its arguments in its own
        process, so that the pid is the menu's)."""
        env = dict(self.env)
        env.update(env_extra or {})
        self.out = open(self.stdout_path, "wb")
        self.proc = subprocess.Popen(list(wrap) + [self.menu_bin], cwd=self.workdir, env=env,
                                     stdout=self.out, stderr=stderr)
        log("menu pid", self.proc.pid)
        self.win = self.poll(self._find_window, 30, "the menu's window")
        geo = {}
        for line in self.x("xdotool", "getwindowgeometry", "--shell", self.win).splitlines():
            k, _, v = line.partition("=")
            geo[k] = int(v) if v.isdigit() else v
        self.origin = (geo["X"] + MENU_OFFSET[0], geo["Y"] + MENU_OFFSET[1])
        self.geometry = (geo["X"], geo["Y"], geo["WIDTH"], geo["HEIGHT"])
        log("window", self.win, "geometry", self.geometry)
        self.x("xdotool", "mousemove", str(geo["X"] + 500), str(geo["Y"] + 300), check=False)
        self.x("xdotool", "windowfocus", "--sync", self.win, check=False)

    def _find_window(self):
        if self.proc.poll() is not None:
            raise Failure("the menu ended early with status %d" % self.proc.returncode)
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.proc.pid)],
                           env=self.env, capture_output=True, text=True)
        ids = r.stdout.split()
        return ids[0] if ids else None

    def key(self, *names):
        for n in names:
            self.x("xdotool", "key", "--clearmodifiers", n)
            time.sleep(0.05)

    def close_request(self):
        self.x(self.close_tool, self.display, self.win)

    def wait_exit(self, timeout=30):
        try:
            return self.proc.wait(timeout=timeout * SLOW)
        except subprocess.TimeoutExpired:
            raise Failure("the menu did not end")

    def stdout(self):
        self.out.flush()
        with open(self.stdout_path, "rb") as f:
            return f.read()

    # screen
    def shot(self):
        data = subprocess.run(["xwd", "-root", "-silent"], env=self.env, capture_output=True,
                              timeout=60 * SLOW, check=True).stdout
        return Shot(data).at(self.origin or (0, 0))

    def poll(self, fn, timeout, what, interval=0.05):
        deadline = time.time() + timeout * SLOW
        while True:
            v = fn()
            if v:
                return v
            if time.time() > deadline:
                raise Failure("timed out waiting for " + what)
            time.sleep(interval)

    def wait_screen(self, pred, what, timeout=30):
        """Poll screenshots until pred(shot) holds; on time-out leave the last few shots
        (distinct ones, oldest first) as PNGs beside the test's other screenshots."""
        recent = []

        def probe():
            s = self.shot()
            if not recent or recent[-1].pix != s.pix:
                recent.append(s)
                del recent[:-4]
            if os.environ.get("ZV_E2E_DUMP"):     # every screen polled, for a developer
                self.save(s, "poll-%.3f" % time.time(), (0, 0, 960, 540))
            return s if pred(s) else None
        try:
            return self.poll(probe, timeout, what)
        except Failure:
            label = "FAILED-" + "".join(c if c.isalnum() else "_" for c in what)[:50]
            paths = [self.save(s, label) for s in recent]
            raise Failure("timed out waiting for %s (last screens: %s)" % (what, " ".join(paths)))

    def save(self, shot, label, box=None):
        self.nshots += 1
        path = os.path.join(self.outdir, "%s-%02d-%s.png" % (self.name, self.nshots, label))
        return shot.png(path, box)

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        if self.xvfb and self.xvfb.poll() is None:
            self.xvfb.terminate()
            try:
                self.xvfb.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.xvfb.kill()
                self.xvfb.wait()
        if getattr(self, "out", None):
            self.out.close()


# ---------------------------------------------------------------- what the screens look like

def menu_shown(s, item=None):
    """The menu screen: panel, frames, and the bar on item (or on some item)."""
    if not (s.is_(15, 15, VIOLET) and s.is_(915, 495, VIOLET) and s.is_(5, 5, WINDOW_GREEN)
            and s.is_(930, 520, WINDOW_GREEN) and s.is_(497, 400, PANEL_BORDER)
            and s.is_(895, 490, PANEL_FACE)):
        return False
    return item is None or bar_at(s) == item


def bar_at(s):
    """The item whose frame is filled dark blue, None when not exactly one is."""
    on = [i for i, top in enumerate(ITEM_TOPS)
          if s.is_(100, top + 3, BAR) and s.is_(440, top + 31, BAR) and s.is_(96, top + 17, BAR)]
    return on[0] if len(on) == 1 else None


def frames_ok(s, item):
    """Black outlines on every frame but the barred one, violet inside them."""
    for i, top in enumerate(ITEM_TOPS):
        if i == item:
            continue
        if not (s.is_(95, top + 17, BLACK) and s.is_(444, top + 17, BLACK)
                and s.is_(300, top, BLACK) and s.is_(300, top + 34, BLACK)
                and s.is_(430, top + 17, VIOLET) and s.is_(96, top + 2, VIOLET)):
            return False
        if not s.is_(300, top - 1, VIOLET) and top > 75:   # the gap between frames
            return False
    return True


def fake_x_socket(first):
    """A listening socket of the test's own in /tmp/.X11-unix at the first free display number
    from first on (of a hundred): (socket, number, path), or None when none is free."""
    import socket
    os.makedirs("/tmp/.X11-unix", exist_ok=True)
    for n in range(first, first + 100):
        path = "/tmp/.X11-unix/X%d" % n
        if os.path.exists(path):
            continue
        srv = socket.socket(socket.AF_UNIX)
        try:
            srv.bind(path)
        except OSError:
            srv.close()
            continue
        return srv, n, path
    return None


XVFB_TRIES = 3                  # starts of an Xvfb that ended before naming its display

# The count-down box of a foreground item, in the menu window's coordinates: x0, y0, x1, y1.
WAIT_BOX = (330, 170, 605, 201)


def item_edges(raw, place, skip_item, skip_box=None):
    """The thickness in device pixels of each side of every item frame but the barred
    skip_item, at the side's middle (outside skip_box, in the menu window's coordinates):
    walked from a point just outside and one just inside (violet) to the first pixel that is
    not violet, then over exact black; 0 where the run does not end on violet again (a blended
    row). raw(x, y) reads a device pixel; place is where the screen lands: x0, y0, scale."""
    x0, y0, scale = place
    violet = near(VIOLET, 2)
    out = []
    for i, top in enumerate(ITEM_TOPS):
        if i == skip_item:
            continue
        for sx, sy, dx, dy in ((270, top - 3, 0, 1), (270, top + 3, 0, -1),
                               (270, top + 31, 0, 1), (270, top + 37, 0, -1),
                               (92, top + 17, 1, 0), (98, top + 17, -1, 0),
                               (441, top + 17, 1, 0), (447, top + 17, -1, 0)):
            if skip_box and skip_box[0] <= sx < skip_box[2] and skip_box[1] <= sy < skip_box[3]:
                continue
            x = int(x0 + (MENU_OFFSET[0] + sx + 0.5) * scale)
            y = int(y0 + (MENU_OFFSET[1] + sy + 0.5) * scale)
            while violet(raw(x, y)):
                x, y = x + dx, y + dy
            n = 0
            while raw(x, y) == BLACK:
                x, y, n = x + dx, y + dy, n + 1
            out.append(n if violet(raw(x, y)) else 0)
    return out


def expect_sharp_edges(edges, want, what):
    """Every item frame edge want device pixels of black, with no blend."""
    expect(edges == [want] * len(edges),
           "%s: every item frame edge is %d pixel%s of black with no blend: %r"
           % (what, want, "s" * (want > 1), edges))


def waiting_box(s):
    return (s.all_is(330, 170, 40, 30, WAIT_RED, step=3) and s.is_(604, 199, WAIT_RED)
            and s.is_(604, 170, WAIT_RED) and not s.is_(605, 185, WAIT_RED)
            and not s.is_(329, 185, WAIT_RED) and not s.is_(400, 169, WAIT_RED)
            and not s.is_(400, 200, WAIT_RED))


def list_shown(s):
    """The results list: panel, six stripes, violet margin around it."""
    if not (s.is_(15, 15, VIOLET) and s.is_(22, 22, LIST_GREEN) and s.is_(907, 487, LIST_GREEN)):
        return False
    for top in STRIPE_TOPS:
        if not (s.is_(905, top, STRIPE) and s.is_(905, top + 34, STRIPE) and s.is_(22, top + 17, STRIPE)
                and s.is_(905, top - 1, LIST_GREEN) and s.is_(905, top + 35, LIST_GREEN)):
            return False
    return True


def rows_with_text(s, x0=30, width=250):
    """Which of the twelve list rows show white text at their left end."""
    return [r for r, base in enumerate(ROW_BASELINES)
            if s.count(x0, base - 18, width, 22, bright) >= 15]


def panel_lines_with_text(s):
    return [j for j, base in enumerate(PANEL_BASELINES)
            if s.count(500, base - 11, 200, 13, near(YELLOW, 60)) >= 8]


# ---------------------------------------------------------------- a test's working directory

# The font the tests' menus draw with: the build names it (ZV_TEST_FONT), ctest passes it on.
# The demo walk needs none: the demo folder names its own.
FONT = os.environ.get("ZV_TEST_FONT", "")


def need_font():
    if not FONT:
        sys.exit("ZV_TEST_FONT is not set: run the test through ctest, or set it to a font file")


HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "data")

# The test launcher script: logs each call in calls.log and its end in done.log, in the
# menu's working directory; the body is a case over "$1".
SCRIPT = """#!/bin/sh
echo "$1" >> calls.log
results() {{ tmp=$(mktemp /tmp/zv-test.XXXXXX); cat > "$tmp"; mv -f "$tmp" {results}; }}
snapshot() {{ mkdir -p {snapdir}; cp "$1" {snapdir}/.next.jpg; mv -f {snapdir}/.next.jpg {snap}; }}
case $1 in
{body}
esac
echo "$1" >> done.log
"""


def menu_dir(workdir, body="", labels=None, mesaj=("first panel line", "second panel line"),
             picture=None):
    need_font()
    labels = labels or ["Item %d" % (i + 1) for i in range(9)]
    with open(os.path.join(workdir, "menuname.txt"), "w") as f:
        f.write("Title\n" + "".join(l + "\n" for l in labels))
    with open(os.path.join(workdir, "menuresim.txt"), "w") as f:
        f.write("# font, then picture\n%s\n%s\n" % (FONT, picture or os.path.join(DATA, "red.jpg")))
    with open(os.path.join(workdir, "mesaj.txt"), "w") as f:
        f.write("".join(l + "\n" for l in mesaj))
    path = os.path.join(workdir, "Zentravol.sh")
    with open(path, "w") as f:
        f.write(SCRIPT.format(body=body, results=RESULTS, snapdir=SNAPSHOT_DIR, snap=SNAPSHOT))
    os.chmod(path, 0o755)


def calls(workdir, name="calls.log"):
    try:
        with open(os.path.join(workdir, name)) as f:
            return f.read().split()
    except FileNotFoundError:
        return []


def expect(cond, what):
    if not cond:
        raise Failure(what)
    log("ok:", what)


def main(test, isolate=False, needs_x=True, hide_displays=False, session=Session, tools=(),
         screen=SCREEN):
    """Run test(session, workdir) with the command line that e2e/CMakeLists.txt passes, in a
    session of the class given, on an X screen of the size given; the tools are what the test
    needs besides the X ones."""
    import argparse
    ap = argparse.ArgumentParser()
    ap.add_argument("--menu", required=True)
    ap.add_argument("--close", required=True)
    ap.add_argument("--out", required=True)
    args = ap.parse_args()
    need_font()
    needed = list(tools) + (["Xvfb", "xdotool", "xwd"] if needs_x else [])
    if needed:
        missing = [t for t in needed if not shutil.which(t)]
        if missing:
            print("skipped: missing", " ".join(missing), flush=True)
            sys.exit(SKIP)
    if isolate:
        isolated()
    elif hide_displays and can_isolate():
        isolated(plugins=False)
    name = os.path.splitext(os.path.basename(sys.argv[0]))[0].replace("test_", "")
    with tempfile.TemporaryDirectory(prefix="zv-e2e-") as workdir:
        s = session(os.path.abspath(args.menu), workdir, args.out, os.path.abspath(args.close), name)
        try:
            if needs_x:
                s.start_x(screen)
            test(s, workdir)
            if s.proc and s.proc.poll() is None:
                raise Failure("the menu is still running at the end of the test")
            # Let background script runs end inside this directory before it goes.
            s.poll(lambda: len(calls(workdir, "done.log")) >= len(calls(workdir)), 30,
                   "the launcher script runs to end")
        except Failure as e:
            print("FAILED:", e, flush=True)
            out = s.stdout() if getattr(s, "out", None) else b""
            print("menu stdout:", out[-2000:], flush=True)
            print("script calls:", " ".join(calls(workdir)), flush=True)
            sys.exit(1)
        finally:
            s.stop()
    print("passed", flush=True)
    sys.exit(0)
