#!/usr/bin/env python3
"""On sway: the keys the layer reads beside the compositor (a remote's, the TV's over CEC)
count while its window has the keyboard (wl_keyboard enter), not while another client's window
has it (leave). The client is the layer's focus probe, which prints the rule as it changes; the
other window is a second probe's."""
import os
import subprocess

import wl
import zvx


def focus_lines(s):
    return [l for l in s.stdout().decode(errors="replace").splitlines() if l.startswith("focus ")]


def wait_focus(s, want, what):
    s.poll(lambda: focus_lines(s)[-1:] == ["focus %d" % want], 30, what)
    zvx.log(what)


def test(s, workdir):
    s.start_compositor()
    s.plug_keyboard()
    s.start_menu()
    wait_focus(s, 1, "the window mapped on sway has the keyboard: the remotes' keys count")
    # Another client: a second probe, whose new window sway gives the keyboard.
    other_log = open(os.path.join(s.outdir, "other.log"), "wb")
    other = subprocess.Popen(s.as_user([s.menu_bin]), env=s.env, cwd=s.workdir,
                             stdout=other_log, stderr=subprocess.STDOUT)
    try:
        wait_focus(s, 0, "another client's window took the keyboard: they do not")
        s.swaymsg("[pid=%d]" % s.proc.pid, "focus")
        wait_focus(s, 1, "the window focused again: they count again")
    finally:
        s.close_request()   # both windows: the same app_id
        other.wait(30)
    zvx.expect(s.wait_exit() == 0, "the probe ends at its close request")
    zvx.expect(focus_lines(s)[-3:] == ["focus 1", "focus 0", "focus 1"],
               "the rule went on, off, on: %r" % focus_lines(s))


wl.main(test, "sway")
