#!/usr/bin/env python3
"""The bare-box backends on a real kernel: boots Debian's kernel in qemu with a small initramfs of
our own (busybox, the program and its libraries, a menu folder, a launcher script that logs its
argument to the console), sends keys through qemu's monitor and checks its screen dumps.

  run-vm-test.py [--work DIR] [--scenario NAME]... [--cec-ctl PATH] [--guest-test PATH]...
                 PROGRAM...

PROGRAM: the menu binary and/or the nxbox-demo binary (any program that draws the menu screen).
Scenarios: drm (bochs-drm, 1280x720, a USB keyboard plugged in and out; on tty1: nothing typed
there, console switching; a menu killed with SIGKILL there, mended by the next program),
drm-small (little video memory: the driver offers 800x600, the screen is scaled down), virtio
(virtio-gpu whose EDID prefers 3840x2160: 1920x1080 is taken), fbdev (no DRM driver: vesafb
through vga=, 16-bit, with an overscan inset; on tty1 as drm), denied (devices the user may not
open), cec (vivid's emulated HDMI-CEC bus, cec-ctl and cec-compliance as the TV; the menu
answers it during a count-down and a webcam pass, announces itself after an HDMI unplug and
replug, keeps keys after a console switch back; the second program started behind another
console; then the --guest-test programs). Default: all, up to
four machines at a time. Needs qemu-system-x86, linux-image-amd64 and busybox-static, and for
cec v4l-utils. Exit status 0 when every check passed, 77 when something the test needs is
missing.
"""
import argparse
import glob
import gzip
import io
import lzma
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
SKIP = 77

SCREEN_W, SCREEN_H = 1000, 580          # the layer's default screen
WIN_X, WIN_Y = 20, 20                   # the menu window on the screen
VIOLET = (150, 90, 255)                 # background panel, window 10..919 x 10..499
DARK_BLUE = (0, 0, 100)                 # highlight bar, window x 95..444, y 75 + 45 i, 35 high
DARK_GREEN = (0, 100, 0)                # list panel, window 20..909 x 20..489
DARK_TEAL = (0, 50, 50)                 # list stripe behind place 0, window y 70..104
BLACK = (0, 0, 0)

# Points inside each area, clear of text and edges (window coordinates).
PANEL_POINTS = [(470, 260), (15, 250), (912, 400), (460, 495)]
BAR_POINT_X, BAR_POINT_DY = 105, 17     # left of the label, halfway down the frame
LIST_POINTS = [(880, 120), (880, 190)]  # places 1 and 3 have no stripe
STRIPE_POINT = (880, 87)
ITEM_FRAME = (95, 75, 350, 35)          # item 1's black 1-pixel outline (window x, y, w, h)
ITEM_PITCH = 45
EDGE_COLUMNS = (300, 380, 430)          # window x where the edges are looked at, clear of text

SCENARIOS = {
    # name: qemu display device, kernel modules, extra kernel arguments, environment, ...
    # With a USB controller: a keyboard is plugged in and pulled out while the menu runs.
    # On tty1 as the service runs it: its keyboard quiet there, console switching.
    'drm': dict(device='VGA,xres=1280,yres=720', modules=['bochs', 'xhci_pci', 'usbhid',
                                                          'hid_generic'],
                append='', env={}, backend='drm', pvh=True, usb=True, tty=True, kill=True),
    # Little video memory: the driver offers a smaller mode, and the screen is scaled down.
    'drm-small': dict(device='VGA,vgamem_mb=4,xres=1280,yres=720', modules=['bochs'], append='',
                      env={}, backend='drm', pvh=True),
    # A 4K TV: its EDID prefers 3840x2160; the menu takes 1920x1080. The TV is off at boot (the
    # connector forced off) and switched on while the menu waits; then it gets a new EDID
    # (debugfs's override), and back. A hotplug comes from qemu's display size asked for
    # through its VNC server: the kernel reads the EDID again and sends the uevent.
    'virtio': dict(device='virtio-gpu-pci,xres=3840,yres=2160', modules=['virtio-gpu', 'virtio_pci'],
                   append='video=Virtual-1:d', env={}, backend='drm', pvh=True, hotplug=True,
                   prepare='mount -t debugfs debugfs /sys/kernel/debug',
                   mode_line=r'^nx: drm: /dev/dri/card0: the display prefers 3840x2160; '
                             r'1920x1080 at (50|60) Hz is used'),
    # vga=0x317: 1024x768 at 16 bits (RGB565) through the VESA BIOS, which needs the
    # compressed kernel's real-mode start.
    'fbdev': dict(device='VGA', modules=[], append='vga=0x317', env={'NX_OVERSCAN': '16,12'},
                  backend='fbdev', pvh=False, tty=True),
    # HDMI-CEC on vivid's emulated bus: cec-ctl on /dev/cec0 plays the TV, /dev/cec1 is the box.
    # The menu claims its address itself; before the demo the system's tools claim one without
    # the kernel's remote-control input device, so the keys come as messages. Then the
    # uinput tests run.
    'cec': dict(device='VGA,xres=1280,yres=720', modules=['bochs', 'vivid', 'uinput'],
                append='', env={}, backend='drm', pvh=True, tty=True, cec=True,
                prepare='./cec-ctl -d /dev/cec0 --tv -s >/dev/null\n'
                        './cec-ctl -d /dev/cec0 -m >>/tmp/tv.log 2>&1 &\n',
                before={'nxbox-demo': ': >/tmp/tv.log\n'
                        './cec-ctl -d /dev/cec1 -C -s >/dev/null\n'
                        './cec-ctl -d /dev/cec1 --playback --osd-name box-tools '
                        '--no-rc-passthrough -s >/dev/null\n'
                        'chvt 2'},
                away={'nxbox-demo'}),
    # Display devices the program's user may not open: it must say so and fail the open.
    'denied': dict(device='VGA,xres=1280,yres=720', modules=['bochs'], append='', env={},
                   backend=None, pvh=True, user='box',
                   prepare='chmod 600 /dev/dri/card0 /dev/fb0'),
}


# Sets c to the video device of vivid's capture side: the TV's HDMI inputs and their EDIDs.
FIND_TV_INPUT = ('for d in /sys/class/video4linux/video*; do grep -q vid-cap $d/name && '
                 'c=/dev/${d##*/} && break; done; ')
NO_RESULTS = 'Dosya yok'   # the menu's text for a missing results file, with no line end


class Failure(Exception):
    pass


_out = threading.local()   # each scenario's lines, printed together when it ends


def log(msg):
    lines = getattr(_out, 'lines', None)
    if lines is None:
        print(msg, flush=True)
    else:
        lines.append(msg)


# --- the guest's initramfs --------------------------------------------------------------

class Cpio:
    """A newc archive built in memory."""

    def __init__(self):
        self.buf = io.BytesIO()
        self.ino = 1
        self.seen = set()

    def _entry(self, name, mode, data=b''):
        hdr = '070701' + ''.join('%08x' % v for v in (
            self.ino, mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0, len(name) + 1, 0))
        self.ino += 1
        self.buf.write(hdr.encode() + name.encode() + b'\0')
        self.buf.write(b'\0' * (-(110 + len(name) + 1) % 4))
        self.buf.write(data)
        self.buf.write(b'\0' * (-len(data) % 4))

    def dir(self, path):
        path = path.strip('/')
        parts = path.split('/')
        for i in range(1, len(parts) + 1):
            p = '/'.join(parts[:i])
            if p and p not in self.seen:
                self.seen.add(p)
                self._entry(p, 0o040755)

    def file(self, path, data, mode=0o644):
        path = path.strip('/')
        if path in self.seen:
            return
        self.dir(os.path.dirname(path))
        self.seen.add(path)
        self._entry(path, 0o100000 | mode, data)

    def copy(self, src, dst, mode=None):
        with open(src, 'rb') as f:
            data = f.read()
        self.file(dst, data, mode if mode is not None else os.stat(src).st_mode & 0o777)

    def finish(self):
        self._entry('TRAILER!!!', 0)
        return self.buf.getvalue()


def shared_libraries(path):
    out = subprocess.run(['ldd', path], capture_output=True, text=True).stdout
    if 'not found' in out:
        raise Failure('%s: missing shared libraries:\n%s' % (path, out))
    return sorted(set(re.findall(r'(/\S+)', out)))


def module_paths(moddir, names):
    """The .ko files for names, dependencies first, from modules.dep."""
    deps = {}
    with open(os.path.join(moddir, 'modules.dep')) as f:
        for line in f:
            key, _, rest = line.partition(':')
            deps[key] = rest.split()
    by_name = {os.path.basename(k).split('.ko')[0].replace('-', '_'): k for k in deps}
    order = []

    def add(path):
        if path in order:
            return
        for d in deps[path]:
            add(d)
        order.append(path)

    for n in names:
        key = by_name.get(n.replace('-', '_'))
        if not key:
            raise Failure('no kernel module %s in %s' % (n, moddir))
        add(key)
    return order


INIT = r'''#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc; mount -t sysfs sys /sys; mount -t devtmpfs dev /dev
exec </dev/console >/dev/console 2>&1
mount -t tmpfs tmp /tmp
for m in $(cat /lib/modules/boot.order); do insmod /lib/modules/$m || echo "vm: insmod $m failed"; done
export PATH=/app:/bin HOME=/tmp LD_LIBRARY_PATH=@LIBPATH@
. /app/vm.env
cd /app
echo "vm: booted at $(cut -d' ' -f1 /proc/uptime) s"
# The keyboard's evdev node appears only after the first program has started, as a remote
# plugged in later would.
(sleep 2; insmod /lib/modules/evdev.ko && echo "vm: evdev loaded") &
# Every change of the input devices, for the host to follow plugging and unplugging.
(old=; while :; do
    new=$(ls /dev/input 2>/dev/null | grep event | tr '\n' ' ')
    [ "$new" = "$old" ] || echo "vm: input devices: $new"
    old=$new; sleep 0.2
done) &
# Shell commands from the host, one a line on the second serial port; each one's output goes to
# the console between "vm-cmd: N start" and "vm-cmd: N exit STATUS".
if stty -F @CMDPORT@ raw -echo 2>/dev/null; then (n=0; while read -r cmd; do
    n=$((n + 1)); printf '\nvm-cmd: %s start\n' $n; sh -c "$cmd" </dev/null; s=$?
    printf '\nvm-cmd: %s exit %s\n' $n $s
done <@CMDPORT@) & fi
@PREPARE@
for p in $(cat /app/programs); do
    [ -x /app/before-$p ] && /app/before-$p
    echo "vm: start $p at $(cut -d' ' -f1 /proc/uptime) s"
    @RUN@ &
    echo $! > /tmp/program.pid
    wait $!
    echo "vm: exit $p $?"
    if [ -n "$VM_HOLD" ]; then   # until the host has looked at what the program left
        while [ ! -e /tmp/next ]; do sleep 0.1; done; rm /tmp/next
    else
        sleep 2   # time for the host to look at the screen the program left
    fi
done
echo "vm: done"
while :; do sleep 60; done   # the host looks at the screen, then quits the machine
'''

LAUNCHER = r'''#!/bin/sh
# The menu's launcher script in the test machine: log the item, give item 1 a results list.
printf '\nvm-log: %s\n' "$1" > /dev/console   # on a line of its own: "Dosya yok" ends none
# The program's processor time so far, in clock ticks (user + system).
echo "vm-cpu: $(cut -d' ' -f14,15 "/proc/$(cat /tmp/program.pid)/stat" | tr ' ' '+' | sed 's/.*/echo $((&))/' | sh)" > /dev/console
# What the program left open to us, past standard input, output and error.
echo "vm-fds: $(ls -l /proc/$$/fd | sed -n 's/.* \([0-9]*\) -> /\1=/p' | grep -v '^[012]=' | tr '\n' ' ')" > /dev/console
case $1 in
menu1|menu3) i=1; while [ $i -le 30 ]; do echo "result line $i"; i=$((i + 1)); done > /tmp/zentravol.tmp ;;
menu2) kill -TERM "$(cat /tmp/program.pid)"   # as a service manager stops it; and no
       exit 0 ;;   # count of the terminal's bytes below: it would read away what the host types next
menu0) [ -e /tmp/slow-pass ] && sleep 2 ;;   # a webcam pass, slow while the host asks
menu4|menu7) rm -f /tmp/zentravol.tmp   # the results come late: the count-down runs on
       # held first while /tmp/hold-item is there (a minute at most): the menu waits on its script
       i=0; while [ -e /tmp/hold-item ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i + 1)); done
       (sleep 4; echo "a late result" > /tmp/zentravol.tmp) & ;;
esac
# What the keys pressed so far typed on the program's terminal, in bytes.
if [ -n "$VM_TTY" ]; then echo "vm-tty: $(/app/tty-typed)" > /dev/console; fi
'''


# Bytes waiting to be read on the program's terminal (and they are read away).
TTY_TYPED = r'''#!/bin/sh
s=$(stty -F $VM_TTY -g)
stty -F $VM_TTY -icanon min 0 time 0
dd if=$VM_TTY bs=4096 count=1 2>/dev/null | wc -c
stty -F $VM_TTY "$s"
'''


def edid_1024x768():
    """A display's EDID (1.3) whose one mode, preferred, is 1024x768 at 60 Hz (VESA timing)."""
    clock, ha, hfp, hs, hbp, va, vfp, vs, vbp = 6500, 1024, 24, 136, 160, 768, 3, 6, 29
    hb, vb = hfp + hs + hbp, vfp + vs + vbp
    dtd = bytes([clock & 255, clock >> 8, ha & 255, hb & 255, (ha >> 8) << 4 | hb >> 8,
                 va & 255, vb & 255, (va >> 8) << 4 | vb >> 8, hfp, hs, (vfp & 15) << 4 | vs,
                 0, 0x40, 0x2c, 0x01, 0, 0, 0x1e])
    name = bytes([0, 0, 0, 0xfc, 0]) + b'OTHER TV\n    '
    empty = bytes([0, 0, 0, 0x10, 0]) + bytes(13)
    e = (bytes([0, 255, 255, 255, 255, 255, 255, 0, 0x34, 0xa9, 1, 0, 0, 0, 0, 0, 1, 30, 1, 3,
                0x80, 0x28, 0x1e, 0x78, 0x0a]) + bytes(13) + bytes([1, 1] * 8) + dtd + name +
         empty + empty + bytes([0]))
    return e + bytes([-sum(e) & 255])


def build_initramfs(path, programs, scenario, moddir, tools=(), busybox=None,
                    libraries=shared_libraries):
    """tools: more programs for /app, not run by the machine itself. busybox and libraries (a
    program's shared libraries) are the host's unless the machine is of another architecture
    (run-vm-arm64.py)."""
    c = Cpio()
    for d in ('bin', 'dev', 'proc', 'sys', 'tmp', 'app', 'lib/modules', 'etc'):
        c.dir(d)
    busybox = busybox or shutil.which('busybox') or '/bin/busybox'
    c.copy(busybox, 'bin/busybox', 0o755)
    libdirs = set()
    tools = list(tools)
    for elf in [busybox] + programs + tools:
        for lib in libraries(elf):
            c.copy(os.path.realpath(lib), lib, 0o755)
            libdirs.add(os.path.dirname(lib))
    for p in programs + tools:
        c.copy(p, 'app/' + os.path.basename(p), 0o755)
    for name, text in scenario.get('before', {}).items():
        c.file('app/before-' + name, b'#!/bin/sh\n' + text.encode() + b'\n', 0o755)
    c.file('app/programs', '\n'.join(os.path.basename(p) for p in programs).encode() + b'\n')
    for f in sorted(glob.glob(os.path.join(HERE, 'menu', '*'))):
        c.copy(f, 'app/' + os.path.basename(f))
    font = os.environ.get('ZV_TEST_FONT', '')   # the build's test font, from ctest
    if font and os.path.exists(font):
        c.copy(font, 'app/test-font.ttf')
    c.file('app/Zentravol.sh', LAUNCHER.encode(), 0o755)
    if scenario.get('hotplug'):
        c.file('app/edid.bin', edid_1024x768())
    c.file('app/tty-typed', TTY_TYPED.encode(), 0o755)
    env = dict(scenario['env'])
    if scenario.get('tty'):
        env.update(VM_TTY='/dev/tty1', VM_HOLD='1')
    env = ''.join('export %s=%s\n' % kv for kv in env.items())
    c.file('app/vm.env', env.encode())
    boot = []
    for mod in module_paths(moddir, scenario['modules']):
        name = os.path.basename(mod)
        c.copy(os.path.join(moddir, mod), 'lib/modules/' + name)
        boot.append(name)
    (evdev,) = module_paths(moddir, ['evdev'])
    c.copy(os.path.join(moddir, evdev), 'lib/modules/evdev.ko')
    c.file('lib/modules/boot.order', ('\n'.join(boot) + '\n').encode())
    run = './$p'
    if scenario.get('tty'):
        run = 'setsid -c ./$p </dev/tty1'   # as the service runs it: tty1 its terminal
    if scenario.get('user'):
        c.file('etc/passwd', b'root:x:0:0::/tmp:/bin/sh\n%s:x:1000:1000::/tmp:/bin/sh\n'
               % scenario['user'].encode())
        c.file('etc/group', b'root:x:0:\nvideo:x:44:\ninput:x:104:\n')
        run = "su -p -s /bin/sh %s -c ./$p" % scenario['user']
    init = INIT.replace('@LIBPATH@', ':'.join(sorted(libdirs))).replace('@RUN@', run)
    # The host's command line: the second serial port, or the machine's own (a virtio console).
    init = init.replace('@CMDPORT@', scenario.get('cmd_port', '/dev/ttyS1'))
    c.file('init', init.replace('@PREPARE@', scenario.get('prepare', '')).encode(), 0o755)
    with open(path, 'wb') as f:
        f.write(gzip.compress(c.finish(), compresslevel=1))


def find_kernel(work, pvh):
    """Debian's newest kernel; for a PVH start the ELF vmlinux unpacked from it (twice as fast)."""
    kernels = sorted(glob.glob('/boot/vmlinuz-*'),
                     key=lambda k: [int(x) if x.isdigit() else x for x in re.split(r'(\d+)', k)])
    if not kernels:
        return None, None
    k = kernels[-1]
    version = k.split('vmlinuz-', 1)[1]
    moddir = '/lib/modules/' + version
    if not os.path.exists(os.path.join(moddir, 'modules.dep')):
        return None, None
    if not pvh:
        return k, moddir
    elf = os.path.join(work, 'vmlinux-' + version)
    if not os.path.exists(elf):
        with open(k, 'rb') as f:
            data = f.read()
        at = data.find(b'\xfd7zXZ\x00')
        if at < 0:
            return k, moddir
        raw = lzma.LZMADecompressor().decompress(data[at:])
        if raw[:4] != b'\x7fELF':
            return k, moddir
        with open(elf + '.tmp', 'wb') as f:
            f.write(raw)
        os.rename(elf + '.tmp', elf)
    return elf, moddir


# --- the machine --------------------------------------------------------------------------

class Machine:
    def __init__(self, work, kernel, initrd, scenario):
        self.work = work
        self.serial = os.path.join(work, 'serial.log')
        self.mon_path = os.path.join(work, 'mon.sock')
        self.cmd_path = os.path.join(work, 'cmd.sock')
        self.vnc_path = os.path.join(work, 'vnc.sock')
        for f in (self.serial, self.mon_path, self.cmd_path, self.vnc_path):
            if os.path.exists(f):
                os.unlink(f)
        self.started = time.monotonic()
        self.proc = subprocess.Popen(self.command(kernel, initrd, scenario),
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT)
        self.mon = None
        self.cmd = None
        self.cmds = 0
        self.shots = 0
        self.mark_done = 0   # the console log up to the last program's end

    def command(self, kernel, initrd, scenario):
        # Plain emulation by default: it needs nothing of the host, where KVM may hang nested.
        accel = ['-accel', os.environ.get('VM_TEST_ACCEL', 'tcg')]
        return ['qemu-system-x86_64', '-nodefaults', '-no-user-config', '-machine', 'pc',
                *accel, '-m', '256', '-smp', '1',
                '-kernel', kernel, '-initrd', initrd,
                '-append', 'console=ttyS0 quiet panic=-1 ' + scenario['append'],
                '-device', scenario['device'], '-display', 'none',
                *(['-device', 'qemu-xhci,id=usb'] if scenario.get('usb') else []),
                *(['-vnc', 'unix:' + self.vnc_path] if scenario.get('hotplug') else []),
                '-serial', 'file:' + self.serial,
                '-chardev', 'socket,id=cmd,path=%s,server=on,wait=off' % self.cmd_path,
                '-serial', 'chardev:cmd',
                '-monitor', 'unix:%s,server,nowait' % self.mon_path, '-no-reboot']

    def elapsed(self):
        return time.monotonic() - self.started

    def log_text(self):
        try:
            # The menu's "no results" text ends no line: what follows it on the console is
            # a line of its own all the same.
            with open(self.serial, 'rb') as f:
                return f.read().decode('utf-8', 'replace').replace('\r', '').replace(
                    NO_RESULTS, NO_RESULTS + '\n')
        except FileNotFoundError:
            return ''

    def mark(self):
        return len(self.log_text())

    def wait_log(self, regex, timeout, since=0):
        end = time.monotonic() + timeout
        while True:
            m = re.compile(regex, re.M).search(self.log_text(), since)
            if m:
                return m
            if self.proc.poll() is not None:
                raise Failure('the machine stopped before /%s/' % regex)
            if time.monotonic() > end:
                raise Failure('no /%s/ in the console after %d s' % (regex, timeout))
            time.sleep(0.05)

    def monitor(self, command):
        if self.mon is None:
            end = time.monotonic() + 30
            while True:
                try:
                    self.mon = socket.socket(socket.AF_UNIX)
                    self.mon.connect(self.mon_path)
                    break
                except OSError:
                    self.mon.close()
                    self.mon = None
                    if time.monotonic() > end or self.proc.poll() is not None:
                        raise Failure('no monitor')
                    time.sleep(0.05)
            self._read_prompt()
        try:
            self.mon.sendall(command.encode() + b'\n')
            return self._read_prompt()
        except OSError as e:
            raise Failure('monitor: %s' % e)

    def _read_prompt(self):
        data = b''
        self.mon.settimeout(60)
        while not data.endswith(b'(qemu) '):
            chunk = self.mon.recv(4096)
            if not chunk:
                raise Failure('the monitor closed')
            data += chunk
        return data.decode('utf-8', 'replace')

    def guest(self, command, timeout=30):
        """Run a shell command line in the guest; its exit status and output."""
        if self.cmd is None:
            self.cmd = socket.socket(socket.AF_UNIX)
            self.cmd.connect(self.cmd_path)
        self.cmds += 1
        since = self.mark()
        self.cmd.sendall(command.encode() + b'\n')
        start = self.wait_log(r'^vm-cmd: %d start$' % self.cmds, timeout, since)
        end = self.wait_log(r'^vm-cmd: %d exit (\d+)$' % self.cmds, timeout, start.end())
        return int(end[1]), self.log_text()[start.end():end.start()]

    def key(self, name):
        self.monitor('sendkey ' + name)

    def resize(self, w, h):
        """Ask qemu's display for w x h, as a VNC viewer does (SetDesktopSize): virtio-gpu
        tells the guest, whose kernel reads the EDID again and sends a hotplug uevent."""
        s = socket.socket(socket.AF_UNIX)
        s.settimeout(20)
        s.connect(self.vnc_path)

        def recv(n):
            b = b''
            while len(b) < n:
                chunk = s.recv(n - len(b))
                if not chunk:
                    raise Failure('the VNC server closed')
                b += chunk
            return b
        try:
            recv(12)
            s.sendall(b'RFB 003.008\n')
            recv(recv(1)[0])
            s.sendall(b'\x01')   # no authentication
            if recv(4) != bytes(4):
                raise Failure('the VNC server refused the connection')
            s.sendall(b'\x01')   # shared
            recv(20)
            recv(int.from_bytes(recv(4), 'big'))
            # Raw pixels, and the desktop size extension that SetDesktopSize needs.
            s.sendall(struct.pack('>BxHii', 2, 2, 0, -308))
            s.sendall(struct.pack('>BBHHHH', 3, 0, 0, 0, 1, 1))
            time.sleep(0.3)
            s.sendall(struct.pack('>BxHHBxIHHHHI', 251, w, h, 1, 0, 0, 0, w, h, 0))
            time.sleep(0.5)
        finally:
            s.close()

    def shot(self):
        self.shots += 1
        path = os.path.join(self.work, 'shot-%03d.ppm' % self.shots)
        self.monitor('screendump ' + path)
        return Picture(path)

    def stop(self):
        if self.proc.poll() is None:
            try:
                self.monitor('quit')
            except (Failure, OSError):
                pass
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self.mon:
            self.mon.close()
        if self.cmd:
            self.cmd.close()


class Picture:
    def __init__(self, path):
        self.path = path
        end = time.monotonic() + 5
        while True:   # the dump may still be being written
            with open(path, 'rb') as f:
                data = f.read()
            m = re.match(rb'P6\s+(\d+)\s+(\d+)\s+(\d+)\s', data)
            if m and len(data) >= m.end() + int(m[1]) * int(m[2]) * 3:
                break
            if time.monotonic() > end:
                raise Failure('%s: not a whole PPM' % path)
            time.sleep(0.05)
        self.w, self.h = int(m[1]), int(m[2])
        self.pixels = data[m.end():]

    def at(self, x, y):
        i = (y * self.w + x) * 3
        return tuple(self.pixels[i:i + 3])


# --- the checks ---------------------------------------------------------------------------

def fit(out_w, out_h, inset):
    """Where the screen lands: the layer's rule, written again independently."""
    left, top, right, bottom = inset
    aw, ah = out_w - left - right, out_h - top - bottom
    if aw * SCREEN_H <= ah * SCREEN_W:
        w, h = aw, (SCREEN_H * aw * 2 + SCREEN_W) // (2 * SCREEN_W)
    else:
        w, h = (SCREEN_W * ah * 2 + SCREEN_H) // (2 * SCREEN_H), ah
    return left + (aw - w) // 2, top + (ah - h) // 2, w, h


def inset_of(setting):
    if not setting:
        return (0, 0, 0, 0)
    v = [int(x) for x in setting.split(',')]
    return tuple(v * 4)[:4] if len(v) == 1 else (v[0], v[1], v[0], v[1]) if len(v) == 2 else tuple(v)


class Screen:
    """Window coordinates to the output's pixels, and the colour checks."""

    def __init__(self, place, tolerance):
        self.place = place
        self.tolerance = tolerance

    def out(self, wx, wy):
        px, py, pw, ph = self.place
        sx, sy = wx + WIN_X, wy + WIN_Y
        return (px + int((sx + 0.5) * pw / SCREEN_W), py + int((sy + 0.5) * ph / SCREEN_H))

    def close(self, got, want):
        return all(abs(a - b) <= self.tolerance for a, b in zip(got, want))

    def mismatches(self, pic, expect):
        bad = []
        for (wx, wy), want in expect:
            got = pic.at(*self.out(wx, wy))
            if not self.close(got, want):
                bad.append('window %d,%d: %s, not %s' % (wx, wy, got, want))
        return bad


def menu_expect(bar):
    e = [(p, VIOLET) for p in PANEL_POINTS]
    for i in range(9):
        e.append(((BAR_POINT_X, 75 + 45 * i + BAR_POINT_DY), DARK_BLUE if i == bar else VIOLET))
    return e


def list_expect():
    return [(p, DARK_GREEN) for p in LIST_POINTS] + [(STRIPE_POINT, DARK_TEAL),
                                                      (PANEL_POINTS[1], VIOLET)]


def wait_screen(vm, screen, expect, what, timeout):
    end = time.monotonic() + timeout
    while True:
        pic = vm.shot()
        bad = screen.mismatches(pic, expect)
        if not bad:
            return pic
        if time.monotonic() > end:
            raise Failure('%s: after %d s, %s (screen dump %s)' % (what, timeout, '; '.join(bad[:4]),
                                                                    pic.path))
        time.sleep(0.2)


def check_border(screen, pic):
    """Outside the placed screen, the letterbox or the inset, stays black."""
    px, py, pw, ph = screen.place
    for x, y in ((px - 1, py + ph // 2), (px + pw, py + ph // 2), (px + pw // 2, py - 1),
                 (px + pw // 2, py + ph)):
        if 0 <= x < pic.w and 0 <= y < pic.h and not screen.close(pic.at(x, y), BLACK):
            raise Failure('outside the screen at %d,%d: %s, not black' % (x, y, pic.at(x, y)))


def edge_run(screen, pic, wx, sy, down):
    """The frame's rows down one column from device row of screen row sy (down) or up from the
    one above it: (thickness, what is wrong or None). Only the frame's exact colour and the
    panel's violet may meet there; anything else is a blended row."""
    px, py, pw, ph = screen.place
    dx = px + (2 * (wx + WIN_X) * pw + SCREEN_W) // (2 * SCREEN_W)
    edge = py + (2 * sy * ph + SCREEN_H) // (2 * SCREEN_H)
    step, first = (1, edge) if down else (-1, edge - 1)
    seen = []
    for k in range(-3, 8):
        y = first + step * k
        got = pic.at(dx, y)
        if got == BLACK:
            seen.append((y, 'frame'))
        elif screen.close(got, VIOLET):
            seen.append((y, 'panel'))
        else:
            return 0, 'device %d,%d is %s, neither the frame\'s black nor violet' % (dx, y, got)
    rows = sorted(y for y, what in seen if what == 'frame')
    if not rows:
        return 0, 'no frame row near device %d,%d' % (dx, first)
    if rows != list(range(min(rows), max(rows) + 1)) or first not in rows:
        return len(rows), 'frame rows %s at device x %d, from row %d' % (rows, dx, first)
    return len(rows), None


def check_sharp_frames(vm, name, screen):
    """Drawn at the output's size, every item frame's top and bottom edge is whole device rows
    of exactly the frame colour, no blended row, as thick as round(scale) everywhere. Each item
    is looked at in a dump where the bar is elsewhere (it covers its frame)."""
    shots = [(wait_screen(vm, screen, menu_expect(0), name + ': the bar on item 1', 20), 0)]
    vm.key('down')
    shots.append((wait_screen(vm, screen, menu_expect(1), name + ': the bar on item 2', 20), 1))
    vm.key('up')
    wait_screen(vm, screen, menu_expect(0), name + ': the bar back on item 1', 20)
    want = max(1, (2 * screen.place[2] + SCREEN_W) // (2 * SCREEN_W))
    _, fy, _, fh = ITEM_FRAME
    # a blended row below the first edge must be caught (as a bilinear scaling gives)
    pic = shots[0][0]
    top = WIN_Y + fy + ITEM_PITCH * (1 if shots[0][1] == 0 else 0)
    _, py, _, ph = screen.place
    soft = py + (2 * top * ph + SCREEN_H) // (2 * SCREEN_H) + want

    class Blurred:
        w, h = pic.w, pic.h

        def at(self, x, y):
            return (75, 45, 128) if y == soft else pic.at(x, y)
    if edge_run(screen, Blurred(), EDGE_COLUMNS[0], top, True)[1] is None:
        raise Failure('%s: the edge check let a blended row through' % name)
    found = set()
    for i in range(9):
        pic = next(p for p, bar in shots if bar != i)
        top = WIN_Y + fy + ITEM_PITCH * i
        for sy, down in ((top, True), (top + fh, False)):
            for wx in EDGE_COLUMNS:
                thick, bad = edge_run(screen, pic, wx, sy, down)
                if bad or thick != want:
                    raise Failure('%s: item %d\'s %s edge at window x %d: %s, %d rows thick, not %d '
                                  '(screen dump %s)' % (name, i + 1, 'top' if down else 'bottom',
                                                        wx, bad or 'clean', thick, want, pic.path))
                found.add(thick)
    log('  %s: on the %dx%d screen dump every item frame edge is %s device rows of exactly the '
        'frame colour (round of %.3f), no blended row; a blended one is caught' %
        (name, pic.w, pic.h, '/'.join(map(str, sorted(found))), screen.place[2] / SCREEN_W))


def start_program(vm, name, scenario, first):
    """One program's start in a booted machine: its placement line and its first screen."""
    since = vm.wait_log(r'^vm: start %s' % re.escape(name), 120, vm.mark_done).end()
    m = vm.wait_log(r'^nx: (drm|fbdev): (\S+) (\d+)x(\d+)(?: (\d+)-bit)?, screen (\d+)x(\d+) '
                    r'shown at (\d+),(\d+) (\d+)x(\d+)', 60, since)
    backend, out_w, out_h = m[1], int(m[3]), int(m[4])
    if backend != scenario['backend']:
        raise Failure('%s chose %s, not %s' % (name, backend, scenario['backend']))
    place = tuple(int(m[i]) for i in (8, 9, 10, 11))
    want = fit(out_w, out_h, inset_of(scenario['env'].get('NX_OVERSCAN')))
    if place != want:
        raise Failure('screen placed at %s on %dx%d, not %s' % (place, out_w, out_h, want))
    bits = int(m[5]) if m[5] else 32
    screen = Screen(place, 8 if bits <= 16 else 2)
    pic = wait_screen(vm, screen, menu_expect(0), name + ': menu screen', 60)
    shown = vm.elapsed()
    if (pic.w, pic.h) != (out_w, out_h):
        raise Failure('screen dump %dx%d, mode %dx%d' % (pic.w, pic.h, out_w, out_h))
    check_border(screen, pic)
    log('  %s: menu on the %s screen %dx%d at %s, %.1f s after qemu started' %
        (name, backend, out_w, out_h, place, shown))
    if first:
        vm.wait_log(r'^vm: evdev loaded', 30)
        plugged = 'no key input device' in vm.log_text()
        log('  keyboard plugged in after the start: %s' % ('yes' if plugged else 'no'))
    return shown, screen, since


CONNECTOR = '/sys/class/drm/card0-Virtual-1/status'
EDID_OVERRIDE = '/sys/kernel/debug/dri/0/Virtual-1/edid_override'
PLACED = r'^nx: drm: /dev/dri/card0 (\d+)x(\d+), screen \d+x\d+ shown at (\d+),(\d+) (\d+)x(\d+)'


def check_plugged_later(vm, name):
    """No display at the start (its connector forced off): the program waits on the card, and
    once the TV is switched on and its hotplug comes, the menu is on it."""
    since = vm.wait_log(r'^vm: start %s' % re.escape(name), 120, vm.mark_done).end()
    vm.wait_log(r'^nx: drm: /dev/dri/card0: no display connected; waiting for one', 60, since)
    time.sleep(1)
    if re.search(r'^nx: (drm|fbdev): /dev/\S+ \d+x\d+', vm.log_text()[since:], re.M):
        raise Failure('%s: with no display it showed the screen somewhere' % name)
    vm.guest('echo on > %s' % CONNECTOR)
    t0 = time.monotonic()
    vm.resize(3840, 2160)
    vm.wait_log(PLACED, 20, since)
    log('  %s: no display at the start: it waited; the TV switched on, the menu took it %.1f s '
        'after the hotplug was asked for' % (name, time.monotonic() - t0))


def check_new_edid(vm, name, screen):
    """A new EDID (debugfs's override) and a hotplug: the menu takes that display's mode and
    shows the whole screen on it; the old EDID back, the old mode back."""
    mark = vm.mark()
    status, out = vm.guest('cat /app/edid.bin > %s' % EDID_OVERRIDE)
    if status:
        raise Failure('%s: no EDID override: %s' % (name, out))
    vm.resize(1920, 1080)
    m = vm.wait_log(PLACED, 20, mark)
    out_w, out_h = int(m[1]), int(m[2])
    place = tuple(int(m[i]) for i in (3, 4, 5, 6))
    if (out_w, out_h) != (1024, 768) or place != fit(1024, 768, inset_of(None)):
        raise Failure('%s: after the new EDID, %dx%d with the screen at %s' % (
            name, out_w, out_h, place))
    other = Screen(place, 2)
    pic = wait_screen(vm, other, menu_expect(0), name + ': the menu in the new mode', 30)
    if (pic.w, pic.h) != (1024, 768):
        raise Failure('%s: screen dump %dx%d after the new EDID' % (name, pic.w, pic.h))
    check_border(other, pic)
    mark = vm.mark()
    vm.guest('printf reset > %s' % EDID_OVERRIDE)
    vm.resize(3840, 2160)
    m = vm.wait_log(PLACED, 20, mark)
    if (int(m[1]), int(m[2])) != (1920, 1080):
        raise Failure('%s: with the old EDID back, %sx%s' % (name, m[1], m[2]))
    wait_screen(vm, screen, menu_expect(0), name + ': the menu back in the old mode', 30)
    # Unplugged: said, and the menu runs on; plugged in again, the same mode is shown again.
    mark = vm.mark()
    vm.guest('echo off > %s' % CONNECTOR)
    vm.resize(1920, 1080)
    vm.wait_log(r'^nx: drm: /dev/dri/card0: the display is gone; waiting for one', 20, mark)
    vm.guest('echo on > %s' % CONNECTOR)
    vm.resize(3840, 2160)
    wait_screen(vm, screen, menu_expect(0), name + ': the menu after the TV came back', 30)
    if re.search(r'^nx: drm: /dev/dri/card0 \d+x\d+', vm.log_text()[mark:], re.M):
        raise Failure('%s: the same TV back, and the mode was made anew' % name)
    log('  %s: a new EDID and a hotplug: 1024x768 with all the menu on it; the old one back: '
        '1920x1080 again; unplugged and back: the same mode shown again' % name)


def check_quiet(vm, name, since, what):
    """Nothing the keys typed is waiting on the program's terminal (the launcher looked)."""
    typed = int(vm.wait_log(r'^vm-tty: (\d+)$', 20, since)[1])
    if typed:
        raise Failure('%s: %d bytes typed on its terminal by %s' % (name, typed, what))


def check_fds(vm, since):
    """The script the program started holds none of its devices."""
    fds = vm.wait_log(r'^vm-fds: (.*)$', 20, since)[1]
    leaked = [f for f in fds.split() if re.search(r'=/dev/(dri|input|fb|tty|cec)', f)]
    if leaked:
        raise Failure('the script inherited the display: %s' % ' '.join(leaked))


def bar_on(vm, screen):
    """The item the bar is on, None when the screen shows no menu."""
    pic = vm.shot()
    bar = [b for b in range(9) if not screen.mismatches(pic, menu_expect(b))]
    return bar[0] if bar else None


def first_key(vm, name, screen):
    """The keyboard comes up after the menu has started (its module is loaded then, or it is a
    USB one), and a key sent before it is ready or found is lost: DOWN until one lands, then
    the bar back on item 1. On a loaded machine a DOWN sent again may land late: the bar is
    brought back until it stays on item 1."""
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        vm.key('down')
        end = time.monotonic() + 4
        while time.monotonic() < end:
            bar = bar_on(vm, screen)
            if bar:
                break
            time.sleep(0.2)
        if bar:
            break
    else:
        raise Failure('%s: no key reached the menu in a minute' % name)
    deadline = time.monotonic() + 60
    still = 0
    while still < 3:
        if time.monotonic() > deadline:
            raise Failure('%s: the bar would not stay on item 1 (on %s)' % (name, bar))
        if bar:
            for _ in range(bar):
                vm.key('up')
            still = 0
            end = time.monotonic() + 6   # the UPs all seen before any more are sent
            while bar != 0 and time.monotonic() < end:
                time.sleep(0.2)
                bar = bar_on(vm, screen)
            continue
        still += bar == 0
        time.sleep(0.5)
        bar = bar_on(vm, screen)


def check_keys(vm, name, scenario, screen, since):
    first_key(vm, name, screen)
    vm.key('down')
    wait_screen(vm, screen, menu_expect(1), name + ': the bar after DOWN', 20)
    vm.key('down')
    vm.key('up')
    wait_screen(vm, screen, menu_expect(1), name + ': the bar after DOWN, UP', 20)
    vm.key('up')
    wait_screen(vm, screen, menu_expect(0), name + ': the bar back on item 1', 20)
    mark = vm.mark()
    vm.key('ret')
    vm.wait_log(r'^vm-log: menu1$', 20, mark)
    check_fds(vm, mark)
    if scenario.get('tty'):
        check_quiet(vm, name, mark, 'DOWN, DOWN, UP, UP, ENTER')
    wait_screen(vm, screen, list_expect(), name + ': the list of item 1', 30)
    vm.key('ret')
    wait_screen(vm, screen, menu_expect(0), name + ': the menu after the list', 20)
    mark = vm.mark()
    vm.key('esc')
    vm.wait_log(r'^vm-log: menu9$', 20, mark)
    log('  %s: bar moves, item 1 shows its list, ESC called the script with menu9, '
        'the script inherited no display or input descriptor%s' %
        (name, ', nothing typed on tty1' if scenario.get('tty') else ''))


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


def wait_same(vm, screen, want, what, timeout):
    """Wait for a screen dump whose placed screen equals an earlier one's, pixel for pixel (the
    kernel console may have blinked its cursor into the border of the earlier one)."""
    px, py, pw, ph = screen.place
    rows = lambda pic: [pic.pixels[((py + y) * pic.w + px) * 3:((py + y) * pic.w + px + pw) * 3]
                        for y in range(ph)]
    end = time.monotonic() + timeout
    while True:
        pic = vm.shot()
        got, old = rows(pic), rows(want)
        if got == old:
            return pic
        if time.monotonic() > end:
            y = next(y for y in range(ph) if got[y] != old[y])
            x = next(x for x in range(pw) if got[y][x * 3:x * 3 + 3] != old[y][x * 3:x * 3 + 3])
            raise Failure('%s: %s differs from %s first at %d,%d' % (
                what, pic.path, want.path, px + x, py + y))
        time.sleep(0.2)


def check_vt(vm, name, screen):
    """Switching to console 2 gives the display and the keys up; back on console 1 the menu is
    as it was, and the keys drive it again."""
    before = wait_screen(vm, screen, menu_expect(0), name + ': the menu before switching', 20)
    try:
        status, out = vm.guest('chvt 2', 20)
    except Failure:
        raise Failure('%s: chvt 2 did not end: the switch was never let through' % name)
    if status:
        raise Failure('%s: chvt 2 failed: %s' % (name, out))
    # The console draws itself again a moment after the switch.
    end = time.monotonic() + 20
    pic = vm.shot()
    while not screen.mismatches(pic, [(PANEL_POINTS[0], VIOLET)]):
        if time.monotonic() > end:
            raise Failure('%s: the menu still shows on console 2 (%s)' % (name, pic.path))
        time.sleep(0.2)
        pic = vm.shot()
    vm.key('down')
    vm.key('down')
    time.sleep(1)
    status, out = vm.guest('chvt 1', 30)
    if status:
        raise Failure('%s: chvt 1 failed: %s' % (name, out))
    pic = wait_same(vm, screen, before, name + ': the menu back on console 1', 20)
    check_border(screen, pic)
    vm.key('down')
    wait_screen(vm, screen, menu_expect(1), name + ': the bar after DOWN on console 1', 20)
    log('  %s: on console 2 the display is let go and DOWN, DOWN do nothing; back on console 1 '
        'the screen is as it was and DOWN moves the bar' % name)
    return 1


def cec_address(vm, since):
    return vm.wait_log(r'^nx: cec: /dev/cec1 logical address (\d+)', 30, since)[1]


def tv_key(vm, la, cmd):
    """The TV's remote: a press and a release, sent to the box over CEC."""
    tv = './cec-ctl -d /dev/cec0 -s --to %s ' % la
    status, out = vm.guest(tv + '--user-control-pressed ui-cmd=%s >/dev/null && ' % cmd + tv +
                           '--user-control-released >/dev/null')
    if status:
        raise Failure('cec-ctl could not send %s: %s' % (cmd, out))


def check_cec(vm, name, scenario, screen, since):
    """The TV (cec-ctl on the other adapter of the emulated bus) is asked to show the box, finds
    its name, and its remote drives the menu: DOWN, DOWN, Select runs item 3, Exit menu9."""
    tools = scenario['before'].get(name)   # the system's tools claimed the address before
    osd, keys = ('box-tools', 'from its messages') if tools else (name[:14], 'from its input device')
    m = vm.wait_log(r'^nx: cec: /dev/cec1 logical address (\d+), physical 1\.0\.0\.0, '
                    r'as "([^"]*)"; keys (.*)$', 30, since)
    if (m[2], m[3]) != (osd, keys):
        raise Failure('%s: CEC as "%s", keys %s; not "%s", %s' % (name, m[2], m[3], osd, keys))
    la = m[1]
    end = time.monotonic() + 20
    while True:
        status, out = vm.guest('grep -A1 -e "(%s to 0): IMAGE_VIEW_ON" -e "(%s to 15): '
                               'ACTIVE_SOURCE" /tmp/tv.log' % (la, la))
        if 'IMAGE_VIEW_ON' in out and 'phys-addr: 1.0.0.0' in out:
            break
        if time.monotonic() > end:
            raise Failure('%s: the TV saw no Image View On and Active Source:\n%s' % (name, out))
        time.sleep(0.5)
    status, out = vm.guest('./cec-ctl -d /dev/cec0 -s --to %s --give-osd-name' % la)
    if 'name: ' + osd not in out:
        raise Failure('%s: the TV did not learn the name %s:\n%s' % (name, osd, out))
    tv_key(vm, la, 'down')
    wait_screen(vm, screen, menu_expect(1), name + ': the bar after the remote\'s DOWN', 20)
    tv_key(vm, la, 'down')
    wait_screen(vm, screen, menu_expect(2), name + ': the bar after the remote\'s DOWN, DOWN', 20)
    mark = vm.mark()
    tv_key(vm, la, 'select')
    vm.wait_log(r'^vm-log: menu3$', 20, mark)
    check_fds(vm, mark)
    if scenario.get('tty'):
        check_quiet(vm, name, mark, "the remote's DOWN, DOWN, Select")
    wait_screen(vm, screen, list_expect(), name + ': the list of item 3', 30)
    mark = vm.mark()
    tv_key(vm, la, '0x0d')   # cec-ctl's "back": the remote's Exit
    vm.wait_log(r'^vm-log: menu9$', 20, mark)
    vm.key('ret')
    wait_screen(vm, screen, menu_expect(2), name + ': the menu after the list', 20)
    log('  %s: CEC address %s, the TV saw Image View On, Active Source 1.0.0.0 and the name "%s"; '
        'its remote (keys %s) moved the bar, ran item 3 (which inherited no CEC descriptor) and, '
        'with Exit, menu9' %
        (name, la, osd, keys))
    return 2


def tv_lines(vm):
    """How many lines the TV's monitor has written so far."""
    out = vm.guest('echo "tv-lines: $(wc -l </tmp/tv.log)"')[1]
    return int(re.search(r'^tv-lines: (\d+)$', out, re.M)[1])


def tv_heard(vm, since, wait=1.5):
    """What the TV's monitor printed after line since, a moment after the last message sent."""
    time.sleep(wait)
    return vm.guest('tail -n +%d /tmp/tv.log' % (since + 1))[1]


def tv_ask(vm, la, args):
    status, out = vm.guest('./cec-ctl -d /dev/cec0 -s --to %s %s' % (la, args))
    if status:
        raise Failure('cec-ctl --to %s %s: %s' % (la, args, out))
    return out


def check_view_on_retry(vm, name, la):
    """A TV not on the bus yet when the box announces itself (off, or still waking) does not
    take Image View On: the box sends it again, 500 ms apart, and the TV, back 0.7 s later,
    hears it. The TV's adapter gives up its address, the cable goes out and in (the box
    announces itself again), and the TV takes its address back; a monitor on the box's adapter
    sees every Image View On it sent."""
    status, out = vm.guest(
        'n=$(wc -l </tmp/tv.log); '
        './cec-ctl -d /dev/cec1 -m >/tmp/box-mon.log 2>&1 & m=$!; sleep 0.3; '
        './cec-ctl -d /dev/cec0 --clear >/dev/null; '
        + FIND_TV_INPUT +
        './v4l2-ctl -d $c --clear-edid=3 && sleep 0.5 && '
        './v4l2-ctl -d $c --set-edid pad=3,file=/tmp/edid.hex,format=hex || echo "replug: failed"; '
        'sleep 0.7; ./cec-ctl -d /dev/cec0 --tv -s >/dev/null; '
        'k=0; while [ $k -lt 50 ]; do tail -n +$((n + 1)) /tmp/tv.log | '
        'grep -q "(%s to 0): IMAGE_VIEW_ON" && break; sleep 0.1; k=$((k + 1)); done; '
        'sleep 0.3; kill $m; '
        'echo "tv-heard: $(tail -n +$((n + 1)) /tmp/tv.log | grep -c "(%s to 0): IMAGE_VIEW_ON")"; '
        'echo "box-sent: $(grep -c "(%s to 0): IMAGE_VIEW_ON" /tmp/box-mon.log)"' % (la, la, la), 40)
    if 'replug: failed' in out:
        raise Failure('%s: v4l2-ctl could not unplug and replug the HDMI cable: %s' % (name, out))
    heard = re.search(r'^tv-heard: (\d+)$', out, re.M)
    sent = re.search(r'^box-sent: (\d+)$', out, re.M)
    if not heard or not sent or int(heard[1]) < 1 or int(sent[1]) < 2:
        raise Failure('%s: with the TV off the bus at the announcement, the box sent Image View On '
                      '%s times and the TV, back 0.7 s later, heard it %s times (want 2 or more, '
                      'and 1):\n%s\n%s' % (name, sent and sent[1], heard and heard[1], out,
                                              vm.guest('cat /tmp/box-mon.log')[1]))
    log('  %s: the TV off the bus at the announcement: Image View On sent %s times, heard once '
        'the TV was back' % (name, sent[1]))


def check_cec_citizen(vm, name, screen, la):
    """The box on the bus as the TV and other sources see it: it stops answering Request Active
    Source once another source is shown, and announces itself again when the TV routes back to
    it; it takes a directed Standby without refusing it and reports standby until a key; it
    answers Menu Request by what was asked. Then v4l-utils' compliance test, from the TV's
    side."""
    own = '(%s to 15): ACTIVE_SOURCE' % la
    tv = './cec-ctl -d /dev/cec0 -s '
    vm.guest(tv + '--active-source phys-addr=0.0.0.0')
    n = tv_lines(vm)
    vm.guest(tv + '--request-active-source')
    heard = tv_heard(vm, n)
    if own in heard:
        raise Failure('%s: after the TV\'s own Active Source it still answers Request Active '
                      'Source:\n%s' % (name, heard))
    n = tv_lines(vm)
    vm.guest(tv + '--set-stream-path phys-addr=1.0.0.0')
    heard = tv_heard(vm, n)
    if own not in heard or 'phys-addr: 1.0.0.0' not in heard:
        raise Failure('%s: no Active Source after Set Stream Path to it:\n%s' % (name, heard))
    n = tv_lines(vm)
    tv_ask(vm, la, '--standby')
    heard = tv_heard(vm, n)
    if '(%s to 0): FEATURE_ABORT' % la in heard:
        raise Failure('%s: a directed Standby was refused:\n%s' % (name, heard))
    out = tv_ask(vm, la, '--give-device-power-status')
    if 'pwr-state: standby' not in out:
        raise Failure('%s: power status after Standby:\n%s' % (name, out))
    n = tv_lines(vm)
    vm.guest(tv + '--request-active-source')
    heard = tv_heard(vm, n)
    if own in heard:
        raise Failure('%s: in standby it answers Request Active Source:\n%s' % (name, heard))
    tv_key(vm, la, 'up')
    wait_screen(vm, screen, menu_expect(1), name + ': the bar after the remote\'s UP', 20)
    out = tv_ask(vm, la, '--give-device-power-status')
    if 'pwr-state: on' not in out:
        raise Failure('%s: power status after a key in standby:\n%s' % (name, out))
    for req, state in (('deactivate', 'deactivated'), ('query', 'deactivated'),
                       ('activate', 'activated'), ('query', 'activated')):
        out = tv_ask(vm, la, '--menu-request menu-req=%s' % req)
        if 'menu-state: %s ' % state not in out:
            raise Failure('%s: Menu Request %s answered:\n%s' % (name, req, out))
    log('  %s: silent to Request Active Source after the TV\'s Active Source and in standby, '
        'Active Source again after Set Stream Path 1.0.0.0; directed Standby not refused, power '
        'status standby until a key; Menu Request answered deactivated/activated' % name)
    t0 = time.monotonic()
    status, out = vm.guest('./cec-compliance -d /dev/cec0 -r %s -t 10' % la, 400)
    total = re.search(r'^Total for .*: (\d+), Succeeded: (\d+), Failed: (\d+), Warnings: (\d+)',
                      out, re.M)
    if not total or total[3] != '0':
        fails = re.findall(r'^\s*(.*): FAIL$|^\s*(fail: .*)$', out, re.M)
        raise Failure('%s: cec-compliance: %s\n%s' % (
            name, total[0] if total else 'no total', '\n'.join(a or b for a, b in fails)))
    # The compliance test leaves the TV's input elsewhere; the box's end is looked at below.
    vm.guest(tv + '--set-stream-path phys-addr=1.0.0.0')
    log('  %s: cec-compliance from the TV\'s side: %s tests, all passed (%.0f s)' %
        (name, total[1], time.monotonic() - t0))
    return 1


def check_cec_reconfigure(vm, name, screen, la):
    """Another program sets the adapter up again while the box runs: with the kernel's
    remote-control pass-through the keys come from the input device, without it as messages;
    either way each key of the remote moves the bar once."""
    for rc, keys, bar, cmd in (('', 'from its input device', 1, 'up'),
                               (' --no-rc-passthrough', 'from its messages', 2, 'down')):
        mark = vm.mark()
        vm.guest('./cec-ctl -d /dev/cec1 -C -s >/dev/null && ./cec-ctl -d /dev/cec1 --playback '
                 '--osd-name box-tools%s -s >/dev/null' % rc)
        vm.wait_log(r'^nx: cec: /dev/cec1 logical address %s, physical 1\.0\.0\.0, as '
                    r'"box-tools"; keys %s$' % (la, keys), 20, mark)
        tv_key(vm, la, cmd)
        time.sleep(1)
        wait_screen(vm, screen, menu_expect(bar), '%s: the bar after the remote\'s %s, keys %s' %
                    (name, cmd.upper(), keys), 20)
    log('  %s: set up again by the system\'s tools, with and without pass-through: each key '
        'of the remote moves the bar once' % name)
    return 2


def check_cec_end(vm, name, la, since):
    """After its end the TV has heard Inactive Source, and the address it claimed is free."""
    heard = vm.guest('cat /tmp/tv.log')[1]
    if '(%s to 0): INACTIVE_SOURCE' % la not in heard:
        raise Failure('%s: the TV heard no Inactive Source at the end' % name)
    status, out = vm.guest('./cec-ctl -d /dev/cec1')
    m = re.search(r'Logical Address Mask\s*:\s*(0x[0-9a-f]+)', out)
    if not m or int(m[1], 16) != 0:
        raise Failure('%s: the adapter keeps its address after the end:\n%s' % (name, out))
    log('  %s: at its end the TV heard Inactive Source, and the address was given up' % name)


def power_status(vm, name, la, when, tail=''):
    """The TV asks the box for its power status; cec-ctl waits the kernel's second for the
    answer. Its time and the command's output (tail: more of the command, after cec-ctl)."""
    t0 = time.monotonic()
    status, out = vm.guest('./cec-ctl -d /dev/cec0 -s --to %s --give-device-power-status' % la + tail)
    took = time.monotonic() - t0
    if 'REPORT_POWER_STATUS' not in out or (status and not tail):
        raise Failure('%s: no Report Power Status within 1 s during %s:\n%s' % (name, when, out))
    return took, out


# A guest command's tail that tells whether the count-down of item 4 or 7 still ran when the
# command got there: their results come 4 s after the script (the launcher script above), and
# the list cannot show before them; the count-down without results would last 5 s.
STILL_WAITING = ('; [ -e /tmp/zentravol.tmp ] && echo "count-down: ended" || '
                 'echo "count-down: running"')


def in_count_down(vm, screen, name, bar, what, act, took_list=False):
    """ENTER on the item under the bar (4 or 7), and act(vm) once its script has run: act's
    guest command ends with STILL_WAITING, and returns (its result, its output). On a machine
    so slow that the count-down had ended first, the list is taken away and the item run again,
    three times at most."""
    item = bar + 1
    for attempt in range(3):
        mark = vm.mark()
        vm.key('ret')
        vm.wait_log(r'^vm-log: menu%d$' % item, 20, mark)
        result, out = act(vm)
        if 'count-down: running' in out:
            return result
        log('  %s: the count-down of item %d had ended before %s; again' % (name, item, what))
        if not took_list:   # else act's own ENTER takes the list away
            wait_screen(vm, screen, list_expect(), '%s: the list of item %d' % (name, item), 30)
            vm.key('ret')
        wait_screen(vm, screen, menu_expect(bar), '%s: the menu after the list of item %d' %
                    (name, item), 30)
    raise Failure('%s: the count-down of item %d ended before %s three times' % (name, item, what))


def check_busy(vm, name, scenario, screen, la):
    """While the menu waits (a count-down, a webcam pass, an item's script), the box answers the
    TV at once: Give Device Power Status gets Report Power Status within the second CEC allows;
    an HDMI unplug and replug (the TV's EDID taken away and given back) is followed by Image
    View On and Active Source; keys pressed once the menu's console is back (chvt 2, chvt 1)
    are handled after the wait."""
    # item 4 turns the webcam on; its count-down runs its five passes (no results)
    vm.key('down')
    wait_screen(vm, screen, menu_expect(3), name + ': the bar on item 4', 20)

    def ask(vm):
        return power_status(vm, name, la, 'a count-down', STILL_WAITING)
    in_count = in_count_down(vm, screen, name, 3, 'the power status answer', ask)
    wait_screen(vm, screen, list_expect(), name + ': the list of item 4', 30)
    vm.guest('touch /tmp/slow-pass')
    mark = vm.mark()
    vm.wait_log(r'^vm-log: menu0$', 20, mark)   # a webcam pass that lasts 2 s has begun
    in_pass = power_status(vm, name, la, 'a webcam pass')[0]
    vm.guest('rm /tmp/slow-pass')
    vm.key('ret')
    wait_screen(vm, screen, menu_expect(3), name + ': the menu after the list of item 4', 30)
    # item 7 turns it off, and waits its count-down to the end
    for _ in range(3):
        vm.key('down')
    wait_screen(vm, screen, menu_expect(6), name + ': the bar on item 7', 20)

    # The cable out and in again while the menu waits on item 7's script (held there until the
    # TV has heard the box, however long a loaded machine takes): the TV's input (vivid's HDMI
    # input 3) loses its EDID, so the box's output has no address, then gets it back.
    vm.guest('touch /tmp/hold-item')
    mark = vm.mark()
    vm.key('ret')
    vm.wait_log(r'^vm-log: menu7$', 20, mark)
    status, out = vm.guest(
        'n() { echo $(grep -c IMAGE_VIEW_ON /tmp/tv.log) $(grep -c ACTIVE_SOURCE /tmp/tv.log); }; '
        'b=$(n); set -- $b; i0=$1 a0=$2; '
        + FIND_TV_INPUT +
        './v4l2-ctl -d $c --get-edid pad=3,file=/tmp/edid.hex,format=hex && '
        './v4l2-ctl -d $c --clear-edid=3 && sleep 0.5 && '
        './v4l2-ctl -d $c --set-edid pad=3,file=/tmp/edid.hex,format=hex || echo "replug: failed"; '
        'k=0; while [ $k -lt 100 ]; do set -- $(n); '
        '[ $1 -gt $i0 ] && [ $2 -gt $a0 ] && break; sleep 0.1; k=$((k + 1)); done; '
        'echo "tv-saw: $i0 $a0 then $(n)"; '
        '[ -e /tmp/hold-item ] && echo "item: held"; rm -f /tmp/hold-item', 40)
    if 'replug: failed' in out:
        raise Failure('%s: v4l2-ctl could not unplug and replug the HDMI cable: %s' % (name, out))
    m = re.search(r'^tv-saw: (\d+) (\d+) then (\d+) (\d+)$', out, re.M)
    if not m or not (int(m[3]) > int(m[1]) and int(m[4]) > int(m[2])):
        raise Failure('%s: after an HDMI unplug and replug the TV saw no new Image View On and '
                      'Active Source within 10 s: %s' % (name, out))
    if 'item: held' not in out:
        raise Failure('%s: item 7\'s script was no longer held at the replug: %s' % (name, out))
    wait_screen(vm, screen, list_expect(), name + ': the list of item 7', 30)
    vm.key('ret')
    wait_screen(vm, screen, menu_expect(6), name + ': the menu after the list of item 7', 30)

    # a console switch during the next count-down, and ENTER once back: it takes the list away
    def switch(vm):
        status, out = vm.guest('chvt 2 && chvt 1', 30)   # each waits for its switch
        if status:
            raise Failure('%s: chvt 2, chvt 1 failed: %s' % (name, out))
        # keys are kept once the menu has its console again: its screen is back
        wait_screen(vm, screen, menu_expect(6), name + ': the count-down back on console 1', 20)
        vm.key('ret')
        return time.monotonic(), vm.guest('true' + STILL_WAITING)[1]
    pressed = in_count_down(vm, screen, name, 6, 'ENTER on console 1', switch, took_list=True)
    # the count-down's five passes end; a lost ENTER would leave the list on the screen
    time.sleep(max(0.0, pressed + 6 - time.monotonic()))
    wait_screen(vm, screen, menu_expect(6), name + ': ENTER from console 1 handled after the '
                'count-down (the list taken away)', 30)
    for _ in range(4):
        vm.key('up')
    wait_screen(vm, screen, menu_expect(2), name + ': the bar back on item 3', 20)
    log('  %s: Report Power Status during a count-down (cec-ctl returned after %.2f s) and a '
        'webcam pass (%.2f s); after an HDMI unplug and replug while it waits on a script, Image '
        'View On and '
        'Active Source again; ENTER after chvt 2, chvt 1 in a count-down handled after it' %
        (name, in_count, in_pass))
    return 2


def end_program(vm, name, scenario, screen, since, bar, hold=False):
    """The demo ends through GrClose ('q'); any other program is stopped with SIGTERM by its
    launcher script (item 2). Either way the console's screen must come back, and on a terminal
    of its own, the keyboard."""
    if name.startswith('nxbox-demo'):
        vm.key('q')
        want, how = '0', 'closed'
    else:
        if bar != 1:
            vm.key('down' if bar < 1 else 'up')
        wait_screen(vm, screen, menu_expect(1), name + ': the bar on item 2', 20)
        vm.key('ret')
        want, how = '143', 'stopped by SIGTERM'
    m = vm.wait_log(r'^vm: exit %s (\d+)' % re.escape(name), 30, since)
    vm.mark_done = m.end()
    if m[1] != want:
        raise Failure('%s exited with %s, not %s' % (name, m[1], want))
    pic = vm.shot()
    if not screen.mismatches(pic, [(PANEL_POINTS[0], VIOLET)]):
        raise Failure('%s: the menu screen stayed after the program ended (%s)' % (name, pic.path))
    if scenario.get('tty'):
        # Its end hung tty1 up, and what is typed on a terminal nobody has open is lost: one
        # opens it for the keys typed now.
        vm.guest('sleep 1000 </dev/tty1 >/dev/null 2>&1 & echo $! >/tmp/tty-holder')
        vm.key('a')
        vm.key('ret')
        time.sleep(0.5)
        typed = tty_typed(vm, '')
        if typed < 2:
            raise Failure('%s: after it ended, keys typed %d bytes on tty1' % (name, typed))
        how += ', the keyboard types on tty1 again'
        if not hold:
            vm.guest('touch /tmp/next')
    log('  %s: %s, the console\'s screen is back' % (name, how))


def typed_on(vm, tty, keys):
    """Bytes the keys typed on a console (one holds it open meanwhile: a terminal nobody has
    open drops what is typed)."""
    vm.guest('sleep 1000 <%s >/dev/null 2>&1 & echo $! >/tmp/tty-holder' % tty)
    for k in keys:
        vm.key(k)
    time.sleep(0.5)
    return tty_typed(vm, 'VM_TTY=%s ' % tty)


def tty_typed(vm, env):
    """What /app/tty-typed counts, on a line of its own: the console also carries what the
    menu's scripts print meanwhile (a webcam pass's vm-log lines)."""
    status, out = vm.guest('echo "tty-typed: $(%s/app/tty-typed)"; kill $(cat /tmp/tty-holder)' % env)
    m = re.search(r'^tty-typed: (\d+)$', out, re.M)
    return int(m[1]) if m else 0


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


def check_away_start(vm, name, scenario):
    """Started on tty1 while tty2 is in front: nothing drawn and no key taken until chvt 1."""
    since = vm.wait_log(r'^vm: start %s' % re.escape(name), 120, vm.mark_done).end()
    m = vm.wait_log(r'^nx: drm: (\S+) (\d+)x(\d+), screen (\d+)x(\d+) shown at (\d+),(\d+) '
                    r'(\d+)x(\d+)', 60, since)
    screen = Screen(tuple(int(m[i]) for i in (6, 7, 8, 9)), 2)
    time.sleep(3)
    pic = vm.shot()
    if not screen.mismatches(pic, [(PANEL_POINTS[0], VIOLET)]):
        raise Failure('%s: started on tty1 behind tty2, it drew over tty2 (%s)' % (name, pic.path))
    typed = typed_on(vm, '/dev/tty2', ['a', 'ret'])
    if typed < 2:
        raise Failure('%s: keys typed %d bytes on tty2 while it started behind it' % (name, typed))
    time.sleep(0.5)
    if re.search(r'^vm-log:', vm.log_text()[since:], re.M):
        raise Failure('%s: the keys typed on tty2 ran an item' % name)
    status, out = vm.guest('chvt 1', 30)
    if status:
        raise Failure('%s: chvt 1 failed: %s' % (name, out))
    log('  %s: started on tty1 while tty2 was in front: nothing drawn, keys typed on tty2 only, '
        'until chvt 1' % name)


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


def check_guest_tests(vm, tests):
    """Test programs that need the machine's kernel (uinput) run in it."""
    for t in tests:
        status, out = vm.guest('./' + os.path.basename(t), 120)
        if status or 'SKIPPED' in out or 'PASSED' not in out:
            raise Failure('%s in the machine: status %d\n%s' % (os.path.basename(t), status, out))
        log('  %s passed in the machine' % os.path.basename(t))


def run_scenario(work, programs, name, tools, tests):
    scenario = SCENARIOS[name]
    kernel, moddir = find_kernel(work, scenario['pvh'])
    if not kernel:
        raise FileNotFoundError('no kernel in /boot with its modules')
    initrd = os.path.join(work, 'initrd-%s.gz' % name)
    if not scenario.get('cec'):
        tools, tests = [], []
    build_initramfs(initrd, programs, scenario, moddir, tools + tests)
    vm_dir = os.path.join(work, name)
    shutil.rmtree(vm_dir, ignore_errors=True)
    os.makedirs(vm_dir)
    vm = Machine(vm_dir, kernel, initrd, scenario)
    try:
        if scenario.get('user'):
            for p in programs:
                check_refused(vm, os.path.basename(p))
            return []
        times = []
        killed = False
        for i, p in enumerate(programs):
            pname = os.path.basename(p)
            if pname in scenario.get('away', ()):
                check_away_start(vm, pname, scenario)
            if scenario.get('hotplug') and i == 0:
                check_plugged_later(vm, pname)
            shown, screen, since = start_program(vm, pname, scenario, i == 0)
            times.append(shown)
            if scenario.get('mode_line'):
                vm.wait_log(scenario['mode_line'], 10, since)
                log('  %s: the display prefers 3840x2160; it took 1920x1080' % pname)
            if scenario.get('hotplug') and i == 0:
                check_new_edid(vm, pname, screen)
            bar = 0
            if scenario.get('cec'):
                bar = check_cec(vm, pname, scenario, screen, since)
                la = re.search(r'^nx: cec: /dev/cec1 logical address (\d+)', vm.log_text()[since:],
                               re.M)[1]
                if i == 0:
                    bar = check_busy(vm, pname, scenario, screen, la)
                    check_view_on_retry(vm, pname, la)
                    bar = check_cec_citizen(vm, pname, screen, la)
                else:
                    bar = check_cec_reconfigure(vm, pname, screen, la)
            else:
                check_keys(vm, pname, scenario, screen, since)
                if scenario.get('hotplug') and i == 0:
                    check_sharp_frames(vm, pname, screen)
                if scenario.get('usb') and i == 0:
                    check_hotplug(vm, pname, screen, since)
                if scenario.get('tty'):
                    bar = check_vt(vm, pname, screen)
            kill = scenario.get('kill') and i == 0 and len(programs) > 1
            cec_end = scenario.get('cec') and i == 0 and scenario.get('tty')
            end_program(vm, pname, scenario, screen, since, bar, hold=kill or cec_end)
            if cec_end:
                check_cec_end(vm, pname, la, since)
                vm.guest('touch /tmp/next')
            if killed:   # looked at last: what it did counts first
                check_stale_mended(vm, pname, since)
            if kill:
                check_killed(vm, pname)
                killed = True
        check_guest_tests(vm, tests)
        return times
    finally:
        vm.stop()
        with open(os.path.join(vm_dir, 'serial.log'), 'rb') as f:
            tail = f.read().decode('utf-8', 'replace').splitlines()[-40:]
        with open(os.path.join(work, name + '.log'), 'w') as f:
            f.write('\n'.join(tail) + '\n')


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument('--work', help='directory for the machine files (default: a temporary one)')
    ap.add_argument('--scenario', action='append', choices=sorted(SCENARIOS),
                    help='default: all of them')
    ap.add_argument('--jobs', type=int, default=min(4, os.cpu_count() or 1),
                    help='machines at a time (default: up to 4, one per processor)')
    ap.add_argument('--cec-ctl', default=shutil.which('cec-ctl'),
                    help='the TV of the cec machine (v4l-utils); default: the one on PATH')
    ap.add_argument('--cec-compliance', default=shutil.which('cec-compliance'),
                    help='the compliance test the TV runs against the box (v4l-utils)')
    ap.add_argument('--guest-test', action='append', default=[],
                    help='a test program to run in the cec machine (it has uinput)')
    ap.add_argument('programs', nargs='+')
    args = ap.parse_args()
    for tool, package in (('qemu-system-x86_64', 'qemu-system-x86'), ('ldd', 'libc-bin')):
        if not shutil.which(tool):
            log('skipped: %s is not installed (Debian: %s, in .ci/packages-extra)' % (tool, package))
            return SKIP
    if not (shutil.which('busybox') or os.path.exists('/bin/busybox')):
        log('skipped: busybox is not installed (Debian: busybox-static, in .ci/packages-extra)')
        return SKIP
    programs = [os.path.abspath(p) for p in args.programs]
    for p in programs:
        if not os.access(p, os.X_OK):
            log('no program %s' % p)
            return 1
    work = args.work or tempfile.mkdtemp(prefix='vm-test-')
    os.makedirs(work, exist_ok=True)
    started = time.monotonic()
    if find_kernel(work, True)[0] is None:   # unpacked once, before the machines share it
        log('skipped: no kernel in /boot with its modules (Debian: linux-image-amd64, in '
            '.ci/packages-extra)')
        return SKIP

    def one(name):
        _out.lines = ['%s:' % name]
        t0 = time.monotonic()
        ok = False
        try:
            if SCENARIOS[name].get('cec') and not (args.cec_ctl and args.cec_compliance):
                log('  skipped: no cec-ctl and cec-compliance (Debian package v4l-utils) to play '
                    'the TV')
                return True, _out.lines
            tools = [args.cec_ctl, args.cec_compliance] if args.cec_ctl else []
            tools += [shutil.which('v4l2-ctl')] if shutil.which('v4l2-ctl') else []
            times = run_scenario(work, programs, name, tools,
                                 [os.path.abspath(t) for t in args.guest_test])
            log('  passed in %.1f s%s' % (time.monotonic() - t0,
                                          ' (boot to menu %.1f s)' % times[0] if times else ''))
            ok = True
        except Failure as e:
            log('  FAILED: %s' % e)
            log('  console tail (%s):' % os.path.join(work, name + '.log'))
            with open(os.path.join(work, name + '.log')) as f:
                for line in f.readlines()[-15:]:
                    log('    | ' + line.rstrip('\n'))
        return ok, _out.lines

    failed = False
    with ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        # the longest machine (cec) first, so that it does not start last
        names = args.scenario or sorted(SCENARIOS, key=lambda n: not SCENARIOS[n].get('cec'))
        for ok, lines in pool.map(one, names):
            print('\n'.join(lines), flush=True)
            failed = failed or not ok
    log('all scenarios: %.1f s' % (time.monotonic() - started))
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
