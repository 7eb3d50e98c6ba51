#!/usr/bin/python3
"""The menu beside the lightest launchers, run in turn round after round on one private display:
start-up (exec to the first whole frame), a key's way to the screen, and memory after the start.

The figures come from two small probes (bench/probe_x11.cpp, bench/probe_wayland.cpp, built
with the benchmarks), so nothing of this script's own lies between a program and its clock:

- X11 (one Xvfb): the clock is read in the child just before the exec; DAMAGE on the root
  reports every drawing, so the first whole frame is the last drawing before the screen stays
  still for 400 ms, and a key is an XTEST press and release of Down up to the first drawing
  after it. Peers: dmenu (suckless-tools), rofi, bemenu (its X11 renderer).
- Wayland (--wayland: sway on its headless backend, run as an unprivileged user): each program
  logs its requests (WAYLAND_DEBUG=1, stamped by its own clock); the start is exec to the first
  commit of a buffer or damage, a key (from a virtual keyboard of the probe's own) lasts to the
  next such commit, and the commits of the start are counted. Peers: fuzzel, tofi, bemenu.
  The menu floats at its own size; with --tiled (Wayland too) it is tiled, sway's default.

    bench/launchers.py [--wayland | --tiled] [--rounds N] [--keys N] [--no-peers] [--voice] [--busy]
                       [--trips] [--probes DIR] build/src/zentravol-menu [...]

With --voice each menu runs twice, with the voice guide off and on (ZV_VOICE=en, speaking into
ALSA's null device through a configuration of the bench's own), and the ratio of the two key
figures is printed.

With --busy (X11) another client reads the whole screen with GetImage every BUSY_PERIOD_S while
everything runs, as a screen recorder or a remote desktop would keep the server busy. With
--trips (X11) each program also runs once under strace, and the requests it wrote to the X
server (write, writev, sendmsg on the connection) and the waits on the connection (poll, ppoll,
select) in its first TRIPS_S are counted: every round trip is one write and one wait at least.

--probes names the folder of the probes (else build/bench beside the first menu's build/src).
The exit status is 1 when a menu gave no start or no key figure, 77 when the display server or
the probe is missing."""
import os
import pwd
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SCREEN = "1280x800x24"
BUSY_PERIOD_S = 0.003
TRIPS_S = 1.5
SOCKET_LIMIT_S = 30
USER = "nobody"                          # wlroots compositors refuse root
ITEMS = "".join("item %d\n" % i for i in range(1, 10))
HERE = os.path.dirname(os.path.abspath(__file__))
DEMO = os.path.join(HERE, "..", "demo")
SKIP = 77

# sway: the menu floats at its own size, as the end-to-end tests have it.
SWAY_CONFIG = """xwayland disable
default_border none
default_floating_border none
"""
SWAY_FLOATING = 'for_window [app_id="zentravol-menu"] floating enable\n'
WLR_ENV = {"WLR_BACKENDS": "headless", "WLR_RENDERER": "pixman", "WLR_LIBINPUT_NO_DEVICES": "1"}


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


def as_user(cmd):
    """cmd as the unprivileged user when we are root, else as ourselves."""
    if os.getuid() != 0:
        return list(cmd)
    u = pwd.getpwnam(USER)
    return ["setpriv", "--reuid", str(u.pw_uid), "--regid", str(u.pw_gid), "--clear-groups",
            "--"] + list(cmd)


def give_to_user(path):
    if os.getuid() == 0:
        u = pwd.getpwnam(USER)
        os.chown(path, u.pw_uid, u.pw_gid)


def start_sway(work, tiled):
    """sway on its headless backend with a runtime folder of its own: (process, environment).
    The menu floats at its own size unless tiled (sway's default for a window)."""
    runtime = os.path.join(work, "runtime")
    os.mkdir(runtime, 0o700)
    give_to_user(runtime)
    conf = os.path.join(runtime, "sway.conf")
    with open(conf, "w") as f:
        f.write(SWAY_CONFIG + ("" if tiled else SWAY_FLOATING))
    give_to_user(conf)
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "NX_BACKEND", "WAYLAND_DEBUG")}
    env.update(HOME=runtime, XDG_RUNTIME_DIR=runtime)
    sway = subprocess.Popen(as_user(["sway", "-c", conf]), env=dict(env, **WLR_ENV), cwd=runtime,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + SOCKET_LIMIT_S
    while time.monotonic() < deadline:
        if sway.poll() is not None:
            sys.exit("launchers: sway ended at its start (status %d)" % sway.returncode)
        names = os.listdir(runtime)
        socks = sorted(n for n in names if n.startswith("wayland-") and not n.endswith(".lock"))
        if socks and any(n.startswith("sway-ipc.") for n in names):
            return sway, dict(env, WAYLAND_DISPLAY=socks[0])
        time.sleep(0.05)
    sway.terminate()
    sway.wait()
    sys.exit("launchers: sway made no socket")


def busy_reader(name):
    """A child that reads the whole screen every BUSY_PERIOD_S until it is ended."""
    pid = os.fork()
    if pid:
        return pid
    try:
        from Xlib import X, display as xdisplay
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


def peers(wayland):
    """(label, the probe's words for it) of the peers installed: stdin, environment, command."""
    found = []
    if wayland:
        table = [("fuzzel", "fuzzel", ["fuzzel", "--dmenu"]),
                 ("tofi", "tofi", ["tofi"]),
                 ("bemenu", "bemenu", ["BEMENU_BACKEND=wayland", "bemenu", "-l", "9"])]
    else:
        table = [("dmenu", "dmenu", ["dmenu", "-l", "9"]),
                 ("rofi", "rofi", ["rofi", "-dmenu", "-no-config"]),
                 ("bemenu", "bemenu", ["BEMENU_BACKEND=x11", "bemenu", "-l", "9"])]
    for label, program, words in table:
        if shutil.which(program):
            found.append((label, words))
        else:
            print("launchers: %s is not installed" % program, file=sys.stderr)
    return found


def rows(table):
    """The probe's table as {label: [cells]}."""
    out = {}
    for line in table.splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if line.startswith("| ") and len(cells) > 1 and cells[0] != "program":
            out[cells[0]] = cells[1:]
    return out


def figure(cell):
    """The median of a cell "0.43 (0.39-0.56)", or None."""
    try:
        return float(cell.split()[0])
    except (ValueError, IndexError):
        return None


def main():
    args = sys.argv[1:]
    rounds, keys, probes = 10, 5, None
    flags = set()
    while args and args[0].startswith("--"):
        if args[0] in ("--voice", "--busy", "--trips", "--wayland", "--tiled", "--no-peers"):
            flags.add(args[0])
            args = args[1:]
        elif args[0] in ("--rounds", "--keys", "--probes") and len(args) >= 2:
            if args[0] == "--rounds":
                rounds = int(args[1])
            elif args[0] == "--keys":
                keys = int(args[1])
            else:
                probes = os.path.abspath(args[1])
            args = args[2:]
        else:
            sys.exit(__doc__)
    voice, busy, count_trips = "--voice" in flags, "--busy" in flags, "--trips" in flags
    wayland, no_peers = "--wayland" in flags or "--tiled" in flags, "--no-peers" in flags
    if not args:
        sys.exit(__doc__)
    menus = [os.path.abspath(a) for a in args]
    probes = probes or os.path.join(os.path.dirname(os.path.dirname(menus[0])), "bench")
    probe = os.path.join(probes, "probe_wayland" if wayland else "probe_x11")
    server = "sway" if wayland else "Xvfb"
    for need in (probe, shutil.which(server)):
        if not need or not os.access(need, os.X_OK):
            print("launchers: no %s" % (need or server), file=sys.stderr)
            sys.exit(SKIP)

    work = tempfile.mkdtemp(prefix="zv-launchers-")
    os.chmod(work, 0o755)
    for name in ("menuname.txt", "menuresim.txt", "mesaj.txt", "picture.jpg", "Zentravol.sh"):
        shutil.copy(os.path.join(DEMO, name), work)
    items = os.path.join(work, "items.txt")
    with open(items, "w") as f:
        f.write(ITEMS)
    programs = [("zentravol-menu" if len(menus) == 1 else "zentravol-menu (%s)" % a, [], m)
                for a, m in zip(args, menus)]
    words = []
    for label, env_words, menu in programs:
        words += ["@" + label] + env_words + [menu]
    if voice:
        conf = os.path.join(work, "asound.conf")
        with open(conf, "w") as f:
            f.write("pcm.!default { type null }\n")
        for label, _, menu in programs:
            words += ["@" + label + ", voice guide on", "ZV_VOICE=en", "ALSA_CONFIG_PATH=" + conf, menu]
    found = [] if no_peers else peers(wayland)
    for label, w in found:
        words += ["@" + label, "<" + items] + w
    ref = ["-R", found[0][0]] if found else []
    probe_cmd = [probe, "-r", str(rounds), "-k", str(keys)] + ref + words

    display = reader = None
    round_trips = {}
    try:
        if wayland:
            for name in os.listdir(work):
                give_to_user(os.path.join(work, name))
            give_to_user(work)
            display, env = start_sway(work, "--tiled" in flags)
            run = subprocess.run(as_user(probe_cmd), env=env, cwd=work, stdout=subprocess.PIPE)
        else:
            display, name = start_xvfb()
            env = dict(os.environ, DISPLAY=name)
            for k in ("WAYLAND_DISPLAY", "NX_BACKEND", "WAYLAND_DEBUG"):
                env.pop(k, None)
            if count_trips and shutil.which("strace"):
                for label, _, menu in programs:
                    round_trips[label] = trips([menu], None, work, env)
                for label, w in found:
                    e = dict(env, **dict(x.split("=", 1) for x in w if "=" in x))
                    round_trips[label] = trips([x for x in w if "=" not in x], ITEMS, work, e)
            if busy:
                reader = busy_reader(name)
            run = subprocess.run(probe_cmd, env=env, cwd=work, stdout=subprocess.PIPE)
    finally:
        if reader:
            os.kill(reader, signal.SIGTERM)
            os.waitpid(reader, 0)
        if display:
            display.terminate()
            display.wait()
        shutil.rmtree(work, ignore_errors=True)

    table = run.stdout.decode()
    if busy:
        print("(the screen read every %g ms by another client throughout)" % (BUSY_PERIOD_S * 1000))
    sys.stdout.write(table)
    for label, (w, p) in round_trips.items():
        print("%s: %d writes to the X server, %d waits on it in the first %g s" % (label, w, p, TRIPS_S))
    got = rows(table)
    if voice:
        for label, _, _ in programs:
            off, on = got.get(label), got.get(label + ", voice guide on")
            if off and on and figure(off[3]) and figure(on[3]):
                print("%s, voice guide on: later keys %.3fx of the guide off"
                      % (label, figure(on[3]) / figure(off[3])))
    if run.returncode != 0:
        sys.exit("launchers: the probe failed (status %d)" % run.returncode)
    for label, _, _ in programs:
        cells = got.get(label)
        if not cells or figure(cells[0]) is None or (keys and figure(cells[2]) is None):
            sys.exit("launchers: %s gave no figure" % label)


if __name__ == "__main__":
    main()
