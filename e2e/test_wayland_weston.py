#!/usr/bin/env python3
"""The menu on weston's headless backend with the pixman renderer, no X server: it shows
its window with the menu in it, or says why it cannot with the failure line and status 1;
it never crashes. The compositor's end then ends it with a line on stderr."""
import wl
import zvx


def test(s, workdir):
    zvx.menu_dir(workdir, body='menu*) ;;')
    s.start_compositor()
    s.start_menu(wait=False)

    def shown_or_ended():
        if s.proc.poll() is not None:
            return "ended"
        try:
            s.poll(s._find_window, 1, "the window")
        except zvx.Failure:
            return None
        return "shown"
    state = s.poll(shown_or_ended, 60, "the menu's window or its end")
    if state == "ended":
        rc = s.proc.returncode
        zvx.expect(rc == 1 and s.stdout() == b"Can't open graphics\n" and s.stderr().startswith(b"nx: "),
                   "no window: status 1, the failure line and the reason (status %d, %r, %r)"
                   % (rc, s.stdout(), s.stderr()))
        return
    shot = s.wait_screen(lambda x: zvx.menu_shown(x, 0), "the menu in its window")
    s.save(shot, "menu")
    zvx.expect(zvx.frames_ok(shot, 0), "the frames exact to the pixel")
    s.stop_compositor()
    rc = s.wait_exit()
    zvx.expect(rc == 1, "the compositor's end ends the menu with status 1 (got %d)" % rc)
    zvx.expect(b"nx: wayland: lost the connection to the compositor" in s.stderr(),
               "the menu says it lost the compositor (stderr %r)" % s.stderr())


wl.main(test, "weston")
