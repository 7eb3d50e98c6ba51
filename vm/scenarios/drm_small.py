"""bochs-drm with little video memory: the driver offers 800x600, and the screen is scaled
down onto it."""
import os

from vmtest.checks import check_keys, end_program, start_program

NAME = 'drm-small'
NEEDS_TV = False
SCENARIO = dict(device='VGA,vgamem_mb=4,xres=1280,yres=720', modules=['bochs'], append='',
                env={}, backend='drm', pvh=True)


def run(vm, programs, tests):
    times = []
    for i, p in enumerate(programs):
        name = os.path.basename(p)
        shown, screen, since = start_program(vm, name, SCENARIO, i == 0)
        times.append(shown)
        check_keys(vm, name, SCENARIO, screen, since)
        end_program(vm, name, SCENARIO, screen, since, 0)
    return times
