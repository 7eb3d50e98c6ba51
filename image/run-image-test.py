#!/usr/bin/env python3
"""The box image under a real systemd: boots image/build-image.sh's disk in qemu (the image's own
kernel and initrd, started directly) and checks the service as a box runs it.

  run-image-test.py IMAGE_DIR [--arch amd64|arm64] [--work DIR] [--boot NAME]...

Boots, each from a fresh copy of the disk with one test unit added (a root shell on the
command port, outside the menu's unit), on vmtest's DiskMachine (x86-64: a PC; arm64: qemu's
virt board):
  logind    an ordinary Debian box (logind running): the menu on the screen, the first key,
            items 1 to 9 through qemu's keyboard with their lists on the screen (item 4's
            addresses in its list), the menu's lines in `journalctl -u`, a script's open of a
            device outside DeviceAllow refused, `kill -9` and the screen back within 1 s,
            `systemctl stop` and a login prompt on tty1
  plain     logind masked: the same service, a key, a device refused, the journal, devices of
            drivers loaded after the menu's start (CEC, a camera, a sound card) allowed, the stop;
            then a menu that cannot open the display, given up at the start limit: the login prompt
  login     the menu masked: the time to getty@tty1's login prompt, beside the logind boot's
            time to the menu; root's account locked; the kernel hook: the ESP follows an
            initrd made again, a newer kernel and its removal
The same boots and checks on both; on arm64 the boot to the menu beside the login prompt is
given, not required (see BOOT_SPREAD_S), and a menu on the framebuffer is noted, not failed.
Exit status 0 when every check passed, 77 when a tool or the image is missing.
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
SKIP = 77
sys.path.insert(0, os.path.join(HERE, '..', 'vm'))
sys.dont_write_bytecode = True
from vmtest.machine import DISK_ARCHES, DiskMachine, Failure  # noqa: E402
from vmtest.screen import Screen, list_expect, menu_expect, wait_screen  # noqa: E402

UNIT = 'zentravol-menu.service'
RESULTS = '/tmp/zentravol.tmp'   # in the unit's own /tmp: read through the menu's /proc/PID/root
SNAPSHOT = '/PLUGINS/WebCamHttp/WebCam/SpcaPict.jpg'
# The menu's line as it takes the display: DRM, or the framebuffer where DRM would not open.
PLACED = (r'nx: (drm: /dev/dri/card0|fbdev: /dev/fb0) (\d+)x(\d+)(?: \d+-bit)?, '
          r'screen \d+x\d+ shown at (\d+),(\d+) (\d+)x(\d+)')
PLACED_GREP = 'grep -E "nx: (drm|fbdev): "'
# What each item's list starts with (the sample script's headings); item 6 has no list.
ITEM_TEXT = {1: 'Host ', 2: 'Disk space', 3: 'Biggest processes', 4: 'Network addresses',
             5: 'PID', 7: 'New snapshot saved', 8: 'Local time', 9: 'Kernel log'}
GUEST_ADDRESS = '10.0.2.15'      # qemu's user network gives the guest this address

# The host's commands: one a line on the command port (@PORT@), each one's output back
# between two marks.
# The port's device may come with a module (arm64's virtio console): the shell waits for it.
# The port is set raw while the shell holds it open (a virtio console forgets it on the last
# close).
SHELL_UNIT = '''[Unit]
Description=test: the host's shell commands on @PORT@
DefaultDependencies=no
After=systemd-journald.socket @DEVICE@
Requires=@DEVICE@
[Service]
ExecStart=/bin/sh -c 'exec <@PORT@ >@PORT@; stty raw -echo; while read -r id cmd; do \
printf "\\nvm-cmd: %%s start\\n" $id; sh -c "$cmd" </dev/null 2>&1; printf "\\nvm-cmd: %%s exit %%s\\n" $id $?; \
done'
[Install]
WantedBy=sysinit.target
'''
ARCH = 'amd64'

ITEMS = list(range(1, 10))

BOOTS = {
    'logind': '',
    'plain': 'systemd.mask=systemd-logind.service',
    'login': 'systemd.mask=zentravol-menu.service',
}


def log(msg):
    print(msg, flush=True)


def esp_offset(disk):
    """The byte offset of the root partition (the second) in the disk image."""
    out = subprocess.run(['sfdisk', '-J', disk], capture_output=True, text=True, check=True).stdout
    parts = json.loads(out)['partitiontable']
    return parts['partitions'][1]['start'] * parts.get('sectorsize', 512)


def prepare_disk(image, work):
    """A copy of the image's disk with the test's shell unit written into its root."""
    disk = os.path.join(work, 'disk.img')
    subprocess.run(['cp', '--sparse=always', '--reflink=auto', os.path.join(image, 'disk.img'), disk],
                   check=True)
    unit = os.path.join(work, 'zv-test-shell.service')
    with open(unit, 'w') as f:
        port = DISK_ARCHES[ARCH]['port']
        f.write(SHELL_UNIT.replace('@PORT@', port).replace('@DEVICE@', port[1:].replace('/', '-') + '.device'))
    cmds = os.path.join(work, 'debugfs.cmd')
    with open(cmds, 'w') as f:
        f.write('cd /etc/systemd/system\nwrite %s zv-test-shell.service\n'
                'mkdir sysinit.target.wants\n'
                'symlink sysinit.target.wants/zv-test-shell.service '
                '/etc/systemd/system/zv-test-shell.service\n' % unit)
    r = subprocess.run(['debugfs', '-w', '-f', cmds, '%s?offset=%d' % (disk, esp_offset(disk))],
                       capture_output=True, text=True)
    if r.returncode != 0 or 'rror' in r.stderr.replace('mkdir: Ext2 directory already exists', ''):
        raise Failure('debugfs: %s' % r.stderr.strip())
    return disk


def start(image, work, append):
    """The image booted from a fresh copy of its disk, its own kernel and initrd started with
    its boot entry's command line and append."""
    disk = prepare_disk(image, work)
    with open(os.path.join(image, 'cmdline')) as f:
        cmdline = f.read().strip()
    # No getty on the console nor on the command port (a virtio console gets one by itself).
    console = DISK_ARCHES[ARCH]['console']
    port = os.path.basename(DISK_ARCHES[ARCH]['port'])
    return DiskMachine(work, os.path.join(image, 'vmlinuz'), os.path.join(image, 'initrd.img'),
                       dict(arch=ARCH, disk=disk, answers='port',
                            append='%s systemd.mask=serial-getty@%s.service '
                                   'systemd.mask=serial-getty@%s.service panic=-1 %s'
                                   % (cmdline, console, port, append)))


def menu_pid(vm):
    out = vm.run('systemctl show -p MainPID --value ' + UNIT).strip()
    return int(out) if out.isdigit() and out != '0' else 0


def results(vm):
    pid = menu_pid(vm)
    rc, out = vm.guest('cat /proc/%d/root%s' % (pid, RESULTS))
    return out if rc == 0 else ''


def bar_on(vm, screen):
    pic = vm.shot()
    bar = [b for b in range(9) if not screen.mismatches(pic, menu_expect(b))]
    return bar[0] if bar else None


def wait_menu(vm, timeout):
    """The menu's placing line in the unit's journal, then its screen: the Screen, the guest's
    uptime at which the menu showed, and the display it took (drm or fbdev). x86-64's DRM
    device is there before the menu starts: the framebuffer there is a failure. arm64's
    virtio-gpu may come a moment after the menu's start, when DRM refuses the menu and it
    takes the framebuffer (the caller says so)."""
    end = time.monotonic() + timeout
    while True:
        rc, out = vm.guest('journalctl -b -q -o cat -u %s | %s | tail -n 1' % (UNIT, PLACED_GREP))
        m = re.search(PLACED, out)
        if m:
            break
        if time.monotonic() > end:
            raise Failure('no line of the menu on a screen in its journal in %d s' % timeout)
        time.sleep(0.2)
    display = m[1].split(':')[0]
    if display != 'drm' and ARCH == 'amd64':
        raise Failure('the menu took the framebuffer, not DRM: %s' % m[0])
    screen = Screen(tuple(int(m[i]) for i in range(4, 8)), 12)
    wait_screen(vm, screen, menu_expect(0), 'the menu at boot', max(5, end - time.monotonic()))
    return screen, float(vm.run('cut -d" " -f1 /proc/uptime')), display


def check_journal(vm):
    out = vm.run('journalctl -b -q -o cat -u ' + UNIT)
    if not re.search(PLACED, out):
        raise Failure('`journalctl -u %s` lacks the menu\'s own lines:\n%s' % (UNIT, out[-800:]))
    cg = vm.run('cat /proc/%d/cgroup' % menu_pid(vm)).strip()
    if not cg.endswith('/system.slice/' + UNIT):
        raise Failure('the menu runs in %s, not in its unit\'s control group' % cg)


# A box's own script: its ESC call (menu9) tries the devices first; the results go to the
# unit's own /tmp.
PROBE = ('[ "$1" = menu9 ] \\&\\& { (exec 3</dev/dri/card0) \\&\\& echo card0-opened; '
         'if (exec 5<>/dev/net/tun); then echo tun-opened; else echo tun-refused; fi; '
         '} >/tmp/zv-probe 2>&1')


def check_device_refused(vm, screen, name):
    """A script the menu starts (ESC's menu9) opens the display, which DeviceAllow names, and
    /dev/net/tun, which it does not and which all may open (root's shell here opens it)."""
    vm.run("sed -i '2i %s' /opt/zentravol-menu/Zentravol.sh" % PROBE.replace("'", "'\\''"))
    vm.run('exec 5<>/dev/net/tun')
    vm.key('esc')
    end = time.monotonic() + 20
    while True:
        rc, out = vm.guest('cat /proc/%d/root/tmp/zv-probe' % menu_pid(vm))
        if rc == 0 and ('tun-refused' in out or 'tun-opened' in out):
            break
        if time.monotonic() > end:
            raise Failure('%s: the script\'s device probe left nothing: %r' % (name, out))
        time.sleep(0.3)
    if 'card0-opened' not in out or 'tun-refused' not in out or 'Operation not permitted' not in out:
        raise Failure('%s: the script opened devices so: %r' % (name, out))
    wait_screen(vm, screen, menu_expect(0), name + ': the menu after ESC', 20)


# Devices whose driver comes after the menu's start (a camera plugged in, a sound card's or an
# HDMI-CEC driver loaded late): vivid makes a CEC pair and video nodes, snd-aloop a sound card
# (a loopback: arm64's kernel has no snd-dummy).
LATE_MODULES = 'vivid snd-aloop'
LATE_DEVICES = ('/dev/cec0', '/dev/video0', '/dev/snd/controlC0')
LATE_PROBE = ('[ "$1" = menu9 ] \\&\\& { for d in %s; do if (exec 3<>$d); then echo "$d opened"; '
              'else echo "$d refused"; fi; done; } >/tmp/zv-late 2>\\&1' % ' '.join(LATE_DEVICES))


def check_late_devices(vm, screen, name):
    """The devices DeviceAllow names by class (char-cec, char-video4linux, char-alsa), made by
    drivers loaded only after the menu started, open to a script the menu starts: the unit loads
    the classes' core modules before the menu, so their majors are known when its device policy
    is made."""
    vm.run('modprobe -a ' + LATE_MODULES)
    end = time.monotonic() + 20
    while vm.guest(' && '.join('test -c ' + d for d in LATE_DEVICES))[0] != 0:
        if time.monotonic() > end:
            raise Failure('%s: %s made no %s' % (name, LATE_MODULES, ' '.join(LATE_DEVICES)))
        time.sleep(0.3)
    vm.run("sed -i '2i %s' /opt/zentravol-menu/Zentravol.sh" % LATE_PROBE.replace("'", "'\\''"))
    vm.key('esc')
    end = time.monotonic() + 20
    while True:
        rc, out = vm.guest('cat /proc/%d/root/tmp/zv-late' % menu_pid(vm))
        if rc == 0 and sum(out.count(d + ' ') for d in LATE_DEVICES) == len(LATE_DEVICES):
            break
        if time.monotonic() > end:
            raise Failure('%s: the script\'s late device probe left nothing: %r' % (name, out))
        time.sleep(0.3)
    if any('%s opened' % d not in out for d in LATE_DEVICES):
        raise Failure('%s: devices made after the menu\'s start: %r' % (name, out))
    wait_screen(vm, screen, menu_expect(0), name + ': the menu after ESC', 20)


def check_items(vm, screen, name, items):
    """The items (1 to 9, in order), each through the keyboard from the one before: ENTER, the
    list on the screen with the item's text in the results file (item 4: the guest's address),
    ENTER back."""
    bar = 0
    for item in items:
        while bar != item - 1:
            vm.key('down')
            bar += 1
            wait_screen(vm, screen, menu_expect(bar), '%s: the bar on item %d' % (name, bar + 1), 20)
        vm.key('ret')
        if item == 6:   # a snapshot, no list: the menu stays
            end = time.monotonic() + 20
            while vm.guest('test -s ' + SNAPSHOT)[0] != 0:
                if time.monotonic() > end:
                    raise Failure('%s: item 6 left no snapshot' % name)
                time.sleep(0.3)
            wait_screen(vm, screen, menu_expect(5), '%s: the menu after item 6' % name, 20)
            continue
        wait_screen(vm, screen, list_expect(), '%s: the list of item %d' % (name, item), 30)
        text = results(vm)
        if ITEM_TEXT[item] not in text or (item == 4 and GUEST_ADDRESS not in text):
            raise Failure('%s: item %d\'s list: %r' % (name, item, text[:300]))
        vm.key('ret')
        wait_screen(vm, screen, menu_expect(item - 1), '%s: the menu after item %d' % (name, item), 20)


def first_key(vm, screen, name):
    """DOWN until one reaches the menu (the time from the first to the bar's move), then UP."""
    t0 = time.monotonic()
    deadline = t0 + 60
    while True:
        sent = time.monotonic()
        vm.key('down')
        end = sent + 3
        while time.monotonic() < end:
            if bar_on(vm, screen) == 1:
                answered = time.monotonic() - t0
                vm.key('up')
                wait_screen(vm, screen, menu_expect(0), name + ': the bar back on item 1', 20)
                return answered
            time.sleep(0.05)
        if time.monotonic() > deadline:
            raise Failure('%s: no key reached the menu in a minute' % name)


# Two boots of the same image differ by this much on a loaded host. On arm64 the menu waits
# for virtio-gpu's module, which udev loads at about the time the login prompt shows: the menu
# comes 0.3 s before it to 0.7 s after, which is given and not failed.
BOOT_SPREAD_S = 0.5
# kill -9 is tried this many times: the menu must be back within 1 s in one of them at least
# (a crowded host stretches the guest's clock now and then; the emulated arm64 menu's start
# takes 0.7-1.0 s of it on two processors of its own).
KILL_TRIES = 5


def check_kill(vm, screen, name):
    """check_kill_once up to KILL_TRIES times, until the menu is back within 1 s."""
    tries = []
    for _ in range(KILL_TRIES):
        guest, host = check_kill_once(vm, screen, name)
        tries.append(guest)
        if guest <= 1.0:
            return guest, host
    raise Failure('%s: the menu was back %s s after kill -9, never within 1 s'
                  % (name, ', '.join('%.2f' % t for t in tries)))


def check_kill_once(vm, screen, name):
    """kill -9 of the menu: the screen is the menu's again, with a new process. Timed on the
    guest's clock from the old process's end (systemd's line) to the new menu's line that it
    took the display, which it draws at once; and from the host, screen dumps and all."""
    pid = menu_pid(vm)
    vm.run('kill -9 %d' % pid)
    t0 = time.monotonic()
    while True:
        pic = vm.shot()
        if not screen.mismatches(pic, menu_expect(0)):
            new = menu_pid(vm)
            if new and new != pid:
                break
        if time.monotonic() - t0 > 10:
            out = vm.guest('systemctl status --no-pager -n 30 ' + UNIT)[1]
            raise Failure('%s: no menu on the screen 10 s after kill -9 (%s):\n%s'
                          % (name, pic.path, out))
        time.sleep(0.05)
    host = time.monotonic() - t0
    out = vm.run('journalctl -b -q -o short-monotonic -u %s' % UNIT)
    died = re.findall(r'^\[\s*([\d.]+)\].*Main process exited, code=killed, status=9/KILL', out, re.M)
    shown = [m[1] for m in re.finditer(r'^\[\s*([\d.]+)\].*' + PLACED, out, re.M)]
    if not died or not shown or float(shown[-1]) < float(died[-1]):
        raise Failure('%s: the journal lacks the kill or the new menu\'s line:\n%s' % (name, out[-600:]))
    return float(shown[-1]) - float(died[-1]), host


def login_prompt(vm, timeout):
    """getty@tty1 shows its prompt: active, and agetty's prompt on tty1's screen (read back
    through /dev/vcs1). The guest's uptime when it was first seen."""
    end = time.monotonic() + timeout
    while True:
        rc, out = vm.guest('cut -d" " -f1 /proc/uptime; systemctl is-active getty@tty1.service; '
                           'cat /dev/vcs1')
        uptime, state, screen = (out.split('\n', 2) + ['', ''])[:3]
        if state == 'active' and re.search(r'login: *$', screen.rstrip()):
            return float(uptime)
        if time.monotonic() > end:
            raise Failure('no login prompt on tty1 in %d s: %r' % (timeout, out[-200:]))
        time.sleep(0.1)


def check_stop(vm, name):
    vm.run('systemctl stop ' + UNIT)
    login_prompt(vm, 20)
    rc, out = vm.guest('systemctl is-active %s' % UNIT)
    if out.strip() != 'inactive':
        raise Failure('%s: after systemctl stop the menu is %s' % (name, out.strip()))


def check_gives_up(vm, name):
    """A menu that cannot open any display is tried again and again, then given up at the
    start limit: the unit failed, and the login prompt on tty1."""
    vm.run('systemctl start %s; chmod 600 /dev/dri/card0 /dev/fb0' % UNIT)
    vm.run('kill -9 %d' % menu_pid(vm))
    end = time.monotonic() + 150
    while vm.guest('systemctl is-failed ' + UNIT)[0] != 0:
        if time.monotonic() > end:
            raise Failure('%s: a menu that cannot open the display is still tried after 150 s'
                          % name)
        time.sleep(1)
    login_prompt(vm, 20)
    restarts = vm.run('systemctl show -p NRestarts --value ' + UNIT).strip()
    vm.run('chmod 660 /dev/dri/card0 /dev/fb0')
    return restarts


ESP = '/boot/efi'
ESP_HOOK = 'zz-zentravol-esp'


def esp_boots(vm, version):
    """The ESP's kernel and initrd are version's in /boot."""
    rc, out = vm.guest('cmp /boot/vmlinuz-{0} {1}/vmlinuz && cmp /boot/initrd.img-{0} {1}/initrd.img'
                       .format(version, ESP))
    return rc == 0


def check_esp(vm):
    """The kernel hook: an initrd made again (update-initramfs's post-update.d), a newer kernel
    installed, then removed (the kernel package's postinst.d and postrm.d): each time the ESP,
    mounted on first look, holds what the box boots next."""
    version = vm.run('ls /boot | sed -n "s/^vmlinuz-//p" | sort -V | tail -n 1').strip()
    if not esp_boots(vm, version):
        raise Failure('the ESP does not hold the kernel and initrd of %s as built' % version)
    vm.run('printf "\\0" >> /boot/initrd.img-{0}; run-parts --arg={0} --arg=/boot/initrd.img-{0} '
           '/etc/initramfs/post-update.d'.format(version))
    if not esp_boots(vm, version):
        raise Failure('an initrd made again was not copied to the ESP')
    new = '99.0.0-test'
    vm.run('cp /boot/vmlinuz-{0} /boot/vmlinuz-{1}; printf "\\0" >> /boot/vmlinuz-{1}; '
           'cp /boot/initrd.img-{0} /boot/initrd.img-{1}; '
           '/etc/kernel/postinst.d/{2} {1} /boot/vmlinuz-{1}'.format(version, new, ESP_HOOK))
    if not esp_boots(vm, new):
        raise Failure('a newer kernel installed was not copied to the ESP')
    vm.run('rm /boot/vmlinuz-{0} /boot/initrd.img-{0}; /etc/kernel/postrm.d/{1} {0} /boot/vmlinuz-{0}'
           .format(new, ESP_HOOK))
    if not esp_boots(vm, version):
        raise Failure('after the newer kernel\'s removal the ESP does not hold %s again' % version)
    mounted = vm.run('findmnt -n -t vfat -o SOURCE,FSTYPE %s' % ESP).split()
    if len(mounted) != 2:
        raise Failure('no vfat on %s after the hook: %r' % (ESP, mounted))
    return version, ' '.join(mounted)


def check_root_locked(vm):
    """No password was given at the build: root's account is locked."""
    state = vm.run('passwd -S root').split()
    if len(state) < 2 or state[1] != 'L':
        raise Failure('root\'s account is not locked: %s' % ' '.join(state))


def uptime_of(vm, what):
    """A unit's or the menu's moment, in s of the guest's monotonic clock since the kernel's
    start."""
    if what == 'menu':
        out = vm.run('journalctl -b -q -o short-monotonic -u %s | %s -m1' % (UNIT, PLACED_GREP))
        return float(re.search(r'\[\s*([\d.]+)\]', out)[1])
    out = vm.run('systemctl show -p ActiveEnterTimestampMonotonic --value ' + what).strip()
    return int(out) / 1e6


def boot(image, root, name, figures):
    work = os.path.join(root, name)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    vm = start(image, work, BOOTS[name])
    try:
        vm.wait_guest(240)
        if name == 'login':
            figures['login'] = login_prompt(vm, 120)
            figures['login_host'] = vm.elapsed()
            rc, out = vm.guest('pgrep -x zentravol-menu')
            if rc == 0:
                raise Failure('login: the menu runs though masked')
            log('  login: the prompt on tty1 at %.2f s of the guest\'s clock (%.1f s after qemu started)'
                % (figures['login'], figures['login_host']))
            check_root_locked(vm)
            version, fs = check_esp(vm)
            log('  login: root locked; the ESP (%s on %s) followed an initrd made again, a newer '
                'kernel and its removal (%s)' % (fs, ESP, version))
            return
        screen, seen, display = wait_menu(vm, 120)
        if display != 'drm':
            log('  %s: NOTE: the menu came up on the framebuffer: DRM refused it, the GPU\'s '
                'device not ready at its start' % name)
        if name == 'logind':
            figures['menu_host'] = vm.elapsed()
            figures['menu'] = seen
            figures['menu_line'] = uptime_of(vm, 'menu')
        logind = vm.guest('systemctl is-active systemd-logind')[1].strip()
        if logind != ('active' if name == 'logind' else 'inactive'):
            raise Failure('%s: systemd-logind is %s' % (name, logind))
        answered = first_key(vm, screen, name)
        if name == 'logind':
            figures['key'] = answered
        rc, out = vm.guest('pgrep -a -x "Xorg|Xwayland|weston|sway|cage|agetty"')
        if rc == 0:
            raise Failure('%s: a display server or a login runs beside the menu: %s' % (name, out))
        check_journal(vm)
        check_device_refused(vm, screen, name)
        if name == 'plain':
            check_late_devices(vm, screen, name)
        if name == 'logind':
            check_items(vm, screen, name, ITEMS)
            log('  %s: items %s ran, each list on the screen (item 4 with %s)'
                % (name, ', '.join(map(str, ITEMS)), GUEST_ADDRESS))
        took, seen = check_kill(vm, screen, name)
        check_stop(vm, name)
        if name == 'plain':
            log('  plain: "Can\'t open graphics" given up after %s restarts, login prompt on tty1'
                % check_gives_up(vm, name))
        log('  %s (logind %s): menu in its unit\'s cgroup and journal, /dev/net/tun refused, '
            'back %.2f s after kill -9 (on the screen dumps %.2f s), login prompt after systemctl stop'
            % (name, logind, took, seen))
    finally:
        vm.stop()


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument('image', help="image/build-image.sh's output directory")
    ap.add_argument('--work', help='directory for the machines (default: a temporary one)')
    ap.add_argument('--boot', action='append', choices=sorted(BOOTS))
    ap.add_argument('--arch', choices=sorted(DISK_ARCHES), default='amd64')
    args = ap.parse_args()
    global ARCH
    ARCH = args.arch
    qemu = DISK_ARCHES[ARCH]
    for tool, package in ((qemu['qemu'], qemu['package']), ('debugfs', 'e2fsprogs'),
                          ('sfdisk', 'fdisk')):
        if not shutil.which(tool):
            log('skipped: %s is not installed (Debian: %s)' % (tool, package))
            return SKIP
    if not os.path.exists(os.path.join(args.image, 'disk.img')):
        log('skipped: no image in %s (make image builds it)' % args.image)
        return SKIP
    root = args.work or tempfile.mkdtemp(prefix='image-test-')
    figures = {}
    failed = False

    def one(name):
        try:
            t0 = time.monotonic()
            boot(args.image, root, name, figures)
            log('  %s: passed in %.1f s' % (name, time.monotonic() - t0))
            return True
        except Failure as e:
            log('  %s: FAILED: %s' % (name, e))
            tail = open(os.path.join(root, name, 'serial.log'), errors='replace').read()[-1500:]
            log('  console tail:\n' + tail)
            return False
    names = args.boot or ['logind', 'login', 'plain']
    # Two machines side by side where there are processors for both (each has two), else one
    # after the other: the restart's second is the guest's, which a crowded host stretches.
    with ThreadPoolExecutor(max_workers=2 if len(os.sched_getaffinity(0)) >= 4 else 1) as pool:
        failed = not all(pool.map(one, names))
    if 'menu' in figures and 'login' in figures:
        # Both as first seen: the guest's uptime (from the kernel's start) in the poll that saw
        # the menu on the screen dump, or the prompt on tty1.
        log('boot to menu %.2f s (its line in the journal at %.2f s; %.1f s after qemu started), '
            'first key answered %.2f s after it was sent; boot to login prompt %.2f s with the '
            'menu masked (%.1f s after qemu started); qemu -accel %s'
            % (figures['menu'], figures['menu_line'], figures['menu_host'], figures['key'],
               figures['login'], figures['login_host'], os.environ.get('VM_TEST_ACCEL', 'tcg')))
        # The menu's line is written as it takes the display, a frame before it shows; the
        # prompt's first sight is at most a poll late.
        # Two boots compared: their own spread (a poll, the host's load) is allowed them.
        if figures['menu_line'] > figures['login'] + BOOT_SPREAD_S:
            if ARCH == 'amd64':
                log('FAILED: the menu came later than the login prompt would')
                failed = True
            else:
                log('NOTE: the menu came %.2f s after the login prompt would'
                    % (figures['menu_line'] - figures['login']))
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
