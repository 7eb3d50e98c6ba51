#!/usr/bin/env python3
"""The menu on a desktop beside the TV, on a real kernel: an X server (Xvfb) in the test machine
with the menu's X11 window on it, vivid's emulated HDMI-CEC bus (cec-ctl as the TV) and a remote
control made with uinput, plugged in while the menu runs. Keys of both remotes move and run the
menu while its window has the keyboard focus, none while another X client's window (xeyes) has
it; the TV's compliance test passes as it does against the box; a SIGTERM leaves the bus with
Inactive Source; a user who may open neither the CEC adapter nor the input devices gets one line
on standard error and the menu.

  run-vm-desktop.py [--work DIR] --remote VM-REMOTE MENU

Needs what run-vm-test.py needs for its cec machine, and Xvfb (xvfb), xkbcomp (x11-xkb-utils),
xdotool and xeyes (x11-apps). Exit status 0 when every check passed, 77 when something is
missing.
"""
import argparse
import gzip
import os
import re
import shutil
import sys
import time

sys.dont_write_bytecode = True   # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from scenarios import cec  # noqa: E402
from vmtest import machine as vm_machine  # noqa: E402
from vmtest.machine import SKIP, Failure, log  # noqa: E402

XKB_DATA = '/usr/share/X11/xkb'      # the keymaps Xvfb compiles at its start
XKBCOMP = '/usr/bin/xkbcomp'         # where Xvfb runs it from
TOOLS = ['Xvfb', 'xdotool', 'xeyes', 'cec-ctl', 'cec-compliance']
KEY_OK, KEY_BACK = 352, 158          # the uinput remote's OK and Back (the menu's ESC)
QUIET_S = 3                          # no item run for this long: the keys did nothing

SCENARIO = dict(device='VGA', modules=['vivid', 'uinput'], append='', env={}, pvh=True,
                prepare='./cec-ctl -d /dev/cec0 --tv -s >/dev/null\n'
                        './cec-ctl -d /dev/cec0 -m >>/tmp/tv.log 2>&1 &\n')

DISPLAY = 'DISPLAY=:1 '
MENU_CLASS = 'zentravol-menu'   # its WM_CLASS


def extra_archive(path):
    """What Xvfb needs beyond its ELF file, as a second archive after the first (the kernel
    unpacks both): xkbcomp where Xvfb looks for it, the keymap data, the output folder of the
    keymaps; and a user without the video and input groups."""
    c = vm_machine.Cpio()
    for lib in vm_machine.shared_libraries(XKBCOMP):
        c.copy(os.path.realpath(lib), lib, 0o755)
    c.copy(XKBCOMP, XKBCOMP.lstrip('/'), 0o755)
    for root, dirs, files in os.walk(XKB_DATA, followlinks=True):
        rel = os.path.relpath(root, '/')
        c.dir(rel)
        for f in files:
            src = os.path.join(root, f)
            if os.path.isfile(src):
                c.copy(src, os.path.join(rel, f), 0o644)
    c.dir('var/lib/xkb')
    c.file('etc/passwd', b'root:x:0:0::/tmp:/bin/sh\nviewer:x:1000:1000::/tmp:/bin/sh\n')
    c.file('etc/group', b'root:x:0:\nvideo:x:44:\ninput:x:104:\nviewer:x:1000:\n')
    with open(path, 'ab') as f:
        f.write(gzip.compress(c.finish(), compresslevel=1))


def guest_ok(vm, command, what, timeout=30):
    status, out = vm.guest(command, timeout)
    if status:
        raise Failure('%s: status %d\n%s' % (what, status, out))
    return out


def start_x(vm):
    out = vm.guest('Xvfb :1 -screen 0 1000x580x24 -nolisten tcp >/tmp/x.log 2>&1 & '
                   'i=0; while [ ! -e /tmp/.X11-unix/X1 ] && [ $i -lt 600 ]; do sleep 0.1; '
                   'i=$((i + 1)); done; sleep 1; ' + DISPLAY + './xdotool getmouselocation '
                   '|| cat /tmp/x.log', 120)[1]
    if 'x:' not in out:
        raise Failure('Xvfb did not start in the machine:\n%s' % out)


def window_of(vm, how, what):
    end = time.monotonic() + 60
    while True:
        status, out = vm.guest(DISPLAY + './xdotool search --onlyvisible ' + how)
        ids = re.findall(r'^(\d+)$', out, re.M)
        if ids:
            return ids[0]
        if time.monotonic() > end:
            raise Failure('no window of %s on the X server:\n%s' % (what, out))
        time.sleep(0.5)


def focus(vm, wid):
    guest_ok(vm, DISPLAY + './xdotool windowfocus --sync %s' % wid, 'xdotool windowfocus')
    out = guest_ok(vm, DISPLAY + './xdotool getwindowfocus', 'xdotool getwindowfocus')
    if wid not in out:
        raise Failure('the focus did not go to %s:\n%s' % (wid, out))


def remote(vm, code):
    """The uinput remote: a press and a release of an evdev key."""
    guest_ok(vm, 'echo "%d 1" >/tmp/rc; sleep 0.1; echo "%d 0" >/tmp/rc' % (code, code),
             'the uinput remote')


def ran(vm, item, since, what, timeout=20):
    vm.wait_log(r'^vm-log: %s$' % item, timeout, since)
    log('  ' + what)


def ran_nothing(vm, since, what):
    time.sleep(QUIET_S)
    m = re.search(r'^vm-log: (menu\d)$', vm.log_text()[since:], re.M)
    if m:
        raise Failure('%s: %s ran' % (what, m[1]))
    log('  ' + what + ': nothing ran')


def cpu_after(vm, item, since):
    """The menu's processor time (clock ticks) that the launcher saw at item's run."""
    m = vm.wait_log(r'^vm-log: %s$' % item, 20, since)
    return int(vm.wait_log(r'^vm-cpu: (\d+)$', 20, m.end())[1])


def check_adapter_replugged(vm, la):
    """The CEC adapter goes away (its device unbound, as a USB adapter pulled out) and comes
    back: the menu lets it go without spinning on it, and takes the new one at once."""
    mark = vm.mark()
    remote(vm, KEY_BACK)
    before = cpu_after(vm, 'menu9', mark)
    guest_ok(vm, 'echo vivid.0 >/sys/bus/platform/drivers/vivid/unbind', 'unbinding vivid')
    vm.wait_log(r'^nx: cec: /dev/cec1: gone$', 20, mark)
    time.sleep(QUIET_S)
    mark = vm.mark()
    remote(vm, KEY_BACK)
    spent = cpu_after(vm, 'menu9', mark) - before
    if spent > 100:   # ticks of 10 ms; a menu that polls a dead adapter takes all of them
        raise Failure('the menu spent %d ticks of processor time after its adapter went' % spent)
    mark = vm.mark()
    guest_ok(vm, 'echo vivid.0 >/sys/bus/platform/drivers/vivid/bind && sleep 1 && '
             './cec-ctl -d /dev/cec0 --tv -s >/dev/null && '
             '(./cec-ctl -d /dev/cec0 -m >>/tmp/tv.log 2>&1 &)', 'binding vivid again')
    try:
        la = vm.wait_log(r'^nx: cec: /dev/cec1 logical address (\d+), physical 1\.0\.0\.0, '
                         r'as "zentravol-menu"; keys from its messages$', 30, mark)[1]
    except Failure as e:
        raise Failure('%s\nthe adapters now:\n%s' % (e, vm.guest(
            './cec-ctl -d /dev/cec1; ./cec-ctl -d /dev/cec0; ls -l /proc/$(cat /tmp/program.pid)/fd')[1]))
    mark = vm.mark()
    cec.tv_key(vm, la, '0x0d')
    ran(vm, 'menu9', mark, 'the CEC adapter unbound (%d ticks of processor time in %d s '
        'after) and bound again: taken at once, address %s, the TV\'s Exit ran menu9' %
        (spent, QUIET_S, la))
    return la


def check(vm):
    vm.wait_log(r'^vm: done$', 180)
    start_x(vm)
    log('  Xvfb runs in the machine')
    mark = vm.mark()
    guest_ok(vm, 'cd /app && ' + DISPLAY + './zentravol-menu </dev/null >/dev/console 2>&1 & '
             'echo $! >/tmp/program.pid', 'the menu\'s start')
    m = vm.wait_log(r'^nx: cec: /dev/cec1 logical address (\d+), physical 1\.0\.0\.0, '
                    r'as "([^"]*)"; keys (.*)$', 60, mark)
    la = m[1]
    if m[3] != 'from its messages':
        raise Failure('the desktop menu takes the TV\'s keys %s, not from its messages' % m[3])
    menu = window_of(vm, '--class ' + MENU_CLASS, 'the menu')
    end = time.monotonic() + 20
    while True:
        out = vm.guest('grep -A1 -e "(%s to 0): IMAGE_VIEW_ON" -e "(%s to 15): ACTIVE_SOURCE" '
                       '/tmp/tv.log' % (la, la))[1]
        if 'IMAGE_VIEW_ON' in out and 'phys-addr: 1.0.0.0' in out:
            break
        if time.monotonic() > end:
            raise Failure('the TV saw no Image View On and Active Source:\n%s' % out)
        time.sleep(0.5)
    log('  the desktop menu claimed CEC address %s (keys from its messages); the TV saw '
        'Image View On and Active Source 1.0.0.0' % la)

    # Without a window manager the keyboard follows the pointer, which is over the window.
    mark = vm.mark()
    cec.tv_key(vm, la, '0x0d')
    ran(vm, 'menu9', mark, 'no window manager, the pointer over the window: the TV\'s Exit '
        'ran menu9')

    # Plugged in now: the menu takes it at once.
    guest_ok(vm, 'mkfifo /tmp/rc && (./vm-remote /tmp/rc >/dev/console 2>&1 &)', 'vm-remote')
    vm.wait_log(r'^vm-remote: ready$', 20, mark)
    mark = vm.mark()
    remote(vm, KEY_BACK)
    ran(vm, 'menu9', mark, 'a uinput remote plugged in while the menu runs: its Back ran menu9')

    guest_ok(vm, DISPLAY + './xeyes >/dev/null 2>&1 &', 'xeyes')
    other = window_of(vm, '--class xeyes', 'xeyes')
    focus(vm, other)
    mark = vm.mark()
    cec.tv_key(vm, la, '0x0d')
    cec.tv_key(vm, la, 'down')
    remote(vm, KEY_BACK)
    remote(vm, KEY_OK)
    ran_nothing(vm, mark, 'xeyes has the focus: the TV\'s Exit and DOWN, the remote\'s Back '
                'and OK')
    out = cec.tv_ask(vm, la, '--give-device-power-status')
    if 'pwr-state: on' not in out:
        raise Failure('without the focus the menu does not answer the TV:\n%s' % out)

    focus(vm, menu)
    mark = vm.mark()
    remote(vm, KEY_BACK)
    ran(vm, 'menu9', mark, 'the menu has the focus again: the remote\'s Back ran menu9')
    mark = vm.mark()
    cec.tv_key(vm, la, 'down')
    cec.tv_key(vm, la, 'down')
    remote(vm, KEY_OK)
    ran(vm, 'menu3', mark, 'the TV\'s DOWN, DOWN (the DOWN sent without the focus did not '
        'move the bar) and the remote\'s OK ran item 3')

    time.sleep(8)   # the count-down and the list of item 3
    la = check_adapter_replugged(vm, la)

    # The bus as against the box; the keys it sends go to xeyes' window, not the menu's.
    focus(vm, other)
    cec.check_compliance(vm, 'the desktop menu', la)

    vm.guest('./cec-ctl -d /dev/cec0 -s --set-stream-path phys-addr=1.0.0.0')
    time.sleep(1)
    mark = vm.mark()
    guest_ok(vm, 'kill -TERM $(cat /tmp/program.pid); i=0; while kill -0 $(cat /tmp/program.pid) '
             '2>/dev/null && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done; sleep 1',
             'the menu\'s end')
    cec.check_cec_end(vm, 'the desktop menu', la, mark)

    # A user in neither group: one line, and the menu.
    mark = vm.mark()
    guest_ok(vm, 'chmod 600 /dev/cec* /dev/input/event*; cd /app && su -p -s /bin/sh viewer -c '
             '"' + DISPLAY + './zentravol-menu </dev/null >/tmp/viewer.log 2>&1" & sleep 1',
             'the viewer\'s menu')
    window_of(vm, '--class ' + MENU_CLASS, 'the viewer\'s menu')
    time.sleep(2)
    out = guest_ok(vm, 'cat /tmp/viewer.log', 'the viewer\'s log')
    lines = [l for l in out.splitlines() if 'the remote\'s keys need' in l]
    if len(lines) != 1 or re.search(r'^nx: .*(cec|event)', out.replace(lines[0], ''), re.M):
        raise Failure('the viewer without access got, not one line:\n%s' % out)
    log('  a user in neither group: the menu, and one line: %s' % lines[0])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--work', default='vm-desktop')
    ap.add_argument('--remote', required=True)
    ap.add_argument('menu')
    a = ap.parse_args()
    missing = [t for t in ['qemu-system-x86_64', 'busybox'] + TOOLS if not shutil.which(t)]
    if not os.path.exists(XKBCOMP) or not os.path.isdir(XKB_DATA):
        missing.append('xkbcomp and its data')
    if missing:
        print('SKIP: missing %s' % ', '.join(missing))
        return SKIP
    os.makedirs(a.work, exist_ok=True)
    kernel, moddir = vm_machine.find_kernel(a.work, True)
    if not kernel:
        print('SKIP: no kernel in /boot with its modules')
        return SKIP
    initrd = os.path.join(a.work, 'initrd.gz')
    tools = [shutil.which(t) for t in TOOLS] + [os.path.abspath(a.remote), os.path.abspath(a.menu)]
    vm_machine.build_initramfs(initrd, [], SCENARIO, moddir, tools=tools)
    extra_archive(initrd)
    vm = vm_machine.Machine(a.work, kernel, initrd, SCENARIO)
    t0 = time.monotonic()
    try:
        check(vm)
    except Failure as e:
        print('FAIL: %s' % e)
        print('--- the console:\n' + vm.log_text()[-6000:])
        return 1
    finally:
        vm.stop()
    print('desktop-remote: all passed (%.0f s)' % (time.monotonic() - t0))
    return 0


if __name__ == '__main__':
    sys.exit(main())
