#!/usr/bin/env python3
"""The menu's start on sway, tiled (sway's default) and floating, counted in the client's own
protocol log (WAYLAND_DEBUG=1): the first buffer is made at the size of the first configure
(0 x 0: the screen's own) and committed once; each configure of a new size (sway tiles the
window once it is mapped) makes one commit at that size, drawn by the layer, and nothing is
committed again without a cause (a second of no input); a key makes one commit more. The
window holds at most two buffers, of the size it is shown at, both made before the first key:
the keys make no buffer and no pool. The menu's memory holds, at each size, the window's two
buffers, the screen drawn into them, and no other buffer of that size (the menu's
/proc/PID/smaps). The time from each key to its commit is logged."""
import os
import re
import time

import wl
import zvx

TILED = """xwayland disable
default_border none
"""
IDLE = 1.0                      # seconds with no input and no new size


def commits(log):
    """The client's buffer commits in its protocol log: (attach count, buffers made with their
    sizes, configures)."""
    attaches = len(re.findall(r"-> wl_surface@\d+\.attach\(", log))
    made = [(int(w), int(h)) for w, h in re.findall(r"-> wl_shm_pool@\d+\.create_buffer\(new id wl_buffer@\d+, \d+, (\d+), (\d+),", log)]
    configures = [(int(w), int(h)) for w, h in re.findall(r"xdg_toplevel@\d+\.configure\((\d+), (\d+),", log)]
    return attaches, made, configures


def key_to_commit(log):
    """Milliseconds from each key press the client read to the commit that followed it."""
    out, pressed = [], None
    for line in log.splitlines():
        m = re.match(r"\[\s*(\d+\.\d+)\]\s*(.*)", line)
        if not m:
            continue
        t, what = float(m.group(1)), m.group(2)
        if re.match(r"wl_keyboard@\d+\.key\(\d+, \d+, \d+, 1\)", what):
            pressed = t
        elif pressed is not None and re.match(r"-> wl_surface@\d+\.commit\(\)", what):
            out.append(t - pressed)
            pressed = None
    return out


def run(s, tiled):
    what = "tiled" if tiled else "floating"
    if tiled:
        wl.SWAY_CONFIG, floating = TILED, wl.SWAY_CONFIG
    try:
        s.start_compositor()
    finally:
        if tiled:
            wl.SWAY_CONFIG = floating
    s.plug_keyboard()
    out = s.grab()
    s.start_menu({"WAYLAND_DEBUG": "1"}, wait=False)
    size = (out.w, out.h) if tiled else wl.SCREEN
    s.poll(lambda: commits(s.stderr().decode(errors="replace"))[0] >= 1, 30, "the first commit (%s)" % what)
    time.sleep(IDLE * zvx.SLOW)
    log = s.stderr().decode(errors="replace")
    with open(os.path.join(s.outdir, "protocol-%s-start.log" % what), "w") as f:
        f.write(log)
    attaches, made, configures = commits(log)
    zvx.log("%s: configures %r, buffers made %r, commits with a buffer %d" % (what, configures, made, attaches))
    zvx.expect(configures and made and made[0] == (configures[0] if configures[0] != (0, 0) else wl.SCREEN),
               "%s: the first buffer is made at the first configure's size (%r, %r)" % (what, made[:1], configures[:1]))
    sizes = []
    for c in configures:
        c = c if c != (0, 0) else wl.SCREEN
        if not sizes or sizes[-1] != c:
            sizes.append(c)
    zvx.expect(sizes[-1] == size, "%s: the window ends up %dx%d (%r)" % ((what,) + size + (sizes,)))
    zvx.expect(attaches == len(sizes),
               "%s: one commit with a buffer for each size configured, none again with no input "
               "(%d for %r)" % (what, attaches, sizes))
    zvx.expect(len(made) <= 2 * len(sizes) and all(made.count(m) <= 2 for m in sizes),
               "%s: buffers made only for new sizes, two at most of each: %r" % (what, made))
    wl.check_memory(s, what, size)
    for n in (1, 2, 3):
        s.key("Down")   # the keyboard was there before the menu: it has it
        s.poll(lambda: commits(s.stderr().decode(errors="replace"))[0] >= attaches + n, 30,
               "a commit after Down %d (%s)" % (n, what))
        time.sleep(0.3 * zvx.SLOW)
    log = s.stderr().decode(errors="replace")
    with open(os.path.join(s.outdir, "protocol-%s.log" % what), "w") as f:
        f.write(log)
    a2, made2, _ = commits(log)
    zvx.log("%s: after three Downs: buffers made %r, commits with a buffer %d; key to commit %s"
            % (what, made2, a2, ", ".join("%.2f ms" % t for t in key_to_commit(log))))
    zvx.expect(a2 == attaches + 3, "%s: one key, one commit more (%d for 3)" % (what, a2 - attaches))
    zvx.expect(made2 == made and "create_pool" not in log[log.index(".key("):],
               "%s: no buffer and no pool made for the keys: %r" % (what, made2[len(made):]))
    s.close_request()
    zvx.expect(s.wait_exit() == 0, "%s: the close request ends the menu with status 0" % what)
    s.keyboard.kill()
    s.keyboard.wait()
    zvx.expect(s.stop_compositor() is not None, "sway ends")


def test(s, workdir):
    zvx.menu_dir(workdir, body='menu*) ;;')
    run(s, True)
    run(s, False)


wl.main(test, "sway")
