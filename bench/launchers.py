#!/usr/bin/python3
"""The menu beside the lightest launchers on one private Xvfb, run in turn: start-up (exec to
the window's first complete frame), a key's way to the screen (the key sent to the visible
change), and resident memory.

The frame is seen through the X server itself: the DAMAGE extension reports every drawing into
the window. "First frame" is the last drawing before the window stays still for SETTLE_S, timed
from just before the exec; "key" is a key sent with XTEST up to the first drawing it causes.

    bench/launchers.py [--rounds N] [--voice] [--busy] [--trips] build/src/zentravol-menu [...]

With --voice each menu runs twice, with the voice guide off and on (ZV_VOICE=en, speaking into
ALSA's null device through a configuration of the bench's own), and the ratio of the two key
figures is printed.

With --busy another client reads the whole screen with GetImage every BUSY_PERIOD_S while
everything runs, as a screen recorder or a remote desktop would keep the server busy. With
--trips each program also runs once under strace, and the requests it wrote to the X server
(write, writev, sendmsg on the connection) and the waits on the connection (poll, ppoll,
select) in its first TRIPS_S are counted: every round trip is one write and one wait at least.

dmenu (Debian suckless-tools) and rofi (Debian rofi) are run when installed."""
import os
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

from Xlib import X, XK, display as xdisplay
from Xlib.ext import damage, xtest

SCREEN = "1280x800x24"
SETTLE_S = 0.4           # no drawing for this long: the frame is complete
START_LIMIT_S = 10.0
KEY_LIMIT_S = 2.0
KEYS_PER_RUN = 5
BUSY_PERIOD_S = 0.003
TRIPS_S = 1.5
ITEMS = "".join("item %d\n" % i for i in range(1, 10))
HERE = os.path.dirname(os.path.abspath(__file__))
DEMO = os.path.join(HERE, "..", "demo")


def start_xvfb():
    r, w = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", SCREEN,
                             "-nolisten", "tcp", "-noreset"], pass_fds=[w],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    with os.fdopen(r) as f:
        number = f.readline().strip()
    if not number:
        sys.exit("launchers: Xvfb did not start")
    return xvfb, ":" + number


class Watch:
    """The bench's own connection: new top-level windows, and damage to the one we follow."""

    def __init__(self, name):
        self.d = xdisplay.Display(name)
        if not self.d.has_extension("DAMAGE") or not self.d.has_extension("XTEST"):
            sys.exit("launchers: the X server lacks DAMAGE or XTEST")
        self.d.damage_query_version()
        self.root = self.d.screen().root
        self.root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self.d.sync()
        self.damage = None

    def next_event(self, until):
        """The next event before the monotonic time until, or None."""
        while not self.d.pending_events():
            left = until - time.monotonic()
            if left <= 0:
                return None
            select.select([self.d.fileno()], [], [], left)
        return self.d.next_event()

    def follow(self, window):
        # Damage on the window and everything in it: a launcher may draw into a child.
        self.damage = window.damage_create(damage.DamageReportRawRectangles)
        self.d.sync()

    def drop(self):
        if self.damage is not None:
            self.d.damage_destroy(self.damage)
            self.damage = None
        self.d.sync()

    def key(self, name):
        code = self.d.keysym_to_keycode(XK.string_to_keysym(name))
        xtest.fake_input(self.d, X.KeyPress, code)
        xtest.fake_input(self.d, X.KeyRelease, code)
        self.d.flush()


def busy_reader(name):
    """A child that reads the whole screen every BUSY_PERIOD_S until it is ended."""
    pid = os.fork()
    if pid:
        return pid
    try:
        d = xdisplay.Display(name)
        root = d.screen().root
        geo = root.get_geometry()
        while True:
            root.get_image(0, 0, geo.width, geo.height, X.ZPixmap, 0xFFFFFFFF)
            time.sleep(BUSY_PERIOD_S)
    finally:
        os._exit(0)


def trips(cmd, stdin_text, cwd, env):
    """(writes, waits) on the X connection in the first TRIPS_S of one run under strace."""
    out = tempfile.mktemp(prefix="zv-trips-")
    proc = subprocess.Popen(["strace", "-f", "-qq", "-o", out, "-e",
                             "trace=connect,write,writev,sendmsg,sendto,poll,ppoll,select,pselect6"]
                            + cmd, cwd=cwd, env=env, stdin=subprocess.PIPE,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    if stdin_text is not None:
        proc.stdin.write(stdin_text.encode())
    proc.stdin.close()
    time.sleep(TRIPS_S)
    # The program as well as strace: a program strace lets go of would keep its keyboard grab.
    os.killpg(proc.pid, signal.SIGTERM)
    try:
        proc.wait(timeout=3)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()
    time.sleep(0.3)   # the program's end reaches the server
    fds, writes, waits = set(), 0, 0
    try:
        with open(out) as f:
            for line in f:
                parts = line.split(None, 1)
                call = parts[1] if len(parts) > 1 else ""
                name, _, rest = call.partition("(")
                fd = rest.split(",", 1)[0].strip()
                if name == "connect" and ".X11-unix" in rest and "= 0" in rest:
                    fds.add(fd)
                elif name in ("write", "writev", "sendmsg", "sendto") and fd in fds:
                    writes += 1
                elif name in ("poll", "ppoll") and any("fd=%s," % x in rest for x in fds):
                    waits += 1
                elif name in ("select", "pselect6") and fds:
                    waits += 1
    finally:
        if os.path.exists(out):
            os.unlink(out)
    return writes, waits


def rss_kb(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def run_once(watch, cmd, stdin_text, cwd, env):
    """(first frame ms, [key ms], rss KiB) of one run, or None when no window came."""
    t0 = time.monotonic()
    proc = subprocess.Popen(cmd, cwd=cwd, env=env, stdin=subprocess.PIPE,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if stdin_text is not None:
        proc.stdin.write(stdin_text.encode())
    proc.stdin.close()
    result = None
    try:
        window = None
        deadline = t0 + START_LIMIT_S
        last_draw = None
        while True:
            ev = watch.next_event(deadline if last_draw is None else last_draw + SETTLE_S)
            if ev is None:
                break
            if ev.type == X.MapNotify and window is None and ev.window.id != watch.root.id:
                window = ev.window
                watch.follow(window)
                # What it drew before the damage object existed is covered by what follows:
                # a launcher draws its frame after the map, and keeps drawing until complete.
                last_draw = time.monotonic()
            elif window is not None and ev.type == watch.d.extension_event.DamageNotify:
                last_draw = time.monotonic()
        if window is None:
            return None
        first = (last_draw - t0) * 1000
        keys = []
        for _ in range(KEYS_PER_RUN):
            sent = time.monotonic()
            watch.key("Down")
            seen = None
            until = sent + KEY_LIMIT_S
            while seen is None:
                ev = watch.next_event(until)
                if ev is None:
                    break
                if ev.type == watch.d.extension_event.DamageNotify:
                    seen = time.monotonic()
            if seen is not None:
                keys.append((seen - sent) * 1000)
            # let the rest of the change land before the next key
            until = time.monotonic() + 0.15
            while watch.next_event(until) is not None:
                pass
        result = (first, keys, rss_kb(proc.pid))
    finally:
        watch.drop()
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(timeout=3)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        # drain what the window's end reported
        until = time.monotonic() + 0.1
        while watch.next_event(until) is not None:
            pass
    return result


def main():
    args = sys.argv[1:]
    rounds = 10
    voice = busy = count_trips = False
    while args and args[0] in ("--rounds", "--voice", "--busy", "--trips"):
        if args[0] == "--voice":
            voice = True
            args = args[1:]
        elif args[0] == "--busy":
            busy = True
            args = args[1:]
        elif args[0] == "--trips":
            count_trips = True
            args = args[1:]
        elif len(args) >= 2:
            rounds = int(args[1])
            args = args[2:]
        else:
            break
    if not args:
        sys.exit(__doc__)
    menus = [os.path.abspath(a) for a in args]
    work = tempfile.mkdtemp(prefix="zv-launchers-")
    for name in ("menuname.txt", "menuresim.txt", "mesaj.txt", "picture.jpg", "Zentravol.sh"):
        shutil.copy(os.path.join(DEMO, name), work)
    xvfb, name = start_xvfb()
    env = dict(os.environ, DISPLAY=name)
    env.pop("WAYLAND_DISPLAY", None)
    env.pop("NX_BACKEND", None)
    programs = [("zentravol-menu" if len(menus) == 1 else "zentravol-menu (%s)" % a, [m], None)
                for a, m in zip(args, menus)]
    envs = {}
    if voice:
        conf = os.path.join(work, "asound.conf")
        with open(conf, "w") as f:
            f.write("pcm.!default { type null }\n")
        for label, cmd, _ in list(programs):
            programs.append((label + ", voice guide on", cmd, None))
            envs[label + ", voice guide on"] = dict(env, ZV_VOICE="en", ALSA_CONFIG_PATH=conf)
    if shutil.which("dmenu"):
        programs.append(("dmenu", ["dmenu", "-l", "9"], ITEMS))
    if shutil.which("rofi"):
        programs.append(("rofi", ["rofi", "-dmenu", "-no-config"], ITEMS))
    results = {p[0]: ([], [], []) for p in programs}
    reader = None
    round_trips = {}
    try:
        if count_trips and shutil.which("strace"):
            for label, cmd, stdin_text in programs:
                round_trips[label] = trips(cmd, stdin_text, work, envs.get(label, env))
        if busy:
            reader = busy_reader(name)
        watch = Watch(name)
        for _ in range(rounds):
            for label, cmd, stdin_text in programs:
                r = run_once(watch, cmd, stdin_text, work, envs.get(label, env))
                if r is None:
                    print("launchers: %s showed no window" % label, file=sys.stderr)
                    continue
                results[label][0].append(r[0])
                results[label][1].extend(r[1])
                results[label][2].append(r[2])
    finally:
        if reader:
            os.kill(reader, signal.SIGTERM)
            os.waitpid(reader, 0)
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)

    def med(v):
        return statistics.median(v) if v else float("nan")

    print("%d rounds on one Xvfb (%s)%s, medians (min-max)" % (
        rounds, SCREEN, ", its screen read every %g ms by another client" % (BUSY_PERIOD_S * 1000)
        if busy else ""))
    print("| program | exec to first frame, ms | key to visible change, ms | RSS, MiB |")
    print("| --- | --- | --- | --- |")
    for label, _, _ in programs:
        first, keys, rss = results[label]
        if not first:
            continue
        print("| %s | %.1f (%.1f-%.1f) | %.2f (%.2f-%.2f) | %.1f |" % (
            label, med(first), min(first), max(first), med(keys),
            min(keys) if keys else 0, max(keys) if keys else 0, med(rss) / 1024))
    for label, (w, p) in round_trips.items():
        print("%s: %d writes to the X server, %d waits on it in the first %g s" % (label, w, p, TRIPS_S))
    for label in envs:
        off, on = results[label[:-len(", voice guide on")]][1], results[label][1]
        if off and on:
            print("%s: key to visible change %.3fx of the guide off" % (label, med(on) / med(off)))


if __name__ == "__main__":
    main()
