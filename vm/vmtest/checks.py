"""The checks every machine shares: a program's start and first screen, its keys, the console
switch, its end, what the keys typed on a console, and the test programs run in the machine."""
import os
import re
import time

from vmtest.machine import Failure, log
from vmtest.screen import (PANEL_POINTS, VIOLET, Screen, bar_on, check_border, fit, inset_of,
                           list_expect, menu_expect, wait_same, wait_screen)


def start_program(vm, name, scenario, first):
    """One program's start in a booted machine: its placement line and its first screen."""
    since = vm.wait_log(r'^vm: start %s' % re.escape(name), 120, vm.mark_done).end()
    m = vm.wait_log(r'^nx: (drm|fbdev): (\S+) (\d+)x(\d+)(?: (\d+)-bit)?, screen (\d+)x(\d+) '
                    r'shown at (\d+),(\d+) (\d+)x(\d+)', 60, since)
    backend, out_w, out_h = m[1], int(m[3]), int(m[4])
    if backend != scenario['backend']:
        raise Failure('%s chose %s, not %s' % (name, backend, scenario['backend']))
    place = tuple(int(m[i]) for i in (8, 9, 10, 11))
    want = fit(out_w, out_h, inset_of(scenario['env'].get('NX_OVERSCAN')))
    if place != want:
        raise Failure('screen placed at %s on %dx%d, not %s' % (place, out_w, out_h, want))
    bits = int(m[5]) if m[5] else 32
    screen = Screen(place, 8 if bits <= 16 else 2)
    pic = wait_screen(vm, screen, menu_expect(0), name + ': menu screen', 60)
    shown = vm.elapsed()
    if (pic.w, pic.h) != (out_w, out_h):
        raise Failure('screen dump %dx%d, mode %dx%d' % (pic.w, pic.h, out_w, out_h))
    check_border(screen, pic)
    log('  %s: menu on the %s screen %dx%d at %s, %.1f s after qemu started' %
        (name, backend, out_w, out_h, place, shown))
    if first:
        vm.wait_log(r'^vm: evdev loaded', 30)
        plugged = 'no key input device' in vm.log_text()
        log('  keyboard plugged in after the start: %s' % ('yes' if plugged else 'no'))
    return shown, screen, since


def check_quiet(vm, name, since, what):
    """Nothing the keys typed is waiting on the program's terminal (the launcher looked)."""
    typed = int(vm.wait_log(r'^vm-tty: (\d+)$', 20, since)[1])
    if typed:
        raise Failure('%s: %d bytes typed on its terminal by %s' % (name, typed, what))


def check_fds(vm, since):
    """The script the program started holds none of its devices."""
    fds = vm.wait_log(r'^vm-fds: (.*)$', 20, since)[1]
    leaked = [f for f in fds.split() if re.search(r'=/dev/(dri|input|fb|tty|cec)', f)]
    if leaked:
        raise Failure('the script inherited the display: %s' % ' '.join(leaked))


def first_key(vm, name, screen):
    """The keyboard comes up after the menu has started (its module is loaded then, or it is a
    USB one), and a key sent before it is ready or found is lost: DOWN until one lands, then
    the bar back on item 1. On a loaded machine a DOWN sent again may land late: the bar is
    brought back until it stays on item 1."""
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        vm.key('down')
        end = time.monotonic() + 4
        while time.monotonic() < end:
            bar = bar_on(vm, screen)
            if bar:
                break
            time.sleep(0.2)
        if bar:
            break
    else:
        raise Failure('%s: no key reached the menu in a minute' % name)
    deadline = time.monotonic() + 60
    still = 0
    while still < 3:
        if time.monotonic() > deadline:
            raise Failure('%s: the bar would not stay on item 1 (on %s)' % (name, bar))
        if bar:
            for _ in range(bar):
                vm.key('up')
            still = 0
            end = time.monotonic() + 6   # the UPs all seen before any more are sent
            while bar != 0 and time.monotonic() < end:
                time.sleep(0.2)
                bar = bar_on(vm, screen)
            continue
        still += bar == 0
        time.sleep(0.5)
        bar = bar_on(vm, screen)


def check_keys(vm, name, scenario, screen, since):
    first_key(vm, name, screen)
    vm.key('down')
    wait_screen(vm, screen, menu_expect(1), name + ': the bar after DOWN', 20)
    vm.key('down')
    vm.key('up')
    wait_screen(vm, screen, menu_expect(1), name + ': the bar after DOWN, UP', 20)
    vm.key('up')
    wait_screen(vm, screen, menu_expect(0), name + ': the bar back on item 1', 20)
    mark = vm.mark()
    vm.key('ret')
    vm.wait_log(r'^vm-log: menu1$', 20, mark)
    check_fds(vm, mark)
    if scenario.get('tty'):
        check_quiet(vm, name, mark, 'DOWN, DOWN, UP, UP, ENTER')
    wait_screen(vm, screen, list_expect(), name + ': the list of item 1', 30)
    vm.key('ret')
    wait_screen(vm, screen, menu_expect(0), name + ': the menu after the list', 20)
    mark = vm.mark()
    vm.key('esc')
    vm.wait_log(r'^vm-log: menu9$', 20, mark)
    log('  %s: bar moves, item 1 shows its list, ESC called the script with menu9, '
        'the script inherited no display or input descriptor%s' %
        (name, ', nothing typed on tty1' if scenario.get('tty') else ''))


def check_vt(vm, name, screen):
    """Switching to console 2 gives the display and the keys up; back on console 1 the menu is
    as it was, and the keys drive it again."""
    before = wait_screen(vm, screen, menu_expect(0), name + ': the menu before switching', 20)
    try:
        status, out = vm.guest('chvt 2', 20)
    except Failure:
        raise Failure('%s: chvt 2 did not end: the switch was never let through' % name)
    if status:
        raise Failure('%s: chvt 2 failed: %s' % (name, out))
    # The console draws itself again a moment after the switch.
    end = time.monotonic() + 20
    pic = vm.shot()
    while not screen.mismatches(pic, [(PANEL_POINTS[0], VIOLET)]):
        if time.monotonic() > end:
            raise Failure('%s: the menu still shows on console 2 (%s)' % (name, pic.path))
        time.sleep(0.2)
        pic = vm.shot()
    vm.key('down')
    vm.key('down')
    time.sleep(1)
    status, out = vm.guest('chvt 1', 30)
    if status:
        raise Failure('%s: chvt 1 failed: %s' % (name, out))
    pic = wait_same(vm, screen, before, name + ': the menu back on console 1', 20)
    check_border(screen, pic)
    vm.key('down')
    wait_screen(vm, screen, menu_expect(1), name + ': the bar after DOWN on console 1', 20)
    log('  %s: on console 2 the display is let go and DOWN, DOWN do nothing; back on console 1 '
        'the screen is as it was and DOWN moves the bar' % name)
    return 1


# Bursts of console switches, as fast as chvt goes: a switch away, back, away again in any
# timing. Their lengths run through odd and even ones, so that bursts end on either console.
VT_BURSTS = 24


def check_vt_race(vm, name, screen, bar):
    """Hundreds of switches between consoles 1 and 2 in bursts: after a burst that ends on
    console 2 a key typed there reaches console 2 (the menu let its devices go); after one that
    ends on console 1 a key moves the bar (the devices are the menu's again). Returns the bar."""
    switches = 0
    for b in range(VT_BURSTS):
        n = 5 + (b * 7) % 23
        status, out = vm.guest('i=0; while [ $i -lt %d ]; do if [ $((i %% 2)) = 0 ]; then '
                               'chvt 2; else chvt 1; fi || exit 1; i=$((i + 1)); done' % n, 120)
        if status:
            raise Failure('%s: a chvt of burst %d failed: %s' % (name, b + 1, out))
        switches += n
        if n % 2:   # ended on console 2
            typed = typed_on(vm, '/dev/tty2', ['a'])
            if typed < 1:
                raise Failure('%s: after %d switches, ending on console 2, a key typed there was '
                              'lost: the menu still holds the keyboard' % (name, switches))
        else:
            bar = 1 - bar
            vm.key('down' if bar else 'up')
            wait_screen(vm, screen, menu_expect(bar), '%s: the bar after %d switches, ending on '
                        'console 1' % (name, switches), 20)
    status, out = vm.guest('chvt 1', 30)
    if status:
        raise Failure('%s: chvt 1 failed: %s' % (name, out))
    log('  %s: %d console switches in %d bursts: a key typed after each reached console 2 or '
        'the menu, whichever was in front' % (name, switches + 1, VT_BURSTS))
    return bar


def end_program(vm, name, scenario, screen, since, bar, hold=False):
    """The demo ends through GrClose ('q'); any other program is stopped with SIGTERM by its
    launcher script (item 2). Either way the console's screen must come back, and on a terminal
    of its own, the keyboard."""
    if name.startswith('nxbox-demo'):
        vm.key('q')
        want, how = '0', 'closed'
    else:
        if bar != 1:
            vm.key('down' if bar < 1 else 'up')
        wait_screen(vm, screen, menu_expect(1), name + ': the bar on item 2', 20)
        vm.key('ret')
        want, how = '143', 'stopped by SIGTERM'
    m = vm.wait_log(r'^vm: exit %s (\d+)' % re.escape(name), 30, since)
    vm.mark_done = m.end()
    if m[1] != want:
        raise Failure('%s exited with %s, not %s' % (name, m[1], want))
    pic = vm.shot()
    if not screen.mismatches(pic, [(PANEL_POINTS[0], VIOLET)]):
        raise Failure('%s: the menu screen stayed after the program ended (%s)' % (name, pic.path))
    if scenario.get('tty'):
        # Its end hung tty1 up, and what is typed on a terminal nobody has open is lost: one
        # opens it for the keys typed now.
        vm.guest('sleep 1000 </dev/tty1 >/dev/null 2>&1 & echo $! >/tmp/tty-holder')
        vm.key('a')
        vm.key('ret')
        time.sleep(0.5)
        typed = tty_typed(vm, '')
        if typed < 2:
            raise Failure('%s: after it ended, keys typed %d bytes on tty1' % (name, typed))
        how += ', the keyboard types on tty1 again'
        if not hold:
            vm.guest('touch /tmp/next')
    log('  %s: %s, the console\'s screen is back' % (name, how))


def typed_on(vm, tty, keys):
    """Bytes the keys typed on a console (one holds it open meanwhile: a terminal nobody has
    open drops what is typed)."""
    vm.guest('sleep 1000 <%s >/dev/null 2>&1 & echo $! >/tmp/tty-holder' % tty)
    for k in keys:
        vm.key(k)
    time.sleep(0.5)
    return tty_typed(vm, 'VM_TTY=%s ' % tty)


def tty_typed(vm, env):
    """What /app/tty-typed counts, on a line of its own: the console also carries what the
    menu's scripts print meanwhile (a webcam pass's vm-log lines)."""
    status, out = vm.guest('echo "tty-typed: $(%s/app/tty-typed)"; kill $(cat /tmp/tty-holder)' % env)
    m = re.search(r'^tty-typed: (\d+)$', out, re.M)
    return int(m[1]) if m else 0


def check_guest_tests(vm, tests):
    """Test programs that need the machine's kernel (uinput) run in it."""
    for t in tests:
        status, out = vm.guest('./' + os.path.basename(t), 120)
        if status or 'SKIPPED' in out or 'PASSED' not in out:
            raise Failure('%s in the machine: status %d\n%s' % (os.path.basename(t), status, out))
        log('  %s passed in the machine' % os.path.basename(t))


def run_each(vm, programs, scenario, between=None):
    """Each program in turn: started, its keys checked, then between(vm, name, screen) if given
    (the item it leaves the bar on: 0 without it), ended. The times to its menu on the screen."""
    times = []
    for i, p in enumerate(programs):
        name = os.path.basename(p)
        shown, screen, since = start_program(vm, name, scenario, i == 0)
        times.append(shown)
        check_keys(vm, name, scenario, screen, since)
        bar = between(vm, name, screen) if between else 0
        end_program(vm, name, scenario, screen, since, bar)
    return times
