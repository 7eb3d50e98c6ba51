"""No DRM driver: the VESA framebuffer through vga=, 16 bits, with an overscan inset; on tty1
as the service runs the menu, with console switching as on drm."""
from vmtest.checks import check_vt, run_each

NAME = 'fbdev'
NEEDS_TV = False
# vga=0x317: 1024x768 at 16 bits (RGB565) through the VESA BIOS, which needs the
# compressed kernel's real-mode start.
SCENARIO = dict(device='VGA', modules=[], append='vga=0x317', env={'NX_OVERSCAN': '16,12'},
                backend='fbdev', pvh=False, tty=True)


def run(vm, programs, tests):
    return run_each(vm, programs, SCENARIO, check_vt)
