#!/usr/bin/env python3
"""Webcam mode and the snapshot items: item 4 turns it on and the picture, renewed by the
menu0 script on every pass, appears in its frame over the list and over the menu; item 6
shows the picture its script left and turns webcam mode off; item 7 shows the earlier
picture before its script runs; a close request in webcam mode ends with status 0."""
import os
import time

import zvx

D = zvx.DATA
BODY = r"""
menu0) n=$(wc -l < calls.log); if [ $((n %% 2)) = 0 ]; then snapshot %(red)s; else snapshot %(yellow)s; fi ;;
menu4) printf 'webcam on\n' | results ;;
menu6) snapshot %(blue)s ;;
menu7) snapshot %(green)s; printf 'new snapshot taken\n' | results ;;
""" % {c: os.path.join(D, c + ".jpg") for c in ("red", "yellow", "blue", "green")}

RED, YELLOW, BLUE, GREEN = (220, 30, 30), (230, 210, 20), (30, 60, 220), (20, 200, 60)
REPORT = b"Resimmmm--/PLUGINS/WebCamHttp/WebCam/SpcaPict.jpg\n"


def picture(s, colour):
    """The frame 550, 75, 300 x 200 filled with colour, and nothing of it outside."""
    x, y, w, h = zvx.PICTURE
    inside = s.all_is(x, y, w, h, colour, tol=30, step=13) and s.is_(x + w - 1, y + h - 1, colour, 30)
    outside = not any(s.is_(px, py, colour, 30) for px, py in
                      ((x - 1, y + 100), (x + w, y + 100), (x + 150, y - 1), (x + 150, y + h)))
    return inside and outside


def test(s, workdir):
    zvx.menu_dir(workdir, body=BODY)
    s.start_menu()
    s.wait_screen(lambda x: zvx.menu_shown(x, 0), "the menu")
    s.key("Down", "Down", "Down")
    s.wait_screen(lambda x: zvx.menu_shown(x, 3), "the bar on item 4")

    s.key("Return")
    shot = s.wait_screen(lambda x: zvx.list_shown(x) and (picture(x, RED) or picture(x, YELLOW)),
                         "the webcam picture over the results list")
    s.save(shot, "over-list", (0, 0, 960, 540))
    for colour, name in ((RED, "red"), (YELLOW, "yellow"), (RED, "red")):
        s.wait_screen(lambda x, c=colour: zvx.list_shown(x) and picture(x, c),
                      "the %s frame: the picture is renewed on every pass" % name)
    s.key("Return")
    shot = s.wait_screen(lambda x: zvx.menu_shown(x, 3) and (picture(x, RED) or picture(x, YELLOW)),
                         "the webcam picture over the menu")
    s.save(shot, "over-menu", (0, 0, 960, 540))

    # Item 6: its script leaves a blue picture, shown on the menu; webcam mode goes off.
    s.key("Down", "Down")
    s.wait_screen(lambda x: zvx.bar_at(x) == 5, "the bar on item 6")
    s.key("Return")
    shot = s.wait_screen(lambda x: zvx.menu_shown(x, 5) and picture(x, BLUE), "item 6's picture on the menu")
    s.save(shot, "item6", (0, 0, 960, 540))
    refreshes = zvx.calls(workdir).count("menu0")
    s.poll(lambda: len(zvx.calls(workdir, "done.log")) >= len(zvx.calls(workdir)), 30, "scripts to end")
    time.sleep(1.0 * zvx.SLOW)
    zvx.expect(zvx.calls(workdir).count("menu0") == refreshes, "no more refreshes after item 6")
    zvx.expect(picture(s.shot(), BLUE), "item 6's picture stays")

    # Item 7: the picture shown during the wait is the one from before its script.
    s.key("Down")
    s.wait_screen(lambda x: zvx.menu_shown(x, 6), "the bar on item 7")
    s.key("Return")
    shot = s.wait_screen(lambda x: zvx.waiting_box(x) and blue_outside_box(x),
                         "the earlier picture (blue) during item 7's wait")
    s.wait_screen(lambda x: zvx.list_shown(x) and not picture(x, GREEN) and not picture(x, BLUE),
                  "item 7's results list, no picture over it")

    # Back to item 4 and close while webcam mode is on.
    s.key("Return", "Up", "Up", "Up")
    s.wait_screen(lambda x: zvx.menu_shown(x, 3), "the bar on item 4 again")
    s.key("Return")
    s.wait_screen(lambda x: zvx.list_shown(x) and (picture(x, RED) or picture(x, YELLOW)),
                  "the webcam picture again")
    s.close_request()
    zvx.expect(s.wait_exit() == 0, "the close request in webcam mode ends with status 0")

    log = zvx.calls(workdir)
    items = [c for c in log if c != "menu0"]
    zvx.expect(items == ["menu4", "menu6", "menu7", "menu4"], "the items' script calls (got %r)" % items)
    out = s.stdout()
    zvx.expect(out == REPORT * out.count(REPORT), "only report lines on stdout (got %r)" % out[:300])
    zvx.expect(out.count(REPORT) == log.count("menu0") + 3,
               "one report per refresh, two for item 6, one for item 7 (%d reports, %d refreshes)"
               % (out.count(REPORT), log.count("menu0")))


def blue_outside_box(s):
    return s.all_is(555, 80, 290, 85, BLUE, tol=30, step=11) and s.all_is(555, 205, 290, 65, BLUE, tol=30, step=11)


zvx.main(test, isolate=True)
