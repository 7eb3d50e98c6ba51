#!/usr/bin/env python3
"""X servers that hold the menu's display thread up after the connection is made, each on a
socket of the test's own that says what a real server would up to the point where it goes
wrong, and then stays open:
  - answer-too-large: the first answer is larger than the menu's memory can hold (under an
    address-space limit): the menu ends with status 1 and a line saying so, instead of
    waiting for good for an answer its X library has already dropped (the hang of a
    short-memory start at about 27 MiB, made certain here);
  - stops-reading: it answers the start's questions, says it cannot share memory, then reads
    no more, so the menu's first picture fills the socket: the menu still ends by SIGTERM
    (NX_ENDING_UNREAD_MS after it), as a service manager's stop expects."""
import argparse
import os
import resource
import socket
import struct
import subprocess
import sys
import tempfile
import time

import zvx

GRACE = 10                     # seconds the menu has to end
LIMIT = 256 << 20              # answer-too-large: the menu's address space, far below the answer
ANSWER_WORDS = 0x3FFFFFFF      # answer-too-large: its length field, 4 GiB after the header
NO_MEMORY_LINE = b"nx: x11: no memory to read the X server's answer"
FILL_WAIT = 2                  # stops-reading: seconds for the menu to fill the socket
OP_INTERN_ATOM, OP_GET_INPUT_FOCUS, OP_QUERY_EXTENSION = 16, 43, 98
START_ATOMS = 7                # the atoms the menu's start asks for at once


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


def handshake(conn):
    head = read_exactly(conn, 12)
    name_len, data_len = struct.unpack("<HH", head[6:10])
    read_exactly(conn, (name_len + 3) // 4 * 4 + (data_len + 3) // 4 * 4)   # its authorization
    conn.sendall(setup_reply())


def answer_too_large(conn, menu):
    handshake(conn)
    conn.recv(4096)   # its first requests: the answer to the first of them
    conn.sendall(struct.pack("<BxHI24x", 1, 1, ANSWER_WORDS))
    sent = time.time()
    rc = wait_reading(conn, menu, GRACE)
    if rc is None:
        return "the menu still waited for the answer %d s after it came" % GRACE
    said = menu.said()
    print("the menu ended with status %d, %.1f s after the answer; it said: %r" %
          (rc, time.time() - sent, said))
    if rc != 1 or NO_MEMORY_LINE not in said:
        return "not status 1 with the line %r" % NO_MEMORY_LINE.decode()
    return None


def stops_reading(conn, menu):
    handshake(conn)
    # Every request up to the start's atoms answered (no extension is there, MIT-SHM neither).
    seq = atoms = 0
    buf = b""
    while atoms < START_ATOMS:
        while len(buf) < 4:
            buf += conn.recv(4096)
        op, words = buf[0], struct.unpack("<H", buf[2:4])[0]
        while len(buf) < words * 4:
            buf += conn.recv(4096)
        buf = buf[words * 4:]
        seq += 1
        if op == OP_QUERY_EXTENSION:
            conn.sendall(struct.pack("<BxHI24x", 1, seq, 0))
        elif op == OP_INTERN_ATOM:
            atoms += 1
            conn.sendall(struct.pack("<BxHII20x", 1, seq, 0, 0x100 + atoms))
        elif op == OP_GET_INPUT_FOCUS:
            conn.sendall(struct.pack("<BBHII20x", 1, 1, seq, 0, 1))
    time.sleep(FILL_WAIT)   # read no more: its first picture fills the socket
    if menu.proc.poll() is not None:
        return "the menu ended early with status %d: %r" % (menu.proc.returncode, menu.said())
    menu.proc.terminate()
    sent = time.time()
    try:
        rc = menu.proc.wait(GRACE)
    except subprocess.TimeoutExpired:
        return "the menu was deaf to SIGTERM for %d s while its X server read nothing" % GRACE
    print("the menu ended with status %d, %.1f s after SIGTERM" % (rc, time.time() - sent))
    if rc != -15:
        return "it did not end by SIGTERM"
    return None


def wait_reading(conn, menu, seconds):
    """Until the menu ends, reading what it sends so that it never waits to write."""
    conn.setblocking(False)
    end = time.time() + seconds
    while time.time() < end:
        try:
            conn.recv(65536)
        except (BlockingIOError, ConnectionError):
            pass
        if menu.proc.poll() is not None:
            return menu.proc.returncode
        time.sleep(0.05)
    return None


def limit_memory():
    resource.setrlimit(resource.RLIMIT_AS, (LIMIT, LIMIT))


class Menu:
    def __init__(self, binary, work, env, limit):
        self.err_path = os.path.join(work, "err")
        with open(self.err_path, "wb") as err:
            self.proc = subprocess.Popen([binary], cwd=work, env=env, stdout=subprocess.DEVNULL,
                                         stderr=err, preexec_fn=limit_memory if limit else None)

    def said(self):
        with open(self.err_path, "rb") as f:
            return f.read()


CASES = [("answer-too-large", answer_too_large, True), ("stops-reading", stops_reading, False)]


def run_case(binary, serve, limit):
    got = zvx.fake_x_socket(800)   # a display number nobody uses
    if got is None:
        return "no free display number"
    srv, n, path = got
    menu = conn = None
    try:
        srv.listen(4)
        srv.settimeout(30)
        env = dict(os.environ, DISPLAY=":%d" % n, NX_CEC="0", XAUTHORITY="/nonexistent")
        for k in ("WAYLAND_DISPLAY", "NX_BACKEND"):
            env.pop(k, None)
        with tempfile.TemporaryDirectory(prefix="zv-stuck-") as work:
            menu = Menu(binary, work, env, limit)
            try:
                conn, _ = srv.accept()
            except socket.timeout:
                return "the menu did not connect within 30 s"
            conn.settimeout(30)
            return serve(conn, menu)
    finally:
        if menu is not None and menu.proc.poll() is None:
            menu.proc.kill()
            menu.proc.wait()
        if conn is not None:
            conn.close()
        srv.close()
        os.unlink(path)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--menu", required=True)
    ap.add_argument("--close")
    ap.add_argument("--out")
    args = ap.parse_args()
    failed = 0
    for name, serve, limit in CASES:
        if limit and os.environ.get("ZV_SANITIZED"):
            print("%s: skipped: a sanitized build's shadow memory is far above the limit" % name)
            continue
        why = run_case(os.path.abspath(args.menu), serve, limit)
        if why == "no free display number":
            print("skipped:", why)
            return 77
        print("%s: %s" % (name, "FAILED: " + why if why else "ok"))
        failed += why is not None
    if failed:
        return 1
    print("passed")
    return 0


sys.exit(main())
