"""virtio-gpu whose display changes size over and over (qemu's display resized through its VNC
server: each a hotplug uevent with a new preferred mode) while keys move the menu's bar, so that
page flips are pending as the hotplugs come and the pair of buffers is made anew each time: the
menu must answer its keys throughout and after."""
import os
import re
import threading
import time

from vmtest.checks import start_program
from vmtest.machine import Failure, log
from vmtest.screen import Screen, bar_on, fit, inset_of, menu_expect, wait_screen

NAME = 'flips'
NEEDS_TV = False
SCENARIO = dict(device='virtio-gpu-pci,xres=1280,yres=720', modules=['virtio-gpu', 'virtio_pci'],
                append='', env={}, backend='drm', pvh=True, hotplug=True)
SIZES = ((1024, 768), (1280, 720))
RESIZES = 150
KEYS_EVERY = 0.03   # s between the keys sent meanwhile


def threads(vm):
    """Where the program's threads wait, for a failure's message."""
    _, out = vm.guest('for t in /proc/$(cat /tmp/program.pid)/task/*; do '
                      'echo "vm-thread: $(cat $t/comm) $(cat $t/wchan)"; done')
    return '; '.join(re.findall(r'^vm-thread: (.*)$', out, re.M))


def check_flips_under_hotplugs(vm, name):
    """DOWN and UP in turn every KEYS_EVERY s from a thread of the host's, each a showing and a
    page flip, while the display changes size: each new size must be taken (its line) within
    20 s, and at the end the menu must answer DOWN and ESC."""
    vm.wait_log(r'^vm: evdev loaded', 30)
    stop = threading.Event()
    sent = [0]

    def keys():
        while not stop.is_set():
            vm.key('down' if sent[0] % 2 == 0 else 'up')
            sent[0] += 1
            time.sleep(KEYS_EVERY)
    t = threading.Thread(target=keys)
    t.start()
    try:
        for i in range(RESIZES):
            w, h = SIZES[i % 2]
            mark = vm.mark()
            vm.resize(w, h)
            try:
                vm.wait_log(r'^nx: drm: /dev/dri/card0 %dx%d, screen' % (w, h), 20, mark)
            except Failure as e:
                raise Failure('%s: display size %d of %d, %dx%d, not taken: %s (its threads '
                              'wait in: %s)' % (name, i + 1, RESIZES, w, h, e, threads(vm)))
    finally:
        stop.set()
        t.join()
    time.sleep(2)
    try:
        answers(vm, name, sent[0])
    except Failure as e:
        raise Failure('%s (its threads wait in: %s)' % (e, threads(vm)))
    log('  %s: %d keys while the display changed size %d times, each size taken: the menu '
        'answers DOWN and ESC after it' % (name, sent[0], RESIZES))


def answers(vm, name, keys):
    """The bar found on the last size's screen; DOWN moves it, ESC calls the script."""
    w, h = SIZES[(RESIZES - 1) % 2]
    screen = Screen(fit(w, h, inset_of(None)), 2)
    bar = None
    deadline = time.monotonic() + 30
    while bar is None and time.monotonic() < deadline:
        bar = bar_on(vm, screen)
        time.sleep(0.5)
    if bar is None:
        raise Failure('%s: no menu on the %dx%d screen after the resizes' % (name, w, h))
    vm.key('down')
    wait_screen(vm, screen, menu_expect((bar + 1) % 9),
                name + ': the bar after DOWN, after %d keys through %d resizes' % (keys, RESIZES),
                20)
    mark = vm.mark()
    vm.key('esc')
    vm.wait_log(r'^vm-log: menu9$', 20, mark)


def run(vm, programs, tests):
    name = os.path.basename(programs[0])
    shown, screen, since = start_program(vm, name, SCENARIO, True)
    check_flips_under_hotplugs(vm, name)
    return [shown]
