#!/usr/bin/env python3
"""Held keys on a real X server, pressed and let go with xdotool's keydown and keyup: OK held
for 1, 2 and 5 s on an item whose results come 3 s after its count-down starts runs the item
once and the list stays (no repeat made during the count-down takes it back and runs it
again); a DOWN held in the menu moves the bar again and again, and in the list pages on."""
import time

import zvx

BODY = r"""
menu5) rm -f /tmp/zentravol.tmp; sleep 3
       i=1; while [ $i -le 40 ]; do echo "result row $i"; i=$((i+1)); done | results ;;
menu9) ;;
"""


def runs(workdir):
    return zvx.calls(workdir).count("menu5")


def hold(s, key, seconds):
    s.x("xdotool", "keydown", key)
    time.sleep(seconds)
    s.x("xdotool", "keyup", key)


def test(s, workdir):
    zvx.menu_dir(workdir, body=BODY)
    s.start_menu()
    s.wait_screen(lambda x: zvx.menu_shown(x, 0), "the menu")

    # A held DOWN moves the bar more than once, and stops when let go.
    s.x("xdotool", "keydown", "Down")
    seen = []
    end = time.time() + 2
    while time.time() < end:
        b = zvx.bar_at(s.shot())
        if b is not None and (not seen or seen[-1] != b):
            seen.append(b)
    s.x("xdotool", "keyup", "Down")
    zvx.expect(len(seen) >= 3, "a held DOWN moves the bar again and again (positions %r)" % seen)
    time.sleep(0.3)
    after = zvx.bar_at(s.shot())
    time.sleep(0.5)
    zvx.expect(after is not None and zvx.bar_at(s.shot()) == after, "the bar stops at the release")
    while zvx.bar_at(s.shot()) != 4:
        now = zvx.bar_at(s.shot())
        s.key("Down")
        s.wait_screen(lambda x, n=(now + 1) % 9: zvx.menu_shown(x, n), "the bar on item %d" % ((now + 1) % 9 + 1))

    for seconds in (1, 2, 5):
        before = runs(workdir)
        hold(s, "Return", seconds)
        s.wait_screen(zvx.list_shown, "the results list after OK held %d s" % seconds)
        time.sleep(2)   # as long as a repeat would take to bring the menu back and run it again
        zvx.expect(runs(workdir) == before + 1,
                   "OK held %d s runs item 5 once (it ran %d times)" % (seconds, runs(workdir) - before))
        zvx.expect(zvx.list_shown(s.shot()), "the list stays after OK held %d s" % seconds)
        if seconds == 5:
            # In the list a held DOWN pages on: rows 1-12, then further pages.
            first = zvx.rows_with_text(s.shot())
            hold(s, "Down", 1.5)
            time.sleep(0.3)
            zvx.expect(zvx.list_shown(s.shot()) and zvx.rows_with_text(s.shot()) == [],
                       "DOWN held in the list pages past the 40 rows (first page %r)" % first)
        s.key("Return")
        s.wait_screen(lambda x: zvx.menu_shown(x, 4), "back to the menu, the bar on item 5")
        zvx.log("ok: OK held %d s ran item 5 once" % seconds)

    s.close_request()
    zvx.expect(s.wait_exit() == 0, "the close request ends the menu with status 0")


zvx.main(test, isolate=True)
