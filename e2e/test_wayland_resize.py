#!/usr/bin/env python3
"""The menu on sway, headless, made sharp at every new size by the layer itself while the menu
is blocked in the count-down of an item: after `fullscreen enable`, `fullscreen disable` and a
`resize set` of the floating window, a screenshot within 100 ms of the command shows the new
size with every item frame edge round(scale) pixels of black and no blended row, and the
count-down box still there (the menu has drawn nothing since). No screenshot shows the new
size blurred first. Then the window holds its two buffers of the last size and nothing else of
that size."""
import time

import wl
import zvx

SW, SH = wl.SCREEN
ITEM = 2                        # the third item: no results, the whole count-down
SHOT_WITHIN = 0.1               # seconds from the command to a sharp screenshot


def expect_sharp_soon(s, what, rect, start):
    """After a command (ended at start) that gave the window rect (output pixels): screenshots
    from at once until one shows the screen at the size it fits the window at; that one must
    come within SHOT_WITHIN of the command, sharp, the count-down box on it."""
    scale = min(rect["width"] / SW, rect["height"] / SH)
    pw, ph = round(SW * scale), round(SH * scale)
    x0 = rect["x"] + (rect["width"] - pw) // 2
    y0 = rect["y"] + (rect["height"] - ph) // 2
    place = (x0, y0, scale)
    green = (x0 + round(zvx.MENU_OFFSET[0] * scale), y0 + round(zvx.MENU_OFFSET[1] * scale))
    deadline = start + 10 * zvx.SLOW
    while True:
        taken = time.monotonic()
        shot = s.grab()
        # the new size is shown once the window's green edge stands where it fits the window
        at = (shot.raw(*green) == zvx.WINDOW_GREEN and shot.raw(green[0] - 1, green[1] + 5) != zvx.WINDOW_GREEN
              and shot.raw(green[0] + 5, green[1] - 1) != zvx.WINDOW_GREEN)
        if at or time.monotonic() > deadline:
            break
    s.save(shot, what.replace(" ", "-"))
    zvx.expect(at, "%s: the screen shown at %.3f in the %dx%d window" % (what, scale, rect["width"], rect["height"]))
    edges = zvx.item_edges(shot.raw, place, ITEM, zvx.WAIT_BOX)
    after = taken - start
    zvx.log("%s: window %r, screen at %r; screenshot taken %.0f ms after the command; edges %r"
            % (what, rect, place, after * 1000, edges))
    want = max(1, round(scale))
    zvx.expect_sharp_edges(edges, want, what)
    zvx.expect(after <= SHOT_WITHIN * zvx.SLOW,
               "%s: the sharp screen within %d ms of the command (%.0f ms)" % (what, SHOT_WITHIN * 1000, after * 1000))
    zvx.expect(zvx.waiting_box(shot.placed(place, zvx.MENU_OFFSET)),
               "%s: the count-down box still on the screen: the menu is blocked" % what)


def command_then_sharp(s, what, *cmd, want=None):
    """Run the sway command and wait (without screenshots) for the window's new rect, then
    check the screen as expect_sharp_soon does, timed from the command's end."""
    s.swaymsg('[app_id="%s"]' % wl.APP_ID, *cmd)
    start = time.monotonic()
    rect = s.window()
    if want and (rect["width"], rect["height"]) != want:
        rect = s.poll(lambda: (lambda r: r if (r["width"], r["height"]) == want else None)(s.window()),
                      10, "the window at %dx%d" % want, interval=0.01)
    expect_sharp_soon(s, what, rect, start)


def test(s, workdir):
    zvx.menu_dir(workdir, body='menu*) ;;')
    s.start_compositor()
    s.plug_keyboard()
    out = s.grab()
    s.start_menu()
    s.wait_screen(lambda x: zvx.menu_shown(x, 0), "the menu with the bar on item 1")
    s.poll(lambda: s.key("Down") or zvx.bar_at(s.shot()) == 1, 60, "the bar on item 2")
    s.key("Down")
    s.wait_screen(lambda x: zvx.menu_shown(x, ITEM), "the bar on item 3")
    s.key("Return")
    s.wait_screen(zvx.waiting_box, "the count-down box")
    started = time.monotonic()

    command_then_sharp(s, "full screen", "fullscreen", "enable", want=(out.w, out.h))
    command_then_sharp(s, "full screen off", "fullscreen", "disable", want=(SW, SH))
    command_then_sharp(s, "resized", "resize", "set", "1200", "700", want=(1200, 700))
    zvx.expect(time.monotonic() - started < 4,
               "the three sizes were shown within the count-down (%.1f s)" % (time.monotonic() - started))
    # The buffers of the sizes before are gone once the frame left them.
    time.sleep(0.2 * zvx.SLOW)
    wl.check_memory(s, "after the resizes", (1200, 700))
    s.close_request()
    zvx.expect(s.wait_exit() == 0, "the close request ends the menu with status 0")


wl.main(test, "sway")
