#!/usr/bin/env python3
"""An X server that stops reading its clients while the menu shows a screen (stopped with
SIGSTOP, as a hung or debugged server is): the showing cannot be written, yet the menu still
ends by SIGTERM (from its own thread, NX_ENDING_UNREAD_MS after the signal), as a service
manager's stop expects, not only by SIGKILL. Without MIT-SHM every showing carries its pixels,
so the results list fills the connection's buffer at once."""
import os
import signal
import time

import zvx

GRACE = 10          # seconds the menu has to end after SIGTERM
BODY = r"""
menu1) rm -f /tmp/zentravol.tmp
       seq 1 12 | sed 's/^/result row /' | results ;;
"""


class PlainPutSession(zvx.Session):
    xvfb_args = ("-extension", "MIT-SHM")


def test(s, workdir):
    zvx.menu_dir(workdir, body=BODY)
    s.start_menu()
    s.wait_screen(lambda x: zvx.menu_shown(x, 0), "the menu")
    s.key("Return")
    s.wait_screen(zvx.waiting_box, "the waiting box")
    os.kill(s.xvfb.pid, signal.SIGSTOP)
    try:
        time.sleep(3)   # the wait's passes, then the list that cannot be written
        zvx.expect(s.proc.poll() is None, "the menu runs on while its X server is stopped")
        s.proc.terminate()
        sent = time.time()
        rc = s.wait_exit(GRACE)
        zvx.log("the menu ended with status %d, %.1f s after SIGTERM" % (rc, time.time() - sent))
        zvx.expect(rc == -signal.SIGTERM, "the menu ends by SIGTERM while its X server is stopped")
    finally:
        os.kill(s.xvfb.pid, signal.SIGCONT)


zvx.main(test, isolate=True, session=PlainPutSession)
