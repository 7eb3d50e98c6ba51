"""virtio-gpu as a 4K TV: its EDID prefers 3840x2160 and the menu takes 1920x1080. The TV is
off at boot (its connector forced off) and switched on while the menu waits; then it gets a new
EDID (debugfs's override), and the old one back; unplugged and plugged in again. The item
frames are drawn sharp at the output's size. The menu's memory on the 1920x1080 screen: the two
scan-out buffers, and beside them at most the frame the screen is drawn into."""
import os
import re
import time

from vmtest.checks import check_keys, end_program, start_program
from vmtest.machine import Failure, log
from vmtest.screen import (BLACK, EDGE_COLUMNS, ITEM_FRAME, ITEM_PITCH, SCREEN_H, SCREEN_W,
                           VIOLET, WIN_X, WIN_Y, Screen, check_border, fit, inset_of, menu_expect,
                           wait_screen)

NAME = 'virtio'
NEEDS_TV = False
# A hotplug comes from qemu's display size asked for through its VNC server: the kernel reads
# the EDID again and sends the uevent.
SCENARIO = dict(device='virtio-gpu-pci,xres=3840,yres=2160', modules=['virtio-gpu', 'virtio_pci'],
                append='video=Virtual-1:d', env={}, backend='drm', pvh=True, hotplug=True,
                prepare='mount -t debugfs debugfs /sys/kernel/debug')
MODE_LINE = (r'^nx: drm: /dev/dri/card0: the display prefers 3840x2160; '
             r'1920x1080 at (50|60) Hz is used')

CONNECTOR = '/sys/class/drm/card0-Virtual-1/status'
EDID_OVERRIDE = '/sys/kernel/debug/dri/0/Virtual-1/edid_override'
PLACED = r'^nx: drm: /dev/dri/card0 (\d+)x(\d+), screen \d+x\d+ shown at (\d+),(\d+) (\d+)x(\d+)'


def check_plugged_later(vm, name):
    """No display at the start (its connector forced off): the program waits on the card, and
    once the TV is switched on and its hotplug comes, the menu is on it."""
    since = vm.wait_log(r'^vm: start %s' % re.escape(name), 120, vm.mark_done).end()
    vm.wait_log(r'^nx: drm: /dev/dri/card0: no display connected; waiting for one', 60, since)
    time.sleep(1)
    if re.search(r'^nx: (drm|fbdev): /dev/\S+ \d+x\d+', vm.log_text()[since:], re.M):
        raise Failure('%s: with no display it showed the screen somewhere' % name)
    vm.guest('echo on > %s' % CONNECTOR)
    t0 = time.monotonic()
    vm.resize(3840, 2160)
    vm.wait_log(PLACED, 20, since)
    log('  %s: no display at the start: it waited; the TV switched on, the menu took it %.1f s '
        'after the hotplug was asked for' % (name, time.monotonic() - t0))


def check_new_edid(vm, name, screen):
    """A new EDID (debugfs's override) and a hotplug: the menu takes that display's mode and
    shows the whole screen on it; the old EDID back, the old mode back."""
    mark = vm.mark()
    status, out = vm.guest('cat /app/edid.bin > %s' % EDID_OVERRIDE)
    if status:
        raise Failure('%s: no EDID override: %s' % (name, out))
    vm.resize(1920, 1080)
    m = vm.wait_log(PLACED, 20, mark)
    out_w, out_h = int(m[1]), int(m[2])
    place = tuple(int(m[i]) for i in (3, 4, 5, 6))
    if (out_w, out_h) != (1024, 768) or place != fit(1024, 768, inset_of(None)):
        raise Failure('%s: after the new EDID, %dx%d with the screen at %s' % (
            name, out_w, out_h, place))
    other = Screen(place, 2)
    pic = wait_screen(vm, other, menu_expect(0), name + ': the menu in the new mode', 30)
    if (pic.w, pic.h) != (1024, 768):
        raise Failure('%s: screen dump %dx%d after the new EDID' % (name, pic.w, pic.h))
    check_border(other, pic)
    mark = vm.mark()
    vm.guest('printf reset > %s' % EDID_OVERRIDE)
    vm.resize(3840, 2160)
    m = vm.wait_log(PLACED, 20, mark)
    if (int(m[1]), int(m[2])) != (1920, 1080):
        raise Failure('%s: with the old EDID back, %sx%s' % (name, m[1], m[2]))
    wait_screen(vm, screen, menu_expect(0), name + ': the menu back in the old mode', 30)
    # Unplugged: said, and the menu runs on; plugged in again, the same mode is shown again.
    mark = vm.mark()
    vm.guest('echo off > %s' % CONNECTOR)
    vm.resize(1920, 1080)
    vm.wait_log(r'^nx: drm: /dev/dri/card0: the display is gone; waiting for one', 20, mark)
    vm.guest('echo on > %s' % CONNECTOR)
    vm.resize(3840, 2160)
    wait_screen(vm, screen, menu_expect(0), name + ': the menu after the TV came back', 30)
    if re.search(r'^nx: drm: /dev/dri/card0 \d+x\d+', vm.log_text()[mark:], re.M):
        raise Failure('%s: the same TV back, and the mode was made anew' % name)
    log('  %s: a new EDID and a hotplug: 1024x768 with all the menu on it; the old one back: '
        '1920x1080 again; unplugged and back: the same mode shown again' % name)


def edge_run(screen, pic, wx, sy, down):
    """The frame's rows down one column from device row of screen row sy (down) or up from the
    one above it: (thickness, what is wrong or None). Only the frame's exact colour and the
    panel's violet may meet there; anything else is a blended row."""
    px, py, pw, ph = screen.place
    dx = px + (2 * (wx + WIN_X) * pw + SCREEN_W) // (2 * SCREEN_W)
    edge = py + (2 * sy * ph + SCREEN_H) // (2 * SCREEN_H)
    step, first = (1, edge) if down else (-1, edge - 1)
    seen = []
    for k in range(-3, 8):
        y = first + step * k
        got = pic.at(dx, y)
        if got == BLACK:
            seen.append((y, 'frame'))
        elif screen.close(got, VIOLET):
            seen.append((y, 'panel'))
        else:
            return 0, 'device %d,%d is %s, neither the frame\'s black nor violet' % (dx, y, got)
    rows = sorted(y for y, what in seen if what == 'frame')
    if not rows:
        return 0, 'no frame row near device %d,%d' % (dx, first)
    if rows != list(range(min(rows), max(rows) + 1)) or first not in rows:
        return len(rows), 'frame rows %s at device x %d, from row %d' % (rows, dx, first)
    return len(rows), None


def check_sharp_frames(vm, name, screen):
    """Drawn at the output's size, every item frame's top and bottom edge is whole device rows
    of exactly the frame colour, no blended row, as thick as round(scale) everywhere. Each item
    is looked at in a dump where the bar is elsewhere (it covers its frame)."""
    shots = [(wait_screen(vm, screen, menu_expect(0), name + ': the bar on item 1', 20), 0)]
    vm.key('down')
    shots.append((wait_screen(vm, screen, menu_expect(1), name + ': the bar on item 2', 20), 1))
    vm.key('up')
    wait_screen(vm, screen, menu_expect(0), name + ': the bar back on item 1', 20)
    want = max(1, (2 * screen.place[2] + SCREEN_W) // (2 * SCREEN_W))
    _, fy, _, fh = ITEM_FRAME
    # a blended row below the first edge must be caught (as a bilinear scaling gives)
    pic = shots[0][0]
    top = WIN_Y + fy + ITEM_PITCH * (1 if shots[0][1] == 0 else 0)
    _, py, _, ph = screen.place
    soft = py + (2 * top * ph + SCREEN_H) // (2 * SCREEN_H) + want

    class Blurred:
        w, h = pic.w, pic.h

        def at(self, x, y):
            return (75, 45, 128) if y == soft else pic.at(x, y)
    if edge_run(screen, Blurred(), EDGE_COLUMNS[0], top, True)[1] is None:
        raise Failure('%s: the edge check let a blended row through' % name)
    found = set()
    for i in range(9):
        pic = next(p for p, bar in shots if bar != i)
        top = WIN_Y + fy + ITEM_PITCH * i
        for sy, down in ((top, True), (top + fh, False)):
            for wx in EDGE_COLUMNS:
                thick, bad = edge_run(screen, pic, wx, sy, down)
                if bad or thick != want:
                    raise Failure('%s: item %d\'s %s edge at window x %d: %s, %d rows thick, not %d '
                                  '(screen dump %s)' % (name, i + 1, 'top' if down else 'bottom',
                                                        wx, bad or 'clean', thick, want, pic.path))
                found.add(thick)
    log('  %s: on the %dx%d screen dump every item frame edge is %s device rows of exactly the '
        'frame colour (round of %.3f), no blended row; a blended one is caught' %
        (name, pic.w, pic.h, '/'.join(map(str, sorted(found))), screen.place[2] / SCREEN_W))


# The program's mappings of three quarters of a frame or more: its name, size and resident kB
# a line, then its resident set.
SMAPS = ("p=$(cat /tmp/program.pid); awk -v least=%d '/^[0-9a-f]+-[0-9a-f]+ /{n=$6; "
         "if (n == \"\") n = \"[anon]\"} /^Size:/{z=$2} /^Rss:/{if (z >= least) "
         "print \"vm-map: \" n \" \" z \" \" $2}' /proc/$p/smaps; grep VmRSS /proc/$p/status")


def check_memory(vm, name, screen):
    """On the 1920x1080 output: two scan-out buffers mapped from the card (the kernel's pages,
    which the resident set may not count), the frame drawn in them, and beside them no resident
    screen-sized memory (neighbouring anonymous mappings may be one in smaps: counted in
    frames)."""
    _, _, pw, ph = screen.place
    frame_kb = pw * ph * 4 // 1024
    least = frame_kb * 3 // 4
    status, out = vm.guest(SMAPS % least)
    if status:
        raise Failure('%s: cannot read its smaps: %s' % (name, out))
    maps = [(m[1], int(m[2]), int(m[3]))
            for m in re.finditer(r'^vm-map: (.*) (\d+) (\d+)\s*$', out, re.M)]
    rss = re.search(r'VmRSS:\s*(\d+)', out)
    scanout = [m for m in maps if m[0].startswith('/dev/dri/')]
    beside = [m for m in maps if not m[0].startswith('/dev/dri/') and m[2] >= least]
    frames = sum(m[2] for m in beside) // frame_kb
    if len(scanout) != 2 or frames > 0:
        raise Failure('%s: screen-sized mappings (name, size, resident kB) %r: not the two '
                      'scan-out buffers alone' % (name, maps))
    log('  %s: on 1920x1080 the two scan-out buffers (%s kB), the frame in them, and beside them '
        '%d frames of %d kB; RSS %s kB' % (name, '+'.join(str(m[1]) for m in scanout), frames,
                                            frame_kb, rss[1] if rss else '?'))


def run(vm, programs, tests):
    times = []
    for i, p in enumerate(programs):
        name = os.path.basename(p)
        if i == 0:
            check_plugged_later(vm, name)
        shown, screen, since = start_program(vm, name, SCENARIO, i == 0)
        times.append(shown)
        vm.wait_log(MODE_LINE, 10, since)
        log('  %s: the display prefers 3840x2160; it took 1920x1080' % name)
        if i == 0:
            check_memory(vm, name, screen)
            check_new_edid(vm, name, screen)
        check_keys(vm, name, SCENARIO, screen, since)
        if i == 0:
            check_sharp_frames(vm, name, screen)
        end_program(vm, name, SCENARIO, screen, since, 0)
    return times
