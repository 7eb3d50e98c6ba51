"""HDMI-CEC on vivid's emulated bus: cec-ctl on /dev/cec0 plays the TV, /dev/cec1 is the box.
The menu answers the TV during a count-down and a webcam pass, announces itself after an HDMI
unplug and replug, keeps keys after a console switch back, behaves on the bus as the TV and
other sources see it; the second program starts behind another console. Then the --guest-test
programs (the machine has uinput). cec-compliance, which takes two minutes, runs in a machine
of its own (cec_compliance.py) at the same time."""
import os
import re
import time

from vmtest.checks import (check_fds, check_guest_tests, check_quiet, end_program,
                           start_program, typed_on)
from vmtest.machine import Failure, log
from vmtest.screen import PANEL_POINTS, VIOLET, Screen, list_expect, menu_expect, wait_screen

NAME = 'cec'
NEEDS_TV = True   # cec-ctl and cec-compliance (v4l-utils) play the TV
# The menu claims its address itself; before the demo the system's tools claim one without
# the kernel's remote-control input device, so the keys come as messages.
SCENARIO = dict(device='VGA,xres=1280,yres=720', modules=['bochs', 'vivid', 'uinput'],
                append='', env={}, backend='drm', pvh=True, tty=True,
                prepare='./cec-ctl -d /dev/cec0 --tv -s >/dev/null\n'
                        './cec-ctl -d /dev/cec0 -m >>/tmp/tv.log 2>&1 &\n',
                before={'nxbox-demo': ': >/tmp/tv.log\n'
                        './cec-ctl -d /dev/cec1 -C -s >/dev/null\n'
                        './cec-ctl -d /dev/cec1 --playback --osd-name box-tools '
                        '--no-rc-passthrough -s >/dev/null\n'
                        'chvt 2'})
AWAY = {'nxbox-demo'}   # started behind another console

# Sets c to the video device of vivid's capture side: the TV's HDMI inputs and their EDIDs.
FIND_TV_INPUT = ('for d in /sys/class/video4linux/video*; do grep -q vid-cap $d/name && '
                 'c=/dev/${d##*/} && break; done; ')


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
    answers Menu Request by what was asked."""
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
    # The box's end is looked at with the TV's input on it.
    vm.guest(tv + '--set-stream-path phys-addr=1.0.0.0')
    return 1


def check_compliance(vm, name, la):
    """v4l-utils' compliance test, from the TV's side (cec-compliance, 82 tests)."""
    t0 = time.monotonic()
    status, out = vm.guest('./cec-compliance -d /dev/cec0 -r %s -t 10' % la, 400)
    total = re.search(r'^Total for .*: (\d+), Succeeded: (\d+), Failed: (\d+), Warnings: (\d+)',
                      out, re.M)
    if not total or total[3] != '0':
        fails = re.findall(r'^\s*(.*): FAIL$|^\s*(fail: .*)$', out, re.M)
        raise Failure('%s: cec-compliance: %s\n%s' % (
            name, total[0] if total else 'no total', '\n'.join(a or b for a, b in fails)))
    log('  %s: cec-compliance from the TV\'s side: %s tests, all passed (%.0f s)' %
        (name, total[1], time.monotonic() - t0))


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


def run(vm, programs, tests):
    times = []
    for i, p in enumerate(programs):
        name = os.path.basename(p)
        if name in AWAY:
            check_away_start(vm, name, SCENARIO)
        shown, screen, since = start_program(vm, name, SCENARIO, i == 0)
        times.append(shown)
        bar = check_cec(vm, name, SCENARIO, screen, since)
        la = re.search(r'^nx: cec: /dev/cec1 logical address (\d+)', vm.log_text()[since:],
                       re.M)[1]
        if i == 0:
            bar = check_busy(vm, name, SCENARIO, screen, la)
            check_view_on_retry(vm, name, la)
            bar = check_cec_citizen(vm, name, screen, la)
        else:
            bar = check_cec_reconfigure(vm, name, screen, la)
        end_program(vm, name, SCENARIO, screen, since, bar, hold=i == 0)
        if i == 0:
            check_cec_end(vm, name, la, since)
            vm.guest('touch /tmp/next')
    check_guest_tests(vm, tests)
    return times
