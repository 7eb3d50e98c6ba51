#!/usr/bin/env python3
"""The menu on cage, the kiosk compositor, with no X server: its window fills the output,
and the screen is scaled into it with its aspect kept and centred, the menu's panels and
bar at the scaled places. The compositor's end ends the menu with a line on stderr and a
non-zero status."""
import wl
import zvx


def test(s, workdir):
    zvx.menu_dir(workdir, body='menu*) ;;')
    # Turned half a turn: wlroots 0.15 then composites the window instead of scanning its
    # buffer out directly, which on a headless output leaves screenshots showing an old frame.
    s.start_compositor(cage_options=["-r", "-r"])
    s.start_menu()
    shot = s.wait_screen(lambda x: zvx.menu_shown(x, 0) and zvx.bar_at(x) == 0,
                         "the scaled menu with the bar on item 1")
    s.save(shot, "menu")
    px, py, scale = s.place
    zvx.log("output %dx%d, screen at %.1f,%.1f scaled %.3f" % (shot.w, shot.h, px, py, scale))
    zvx.expect(abs(scale - 1.0) > 0.05, "the output is not the screen's size: the screen is scaled")
    zvx.expect(min(px, py) < 1 and abs(2 * px + 1000 * scale - shot.w) < 2 and abs(2 * py + 580 * scale - shot.h) < 2,
               "the screen fills the output one way and is centred the other")

    # The menu window's green edges (screen 20 and 980, 20 and 560) at their scaled places.
    def out(x, y):
        return shot.raw(int(px + x * scale), int(py + y * scale))
    edges = [((18, 300), zvx.BLACK), ((22, 300), zvx.WINDOW_GREEN),
             ((978, 300), zvx.WINDOW_GREEN), ((982, 300), zvx.BLACK),
             ((500, 18), zvx.BLACK), ((500, 22), zvx.WINDOW_GREEN),
             ((500, 558), zvx.WINDOW_GREEN), ((500, 562), zvx.BLACK)]
    for (x, y), colour in edges:
        zvx.expect(all(abs(a - b) <= 24 for a, b in zip(out(x, y), colour)),
                   "screen %d,%d shows %r at output %d,%d" % (x, y, colour, px + x * scale, py + y * scale))
    zvx.expect(shot.count(15, 15, 900, 10, zvx.near(zvx.VIOLET, 24)) > 8000,
               "the violet panel spans the scaled width")

    rc = s.stop_compositor()
    zvx.log("cage ended with status", rc)
    rc = s.wait_exit()
    zvx.expect(rc != 0, "the compositor's end ends the menu with a non-zero status (got %d)" % rc)
    zvx.expect(b"nx: wayland: lost the connection to the compositor" in s.stderr(),
               "the menu says it lost the compositor (stderr %r)" % s.stderr())


wl.main(test, "cage")
