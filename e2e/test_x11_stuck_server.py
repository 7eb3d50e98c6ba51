#!/usr/bin/env python3
"""An X server whose first answer is larger than the menu's memory can hold: the menu, under an
address-space limit, ends with status 1 and a line saying so, instead of waiting for good for
an answer its X library has already dropped (the hang of a short-memory start at about 27 MiB,
made certain here). The server is ours: a real socket that says what a real one would up to
that answer, and stays open."""
import argparse
import os
import resource
import socket
import struct
import subprocess
import sys
import tempfile
import time

GRACE = 10                     # seconds the menu has to end once it has the answer
LIMIT = 256 << 20              # the menu's address space: far below the answer's size
ANSWER_WORDS = 0x3FFFFFFF      # the answer's length field: 4 GiB after its header
LINE = b"nx: x11: no memory to read the X server's answer"


def pad(b):
    return b + b"\0" * (-len(b) % 4)


def setup_reply():
    """A true-colour screen of 1280x720 at depth 24, 32 bits a pixel, as Xvfb gives."""
    vendor = pad(b"zv")
    formats = struct.pack("<BBB5x", 1, 1, 32) + struct.pack("<BBB5x", 24, 32, 32)
    visual = struct.pack("<IBBHIII4x", 0x21, 4, 8, 256, 0xFF0000, 0x00FF00, 0x0000FF)
    depth = struct.pack("<BxH4x", 24, 1) + visual
    screen = struct.pack("<IIIIIHHHHHHIBBBB", 0x100, 0x20, 0xFFFFFF, 0, 0, 1280, 720, 339, 190,
                         1, 1, 0x21, 0, 0, 24, 1) + depth
    fixed = struct.pack("<IIIIHHBBBBBBBB4x", 12000000, 0x00200000, 0x001FFFFF, 256, 2, 65535,
                        1, 2, 0, 0, 32, 32, 8, 255)
    body = fixed + vendor + formats + screen
    return struct.pack("<BxHHH", 1, 11, 0, len(body) // 4) + body


def read_exactly(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


def limit_memory():
    resource.setrlimit(resource.RLIMIT_AS, (LIMIT, LIMIT))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--menu", required=True)
    ap.add_argument("--close")
    ap.add_argument("--out")
    args = ap.parse_args()
    os.makedirs("/tmp/.X11-unix", exist_ok=True)
    srv = None
    for n in range(800, 900):   # a display number nobody uses
        path = "/tmp/.X11-unix/X%d" % n
        if os.path.exists(path):
            continue
        srv = socket.socket(socket.AF_UNIX)
        try:
            srv.bind(path)
        except OSError:
            srv.close()
            srv = None
            continue
        break
    if srv is None:
        print("skipped: no free display number")
        return 77
    p = conn = None
    try:
        srv.listen(4)
        srv.settimeout(30)
        env = dict(os.environ, DISPLAY=":%d" % n, NX_CEC="0", XAUTHORITY="/nonexistent")
        for k in ("WAYLAND_DISPLAY", "NX_BACKEND"):
            env.pop(k, None)
        with tempfile.TemporaryDirectory(prefix="zv-large-") as work:
            err_path = os.path.join(work, "err")
            with open(err_path, "wb") as err:
                p = subprocess.Popen([os.path.abspath(args.menu)], cwd=work, env=env,
                                     stdout=subprocess.DEVNULL, stderr=err, preexec_fn=limit_memory)
            conn, _ = srv.accept()
            conn.settimeout(30)
            head = read_exactly(conn, 12)
            name_len, data_len = struct.unpack("<HH", head[6:10])
            read_exactly(conn, (name_len + 3) // 4 * 4 + (data_len + 3) // 4 * 4)   # its authorization
            conn.sendall(setup_reply())
            conn.recv(4096)   # its first requests: the answer to the first of them
            conn.sendall(struct.pack("<BxHI24x", 1, 1, ANSWER_WORDS))
            sent = time.time()
            conn.setblocking(False)
            rc = None
            while time.time() < sent + GRACE:   # read on, so that it never waits to write
                try:
                    conn.recv(65536)
                except (BlockingIOError, ConnectionError):
                    pass
                rc = p.poll()
                if rc is not None:
                    break
                time.sleep(0.05)
            if rc is None:
                print("FAILED: the menu still waited for the answer %d s after it came" % GRACE)
                return 1
            with open(err_path, "rb") as f:
                said = f.read()
            print("the menu ended with status %d, %.1f s after the answer; it said: %r" %
                  (rc, time.time() - sent, said))
            if rc != 1 or LINE not in said:
                print("FAILED: not status 1 with the line %r" % LINE.decode())
                return 1
    finally:
        if p is not None and p.poll() is None:
            p.kill()
            p.wait()
        if conn is not None:
            conn.close()
        srv.close()
        os.unlink(path)
    print("passed")
    return 0


sys.exit(main())
