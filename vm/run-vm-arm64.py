#!/usr/bin/env python3
"""The menu on an emulated ARM box, arm64 or armhf: qemu-system-aarch64 -M virt (or
qemu-system-arm -M virt,highmem=off for armhf, whose kernel has no LPAE) with a virtio-gpu
screen and a USB keyboard, Debian's kernel for the architecture (arm64, armmp) booted straight
(-kernel, no firmware), and the x86-64 VM test's initramfs (vmtest/machine.py) made of that
architecture's parts: the static busybox, the cross-built program and its libraries. Keys go in through the monitor,
screen dumps come out; the same checks as the x86-64 machine (the menu's pixels, the bar, item
1's list, the console back after SIGTERM); then the --guest-test programs (the uinput key test)
run in the machine, through a virtio console.

  run-vm-arm64.py [--arch arm64|armhf] [--parts DIR] [--work DIR] [--guest-test PATH]... PROGRAM

PROGRAM: the menu cross-built for the architecture. DIR: the kernel, its modules and busybox as
vm/fetch-arm64.sh -a ARCH unpacks them (its default DIR is this one's). Needs qemu-system-arm
(for qemu-system-aarch64 and qemu-system-arm) and qemu-user-static (to list the program's
libraries with the target's loader). Exit status 0 when every check passed, 77 when something
the test needs is missing.
"""
import argparse
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True   # nothing written into the source tree
sys.path.insert(0, HERE)
from vmtest import checks, machine  # noqa: E402

SKIP = machine.SKIP
CACHE = os.path.join(os.environ.get('XDG_CACHE_HOME') or
                     os.path.join(os.path.expanduser('~'), '.cache'), 'zentravol-menu')

# Each architecture's machine: the emulator, the board, the processor, qemu-user (to run the
# target's loader) and the loader at the path the program names (libc6's).
ARCHES = {
    'arm64': dict(system='qemu-system-aarch64', board='virt', cpu='cortex-a53',
                  user='qemu-aarch64', loader='/lib/ld-linux-aarch64.so.1'),
    'armhf': dict(system='qemu-system-arm', board='virt,highmem=off', cpu='cortex-a15',
                  user='qemu-arm', loader='/lib/ld-linux-armhf.so.3'),
}

# virtio-gpu on the virt board's PCI bus; the keyboard on an xHCI controller, attached from the
# start (the board has no PS/2). The serial console is the board's PL011, built into the kernel;
# the board has no second one, so the host's command line is a virtio console (hvc0). uinput
# for the key test.
SCENARIO = dict(device='virtio-gpu-pci,xres=1280,yres=720',
                modules=['virtio_pci', 'virtio-gpu', 'xhci_pci', 'usbhid', 'hid_generic',
                         'virtio_console', 'uinput'],
                append='', env={}, backend='drm', cmd_port='/dev/hvc0')


class ArmMachine(machine.Machine):
    arch = ARCHES['arm64']

    def command(self, kernel, initrd, scenario):
        return [self.arch['system'], '-nodefaults', '-no-user-config',
                '-machine', self.arch['board'], '-cpu', self.arch['cpu'], '-accel', 'tcg',
                '-m', '256', '-smp', '1', '-kernel', kernel, '-initrd', initrd,
                '-append', 'console=ttyAMA0 quiet panic=-1 ' + scenario['append'],
                '-device', scenario['device'], '-display', 'none',
                '-device', 'qemu-xhci,id=usb', '-device', 'usb-kbd,bus=usb.0',
                '-device', 'virtio-serial-pci',
                '-chardev', 'socket,id=cmd,path=%s,server=on,wait=off' % self.cmd_path,
                '-device', 'virtconsole,chardev=cmd',
                '-serial', 'file:' + self.serial,
                '-monitor', 'unix:%s,server,nowait' % self.mon_path, '-no-reboot']


def target_libraries(qemu, loader):
    """A program's shared libraries as the target's loader finds them (ldd, run under
    qemu-user); a static program has none."""
    def libraries(path):
        with open(path, 'rb') as f:
            head = f.read(1 << 16)
        if loader.encode() not in head:
            return []
        out = subprocess.run([qemu, loader, '--list', path], capture_output=True, text=True)
        if out.returncode != 0 or 'not found' in out.stdout:
            raise machine.Failure('%s: its libraries:\n%s%s' % (path, out.stdout, out.stderr))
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
    ap.add_argument('--arch', choices=sorted(ARCHES), default='arm64')
    ap.add_argument('--parts', help='kernel, modules and busybox from vm/fetch-arm64.sh -a ARCH '
                    '(default: %s/vm-ARCH)' % CACHE)
    ap.add_argument('--work', help='directory for the machine files (default: a temporary one)')
    ap.add_argument('--guest-test', action='append', default=[],
                    help='a test program to run in the machine once the menu has ended')
    ap.add_argument('program')
    args = ap.parse_args()
    arch = ARCHES[args.arch]
    parts_dir = args.parts or os.path.join(CACHE, 'vm-' + args.arch)
    qemu_user = shutil.which(arch['user'] + '-static') or shutil.which(arch['user'])
    for tool, have in ((arch['system'], shutil.which(arch['system'])),
                       (arch['user'] + '-static', qemu_user),
                       (arch['loader'], os.path.exists(arch['loader']))):
        if not have:
            print('skipped: %s is not installed' % tool)
            return SKIP
    parts = find_parts(parts_dir)
    if not parts:
        print('skipped: no %s kernel, modules and busybox in %s (vm/fetch-arm64.sh -a %s)'
              % (args.arch, parts_dir, args.arch))
        return SKIP
    kernel, moddir, busybox = parts
    program = os.path.abspath(args.program)
    tests = [os.path.abspath(t) for t in args.guest_test]
    work = args.work or tempfile.mkdtemp(prefix='vm-%s-' % args.arch)
    os.makedirs(work, exist_ok=True)
    name = os.path.basename(program)
    print('%s (%s):' % (args.arch, os.path.basename(kernel)), flush=True)
    t0 = time.monotonic()
    vm = None
    ArmMachine.arch = arch
    try:
        initrd = os.path.join(work, 'initrd-%s.gz' % args.arch)
        machine.build_initramfs(initrd, [program], SCENARIO, moddir, tests, busybox=busybox,
                               libraries=target_libraries(qemu_user, arch['loader']))
        vm_dir = os.path.join(work, args.arch)
        shutil.rmtree(vm_dir, ignore_errors=True)
        os.makedirs(vm_dir)
        vm = ArmMachine(vm_dir, kernel, initrd, SCENARIO)
        shown, screen, since = checks.start_program(vm, name, SCENARIO, True)
        checks.check_keys(vm, name, SCENARIO, screen, since)
        checks.end_program(vm, name, SCENARIO, screen, since, 0)
        checks.check_guest_tests(vm, tests)
        print('  passed in %.1f s (boot to menu %.1f s)' % (time.monotonic() - t0, shown))
        return 0
    except machine.Failure as e:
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
