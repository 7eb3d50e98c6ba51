#!/usr/bin/env python3
"""The menu on sway, headless, with no X server, driven by a virtual keyboard that appears
after the menu started: the bar both ways with wrap-around, a remote's Back key, a held key
repeating, an item's count-down and its results list, paging, back to the menu, webcam mode
with its picture, no display descriptor in the scripts it starts, the compositor's close
request ending the menu with status 0, and the compositor's end ending it with a line on
stderr and a non-zero status. While an item's count-down runs, the layer answers the
compositor: a DOWN held for a second then is handled afterwards as its press alone (no
repeat is made while the menu does not wait), an OK held up to 5 s runs its item once, a resize shows the new size at once, and (from the protocol log,
WAYLAND_DEBUG=client) sway's ping is answered and no buffer sway holds is drawn into."""
import os
import re
import subprocess
import time

import wl
import zvx

D = zvx.DATA
BODY = r"""
menu0) n=$(wc -l < calls.log); if [ $((n %% 2)) = 0 ]; then snapshot %(red)s; else snapshot %(yellow)s; fi ;;
menu2) ls -l /proc/$$/fd/ > fds.txt
       rm -f /tmp/zentravol.tmp
       i=1; while [ $i -le 14 ]; do echo "result row $i of the second item"; i=$((i+1)); done | results ;;
menu4) printf 'webcam on\n' | results ;;
menu3) rm -f /tmp/zentravol.tmp; sleep 3
       i=0; while [ $i -lt %(rows)d ]; do p=$((i / 12)); j=$((i %% 12))
           if [ $j = 11 ] || [ $(((p >> j) & 1)) = 1 ]; then echo "page $p row $j"; else echo; fi
           i=$((i+1)); done | results ;;
menu6) sleep 1.5 ;;
menu9) ;;
"""   # with the pictures' paths and the row count filled in by test()
RED, YELLOW = (220, 30, 30), (230, 210, 20)


def picture(s):
    x, y, w, h = zvx.PICTURE
    return any(s.all_is(x, y, w, h, c, tol=30, step=13) for c in (RED, YELLOW))


def move_bar(s, to):
    """Down until the bar is on item to, one key at a time."""
    while zvx.bar_at(s.shot()) != to:
        now = zvx.bar_at(s.shot())
        s.key("Down")
        s.wait_screen(lambda x, n=(now + 1) % 9: zvx.menu_shown(x, n), "the bar on item %d" % ((now + 1) % 9 + 1))


def key_lands(s):
    s.key("Down")
    try:
        s.poll(lambda: zvx.bar_at(s.shot()) not in (0, None), 3, "the bar to move")
    except zvx.Failure:
        return False
    return True


def bar_home(s):
    """Once a key got through: let a late one land too, then Up to item 1."""
    last = [None, 0]

    def steady():
        b = zvx.bar_at(s.shot())
        last[1] = last[1] + 1 if b == last[0] else 0
        last[0] = b
        return last[1] >= 5
    s.poll(steady, 30, "the bar to stay", interval=0.2)
    while last[0] != 0:
        s.key("Up")
        last[0] = (last[0] - 1) % 9
        s.wait_screen(lambda x, n=last[0]: zvx.menu_shown(x, n), "the bar on item %d" % (last[0] + 1))


# ---------------------------------------------------------------- the protocol log
# WAYLAND_DEBUG=client lines: "[ms.us] object@id.event(args)", requests with " -> ".
LOG_LINE = re.compile(r"^\[\s*(\d+\.\d+)\]\s+(-> )?(\w+)@(\d+)\.(\w+)\((.*)\)$")


def protocol(s):
    """The menu's protocol log so far: (ms, request?, interface, id, message, args)."""
    out = []
    for line in s.stderr().decode(errors="replace").splitlines():
        m = LOG_LINE.match(line.strip())
        if m:
            out.append((float(m[1]), bool(m[2]), m[3], int(m[4]), m[5], m[6]))
    return out


def page_shown(shot):
    """The results list's page: its rows carry the page number in binary, row 12 always text."""
    rows = zvx.rows_with_text(shot)
    if not zvx.list_shown(shot) or 11 not in rows:
        return None
    return sum(1 << j for j in rows if j < 11)


def start_count_down(s, workdir):
    """Item 3 from the menu: its results come 3 s after the count-down started."""
    move_bar(s, 2)
    before = len(zvx.calls(workdir))
    s.key("Return")
    s.wait_screen(lambda x: zvx.waiting_box(x), "the count-down")
    zvx.expect([c for c in zvx.calls(workdir)[before:] if c != "menu0"] == ["menu3"], "item 3's script runs")


def held_down_in_count_down(s, workdir):
    """A DOWN held for a second while the count-down runs: no repeat is made while the menu
    does not wait for a key, so once the list is shown it has paged once, for the press."""
    start_count_down(s, workdir)
    mark = len(protocol(s))
    subprocess.run(s.as_user(["wtype", "-P", "Down", "-s", "1020", "-p", "Down"]), env=s.env, check=True)
    zvx.expect(zvx.waiting_box(s.shot()), "the count-down still runs after the key's release")
    s.wait_screen(lambda x: page_shown(x) is not None, "the results list", timeout=30)
    time.sleep(0.5 * zvx.SLOW)
    page = page_shown(s.shot())
    keys = [a.split(",")[-1].strip() for (ms, req, i, _, msg, a) in protocol(s)[mark:]
            if i == "wl_keyboard" and msg == "key"]
    zvx.expect(keys == ["1", "0"], "DOWN's press and release were read (%r)" % keys)
    zvx.expect(page == 1, "DOWN held during the count-down paged %s times, not once" % page)
    s.key("Return")
    s.wait_screen(lambda x: zvx.menu_shown(x, 2), "back to the menu with the bar on item 3")
    zvx.log("ok: DOWN held a second during the count-down paged once")


def resize_in_count_down(s, workdir):
    """The compositor resizes the window while the count-down runs: the new size is acked and
    shown, the screen scaled into it, before the count-down ends."""
    start_count_down(s, workdir)
    mark = len(protocol(s))
    w, h = 800, 500
    asked = time.monotonic()
    s.swaymsg('[app_id="%s"]' % wl.APP_ID, "resize", "set",
               "width", str(w), "px", "height", str(h), "px")
    rect = s.window()
    scale = min(w / wl.SCREEN[0], h / wl.SCREEN[1])
    place = (rect["x"] + (w - wl.SCREEN[0] * scale) / 2, rect["y"] + (h - wl.SCREEN[1] * scale) / 2, scale)
    s.poll(lambda: not wl.scaled_misses(s.grab(), place), 30, "the menu scaled into %dx%d" % (w, h),
           interval=0.02)
    seen = time.monotonic() - asked
    zvx.expect(not os.path.exists(zvx.RESULTS), "the new size was shown while the count-down ran")
    log = protocol(s)[mark:]
    conf = [ms for (ms, req, i, _, msg, a) in log if i == "xdg_toplevel" and msg == "configure"
            and a.startswith("%d, %d," % (w, h))]
    zvx.expect(conf, "sway configured the window at %dx%d" % (w, h))
    made = [k for k, (ms, req, i, _, msg, a) in enumerate(log) if req and msg == "create_buffer"
            and ", %d, %d, " % (w, h) in a and ms >= conf[0]]
    zvx.expect(made, "buffers of the new size were made")
    shown = [ms for (ms, req, i, _, msg, a) in log[made[0]:] if req and i == "wl_surface" and msg == "commit"]
    zvx.expect(shown, "a buffer of the new size was committed")
    took = shown[0] - conf[0]
    # the count-down sleeps a second at a time: an answer after it would take that long
    zvx.expect(took < 500 * zvx.SLOW, "the new size committed %.1f ms after the configure" % took)
    zvx.log("ok: a resize during the count-down: committed %.1f ms after its configure, on screen "
            "%.0f ms after the resize command (screenshots)" % (took, 1000 * seen))
    s.place = place
    s.wait_screen(lambda x: page_shown(x) == 0, "the results list at the new size")


def ping_answered(s):
    """Sway pings the window it has just made: the pong follows at once."""
    log = protocol(s)
    pings = [(ms, a) for (ms, req, i, _, msg, a) in log if i == "xdg_wm_base" and msg == "ping" and not req]
    pongs = {a: ms for (ms, req, i, _, msg, a) in log if i == "xdg_wm_base" and msg == "pong" and req}
    zvx.expect(pings, "sway pinged the window")
    for ms, serial in pings:
        zvx.expect(serial in pongs and pongs[serial] - ms < 100 * zvx.SLOW,
                   "ping %s answered within 100 ms (pong %r)" % (serial, pongs.get(serial)))
    zvx.log("ok: %d ping(s), answered in %s ms" % (len(pings), ", ".join("%.3f" % (pongs[a] - ms) for ms, a in pings)))


def held_buffers_untouched(s):
    """No buffer is attached again (drawn into, then shown) between its commit and the
    compositor's release of it."""
    held, commits, wrongs, pending = set(), 0, [], None
    for ms, req, iface, oid, msg, a in protocol(s):
        if req and iface == "wl_surface" and msg == "attach":
            m = re.match(r"wl_buffer@(\d+)", a)
            pending = int(m[1]) if m else None
            if pending in held:
                wrongs.append("%.3f: wl_buffer@%d attached while sway held it" % (ms, pending))
        elif req and iface == "wl_surface" and msg == "commit" and pending is not None:
            held.add(pending)
            pending = None
            commits += 1
        elif iface == "wl_buffer" and msg in ("release", "destroy"):
            held.discard(oid)
    zvx.expect(commits > 10, "the log has the menu's showings (%d)" % commits)
    zvx.expect(not wrongs, "a buffer the compositor held was drawn into:\n" + "\n".join(wrongs[:5]))
    zvx.log("ok: %d showings, none into a buffer the compositor held" % commits)


def held_ok_runs_once(s, workdir):
    """OK held for 150 ms, its release arriving while the item's 1.5 s script runs, then held
    for 1, 2 and 5 s on item 3 (its results 3 s after its count-down starts): each time the
    item runs once, the list stays (no repeat takes it back to the menu and runs the item
    again), and the menu takes keys again afterwards."""
    holds = [(5, 150), (2, 1000), (2, 2000), (2, 5000)]
    for item, ms in holds:
        move_bar(s, item)
        before = len(zvx.calls(workdir))
        name = "menu%d" % (item + 1)
        subprocess.run(s.as_user(["wtype", "-P", "Return", "-s", str(ms), "-p", "Return"]),
                       env=s.env, check=True)
        s.poll(lambda: name in zvx.calls(workdir)[before:], 30, "OK to run ./Zentravol.sh " + name)
        if item == 2:
            s.wait_screen(lambda x: page_shown(x) is not None, "the results list", timeout=30)
        time.sleep(2 * zvx.SLOW)   # as long as a repeat would take to come back and run it
        runs = zvx.calls(workdir)[before:].count(name)
        zvx.expect(runs == 1, "OK held %d ms runs item %d once (it ran %d times)" % (ms, item + 1, runs))
        if item == 2:
            zvx.expect(page_shown(s.shot()) is not None, "the list stays after OK held %d ms" % ms)
            s.key("Return")
        s.wait_screen(lambda x, i=item: zvx.menu_shown(x, i), "the menu with the bar on item %d" % (item + 1))
        zvx.log("ok: OK held %d ms ran item %d once" % (ms, item + 1))
    s.key("Up")
    s.wait_screen(lambda x: zvx.menu_shown(x, 1), "the bar on item 2 after Up: keys are taken again")


def test(s, workdir):
    # The menu runs as the session's user, who may not reach the checkout: the webcam's
    # pictures are copied where that user can read them.
    pictures = {c: s.for_user(os.path.join(D, c + ".jpg")) for c in ("red", "yellow")}
    zvx.menu_dir(workdir, body=BODY % dict(pictures, rows=12 * 64))
    s.start_compositor()
    s.start_menu(env_extra={"WAYLAND_DEBUG": "client"})
    shot = s.wait_screen(lambda x: zvx.menu_shown(x, 0), "the menu with the bar on item 1")
    s.save(shot, "menu")
    zvx.expect(zvx.frames_ok(shot, 0), "the window at the screen's size: one-pixel frames exact")
    zvx.expect(s.title == os.path.basename(s.menu_bin), "the window's title is the program's name (%r)" % s.title)

    # The keyboard appears now; until the menu has bound it, a key may go nowhere.
    s.plug_keyboard()
    s.poll(lambda: key_lands(s), 60, "a key to reach the menu")
    bar_home(s)
    for key, item in [("Down", 1), ("Down", 2), ("Up", 1), ("Up", 0), ("Up", 8), ("Down", 0)]:
        s.key(key)
        s.wait_screen(lambda x, i=item: zvx.menu_shown(x, i) and zvx.frames_ok(x, i),
                      "the bar on item %d after %s" % (item + 1, key))
        zvx.log("ok: %s puts the bar on item %d" % (key, item + 1))

    # A remote's Back (its keysym) is ESC: item 9's script, in the background.
    s.key("XF86Back")
    s.poll(lambda: zvx.calls(workdir) == ["menu9"], 30, "Back to run ./Zentravol.sh menu9")
    zvx.expect(zvx.menu_shown(s.shot(), 0), "the menu stays, the bar on item 1")

    # A held key repeats: one press, and the bar passes several items.
    hold = subprocess.Popen(s.as_user(["wtype", "-P", "Down", "-s", str(int(3000 * zvx.SLOW)), "-p", "Down"]),
                            env=s.env)
    seen = []
    while hold.poll() is None:
        b = zvx.bar_at(s.shot())
        if b is not None and (not seen or seen[-1] != b):
            seen.append(b)
    zvx.expect(len(seen) >= 3, "a held Down moves the bar again and again (positions %r)" % seen)
    time.sleep(0.3 * zvx.SLOW)
    after = zvx.bar_at(s.shot())
    time.sleep(0.5 * zvx.SLOW)
    zvx.expect(zvx.bar_at(s.shot()) == after and after is not None, "the bar stops when the key is let go")

    move_bar(s, 1)
    s.key("Return")
    shot = s.wait_screen(lambda x: zvx.menu_shown(x, 1) and zvx.waiting_box(x), "the waiting box")
    s.save(shot, "waiting")
    shot = s.wait_screen(lambda x: zvx.list_shown(x) and zvx.rows_with_text(x) == list(range(12)),
                         "the results list, rows 1 to 12")
    s.save(shot, "list")
    for key, rows in [("Down", [0, 1]), ("Up", list(range(12)))]:
        s.key(key)
        s.wait_screen(lambda x, r=rows: zvx.list_shown(x) and zvx.rows_with_text(x) == r,
                      "rows %r after %s" % (rows, key))
        zvx.log("ok: %s pages to the rows %r" % (key, rows))
    s.key("Return")
    s.wait_screen(lambda x: zvx.menu_shown(x, 1), "back to the menu with the bar on item 2")
    with open(os.path.join(workdir, "fds.txt")) as f:
        fds = f.read()
    zvx.expect("socket:" not in fds and "memfd:" not in fds,
               "the script inherits no socket and no window buffer:\n" + fds)

    move_bar(s, 3)
    s.key("Return")
    shot = s.wait_screen(lambda x: zvx.list_shown(x) and picture(x), "the webcam picture over the list")
    s.save(shot, "webcam")
    s.key("Return")
    s.wait_screen(lambda x: zvx.menu_shown(x, 3) and picture(x), "the webcam picture over the menu")
    items = [c for c in zvx.calls(workdir) if c != "menu0"]
    zvx.expect(items == ["menu9", "menu2", "menu4"], "the items' scripts ran (%r)" % items)

    held_down_in_count_down(s, workdir)
    held_ok_runs_once(s, workdir)
    resize_in_count_down(s, workdir)
    ping_answered(s)
    held_buffers_untouched(s)

    s.close_request()
    zvx.expect(s.wait_exit() == 0, "the compositor's close request ends the menu with status 0")

    # Once more, and the compositor goes away under it.
    s.out.close()
    s.err.close()
    s.start_menu()
    s.wait_screen(lambda x: zvx.menu_shown(x), "the menu again")
    s.stop_compositor()
    rc = s.wait_exit()
    zvx.expect(rc != 0, "the compositor's end ends the menu with a non-zero status (got %d)" % rc)
    zvx.expect(b"nx: wayland: lost the connection to the compositor" in s.stderr(),
               "the menu says it lost the compositor (stderr %r)" % s.stderr())
    zvx.expect(b"Can't open graphics" not in s.stdout(), "the menu had its screen")


wl.main(test, "sway")
