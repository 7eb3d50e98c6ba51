#!/usr/bin/env python3
"""NX_FULLSCREEN=1 on sway, headless, with no X server: the window asks to be full screen,
covers the output, and shows the screen scaled into it with its aspect kept and centred; a
key still moves the bar."""
import json

import wl
import zvx


def test(s, workdir):
    zvx.menu_dir(workdir, body='menu*) ;;')
    s.start_compositor()
    s.plug_keyboard()
    out = s.grab()
    s.start_menu({"NX_FULLSCREEN": "1"}, wait=False)

    # sway marks the window full screen at once and gives it the output's size once the menu
    # has taken the configure: both, however slow the menu is to answer.
    seen = [None]

    def full_screen():
        if s.proc.poll() is not None:
            raise zvx.Failure("the menu ended early with status %d: %r" % (s.proc.returncode, s.stderr()))
        tree = json.loads(s.swaymsg("-t", "get_tree"))
        node = wl.find_app(tree)
        seen[0] = node and (node.get("fullscreen_mode"), node["rect"])
        return (node and node.get("fullscreen_mode") == 1 and
                (node["rect"]["width"], node["rect"]["height"]) == (out.w, out.h) and node["rect"])
    try:
        rect = s.poll(full_screen, 60, "the menu's window full screen")
    except zvx.Failure:
        raise zvx.Failure("the window never covered the %dx%d output (last seen: %r)" % (out.w, out.h, seen[0]))
    zvx.log("window", rect, "covers the output")
    scale = min(out.w / wl.SCREEN[0], out.h / wl.SCREEN[1])
    s.place = ((out.w - wl.SCREEN[0] * scale) / 2, (out.h - wl.SCREEN[1] * scale) / 2, scale)
    shot = s.wait_screen(lambda x: zvx.menu_shown(x, 0) and zvx.bar_at(x) == 0,
                         "the scaled menu with the bar on item 1")
    s.save(shot, "menu")
    wl.expect_scaled(shot, s.place)

    # The keyboard has just appeared: a first key may come before the menu has bound it.
    s.poll(lambda: s.key("Down") or zvx.bar_at(s.shot()) not in (0, None), 60,
           "a key to move the bar in full screen")
    s.close_request()
    zvx.expect(s.wait_exit() == 0, "the close request ends the menu with status 0")


wl.main(test, "sway")
