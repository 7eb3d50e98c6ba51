"""bochs-drm with little video memory: the driver offers 800x600, and the screen is scaled
down onto it."""
from vmtest.checks import run_each

NAME = 'drm-small'
NEEDS_TV = False
SCENARIO = dict(device='VGA,vgamem_mb=4,xres=1280,yres=720', modules=['bochs'], append='',
                env={}, backend='drm', pvh=True)


def run(vm, programs, tests):
    return run_each(vm, programs, SCENARIO)
