#!/usr/bin/env python3
"""An X server that takes the connection and never answers: the menu, held up in its open,
still ends by SIGTERM (from its opening thread, NX_ENDING_UNREAD_MS after the signal), as a
service manager's stop expects, not only by SIGKILL."""
import argparse
import os
import subprocess
import sys
import tempfile
import time

import zvx

GRACE = 10          # seconds the menu has to end after SIGTERM


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--menu", required=True)
    ap.add_argument("--close")
    ap.add_argument("--out")
    args = ap.parse_args()
    got = zvx.fake_x_socket(700)   # a display number nobody uses
    if got is None:
        print("skipped: no free display number")
        return 77
    srv, n, path = got
    try:
        srv.listen(4)
        env = dict(os.environ, DISPLAY=":%d" % n, NX_CEC="0")
        for k in ("WAYLAND_DISPLAY", "NX_BACKEND"):
            env.pop(k, None)
        with tempfile.TemporaryDirectory(prefix="zv-silent-") as work:
            p = subprocess.Popen([os.path.abspath(args.menu)], cwd=work, env=env, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
            time.sleep(1)
            conn, _ = srv.accept()   # the menu is connected, waiting for the server's setup
            p.terminate()
            sent = time.time()
            try:
                rc = p.wait(GRACE)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
                print("FAILED: the menu was deaf to SIGTERM for %d s while its X server was silent" % GRACE)
                return 1
            conn.close()
            print("the menu ended with status %d, %.1f s after SIGTERM" % (rc, time.time() - sent))
            if rc != -15:
                print("FAILED: it did not end by SIGTERM")
                return 1
    finally:
        srv.close()
        os.unlink(path)
    print("passed")
    return 0


sys.exit(main())
