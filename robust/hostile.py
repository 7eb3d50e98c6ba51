#!/usr/bin/env python3
"""Hostile inputs and script faults, end to end on the real zentravol-menu.

Each case gives the program one kind of bad file (menu files, results file, pictures, font
path) or one kind of broken launcher script, on a private Xvfb in private mounts of /tmp and
/PLUGINS. For every case the program must stay up, answer keys with a redraw (the bar moves,
the list comes and goes), keep its resident memory under MEMORY_BOUND_KIB, print what the
menu prints for that situation, and end with status 0 at a close request.

Usage: hostile.py --menu BIN --close ZV_CLOSE --out DIR --group GROUP [--case NAME]
Groups: menu_files, results, pictures, fonts, scripts, keys. Prints one line per case.
"""
import argparse
import os
import random
import shutil
import stat
import struct
import subprocess
import sys
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "e2e"))
import zvx  # noqa: E402  the end-to-end tests' X session, screen reader and isolation

FONT = zvx.FONT
NOT_FOUND = "Dosya bulunamad\u0131..\n".encode()
NO_RESULTS = b"Dosya yok"
SNAPSHOT_REPORT = b"Resimmmm--" + zvx.SNAPSHOT.encode() + b"\n"
# The program with its X connection, fonts and a 960 x 540 framebuffer sits near 20 MB on
# this machine (35 MB with the address sanitizer); no input may take its peak (VmHWM) past
# this. Inputs at the display layer's own limits may add up to 64 MiB more: a PNG is decoded
# whole (4 bytes for each of up to 16 Mi pixels), and a font file is read whole (up to
# 64 MiB) before FreeType can say that it is not a font.
MEMORY_BOUND_KIB = 64 * 1024
AT_LIMITS_BOUND_KIB = MEMORY_BOUND_KIB + 64 * 1024
# The address sanitizer's shadow, red zones and quarantine of freed blocks: four times as much.
SANITIZER_FACTOR = 4
LABEL_BLUE = (100, 200, 240)
SNAPSHOT_COLOUR = (0, 200, 0)       # the valid pictures of these cases are solid green
RESULT_WAIT = 30                    # seconds, for the 3 to 6 s wait and the list


def kib(pid, field="VmRSS"):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return -1


def bar_at(s):
    """The item whose bar is there, by pixels near the bar's left end that no text reaches."""
    on = [i for i, top in enumerate(zvx.ITEM_TOPS)
          if all(s.is_(x, top + dy, zvx.BAR) for x in (96, 110) for dy in (2, 17, 32))]
    return on[0] if len(on) == 1 else None


def panel_back(s):
    """The parts of the menu screen that no text of any length covers."""
    return (s.is_(15, 15, zvx.VIOLET) and s.is_(5, 5, zvx.WINDOW_GREEN)
            and s.is_(930, 520, zvx.WINDOW_GREEN) and s.is_(497, 400, zvx.PANEL_BORDER))


def region(s, x, y, w, h):
    rows = []
    for yy in range(y, y + h):
        i = (yy + s.origin[1]) * s.bpl + s.step * (x + s.origin[0])
        rows.append(s.pix[i:i + s.step * w])
    return b"".join(rows)


def list_page(s):
    return region(s, 20, 60, 890, 430)


# ---------------------------------------------------------------- files the cases use

def png(w, h, rgb):
    raw = b"".join(b"\0" + bytes(rgb) * w for _ in range(h))

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body
                + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def jpeg(w, h, rgb):
    colour = "rgb:%02x/%02x/%02x" % rgb
    ppm = subprocess.run(["ppmmake", colour, str(w), str(h)], capture_output=True, check=True).stdout
    return subprocess.run(["pnmtojpeg", "-quality=90"], input=ppm, capture_output=True,
                          check=True).stdout


def progressive_jpeg(w, h, rgb):
    colour = "rgb:%02x/%02x/%02x" % rgb
    ppm = subprocess.run(["ppmmake", colour, str(w), str(h)], capture_output=True, check=True).stdout
    return subprocess.run(["pnmtojpeg", "-quality=90", "-progressive"], input=ppm,
                          capture_output=True, check=True).stdout


def huge_jpeg():
    """A valid small JPEG whose frame header claims 60000 x 60000."""
    data = bytearray(jpeg(64, 48, SNAPSHOT_COLOUR))
    at = data.find(b"\xff\xc0")
    struct.pack_into(">HH", data, at + 5, 60000, 60000)
    return bytes(data)


def huge_png():
    data = bytearray(png(64, 48, SNAPSHOT_COLOUR))
    struct.pack_into(">II", data, 16, 60000, 60000)
    struct.pack_into(">I", data, 29, zlib.crc32(bytes(data[12:29])) & 0xFFFFFFFF)
    return bytes(data)


def corrupt(data, seed):
    """The headers kept, the rest overwritten with junk."""
    rnd = random.Random(seed)
    keep = min(len(data) // 4, 200)
    return data[:keep] + bytes(rnd.randrange(256) for _ in range(len(data) - keep))


def bad_pictures():
    j, p = jpeg(320, 240, SNAPSHOT_COLOUR), png(320, 240, SNAPSHOT_COLOUR)
    return {
        "corrupt JPEG": (corrupt(j, 1), False),
        "corrupt PNG": (corrupt(p, 2), False),
        "truncated JPEG": (j[:len(j) // 2], None),   # a partial picture may or may not show
        "truncated PNG": (p[:len(p) // 2], None),
        "empty": (b"", False),
        "PNG named .jpg": (p, True),
        "JPEG claiming 60000x60000": (huge_jpeg(), False),
        "PNG claiming 60000x60000": (huge_png(), False),
    }


def junk(n, seed):
    rnd = random.Random(seed)
    return bytes(rnd.randrange(256) for _ in range(n))


NAMES = b"Hostile\n" + b"".join(b"Item %d\n" % i for i in range(1, 10))
MESSAGES = b"".join(b"Line %d\n" % i for i in range(1, 13))
RESIM = ("# font, picture\n%s\npicture.jpg\n" % FONT).encode()
PLAIN_SCRIPT = b"#!/bin/sh\necho \"$1\" >> calls.log\n"


def results_script(body):
    """A script whose item 1 to 9 run body (sh) at once; menu0 and menu6 do nothing."""
    return (b"#!/bin/sh\necho \"$1\" >> calls.log\ncase $1 in\nmenu0|menu6) ;;\n*)\n"
            + body.encode() + b"\n;;\nesac\n")


# ---------------------------------------------------------------- one case

class Case:
    def __init__(self, name, files=None, script=PLAIN_SCRIPT, run=None, as_nobody=False,
                 expect_stdout=None, prepare=None, memory_bound=MEMORY_BOUND_KIB, cleanup=None,
                 env=None):
        self.name = name
        self.files = files or {}        # name -> bytes, None for a directory, (bytes, mode)
        self.script = script            # bytes, None for no script, (bytes, mode)
        self.run = run                  # fn(runner, session) -> note, after the start checks
        self.as_nobody = as_nobody
        self.expect_stdout = expect_stdout   # fn(bytes) -> None or a complaint
        self.prepare = prepare          # fn(workdir), before the program starts
        self.memory_bound = memory_bound   # KiB of VmHWM
        self.cleanup = cleanup          # fn(), after the case, whatever happened
        self.env = env or {}            # for the program


def workdir_for(name):
    return "/tmp/zv-hostile-" + "".join(c if c.isalnum() else "-" for c in name)


class Runner:
    def __init__(self, args):
        self.args = args
        self.session = zvx.Session(args.menu, "/tmp", args.out, args.close, name=args.group)
        self.session.start_x()
        self.failures = 0
        self.peak = 0

    def write_files(self, workdir, case):
        base = {"menuname.txt": NAMES, "menuresim.txt": RESIM, "mesaj.txt": MESSAGES,
                "picture.jpg": jpeg(200, 150, (200, 0, 0))}
        base.update(case.files)
        script = case.script
        if script is not None:
            base["Zentravol.sh"] = script if isinstance(script, tuple) else (script, 0o755)
        for name, content in base.items():
            path = os.path.join(workdir, name)
            if content is None:
                os.mkdir(path)
                continue
            data, mode = content if isinstance(content, tuple) else (content, 0o644)
            with open(path, "wb") as f:
                f.write(data)
            os.chmod(path, mode)

    def start(self, case):
        s = self.session
        workdir = workdir_for(case.name)
        shutil.rmtree(workdir, ignore_errors=True)
        os.makedirs(workdir)
        os.chmod(workdir, 0o755)
        for leftover in (zvx.RESULTS, zvx.SNAPSHOT):
            if os.path.isdir(leftover):
                shutil.rmtree(leftover)
            elif os.path.lexists(leftover):
                os.remove(leftover)
        os.makedirs(zvx.SNAPSHOT_DIR, exist_ok=True)
        self.write_files(workdir, case)
        if case.prepare:
            case.prepare(workdir)
        s.workdir = workdir
        s.stdout_path = os.path.join("/tmp", os.path.basename(workdir) + ".stdout")
        s.menu_bin = self.args.menu
        if case.as_nobody:
            os.chmod(workdir, 0o777)   # for the script's own files
            wrapper = workdir + ".as-nobody"
            with open(wrapper, "w") as f:
                f.write("#!/bin/sh\nexec setpriv --reuid=nobody --regid=nogroup --clear-groups %s\n"
                        % self.args.menu)
            os.chmod(wrapper, 0o755)
            s.menu_bin = wrapper
            os.chmod("/tmp", 0o1777)
        s.start_menu(case.env)
        return workdir

    def check_up(self, what="", bound=None):
        s = self.session
        if s.proc.poll() is not None:
            raise zvx.Failure("the program ended (status %s) %s" % (s.proc.returncode, what))
        rss, hwm = kib(s.proc.pid), kib(s.proc.pid, "VmHWM")   # now, and the peak so far
        self.peak = max(self.peak, hwm)
        bound = (bound or self.bound) * (SANITIZER_FACTOR if self.sanitized(s.proc.pid) else 1)
        if hwm > bound:
            raise zvx.Failure("resident memory peaked at %d KiB, past the bound %s" % (hwm, what))
        return rss, hwm

    @staticmethod
    def sanitized(pid):
        with open("/proc/%d/maps" % pid) as f:
            return "libasan" in f.read()

    def wait_bar(self, item, what):
        return self.session.wait_screen(lambda s: panel_back(s) and bar_at(s) == item, what)

    def run_case(self, case):
        s = self.session
        t0 = time.time()
        note = ""
        self.bound = case.memory_bound
        try:
            self.start(case)
            self.wait_bar(0, "the menu screen at start")
            self.check_up("at start")
            if case.run:
                note = case.run(self, s) or ""
            else:
                s.key("Down")
                self.wait_bar(1, "the bar on item 2")
                s.key("Down", "Up", "Up")
                self.wait_bar(0, "the bar back on item 1")
            rss = self.check_up("after the keys")
            s.save(s.shot(), "".join(c if c.isalnum() else "-" for c in case.name))
            out = s.stdout()
            if case.expect_stdout:
                complaint = case.expect_stdout(out)
                if complaint:
                    raise zvx.Failure("standard output: %s; it was %r" % (complaint, out[:300]))
            s.close_request()
            rc = s.wait_exit()
            if rc != 0:
                raise zvx.Failure("exit status %d after a close request" % rc)
            print("PASS  %-42s %5.1fs  VmRSS %6d KiB, peak %6d KiB  %s"
                  % (case.name, time.time() - t0, rss[0], rss[1], note), flush=True)
        except (zvx.Failure, subprocess.SubprocessError, OSError) as e:
            self.failures += 1
            print("FAIL  %-42s %5.1fs  %s" % (case.name, time.time() - t0, e), flush=True)
            try:
                print("      standard output began %r" % s.stdout()[:400], flush=True)
            except Exception:
                pass
        finally:
            if s.proc and s.proc.poll() is None:
                s.proc.kill()
                s.proc.wait()
            if getattr(s, "out", None):
                s.out.close()
                s.out = None
            s.proc = None
            if case.cleanup:
                case.cleanup()


# ---------------------------------------------------------------- what the cases do

def run_item(runner, s, downs=0, then=None):
    """Move the bar down `downs` items, ENTER, wait for the results list."""
    for i in range(downs):
        s.key("Down")
    runner.wait_bar(downs, "the bar on item %d" % (downs + 1))
    s.key("Return")
    shot = s.wait_screen(zvx.list_shown, "the results list", timeout=RESULT_WAIT)
    runner.check_up("with the list shown")
    return shot


def back_to_menu(runner, s, item):
    s.key("Return")
    runner.wait_bar(item, "the menu again, bar on item %d" % (item + 1))
    s.key("Down")
    runner.wait_bar((item + 1) % 9, "the bar moved on after the list")


def results_case(runner, s):
    """Item 1 with whatever the script leaves; then page, leave the list, move the bar."""
    run_item(runner, s)
    s.key("Down", "Up")
    time.sleep(0.3 * zvx.SLOW)
    shot = s.wait_screen(zvx.list_shown, "the list after paging")
    back_to_menu(runner, s, 0)
    return "list rows with text: %s" % (zvx.rows_with_text(shot) or "none")


def truncated_case(runner, s):
    note = results_case(runner, s)
    # The rewriting goes on past the read; it must be over before the next case starts.
    done = os.path.join(s.workdir, "truncations")
    s.poll(lambda: os.path.exists(done) and open(done).read().strip(), 30, "the end of the rewriting")
    return note + "; %s rewrites" % open(done).read().strip()


def paging_case(runner, s):
    """2,500 lines of varied length: every page is different up to 1500, which is the end."""
    first = list_page(run_item(runner, s))
    s.key("Down")
    second = s.wait_screen(lambda t: zvx.list_shown(t) and list_page(t) != first, "the next page")
    s.x("xdotool", "key", "--clearmodifiers", "--delay", "20", "--repeat", "130", "Down")
    last = s.wait_screen(lambda t: zvx.list_shown(t) and list_page(t) not in (first, list_page(second)),
                         "a far page")
    time.sleep(2 * zvx.SLOW)   # the 130 keys have all been drawn by now
    end = s.shot()
    s.key("Down")
    time.sleep(0.5 * zvx.SLOW)
    if list_page(s.shot()) != list_page(end):
        raise zvx.Failure("DOWN at row 1500 changed the page")
    rows = zvx.rows_with_text(end)
    if len(rows) != 12:
        raise zvx.Failure("the page at 1500 shows text in rows %s only" % rows)
    back_to_menu(runner, s, 0)
    return "pages differ, 1500 is the end, all 12 rows shown there"


def snapshot_case(runner, s, valid):
    """Item 6 shows the snapshot twice; then UP and DOWN load the same file into the slot."""
    for i in range(5):
        s.key("Down")
    runner.wait_bar(5, "the bar on item 6")
    s.key("Return")
    s.poll(lambda: s.stdout().count(SNAPSHOT_REPORT) >= 2, 15, "two picture reports")
    time.sleep(0.3 * zvx.SLOW)
    shot = s.shot()
    green = shot.count(560, 85, 280, 180, zvx.near(SNAPSHOT_COLOUR, 30))
    shown = green > 280 * 180 * 9 // 10
    if valid is True and not shown:
        raise zvx.Failure("the picture was not drawn (%d green pixels)" % green)
    if valid is False and (green or not shot.all_is(550, 75, 300, 200, zvx.VIOLET, step=7)):
        raise zvx.Failure("something was drawn in the picture frame")
    s.key("Down")
    runner.wait_bar(6, "the bar on item 7 after the picture")
    s.key("Up", "Up")
    runner.wait_bar(4, "the bar on item 5")
    if shown:
        return "picture drawn"
    return "picture partly drawn (%d of %d pixels)" % (green, 280 * 180) if green else "nothing drawn"


def webcam_case(runner, s):
    """Item 4: webcam mode, whose every pass loads the next of the bad snapshots."""
    s.key("Down", "Down", "Down")
    runner.wait_bar(3, "the bar on item 4")
    s.key("Return")
    s.wait_screen(zvx.list_shown, "the results list", timeout=RESULT_WAIT)
    s.poll(lambda: s.stdout().count(SNAPSHOT_REPORT) >= 20, 30, "twenty webcam refreshes")
    s.key("Return")
    runner.wait_bar(3, "the menu again")
    s.key("Down")
    runner.wait_bar(4, "the bar moved in webcam mode")
    runner.check_up("in webcam mode")
    return "%d webcam refreshes" % s.stdout().count(SNAPSHOT_REPORT)


def labels_drawn(runner, s):
    """The fallback face draws the labels: light blue in the first frames."""
    shot = s.wait_screen(lambda t: bar_at(t) == 0, "the menu")
    blue = shot.count(130, 75, 310, 35 * 3, zvx.near(LABEL_BLUE, 40))
    if blue < 30:
        raise zvx.Failure("no label text drawn (%d light blue pixels)" % blue)
    s.key("Down")
    runner.wait_bar(1, "the bar on item 2")
    s.key("Up")
    runner.wait_bar(0, "the bar on item 1")
    return "labels drawn (%d light blue pixels)" % blue


def no_font_case(runner, s):
    s.key("Down")
    runner.wait_bar(1, "the bar on item 2")
    s.key("Up")
    runner.wait_bar(0, "the bar on item 1")
    blue = s.shot().count(130, 75, 310, 35 * 3, zvx.near(LABEL_BLUE, 40))
    return "keys answered; %d light blue label pixels, %d bytes printed" % (blue, len(s.stdout()))


def expect_exact(expected):
    return lambda out: None if out == expected else "expected %r" % expected


def expect_lines(n_not_found, no_results):
    def check(out):
        rest = out.replace(b"Resimmmm--" + zvx.SNAPSHOT.encode() + b"\n", b"")
        want = NOT_FOUND * n_not_found + (NO_RESULTS if no_results else b"")
        return None if rest == want else "expected %r" % want
    return check


# ---------------------------------------------------------------- the table of cases

MENU_FILES = ("menuname.txt", "menuresim.txt", "mesaj.txt")


def instead_of_file(path, make):
    os.remove(path)
    make(path)


def special_files():
    """What may sit at a path in a world-writable directory instead of a file: (kind, maker)."""
    def pipe(path):
        os.mkfifo(path, 0o666)

    def device(path):   # a character device like /dev/zero, endless if it were read
        try:
            os.mknod(path, 0o666 | stat.S_IFCHR, os.makedev(1, 5))
        except PermissionError:
            os.symlink("/dev/zero", path)

    def link_to_pipe(path):
        pipe(path + ".pipe")
        os.symlink(os.path.basename(path) + ".pipe", path)
    return [("named pipe", pipe), ("directory", os.mkdir), ("device node", device),
            ("symlink to a pipe", link_to_pipe)]


def menu_file_cases():
    long_line = lambda c: (c * 600 + "\n").encode()
    cases = [
        Case("600-byte lines in all three files", files={
            "menuname.txt": long_line("T") + b"".join(long_line(chr(65 + i)) for i in range(9)),
            "menuresim.txt": long_line("f") + b"picture.jpg\n",
            "mesaj.txt": b"".join(long_line("m") for _ in range(12))},
            expect_stdout=expect_exact(b"")),
        Case("CR LF line ends in all three files", files={
            "menuname.txt": NAMES.replace(b"\n", b"\r\n"),
            "menuresim.txt": RESIM.replace(b"\n", b"\r\n"),
            "mesaj.txt": MESSAGES.replace(b"\n", b"\r\n")},
            expect_stdout=expect_exact(b"")),
        Case("zero bytes inside lines", files={
            "menuname.txt": NAMES.replace(b"Item", b"It\0em"),
            "menuresim.txt": RESIM.replace(b".ttf", b".ttf\0junk"),
            "mesaj.txt": MESSAGES.replace(b"Line", b"\0Line")},
            expect_stdout=expect_exact(b"")),
        Case("binary junk in all three files", files={
            "menuname.txt": junk(65536, 3), "menuresim.txt": junk(65536, 4),
            "mesaj.txt": junk(65536, 5)},
            expect_stdout=expect_exact(b"")),
        Case("100,000 lines in all three files", files={
            "menuname.txt": NAMES + b"".join(b"extra %d\n" % i for i in range(100000)),
            "menuresim.txt": RESIM + b"".join(b"extra %d\n" % i for i in range(100000)),
            "mesaj.txt": MESSAGES + b"".join(b"extra %d\n" % i for i in range(100000))},
            expect_stdout=expect_exact(b"")),
    ]
    # Anything but a regular file counts as a file that cannot be opened, and nothing waits
    # for it: a named pipe nobody writes would otherwise hold the menu before its first frame.
    for kind, make in special_files():
        cases.append(Case("%s for the three files" % kind, expect_stdout=expect_exact(NOT_FOUND * 3),
                          prepare=lambda w, make=make: [instead_of_file(os.path.join(w, name), make)
                                                        for name in MENU_FILES]))
    cases += [
        Case("directories for the font and the picture", files={
            "menuresim.txt": b"fontdir\npicdir\n", "fontdir": None, "picdir": None}),
    ]
    if subprocess.run(["id", "nobody"], capture_output=True).returncode == 0:
        cases.append(Case("three files without read permission (as nobody)", as_nobody=True,
                          files={"menuname.txt": (NAMES, 0), "menuresim.txt": (RESIM, 0),
                                 "mesaj.txt": (MESSAGES, 0)},
                          expect_stdout=expect_exact(NOT_FOUND * 3)))
    return cases


def results_cases():
    big = "/tmp/zv-hostile-50mb"

    def make_big(_):
        line = b"a result line of a fifty megabyte file " + b"x" * 60 + b"\n"
        with open(big, "wb") as f:
            for _ in range(50 * 1024 * 1024 // len(line) + 1):
                f.write(line)

    varied = "".join("line %d %s\n" % (n, "#" * ((n * 7) % 50)) for n in range(1, 2501))
    return [
        Case("results file of 50 MB", prepare=make_big,
             script=results_script("cp %s /tmp/zentravol.tmp" % big), run=results_case),
        Case("results file of 2,500 lines", run=paging_case,
             files={"r2500": varied.encode()},
             script=results_script("cp r2500 /tmp/zentravol.tmp")),
        # Rewritten and cut short over and over for eight seconds, across the reads.
        Case("results file truncated while it is read", prepare=make_big, run=truncated_case,
             script=results_script(
                 "( end=$(( $(date +%%s) + 8 )); n=0; while [ $(date +%%s) -lt $end ]; do "
                 "cp %s /tmp/zentravol.tmp; truncate -s 100000 /tmp/zentravol.tmp; "
                 ": > /tmp/zentravol.tmp; n=$((n + 1)); done; echo $n > truncations ) &" % big)),
    ] + [
        # Counts as missing at the four presence tests and the read: an empty list. A
        # directory opens, and its reads fail: an empty list without a message.
        Case("results path is a %s" % kind, run=results_case,
             expect_stdout=expect_exact(b"") if kind == "directory" else expect_lines(4, True),
             prepare=lambda w, make=make: make(zvx.RESULTS))
        for kind, make in special_files()
    ] + [
        # Root reads any file; as nobody the script's unreadable file counts as missing.
        Case("results file without read permission (as nobody)", as_nobody=True,
             run=results_case, expect_stdout=expect_lines(4, True),
             script=results_script("echo secret > /tmp/zentravol.tmp; chmod 000 /tmp/zentravol.tmp")),
        Case("results of binary junk", files={"junk": junk(1 << 20, 6)}, run=results_case,
             script=results_script("cp junk /tmp/zentravol.tmp")),
    ]


def picture_cases():
    cases = []
    for label, (data, valid) in bad_pictures().items():
        cases.append(Case("menu picture: " + label, files={"picture.jpg": data}))
        cases.append(Case("snapshot: " + label, files={"snap.jpg": data},
                          script=b"#!/bin/sh\ncp snap.jpg " + zvx.SNAPSHOT.encode() + b"\n",
                          run=lambda r, s, v=valid: snapshot_case(r, s, v)))
    # The largest pictures the display layer accepts (16 Mi pixels): a JPEG decodes at 1/8
    # for the frame, a PNG only whole. A progressive JPEG keeps the whole picture's
    # coefficients while it decodes: 2880x2880 is within the decoder's cap, 4096x4096 (even
    # cut to 100 KB) is refused as a bad picture, with no more than the usual memory.
    for kind, make, size, shown, bound in (
            ("JPEG", jpeg, 4096, True, AT_LIMITS_BOUND_KIB),
            ("progressive JPEG", progressive_jpeg, 2880, True, AT_LIMITS_BOUND_KIB),
            ("progressive JPEG", progressive_jpeg, 4096, False, MEMORY_BOUND_KIB),
            ("progressive JPEG cut to 100 KB", lambda w, h, c: progressive_jpeg(w, h, c)[:100 * 1024],
             4096, False, MEMORY_BOUND_KIB),
            ("PNG", png, 4096, True, AT_LIMITS_BOUND_KIB)):
        data = make(size, size, SNAPSHOT_COLOUR)
        cases.append(Case("snapshot: %s of %dx%d%s" % (kind, size, size, ", the most accepted" if shown else ""),
                          files={"snap.jpg": data},
                          script=b"#!/bin/sh\ncp snap.jpg " + zvx.SNAPSHOT.encode() + b"\n",
                          run=lambda r, s, shown=shown: snapshot_case(r, s, shown),
                          memory_bound=bound))
    # A camera tool may leave a named pipe where the picture should be: opening it must not
    # wait for a writer.
    fifo = lambda name: lambda workdir: os.mkfifo(os.path.join(workdir, name))
    cases.append(Case("menu picture: a named pipe", files={"picture.jpg": None},
                      prepare=lambda w: (os.rmdir(os.path.join(w, "picture.jpg")), fifo("picture.jpg")(w))))
    cases.append(Case("snapshot: a named pipe", prepare=lambda w: os.mkfifo(zvx.SNAPSHOT),
                      script=b"#!/bin/sh\n", run=lambda r, s: snapshot_case(r, s, False)))
    files, names = {}, []
    for i, (data, _) in enumerate(bad_pictures().values()):
        files["snap%d.jpg" % i] = data
        names.append("snap%d.jpg" % i)
    cycle = ("#!/bin/sh\ncase $1 in\nmenu0)\n n=$(cat n 2>/dev/null || echo 0); echo $((n + 1)) > n\n"
             " set -- %s\n shift $((n %% $#))\n cp $1 %s ;;\n*) echo \"$1 done\" > /tmp/zentravol.tmp ;;\nesac\n"
             % (" ".join(names), zvx.SNAPSHOT))
    cases.append(Case("webcam mode over every bad snapshot in turn", files=files,
                      script=cycle.encode(), run=webcam_case))
    return cases


def font_cases():
    with open(FONT, "rb") as f:
        ttf = f.read()
    resim = lambda font: ("%s\npicture.jpg\n" % font).encode()
    nothing = "no font anywhere on the machine"
    return [
        Case("font path missing", files={"menuresim.txt": resim("/nonexistent/font.ttf")},
             run=labels_drawn),
        Case("font path empty", files={"menuresim.txt": b"\npicture.jpg\n"}, run=labels_drawn),
        Case("no menuresim.txt at all", files={"menuresim.txt": None}, run=labels_drawn),
        Case("font is a text file", files={"menuresim.txt": resim("font.ttf"),
                                           "font.ttf": MESSAGES * 100}, run=labels_drawn),
        Case("font is a truncated TTF", files={"menuresim.txt": resim("font.ttf"),
                                               "font.ttf": ttf[:len(ttf) // 3]}, run=labels_drawn),
        Case("font is a TTF cut after its table directory",
             files={"menuresim.txt": resim("font.ttf"), "font.ttf": ttf[:400]}, run=labels_drawn),
        Case("font is /dev/zero", files={"menuresim.txt": resim("/dev/zero")}, run=labels_drawn),
        Case("font is a 50 MB file of junk", files={"menuresim.txt": resim("font.ttf"),
                                                    "font.ttf": junk(1 << 20, 8) * 50},
             run=labels_drawn, memory_bound=AT_LIMITS_BOUND_KIB),
        # A box without fonts: the font path missing, fontconfig finding nothing, and the
        # layer's last resort gone too (hidden in this private mount namespace only).
        Case(nothing, files={"menuresim.txt": resim("/nonexistent.ttf"),
                                                       "fonts.conf": b"<fontconfig></fontconfig>\n"},
             run=no_font_case, prepare=lambda w: subprocess.run(
                 ["mount", "-t", "tmpfs", "zv-nofonts", os.path.dirname(os.path.dirname(FONT))],
                 check=True),
             cleanup=lambda: subprocess.run(["umount", os.path.dirname(os.path.dirname(FONT))]),
             env={"FONTCONFIG_FILE": workdir_for(nothing) + "/fonts.conf"}),
        Case("font is a named pipe", files={"menuresim.txt": resim("font.ttf")}, run=labels_drawn,
             prepare=lambda w: os.mkfifo(os.path.join(w, "font.ttf"))),
        no_font_files_case(),
    ]


def no_font_files_case():
    """A box with no font file at all: every directory fontconfig or the menu could take one
    from is hidden under an empty tmpfs (in this private mount namespace only), fontconfig's
    caches too. The display layer then draws with the face built into the program and says so
    once on standard error: all nine labels and every message line must show text."""
    name = "every font directory hidden: the built-in face"
    home = os.path.expanduser("~")
    places = ["/usr/share/fonts", "/usr/local/share/fonts", "/usr/share/X11/fonts",
              "/usr/X11R6/lib/X11/fonts", "/var/cache/fontconfig", home + "/.fonts",
              home + "/.local/share/fonts", home + "/.cache/fontconfig"]
    hidden, saved = [], []
    err_path = workdir_for(name) + ".stderr"

    def fonts_seen():
        r = subprocess.run(["fc-list", "--format", "%{file}\\n"], capture_output=True, text=True)
        return [f for f in r.stdout.splitlines() if f]

    def prepare(workdir):
        dirs = set(p for p in places if os.path.isdir(p))
        for f in fonts_seen():      # wherever else this machine keeps one
            d = os.path.dirname(f)
            if not any(d == p or d.startswith(p + "/") for p in dirs):
                dirs.add(d)
        for d in sorted(dirs, key=len):
            if any(d.startswith(h + "/") for h in hidden):
                continue
            subprocess.run(["mount", "-t", "tmpfs", "zv-nofonts", d], check=True)
            hidden.append(d)
        left = fonts_seen()
        if left:
            raise OSError("fonts still found after hiding %s: %s" % (hidden, left[:5]))
        # the program's standard error, which it takes from ours
        saved.append(os.dup(2))
        fd = os.open(err_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        os.dup2(fd, 2)
        os.close(fd)

    def cleanup():
        if saved:
            os.dup2(saved[0], 2)
            os.close(saved.pop())
        for d in reversed(hidden):
            subprocess.run(["umount", d])
        del hidden[:]

    def run(runner, s):
        shot = s.wait_screen(lambda t: bar_at(t) == 0, "the menu")
        bare = [i + 1 for i, top in enumerate(zvx.ITEM_TOPS)
                if shot.count(130, top, 310, 35, zvx.near(LABEL_BLUE, 40)) < 30]
        if bare:
            raise zvx.Failure("items %s show no label text" % bare)
        lines = zvx.panel_lines_with_text(shot)
        if lines != list(range(len(zvx.PANEL_BASELINES))):
            raise zvx.Failure("message lines with text: %s, not all %d"
                              % ([j + 1 for j in lines], len(zvx.PANEL_BASELINES)))
        s.key("Down")
        runner.wait_bar(1, "the bar on item 2")
        with open(err_path, "rb") as f:
            said = [l for l in f.read().splitlines() if b"built-in face" in l]
        if len(said) != 1:
            raise zvx.Failure("standard error told of the built-in face %d times, not once"
                              % len(said))
        return "hidden: %s; %s" % (" ".join(hidden), said[0].decode(errors="replace"))

    return Case(name, run=run, prepare=prepare, cleanup=cleanup)


def script_cases():
    no_results = expect_lines(4, True)   # four presence tests find nothing, the read neither

    def deleted_case(runner, s):
        first = list_page(run_item(runner, s))
        back_to_menu(runner, s, 0)
        before = len(s.stdout())
        # Item 7 runs its script to its end before the wait: the file is there for the first
        # presence test, a second later, and gone a second before the read.
        s.key("Down", "Down", "Down", "Down", "Down")
        runner.wait_bar(6, "the bar on item 7")
        s.key("Return")
        # The read finds no file: the list shows the previous results again.
        s.poll(lambda: NO_RESULTS in s.stdout()[before:], RESULT_WAIT, "'Dosya yok'")
        again = s.wait_screen(zvx.list_shown, "the list after the read", timeout=RESULT_WAIT)
        if list_page(again) != first:
            raise zvx.Failure("the list does not show the previous results")
        if s.stdout()[before:].replace(SNAPSHOT_REPORT, b"") != NO_RESULTS:
            raise zvx.Failure("expected only 'Dosya yok' (and item 7's picture report)")
        back_to_menu(runner, s, 6)
        return "previous results shown again"

    def keys_while_blocked(runner, s):
        # Item 6 runs its script to its end: 100 keys wait meanwhile, then each moves the bar.
        for i in range(5):
            s.key("Down")
        runner.wait_bar(5, "the bar on item 6")
        s.key("Return")
        s.x("xdotool", "key", "--clearmodifiers", "--delay", "10", "--repeat", "100", "Down")
        if s.stdout().count(SNAPSHOT_REPORT):
            raise zvx.Failure("the script ended before the keys were all sent")
        open(os.path.join(s.workdir, "go"), "w").close()   # the script may end now
        s.poll(lambda: s.stdout().count(SNAPSHOT_REPORT) >= 2, 30, "the script's end")
        runner.wait_bar((5 + 100) % 9, "the bar 100 items further on")
        time.sleep(1 * zvx.SLOW)
        if bar_at(s.shot()) != (5 + 100) % 9:
            raise zvx.Failure("the bar went on moving")
        return "all 100 keys handled after the script, in order"

    delete_script = (b"#!/bin/sh\ncase $1 in\n"
                     b"menu1) for i in 1 2 3 4 5 6 7; do echo \"first run $i\"; done > /tmp/zentravol.tmp ;;\n"
                     b"menu7) echo 'second run' > /tmp/zentravol.tmp\n"
                     b"       ( sleep 2; rm -f /tmp/zentravol.tmp ) > /dev/null 2>&1 & ;;\n"
                     b"esac\n")
    return [
        Case("no script", script=None, run=results_case, expect_stdout=no_results),
        Case("script without its run bit", script=(PLAIN_SCRIPT, 0o644), run=results_case,
             expect_stdout=no_results),
        Case("script that exits at once, no results", script=b"#!/bin/sh\nexit 0\n",
             run=results_case, expect_stdout=no_results),
        Case("script that prints 10 MB", run=results_case,
             script=results_script("echo done > /tmp/zentravol.tmp;"
                                   " head -c 10000000 /dev/zero | tr '\\0' x; echo"),
             expect_stdout=lambda out: None if out.count(b"x") >= 10000000 and NOT_FOUND not in out
             else "expected the 10 MB and no presence test failing"),
        Case("script that blocks while 100 keys arrive", run=keys_while_blocked,
             script=b"#!/bin/sh\ncase $1 in menu6) i=0; while [ ! -f go ] && [ $i -lt 600 ];"
                    b" do sleep 0.1; i=$((i + 1)); done ;; esac\n"),
        Case("script deletes the results between the test and the read", run=deleted_case,
             script=delete_script),
    ]


def key_cases():
    # Keys with no use in the menu: each is still a key, and the dispatch's "any other key" rule
    # applies to it. Keypad Enter is ENTER; XF86Back is ESC.
    odd = ["F1", "F12", "Home", "End", "Prior", "Next", "Insert", "Delete", "BackSpace", "Tab",
           "XF86AudioPlay", "XF86Back", "Menu", "ctrl+c", "ctrl+z",
           "alt+F4", "Super_L", "Caps_Lock", "Num_Lock", "Pause", "Print"]
    # Keys the server's keymap lacks: xdotool lends them a spare keycode for a moment. They
    # arrive as their characters (or, when the keymap was given back before the window read
    # it, as keys of no value): to the menu any other key, which must leave everything as it was.
    unmapped = ["udiaeresis", "EuroSign", "Greek_alpha", "Cyrillic_zhe"]

    def run(runner, s):
        s.key(*unmapped)
        time.sleep(0.5 * zvx.SLOW)
        runner.check_up("after the keys the keymap lacks")
        if bar_at(s.shot()) != 0:
            raise zvx.Failure("a key the keymap lacks moved the bar")
        first = list_page(run_item(runner, s))
        s.key("Down")
        second = list_page(s.wait_screen(lambda t: zvx.list_shown(t) and list_page(t) != first,
                                          "the second page"))
        for k in odd:
            # In the list any other key draws the list again, from where it is.
            s.key(k)
            time.sleep(0.3 * zvx.SLOW)
            shot = s.shot()
            if not zvx.list_shown(shot) or list_page(shot) != second:
                raise zvx.Failure("%s in the list did not leave the second page shown" % k)
            s.key("Return")
            runner.wait_bar(0, "the menu after the list")
            # In the menu it moves nothing and sets the list position to 0, so the next run
            # shows the first page and not the second again.
            s.key(k)
            time.sleep(0.3 * zvx.SLOW)
            if bar_at(s.shot()) != 0:
                raise zvx.Failure("%s moved the bar" % k)
            s.key("Return")
            shot = s.wait_screen(zvx.list_shown, "the list after %s and ENTER" % k,
                                 timeout=RESULT_WAIT)
            if list_page(shot) != first:
                raise zvx.Failure("%s in the menu did not set the list back to its first page" % k)
            s.key("Down")
            s.wait_screen(lambda t: zvx.list_shown(t) and list_page(t) == second,
                          "the second page again after %s" % k)
            runner.check_up("after %s" % k)
        s.key("Return")
        runner.wait_bar(0, "the menu after the odd keys")
        s.key("Up")
        runner.wait_bar(8, "the bar on item 9")
        s.key("Down")
        runner.wait_bar(0, "the bar back on item 1")
        s.key("KP_Enter")
        s.wait_screen(zvx.list_shown, "the list after keypad ENTER", timeout=RESULT_WAIT)
        back_to_menu(runner, s, 0)
        calls = open(os.path.join(s.workdir, "calls.log")).read().split()
        return "%d odd keys each taken as any other key in both screens (%d as ESC); keypad " \
            "Enter works" % (len(odd), calls.count("menu9") // 2)

    rows = "for i in $(seq 1 30); do echo \"row $i\"; done > /tmp/zentravol.tmp"
    return [Case("keys the menu has no use for", run=run, script=results_script(rows))]


GROUPS = {"menu_files": menu_file_cases, "results": results_cases, "pictures": picture_cases,
          "fonts": font_cases, "scripts": script_cases, "keys": key_cases}


def parse_args(groups=None):
    """The command line of a runner of cases (this one, trust.py): the paths made absolute;
    --group only where there are groups to choose from."""
    ap = argparse.ArgumentParser()
    ap.add_argument("--menu", required=True)
    ap.add_argument("--close", required=True)
    ap.add_argument("--out", required=True)
    if groups:
        ap.add_argument("--group", required=True, choices=groups)
    ap.add_argument("--case", help="run only the cases whose name holds this text")
    args = ap.parse_args()
    args.menu, args.close, args.out = (os.path.abspath(p) for p in (args.menu, args.close, args.out))
    return args


def set_up(args, tools):
    """Skipped when one of the tools is missing; else in private mounts, the output folder made."""
    for tool in tools:
        if not shutil.which(tool):
            print("skipped: %s is not installed" % tool, flush=True)
            sys.exit(zvx.SKIP)
    zvx.isolated()
    os.makedirs(args.out, exist_ok=True)


def run_cases(runner, cases):
    """Each of the cases in turn, the session stopped after the last or at a crash; the seconds
    they took."""
    t0 = time.time()
    try:
        for case in cases:
            runner.run_case(case)
    finally:
        runner.session.stop()
    return time.time() - t0


def main():
    args = parse_args(sorted(GROUPS))
    zvx.need_font()
    set_up(args, ("Xvfb", "xdotool", "xwd", "ppmmake", "pnmtojpeg", "setpriv"))
    runner = Runner(args)
    cases = [c for c in GROUPS[args.group]() if not args.case or args.case in c.name]
    seconds = run_cases(runner, cases)
    print("%s: %d cases, %d failed, %.0f s, highest peak VmHWM %d KiB (bound %d KiB, %d at the "
          "display layer's limits)" % (args.group, len(cases), runner.failures, seconds,
                                       runner.peak, MEMORY_BOUND_KIB, AT_LIMITS_BOUND_KIB),
          flush=True)
    sys.exit(1 if runner.failures else 0)


if __name__ == "__main__":
    main()
