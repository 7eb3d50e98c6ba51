"""Display devices the program's user may not open: it must say why for each, and fail the
open."""
import os
import re

from vmtest.machine import Failure, log

NAME = 'denied'
NEEDS_TV = False
SCENARIO = dict(device='VGA,xres=1280,yres=720', modules=['bochs'], append='', env={},
                backend=None, pvh=True, user='box', prepare='chmod 600 /dev/dri/card0 /dev/fb0')


def check_refused(vm, name):
    """The program cannot open any display: each device's reason, then its own failure line."""
    since = vm.wait_log(r'^vm: start %s' % re.escape(name), 120, vm.mark_done).end()
    m = vm.wait_log(r'^vm: exit %s (\d+)' % re.escape(name), 60, since)
    vm.mark_done = m.end()
    text = vm.log_text()[since:m.start()]
    for line in ('nx: /dev/dri/card0: permission denied (the video group may use it)',
                 'nx: /dev/fb0: permission denied (the video group may use it)'):
        if line not in text:
            raise Failure('%s: no "%s" in:\n%s' % (name, line, text))
    if m[1] != '1' or "Can't open graphics" not in text:
        raise Failure('%s: exit %s, output:\n%s' % (name, m[1], text))
    log('  %s: both devices refused with their reasons, "Can\'t open graphics", exit 1' % name)


def run(vm, programs, tests):
    for p in programs:
        check_refused(vm, os.path.basename(p))
    return []
