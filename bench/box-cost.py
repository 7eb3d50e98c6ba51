#!/usr/bin/env python3
"""Instruction counts of the menu's scenes, for a box's processor: each benchmark below is run
under valgrind's callgrind, and a scene's count is the instructions of one pass of its loop (the
inclusive count of the calls in the loop body, divided by their number). The time on a box is an
estimate from that: instructions / (IPC x clock), for an in-order core.

  bench/box-cost.py [--build BUILD] [--clock GHZ] [--ipc LOW,HIGH]

BUILD holds bench_menu, bench_pictures and bench_box (a build with libbenchmark-dev). The webcam
refresh needs the snapshot picture under /PLUGINS: bench_menu runs under tests/isolate.sh.
"""
import argparse
import glob
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ISOLATE = os.path.join(HERE, '..', 'tests', 'isolate.sh')

# scene, program, benchmark, the benchmark function, the calls of one pass of its loop
SCENES = [
    ('menu repaint (whole screen, headless)', 'bench_menu', 'BM_RepaintAll$', 'BM_RepaintAll',
     ['repaintAll()', 'GrFlush()']),
    ('results list page', 'bench_menu', 'BM_Listele$', 'BM_Listele', ['Listele()', 'GrFlush()']),
    ('webcam refresh: 640x480 JPEG into the 300x200 frame', 'bench_pictures',
     'BM_LoadDrawFree/0$', 'BM_LoadDrawFree',
     ['GrLoadImageFromFile(', 'GrDrawImageToFit(', 'GrFreeImage(']),
    ("the menu's webcam pass (script run, load, draw, flush)", 'bench_menu', 'BM_WebcamRefresh/',
     'BM_WebcamRefresh', ['ResimAl()', 'GrFlush()']),
    ('showing the whole screen on a 1280x720 output', 'bench_box', 'BM_WholeScreen/1$',
     'scale(', ['nx_scaler_draw(']),
    ('showing the whole screen on a 1920x1080 output', 'bench_box', 'BM_WholeScreen/0$',
     'scale(', ['nx_scaler_draw(']),
    ("showing the bar's change on a 1280x720 output", 'bench_box', 'BM_BarChange/1$',
     'scale(', ['nx_scaler_draw(']),
]


def loop_cost(path, caller, callees):
    """Instructions per pass: for each callee, its inclusive count from caller over its calls."""
    total = {c: [0, 0] for c in callees}
    fn = ''
    pending = None
    with open(path, errors='replace') as f:
        for line in f:
            if line.startswith('fn='):
                fn = line[3:].strip()
            elif line.startswith('cfn='):
                target = line[4:].strip()
                pending = next((c for c in callees if c in target), None) if caller in fn else None
            elif line.startswith('calls=') and pending:
                calls = int(line.split()[0][6:])
                cost = next(f).split()
                total[pending][0] += calls
                total[pending][1] += int(cost[1])
                pending = None
    per_pass = 0.0
    for c, (calls, ir) in total.items():
        if not calls:
            raise SystemExit('box-cost: no calls of %s from %s in %s' % (c, caller, path))
        per_pass += ir / calls
    return per_pass, min(calls for calls, _ in total.values())


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument('--build', default='build')
    ap.add_argument('--clock', type=float, default=1.2, help='GHz (default 1.2)')
    ap.add_argument('--ipc', default='0.8,1.0', help='instructions per cycle, low,high')
    args = ap.parse_args()
    low, high = (float(x) for x in args.ipc.split(','))
    work = tempfile.mkdtemp(prefix='zv-box-cost-')
    print('%-55s %12s %7s  %s' % ('scene (x86-64 instructions, callgrind)', 'instructions',
                                  'passes', 'ms at %.1f GHz, IPC %.1f-%.1f' %
                                  (args.clock, low, high)))
    for i, (scene, prog, bench, caller, callees) in enumerate(SCENES):
        out = os.path.join(work, 'callgrind.%d' % i)
        cmd = ['valgrind', '--tool=callgrind', '--callgrind-out-file=' + out + '.%p',
               '--compress-strings=no', '--compress-pos=no',
               os.path.join(os.path.abspath(args.build), 'bench', prog),
               '--benchmark_filter=' + bench,
               '--benchmark_min_time=0.5']
        if prog == 'bench_menu':
            cmd = [ISOLATE] + cmd   # the snapshot picture under a private /PLUGINS
        r = subprocess.run(cmd, capture_output=True, text=True, cwd=work)
        # One file per process: the program's own is the one of the lowest process id.
        dumps = sorted(glob.glob(out + '.*'), key=lambda p: int(p.rsplit('.', 1)[1]))
        if r.returncode != 0 or not dumps:
            sys.exit('box-cost: %s failed:\n%s%s' % (' '.join(cmd), r.stdout, r.stderr[-2000:]))
        if prog == 'bench_menu' and 'no snapshot picture' in r.stdout + r.stderr:
            scene += ' [no snapshot: script run only]'
        ir, passes = loop_cost(dumps[0], caller, callees)
        ms = lambda ipc: ir / (ipc * args.clock * 1e9) * 1e3
        print('%-55s %12.0f %7d  %.2f-%.2f' % (scene[:55], ir, passes, ms(high), ms(low)),
              flush=True)
        for d in dumps:
            os.unlink(d)
    os.rmdir(work)
    return 0


if __name__ == '__main__':
    sys.exit(main())
