#!/usr/bin/env python3
"""The bare-box backends on a real kernel: boots Debian's kernel in qemu with a small initramfs of
our own (busybox, the program and its libraries, a menu folder, a launcher script that logs its
argument to the console), sends keys through qemu's monitor and checks its screen dumps.

  run-vm-test.py [--work DIR] [--scenario NAME]... [--cec-ctl PATH] [--guest-test PATH]...
                 PROGRAM...

PROGRAM: the menu binary and/or the nxbox-demo binary (any program that draws the menu screen).
Scenarios: drm (bochs-drm, 1280x720, a USB keyboard plugged in and out; on tty1: nothing typed
there, console switching; a menu killed with SIGKILL there, mended by the next program),
drm-small (little video memory: the driver offers 800x600, the screen is scaled down), virtio
(virtio-gpu whose EDID prefers 3840x2160: 1920x1080 is taken), flips (virtio-gpu whose display
changes size 150 times while keys flip its buffers: the menu must answer after it), fbdev (no
DRM driver: vesafb through vga=, 16-bit, with an overscan inset; on tty1 as drm), denied
(devices the user may not open), late-node (a card that udev gives the video group only after
the program's start), cec (vivid's emulated HDMI-CEC bus, cec-ctl and cec-compliance as the TV;
the menu answers it during a count-down and a webcam pass, announces itself after an HDMI
unplug and replug, keeps keys after a console switch back; the second program started behind
another console; then the --guest-test programs), cec-compliance (the cec machine with the menu
alone, cec-compliance from the TV's side: two minutes, beside the others). Default: all, up to
four machines at a time. Each scenario is a module of scenarios/ (its machine and its run);
vmtest/ holds the machine, its screen and the checks they share. Needs qemu-system-x86,
linux-image-amd64 and busybox-static, and for cec v4l-utils. Exit status 0 when every check
passed, 77 when something the test needs is missing.
"""
import argparse
import os
import shutil
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

sys.dont_write_bytecode = True   # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from scenarios import (cec, cec_compliance, denied, drm, drm_small, fbdev, flips, late_node,  # noqa: E402
                       virtio)
from vmtest.machine import SKIP, Failure, _out, boot, find_kernel, keep_tail, log  # noqa: E402

SCENARIOS = {m.NAME: m for m in (drm, drm_small, virtio, flips, fbdev, cec_compliance, cec,
                                  denied, late_node)}


def run_scenario(work, programs, name, tools, tests):
    """One machine booted, its scenario run in it: the programs' times to their first menu."""
    scenario = SCENARIOS[name]
    if not scenario.NEEDS_TV:
        tools, tests = [], []
    vm = boot(work, name, programs, scenario.SCENARIO, tools + tests)
    try:
        return scenario.run(vm, programs, tests)
    finally:
        keep_tail(vm, work, name)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument('--work', help='directory for the machine files (default: a temporary one)')
    ap.add_argument('--scenario', action='append', choices=sorted(SCENARIOS),
                    help='default: all of them')
    ap.add_argument('--jobs', type=int, default=min(4, os.cpu_count() or 1),
                    help='machines at a time (default: up to 4, one per processor)')
    ap.add_argument('--cec-ctl', default=shutil.which('cec-ctl'),
                    help='the TV of the cec machine (v4l-utils); default: the one on PATH')
    ap.add_argument('--cec-compliance', default=shutil.which('cec-compliance'),
                    help='the compliance test the TV runs against the box (v4l-utils)')
    ap.add_argument('--guest-test', action='append', default=[],
                    help='a test program to run in the cec machine (it has uinput)')
    ap.add_argument('programs', nargs='+')
    args = ap.parse_args()
    for tool, package in (('qemu-system-x86_64', 'qemu-system-x86'), ('ldd', 'libc-bin')):
        if not shutil.which(tool):
            log('skipped: %s is not installed (Debian: %s, in .ci/packages-extra)' % (tool, package))
            return SKIP
    if not (shutil.which('busybox') or os.path.exists('/bin/busybox')):
        log('skipped: busybox is not installed (Debian: busybox-static, in .ci/packages-extra)')
        return SKIP
    programs = [os.path.abspath(p) for p in args.programs]
    for p in programs:
        if not os.access(p, os.X_OK):
            log('no program %s' % p)
            return 1
    work = args.work or tempfile.mkdtemp(prefix='vm-test-')
    os.makedirs(work, exist_ok=True)
    started = time.monotonic()
    if find_kernel(work, True)[0] is None:   # unpacked once, before the machines share it
        log('skipped: no kernel in /boot with its modules (Debian: linux-image-amd64, in '
            '.ci/packages-extra)')
        return SKIP

    def one(name):
        _out.lines = ['%s:' % name]
        t0 = time.monotonic()
        ok = False
        try:
            if SCENARIOS[name].NEEDS_TV and not (args.cec_ctl and args.cec_compliance):
                log('  skipped: no cec-ctl and cec-compliance (Debian package v4l-utils) to play '
                    'the TV')
                return True, _out.lines
            tools = [args.cec_ctl, args.cec_compliance] if args.cec_ctl else []
            tools += [shutil.which('v4l2-ctl')] if shutil.which('v4l2-ctl') else []
            times = run_scenario(work, programs, name, tools,
                                 [os.path.abspath(t) for t in args.guest_test])
            log('  passed in %.1f s%s' % (time.monotonic() - t0,
                                          ' (boot to menu %.1f s)' % times[0] if times else ''))
            ok = True
        except Failure as e:
            log('  FAILED: %s' % e)
            log('  console tail (%s):' % os.path.join(work, name + '.log'))
            with open(os.path.join(work, name + '.log')) as f:
                for line in f.readlines()[-15:]:
                    log('    | ' + line.rstrip('\n'))
        return ok, _out.lines

    failed = False
    with ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        # the longest machines (cec-compliance, cec) first, so that they do not start last
        names = args.scenario or sorted(SCENARIOS, key=lambda n: not SCENARIOS[n].NEEDS_TV)
        for ok, lines in pool.map(one, names):
            print('\n'.join(lines), flush=True)
            failed = failed or not ok
    log('all scenarios: %.1f s' % (time.monotonic() - started))
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
