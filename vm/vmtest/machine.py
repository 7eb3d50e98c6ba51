"""The test machine: its initramfs (busybox, the programs and their libraries, a menu folder,
a launcher script that logs its argument to the console), Debian's kernel, and qemu run with
its monitor, its second serial port (shell commands from the host) and its screen dumps; and
the box image's machine (DiskMachine: a whole disk, x86-64 or arm64, the image's own kernel
or UEFI firmware). Also what every part of the VM test shares: its failure, its log and its
skip status."""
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
import threading
import time

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))   # vm/
SKIP = 77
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
        members = scenario.get('user_groups', ())
        c.file('etc/group', ''.join('%s:x:%d:%s\n' % (g, gid, scenario['user'] if g in members else '')
                                    for g, gid in (('root', 0), ('video', 44), ('input', 104))).encode())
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
        self.answers_on_port = scenario.get('answers') == 'port'
        self.port_out = b''   # what the command port sent, not yet taken as an answer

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

    def connect(self, path):
        """One of qemu's sockets, once qemu has made it (30 s at most)."""
        end = time.monotonic() + 30
        while True:
            sock = socket.socket(socket.AF_UNIX)
            try:
                sock.connect(path)
                return sock
            except OSError:
                sock.close()
                if time.monotonic() > end or self.proc.poll() is not None:
                    raise Failure('no socket %s' % path)
                time.sleep(0.05)

    def monitor(self, command):
        if self.mon is None:
            self.mon = self.connect(self.mon_path)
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
        """Run a shell command line in the guest; its exit status and output. The initramfs's
        shell answers on the console; a shell that answers on the command port itself (the
        image's, where systemd has the console) is sent a number with each line."""
        if self.cmd is None:
            self.cmd = self.connect(self.cmd_path)
        self.cmds += 1
        if self.answers_on_port:
            return self._guest_on_port(command, timeout)
        since = self.mark()
        self.cmd.sendall(command.encode() + b'\n')
        start = self.wait_log(r'^vm-cmd: %d start$' % self.cmds, timeout, since)
        end = self.wait_log(r'^vm-cmd: %d exit (\d+)$' % self.cmds, timeout, start.end())
        return int(end[1]), self.log_text()[start.end():end.start()]

    def _guest_on_port(self, command, timeout):
        try:
            self.cmd.sendall(b'%d %s\n' % (self.cmds, command.encode()))
        except OSError as e:
            raise Failure('the command port: %s' % e)
        done = re.compile(rb'\nvm-cmd: %d start\n(.*?)\n?\nvm-cmd: %d exit (\d+)\n'
                          % (self.cmds, self.cmds), re.S)
        end = time.monotonic() + timeout
        self.cmd.settimeout(0.5)
        while True:
            m = done.search(self.port_out)
            if m:
                self.port_out = self.port_out[m.end():]
                return int(m[2]), m[1].decode('utf-8', 'replace').replace('\r', '')
            if time.monotonic() > end:
                raise Failure('no answer to %r in %d s' % (command, timeout))
            if self.proc.poll() is not None:
                raise Failure('the machine stopped')
            try:
                chunk = self.cmd.recv(65536)
            except (socket.timeout, BlockingIOError):
                continue
            if not chunk:
                raise Failure('the command port closed')
            self.port_out += chunk

    def run(self, command, timeout=60):
        """guest(), which must succeed: its output."""
        status, out = self.guest(command, timeout)
        if status != 0:
            raise Failure('%r: status %d: %s' % (command, status, out.strip()[-400:]))
        return out

    def wait_guest(self, timeout):
        """The guest's shell answers, once the machine has come up that far."""
        end = time.monotonic() + timeout
        while True:
            try:
                return self.guest('true', timeout=2)
            except Failure:
                if time.monotonic() > end or self.proc.poll() is not None:
                    raise Failure('the guest shell did not answer in %d s' % timeout)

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


# The box image's machines. x86-64: a PC with a VGA (bochs-drm), a PS/2 keyboard and the
# second serial port for the host's commands. arm64: qemu's virt board (no PS/2, one serial
# port): virtio-gpu, a virtio keyboard, a virtio console (hvc0) for the commands; `-cpu max`
# with pointer authentication by qemu's own cheap algorithm, which TCG runs several times faster
# than the architecture's.
DISK_ARCHES = {
    'amd64': dict(qemu='qemu-system-x86_64', package='qemu-system-x86', console='ttyS0',
                  port='/dev/ttyS1', machine=['-machine', 'pc'],
                  devices=lambda cmd: ['-device', 'VGA,xres=1280,yres=720',
                                       '-chardev', 'socket,id=cmd,path=%s,server=on,wait=off' % cmd,
                                       '-serial', 'chardev:cmd']),
    'arm64': dict(qemu='qemu-system-aarch64', package='qemu-system-arm', console='ttyAMA0',
                  port='/dev/hvc0', machine=['-machine', 'virt', '-cpu', 'max,pauth-impdef=on'],
                  devices=lambda cmd: ['-device', 'virtio-gpu-pci,xres=1280,yres=720',
                                       '-device', 'virtio-keyboard-pci',
                                       '-device', 'virtio-serial-pci',
                                       '-chardev', 'socket,id=cmd,path=%s,server=on,wait=off' % cmd,
                                       '-device', 'virtconsole,chardev=cmd']),
}


class DiskMachine(Machine):
    """A machine that boots a whole disk (scenario['disk'], raw, virtio) of scenario['arch']:
    its kernel and initrd started directly with scenario['append'], or, with kernel None,
    the firmware scenario['firmware'] (UEFI) and the disk's own boot loader. Two processors,
    1 GiB, qemu's user network; the guest's shell answers on the command port."""

    def command(self, kernel, initrd, scenario):
        arch = DISK_ARCHES[scenario.get('arch', 'amd64')]
        boot = ['-bios', scenario['firmware']] if kernel is None else [
            '-kernel', kernel, '-initrd', initrd,
            '-append', 'console=%s %s' % (arch['console'], scenario['append'])]
        return [arch['qemu'], '-nodefaults', '-no-user-config', *arch['machine'],
                '-accel', os.environ.get('VM_TEST_ACCEL', 'tcg'), '-m', '1024', '-smp', '2',
                *boot, '-drive', 'file=%s,format=raw,if=virtio' % scenario['disk'],
                '-netdev', 'user,id=net', '-device', 'virtio-net-pci,netdev=net',
                '-serial', 'file:' + self.serial, *arch['devices'](self.cmd_path),
                '-display', 'none', '-monitor', 'unix:%s,server,nowait' % self.mon_path,
                '-no-reboot']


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


def boot(work, name, programs, scenario, tools=()):
    """A machine of the scenario booted with the programs (and tools, copied but not run)."""
    kernel, moddir = find_kernel(work, scenario['pvh'])
    if not kernel:
        raise FileNotFoundError('no kernel in /boot with its modules')
    initrd = os.path.join(work, 'initrd-%s.gz' % name)
    build_initramfs(initrd, programs, scenario, moddir, tools)
    vm_dir = os.path.join(work, name)
    shutil.rmtree(vm_dir, ignore_errors=True)
    os.makedirs(vm_dir)
    return Machine(vm_dir, kernel, initrd, scenario)


def keep_tail(vm, work, name):
    """The machine stopped, and the end of its console kept as work/name.log."""
    vm.stop()
    with open(vm.serial, 'rb') as f:
        tail = f.read().decode('utf-8', 'replace').splitlines()[-40:]
    with open(os.path.join(work, name + '.log'), 'w') as f:
        f.write('\n'.join(tail) + '\n')
