#!/usr/bin/env python3
"""Instruction counts of the menu's scenes, for a box's processor, on x86-64 and on arm64 side
by side. Each scene is a case of a benchmark program's --instructions mode (bench/instructions.h),
which marks the start and the end of its passes; a scene's count is the instructions between
the marks over the passes. x86-64: a native build under valgrind's callgrind, whose counters
the marks zero and dump. arm64: a cross build's programs under qemu-user, one instruction a
translation block, with its log of executed blocks and system calls, where the marks show as
system calls. The time on a box is an estimate from the arm64 count (else the x86-64 one):
instructions / (IPC x clock), for an in-order core.

  bench/box-cost.py [--build BUILD] [--arm64 BUILD] [--clock GHZ] [--ipc LOW,HIGH] [--markdown]

--build: a native build with libbenchmark-dev (default: build); --build '' leaves x86-64 out.
--arm64: a box build for arm64 with libbenchmark-dev:arm64, e.g.
  cmake -S . -B build-arm64-bench -G Ninja -DZV_BOX=ON \\
        -DCMAKE_TOOLCHAIN_FILE=$PWD/cmake/aarch64-linux-gnu.cmake
  cmake --build build-arm64-bench --target bench_menu bench_pictures bench_box
The webcam pass needs the snapshot picture under /PLUGINS: bench_menu runs under
tests/isolate.sh.
"""
import argparse
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
ISOLATE = os.path.join(HERE, '..', 'tests', 'isolate.sh')

# scene, program, case of its --instructions mode
SCENES = [
    ('the menu screen, drawn whole', 'bench_menu', 'menu.repaint'),
    ('a page of the results list, drawn whole', 'bench_menu', 'menu.list'),
    ('a webcam frame: a 640 x 480 JPEG loaded and drawn into the 300 x 200 frame',
     'bench_pictures', 'pictures.refresh_changed.640x480'),
    ("the menu's webcam pass (script run, load, draw, flush)", 'bench_menu', 'menu.webcam_pass'),
    ('showing the whole screen on a 1280 x 720 output', 'bench_box', 'box.whole_screen.1280x720'),
    ('showing the whole screen on a 1920 x 1080 output', 'bench_box',
     'box.whole_screen.1920x1080'),
    ("showing the bar's change on a 1280 x 720 output", 'bench_box', 'box.bar_change.1280x720'),
]

CALLGRIND_REPS = 20   # passes counted under callgrind
QEMU_REPS = 3         # under qemu's log of every instruction, fewer


def program_cases():
    by_prog = {}
    for _, prog, case in SCENES:
        by_prog.setdefault(prog, []).append(case)
    return by_prog


def run(cmd, work, cases, reps):
    env = dict(os.environ, ZV_COUNT_ONLY=','.join(cases), ZV_COUNT_REPS=str(reps))
    return subprocess.run(cmd, capture_output=True, text=True, cwd=work, env=env)


def callgrind_counts(build, work):
    """Instructions per pass of each case, x86-64, from callgrind's dumps at the marks."""
    counts = {}
    for prog, cases in program_cases().items():
        out = os.path.join(work, 'callgrind.%s' % prog)
        cmd = ['valgrind', '--tool=callgrind', '--callgrind-out-file=' + out + '.%p',
               os.path.join(build, 'bench', prog), '--instructions']
        if prog == 'bench_menu':
            cmd = [ISOLATE] + cmd   # the snapshot picture under a private /PLUGINS
        r = run(cmd, work, cases, CALLGRIND_REPS)
        dumps = glob.glob(out + '.*')
        if r.returncode != 0 or not dumps:
            sys.exit('box-cost: %s failed:\n%s%s' % (' '.join(cmd), r.stdout, r.stderr[-2000:]))
        for d in dumps:
            name = total = None
            with open(d, errors='replace') as f:
                for line in f:
                    if line.startswith('desc: Trigger: Client Request: '):
                        name = line.split(': ', 3)[-1].strip()
                    elif line.startswith(('totals: ', 'summary: ')) and total is None:
                        total = int(line.split()[1])
            if name in cases and total is not None:
                counts[name] = total / CALLGRIND_REPS
            os.unlink(d)
    return counts


MARK_DIR = b'/zv-count/'
MARK = re.compile(rb'/zv-count/(begin|end)/([A-Za-z0-9_.x]+)')


def count_log(fifo, counts):
    """Reads qemu's log: the instructions (one "Trace" line each) between a case's marks."""
    current, n, tail = None, 0, b''
    with open(fifo, 'rb') as f:
        while True:
            chunk = f.read(1 << 22)
            if not chunk:
                break
            data = b'\n' + tail + chunk   # whole lines only, each after a newline
            cut = data.rfind(b'\n')
            data, tail = data[:cut], data[cut + 1:]
            pos = 0
            at = data.find(MARK_DIR)
            while at >= 0:   # marks are rare: find them first, then count the lines between
                m = MARK.match(data, at)
                eol = data.find(b'\n', at)
                eol = len(data) if eol < 0 else eol
                if m:
                    if current:
                        n += data.count(b'\nTrace ', pos, at)
                    if m[1] == b'begin':
                        current, n = m[2].decode(), 0
                    elif current == m[2].decode():
                        counts[current] = n
                        current = None
                    pos = eol
                at = data.find(MARK_DIR, eol)
            if current:
                n += data.count(b'\nTrace ', pos)


def qemu_counts(build, work, qemu):
    """Instructions per pass of each case, arm64, from qemu-user's log of executed blocks."""
    counts = {}
    for prog, cases in program_cases().items():
        fifo = os.path.join(work, 'qemu-log')
        os.mkfifo(fifo)
        found = {}
        reader = threading.Thread(target=count_log, args=(fifo, found))
        reader.start()
        cmd = [qemu, '-singlestep', '-d', 'exec,nochain', '-strace', '-D', fifo,
               os.path.join(build, 'bench', prog), '--instructions']
        if prog == 'bench_menu':
            cmd = [ISOLATE] + cmd
        r = run(cmd, work, cases, QEMU_REPS)
        if reader.is_alive():
            # qemu opens the log at its start: when it never ran, the reader still waits
            try:
                os.close(os.open(fifo, os.O_WRONLY | os.O_NONBLOCK))
            except OSError:
                pass
        reader.join()
        os.unlink(fifo)
        if r.returncode != 0:
            sys.exit('box-cost: %s failed:\n%s%s' % (' '.join(cmd), r.stdout, r.stderr[-2000:]))
        for c in cases:
            if c in found:
                counts[c] = found[c] / QEMU_REPS
    return counts


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument('--build', default='build', help="native build ('' for none)")
    ap.add_argument('--arm64', help='a box build for arm64 with its benchmarks')
    ap.add_argument('--clock', type=float, default=1.2, help='GHz (default 1.2)')
    ap.add_argument('--ipc', default='0.8,1.0', help='instructions per cycle, low,high')
    ap.add_argument('--markdown', action='store_true', help="a table as docs/bare-box.md's")
    args = ap.parse_args()
    low, high = (float(x) for x in args.ipc.split(','))
    work = tempfile.mkdtemp(prefix='zv-box-cost-')
    x86 = arm = {}
    try:
        if args.build:
            x86 = callgrind_counts(os.path.abspath(args.build), work)
        if args.arm64:
            qemu = shutil.which('qemu-aarch64-static') or shutil.which('qemu-aarch64')
            if not qemu:
                sys.exit('box-cost: qemu-aarch64-static is missing (Debian: qemu-user-static)')
            arm = qemu_counts(os.path.abspath(args.arm64), work, qemu)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    def mega(d, case):
        return '%.2f M' % (d[case] / 1e6) if case in d else '-'

    def ms(case):
        n = arm.get(case, x86.get(case))
        if n is None:
            return '-'
        fast, slow = (n / (ipc * args.clock * 1e9) * 1e3 for ipc in (high, low))
        return ('%.2f-%.2f ms' if slow < 1 else '%.1f-%.1f ms') % (fast, slow)

    when = 'at %.1f GHz, IPC %.1f-%.1f' % (args.clock, high, low)
    if args.markdown:
        print('| scene | x86-64 instructions | arm64 instructions | %s |' % when)
        print('|---|---:|---:|---:|')
        for scene, _, case in SCENES:
            print('| %s | %s | %s | %s |' % (scene, mega(x86, case), mega(arm, case), ms(case)))
    else:
        print('%-60s %10s %10s  %s' % ('scene', 'x86-64', 'arm64', when))
        for scene, _, case in SCENES:
            print('%-60s %10s %10s  %s' % (scene[:60], mega(x86, case), mega(arm, case), ms(case)))
    missing = [c for _, _, c in SCENES if (args.build and c not in x86) or (args.arm64 and c not in arm)]
    if missing:
        print('box-cost: no count for %s (no snapshot picture? run as root for isolate.sh)'
              % ', '.join(missing), file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
