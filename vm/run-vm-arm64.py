#!/usr/bin/env python3
"""The menu on an emulated arm64 box: qemu-system-aarch64 -M virt with a virtio-gpu screen and a
USB keyboard, Debian's arm64 kernel booted straight (-kernel, no firmware), and the initramfs of
run-vm-test.py made of arm64 parts: the static busybox, the cross-built program and its arm64
libraries. Keys go in through the monitor, screen dumps come out; the same checks as the x86-64
machine (the menu's pixels, the bar, item 1's list, the console back after SIGTERM).

  run-vm-arm64.py [--parts DIR] [--work DIR] PROGRAM

PROGRAM: the menu cross-built for arm64. DIR: the kernel, its modules and busybox as
vm/fetch-arm64.sh unpacks them (its default DIR is this one's). Needs qemu-system-arm (for
qemu-system-aarch64) and qemu-user-static (to list the program's libraries with the arm64
loader). Exit status 0 when every check passed, 77 when something the test needs is missing.
"""
import argparse
import glob
import importlib.util
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
_spec = importlib.util.spec_from_file_location('vmtest', os.path.join(HERE, 'run-vm-test.py'))
vmtest = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(vmtest)

SKIP = vmtest.SKIP
LOADER = '/lib/ld-linux-aarch64.so.1'   # libc6:arm64's, at the path the program names
DEFAULT_PARTS = os.path.join(os.environ.get('XDG_CACHE_HOME') or
                             os.path.join(os.path.expanduser('~'), '.cache'),
                             'zentravol-menu', 'vm-arm64')

# virtio-gpu on the virt board's PCI bus; the keyboard on an xHCI controller, attached from the
# start (the board has no PS/2). The serial console is the board's PL011, built into the kernel.
SCENARIO = dict(device='virtio-gpu-pci,xres=1280,yres=720',
                modules=['virtio_pci', 'virtio-gpu', 'xhci_pci', 'usbhid', 'hid_generic'],
                append='', env={}, backend='drm')


class Arm64Machine(vmtest.Machine):
    def command(self, kernel, initrd, scenario):
        return ['qemu-system-aarch64', '-nodefaults', '-no-user-config',
                '-machine', 'virt', '-cpu', 'cortex-a53', '-accel', 'tcg', '-m', '256',
                '-smp', '1', '-kernel', kernel, '-initrd', initrd,
                '-append', 'console=ttyAMA0 quiet panic=-1 ' + scenario['append'],
                '-device', scenario['device'], '-display', 'none',
                '-device', 'qemu-xhci,id=usb', '-device', 'usb-kbd,bus=usb.0',
                '-serial', 'file:' + self.serial,
                '-monitor', 'unix:%s,server,nowait' % self.mon_path, '-no-reboot']


def arm64_libraries(qemu):
    """A program's shared libraries as the arm64 loader finds them (ldd, run under qemu-user);
    a static program has none."""
    def libraries(path):
        with open(path, 'rb') as f:
            head = f.read(1 << 16)
        if LOADER.encode() not in head:
            return []
        out = subprocess.run([qemu, LOADER, '--list', path], capture_output=True, text=True)
        if out.returncode != 0 or 'not found' in out.stdout:
            raise vmtest.Failure('%s: its arm64 libraries:\n%s%s' % (path, out.stdout, out.stderr))
        return sorted(set(re.findall(r'(/\S+)', out.stdout)))
    return libraries


def find_parts(parts):
    """The kernel Image, its modules directory and busybox under parts/root."""
    root = os.path.join(parts, 'root')
    kernels = sorted(glob.glob(os.path.join(root, 'boot', 'vmlinuz-*')))
    busybox = os.path.join(root, 'bin', 'busybox')
    if not kernels or not os.path.exists(busybox):
        return None
    version = kernels[-1].split('vmlinuz-', 1)[1]
    moddir = os.path.join(root, 'lib', 'modules', version)
    if not os.path.exists(os.path.join(moddir, 'modules.dep')):
        return None
    return kernels[-1], moddir, busybox


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument('--parts', default=DEFAULT_PARTS,
                    help='kernel, modules and busybox from vm/fetch-arm64.sh (default %(default)s)')
    ap.add_argument('--work', help='directory for the machine files (default: a temporary one)')
    ap.add_argument('program')
    args = ap.parse_args()
    qemu_user = shutil.which('qemu-aarch64-static') or shutil.which('qemu-aarch64')
    for tool, have in (('qemu-system-aarch64', shutil.which('qemu-system-aarch64')),
                       ('qemu-aarch64-static', qemu_user), (LOADER, os.path.exists(LOADER))):
        if not have:
            print('skipped: %s is not installed' % tool)
            return SKIP
    parts = find_parts(args.parts)
    if not parts:
        print('skipped: no arm64 kernel, modules and busybox in %s (vm/fetch-arm64.sh)' % args.parts)
        return SKIP
    kernel, moddir, busybox = parts
    program = os.path.abspath(args.program)
    work = args.work or tempfile.mkdtemp(prefix='vm-arm64-')
    os.makedirs(work, exist_ok=True)
    name = os.path.basename(program)
    print('arm64 (%s):' % os.path.basename(kernel), flush=True)
    t0 = time.monotonic()
    vm = None
    try:
        initrd = os.path.join(work, 'initrd-arm64.gz')
        vmtest.build_initramfs(initrd, [program], SCENARIO, moddir, busybox=busybox,
                               libraries=arm64_libraries(qemu_user))
        vm_dir = os.path.join(work, 'arm64')
        shutil.rmtree(vm_dir, ignore_errors=True)
        os.makedirs(vm_dir)
        vm = Arm64Machine(vm_dir, kernel, initrd, SCENARIO)
        shown, screen, since = vmtest.start_program(vm, name, SCENARIO, True)
        vmtest.check_keys(vm, name, SCENARIO, screen, since)
        vmtest.end_program(vm, name, SCENARIO, screen, since, 0)
        print('  passed in %.1f s (boot to menu %.1f s)' % (time.monotonic() - t0, shown))
        return 0
    except vmtest.Failure as e:
        print('  FAILED: %s' % e)
        if vm:
            print('  console tail:')
            for line in vm.log_text().splitlines()[-15:]:
                print('    | ' + line)
        return 1
    finally:
        if vm:
            vm.stop()


if __name__ == '__main__':
    sys.exit(main())
