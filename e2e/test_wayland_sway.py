#!/usr/bin/env python3
"""The menu on sway, headless, with no X server, driven by a virtual keyboard that appears
after the menu started: the bar both ways with wrap-around, a remote's Back key, a held key
repeating, an item's count-down and its results list, paging, back to the menu, webcam mode
with its picture, no display descriptor in the scripts it starts, the compositor's close
request ending the menu with status 0, and the compositor's end ending it with a line on
stderr and a non-zero status."""
import os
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
menu6) sleep 1.5 ;;
menu9) ;;
""" % {c: os.path.join(D, c + ".jpg") for c in ("red", "yellow")}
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


def held_ok_runs_once(s, workdir):
    """OK held for 150 ms, its release arriving while the item's 1.5 s script runs: the item
    runs once, and the menu takes keys again afterwards."""
    move_bar(s, 5)
    before = len(zvx.calls(workdir))
    subprocess.run(s.as_user(["wtype", "-P", "Return", "-s", "150", "-p", "Return"]), env=s.env,
                   check=True)
    s.poll(lambda: "menu6" in zvx.calls(workdir)[before:], 30, "OK to run ./Zentravol.sh menu6")
    time.sleep(10 * zvx.SLOW)   # the script, the result wait, and as long again
    runs = zvx.calls(workdir)[before:].count("menu6")
    zvx.expect(runs == 1, "a held OK runs its item once (it ran %d times)" % runs)
    s.key("Up")
    s.wait_screen(lambda x: zvx.menu_shown(x, 4), "the bar on item 5 after Up: keys are taken again")
    zvx.log("ok: a held OK ran its item once")


def test(s, workdir):
    zvx.menu_dir(workdir, body=BODY)
    s.start_compositor()
    s.start_menu()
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

    held_ok_runs_once(s, workdir)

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
