#!/usr/bin/env python3
"""Short memory on Wayland: the real program with the demo menu on one sway, under
address-space limits from 5 to 64 MiB (robust/short_memory.sh --wayland): every run works, or
ends with status 1 and a line saying why, or cannot load its libraries; none dies by a signal
or stays deaf to SIGTERM. The compositor's messages (the keymap, configures, buffer releases)
come in whatever memory is left."""
import os
import subprocess

import wl
import zvx

HERE = os.path.dirname(os.path.abspath(__file__))
SWEEP = os.path.join(HERE, "..", "robust", "short_memory.sh")
DEMO = os.path.join(HERE, "..", "demo")


def test(s, workdir):
    s.start_compositor()
    s.plug_keyboard()   # the seat has a keyboard: each run reads its keymap
    env = dict(os.environ, XDG_RUNTIME_DIR=s.runtime, WAYLAND_DISPLAY=os.path.join(s.runtime, s.display))
    env.pop("DISPLAY", None)
    r = subprocess.run(["bash", SWEEP, "--wayland", s.menu_bin, DEMO], env=env, capture_output=True,
                       timeout=600 * zvx.SLOW)
    out = r.stdout.decode(errors="replace")
    zvx.log(out.strip())
    zvx.expect(r.returncode == 0, "every limit ends well on Wayland (status %d)" % r.returncode)


if os.environ.get("ZV_SANITIZED"):
    print("skipped: a sanitized build's shadow memory is far above every limit")
    raise SystemExit(77)
wl.main(test, "sway")
