#!/usr/bin/env python3
"""Without a window system (and, as root, with the machine's display devices hidden) the
menu says so and ends with status 1, before it reads or runs anything; it never falls
back to running without a screen."""
import os
import subprocess

import zvx

CASES = [
    # name, environment changes (None removes the variable)
    ("no DISPLAY nor WAYLAND_DISPLAY", {"DISPLAY": None, "WAYLAND_DISPLAY": None}),
    ("DISPLAY names no server", {"DISPLAY": ":32767", "WAYLAND_DISPLAY": None}),
    ("WAYLAND_DISPLAY names no compositor", {"DISPLAY": None, "WAYLAND_DISPLAY": "zv-no-such-socket"}),
    ("SDL asked for its offscreen driver", {"DISPLAY": None, "WAYLAND_DISPLAY": None,
                                            "SDL_VIDEODRIVER": "offscreen"}),
]


def test(s, workdir):
    zvx.menu_dir(workdir, body='menu*) ;;')
    for name, change in CASES:
        env = dict(os.environ)
        for k, v in change.items():
            if v is None:
                env.pop(k, None)
            else:
                env[k] = v
        env.pop("NX_BACKEND", None)
        r = subprocess.run([s.menu_bin], cwd=workdir, env=env, capture_output=True, timeout=60)
        zvx.expect(r.returncode == 1, "%s: status 1 (got %d)" % (name, r.returncode))
        zvx.expect(r.stdout == b"Can't open graphics\n",
                   "%s: stdout is the one failure line (got %r)" % (name, r.stdout))
    zvx.expect(zvx.calls(workdir) == [], "the launcher script was never run")


zvx.main(test, needs_x=False, hide_displays=True)
