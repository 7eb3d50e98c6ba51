"""A display device whose node udev has not given its group yet as the program opens it: root's
alone (0600, as devtmpfs makes it), then the video group's half a second later, as a box's boot
meets it when the GPU driver is loaded while the menu starts. The program, run by a user of the
video group, must wait for it and take DRM, not the framebuffer beside it (which udev had
already given the group)."""
import os
import re

from vmtest.checks import start_program
from vmtest.machine import Failure, log

NAME = 'late-node'
NEEDS_TV = False
# Before each program: the card as devtmpfs made it, and udev's rule for it a moment later.
UDEV_LATE = ('chown root:root /dev/dri/card0; chmod 600 /dev/dri/card0; '
             '(sleep 0.5; chgrp video /dev/dri/card0; chmod 660 /dev/dri/card0) &')
SCENARIO = dict(device='VGA,xres=1280,yres=720', modules=['bochs'], append='', env={},
                backend='drm', pvh=True, user='box', user_groups=('video',),
                prepare='chgrp video /dev/fb0; chmod 660 /dev/fb0',
                before={'zentravol-menu': UDEV_LATE, 'nxbox-demo': UDEV_LATE})


def run(vm, programs, tests):
    times = []
    for p in programs:
        name = os.path.basename(p)
        shown, screen, since = start_program(vm, name, SCENARIO, False)
        times.append(shown)
        text = vm.log_text()[since:]
        if 'permission denied' in text:
            raise Failure('%s: refused the card though it waited:\n%s' % (name, text[-600:]))
        vm.guest('kill -TERM $(pidof %s)' % name)
        m = vm.wait_log(r'^vm: exit %s (\d+)' % re.escape(name), 30, since)
        vm.mark_done = m.end()
        log('  %s: waited for the card\'s group and took DRM, ended by SIGTERM (%s)'
            % (name, m[1]))
    return times
