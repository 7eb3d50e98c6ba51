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
    wl.expect_scaled(shot, s.place)

    rc = s.stop_compositor()
    zvx.log("cage ended with status", rc)
    rc = s.wait_exit()
    zvx.expect(rc != 0, "the compositor's end ends the menu with a non-zero status (got %d)" % rc)
    zvx.expect(b"nx: wayland: lost the connection to the compositor" in s.stderr(),
               "the menu says it lost the compositor (stderr %r)" % s.stderr())


wl.main(test, "cage")
