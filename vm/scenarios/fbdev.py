"""No DRM driver: the VESA framebuffer through vga=, 16 bits, with an overscan inset; on tty1
as the service runs the menu, with console switching as on drm."""
import os

from vmtest.checks import check_keys, check_vt, end_program, start_program

NAME = 'fbdev'
NEEDS_TV = False
# vga=0x317: 1024x768 at 16 bits (RGB565) through the VESA BIOS, which needs the
# compressed kernel's real-mode start.
SCENARIO = dict(device='VGA', modules=[], append='vga=0x317', env={'NX_OVERSCAN': '16,12'},
                backend='fbdev', pvh=False, tty=True)


def run(vm, programs, tests):
    times = []
    for i, p in enumerate(programs):
        name = os.path.basename(p)
        shown, screen, since = start_program(vm, name, SCENARIO, i == 0)
        times.append(shown)
        check_keys(vm, name, SCENARIO, screen, since)
        bar = check_vt(vm, name, screen)
        end_program(vm, name, SCENARIO, screen, since, bar)
    return times
