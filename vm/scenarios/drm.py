"""bochs-drm at 1280x720 on tty1 as the service runs the menu: its Arabic and Hebrew labels
shaped and right-aligned as HarfBuzz draws them, a USB keyboard plugged in and pulled out while
it runs, nothing typed on tty1, console switching, hundreds of switches in tight bursts; the
first program killed with SIGKILL there, and the next one mends the console it left."""
import os
import time

from vmtest.checks import (check_keys, check_vt, check_vt_race, end_program, start_program,
                           typed_on)
from vmtest.machine import Failure, log
from vmtest.screen import menu_expect, wait_screen
from vmtest.shaping import check_rtl_labels

NAME = 'drm'
NEEDS_TV = False
# With a USB controller: a keyboard is plugged in and pulled out while the menu runs.
# On tty1 as the service runs it: its keyboard quiet there, console switching.
SCENARIO = dict(device='VGA,xres=1280,yres=720', modules=['bochs', 'xhci_pci', 'usbhid',
                                                          'hid_generic'],
                append='', env={}, backend='drm', pvh=True, usb=True, tty=True)


def check_hotplug(vm, name, screen, since):
    """A USB keyboard plugged in while the menu runs drives it (qemu sends keys to the newest
    keyboard); once it is pulled out the old one does again, and the menu does not spin on the
    device that went away."""
    ticks = int(vm.wait_log(r'^vm-cpu: (\d+)$', 20, since)[1])
    t0 = vm.elapsed()
    mark = vm.mark()
    vm.monitor('device_add usb-kbd,id=remote,bus=usb.0')
    vm.wait_log(r'^vm: input devices: .*event1', 30, mark)
    vm.key('down')
    wait_screen(vm, screen, menu_expect(1), name + ': the bar after DOWN on the new keyboard', 20)
    mark = vm.mark()
    vm.monitor('device_del remote')
    vm.wait_log(r'^vm: input devices: event0 $', 30, mark)
    vm.key('up')
    wait_screen(vm, screen, menu_expect(0), name + ': the bar after UP on the old keyboard', 20)
    time.sleep(2)
    mark = vm.mark()
    vm.key('esc')
    vm.wait_log(r'^vm-log: menu9$', 20, mark)
    used = int(vm.wait_log(r'^vm-cpu: (\d+)$', 20, mark)[1]) - ticks
    span = (vm.elapsed() - t0) * 100   # clock ticks are 1/100 s
    if used > span / 2:
        raise Failure('%s: used %d of %d clock ticks around the unplugging' % (name, used, span))
    log('  %s: a keyboard plugged in while it runs drives it; after it is pulled out the first '
        'does again (%d of %d ticks used)' % (name, used, span))


def check_killed(vm, name):
    """kill -9 of a menu on tty1 leaves the console in graphics with its keyboard off and
    switching owned by a dead process; the next program started there (the demo, which comes
    next) must take it over anyway and give tty1 back typing at its end."""
    mark = vm.mark()
    vm.guest('setsid -c ./%s </dev/tty1 >/dev/console 2>&1 & echo $! >/tmp/killed.pid' % name)
    vm.wait_log(r'^nx: drm: \S+ \d+x\d+, screen', 60, mark)
    time.sleep(0.5)   # the console was taken before the display's line
    vm.guest('kill -9 $(cat /tmp/killed.pid)')
    time.sleep(0.5)
    typed = typed_on(vm, '/dev/tty1', ['a', 'ret'])
    if typed:
        raise Failure('%s: tty1 typed %d bytes after kill -9: nothing left to mend' % (name, typed))
    vm.guest('touch /tmp/next')
    log('  %s: killed with SIGKILL on tty1, which then types nothing' % name)


def check_stale_mended(vm, name, since):
    vm.wait_log(r'^nx: tty1: left in graphics with its keyboard off', 10, since)
    log('  %s: found tty1 as the killed one left it, and said so; switching and the end as '
        'above' % name)


def run(vm, programs, tests):
    times = []
    killed = False
    for i, p in enumerate(programs):
        name = os.path.basename(p)
        shown, screen, since = start_program(vm, name, SCENARIO, i == 0)
        times.append(shown)
        if name != 'nxbox-demo':   # the demo draws no labels
            check_rtl_labels(name, screen, wait_screen(vm, screen, menu_expect(0),
                                                       name + ': menu screen', 20))
        check_keys(vm, name, SCENARIO, screen, since)
        if i == 0:
            check_hotplug(vm, name, screen, since)
        bar = check_vt(vm, name, screen)
        if i == 0:
            bar = check_vt_race(vm, name, screen, bar)
        kill = i == 0 and len(programs) > 1
        end_program(vm, name, SCENARIO, screen, since, bar, hold=kill)
        if killed:   # looked at last: what it did counts first
            check_stale_mended(vm, name, since)
        if kill:
            check_killed(vm, name)
            killed = True
    return times
