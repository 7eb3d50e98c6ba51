#!/usr/bin/env python3
"""A foreground script that never ends does not hold the menu for good: 60 s after it started
it is ended with its process group (SIGTERM, then SIGKILL 2 s later to what ignores it), one
line on standard error says so, and the keys pressed meanwhile are answered; a close request
during such a script ends it at once and the menu exits with status 0. ZV_HANG_CASE picks the
script: item6 (its script ignores SIGTERM) or menu0 (webcam mode's refresh, which hangs on
every pass). Each case costs a minute of waiting, not of work: ctest runs them side by side."""
import os
import signal
import time

import zvx

LIMIT = 60          # SCRIPT_LIMIT_S
KILL_WAIT = 2       # SCRIPT_KILL_WAIT_MS / 1000
CASE = os.environ.get("ZV_HANG_CASE", "item6")

# Each hanging run writes its process group to <argument>.pgid.<n>, n counting the runs.
# webcam mode's refresh hangs on its first run and, once the file hang-again is there, on
# the next (each pass refreshes before it takes its event: a refresh that always hung would
# hold every key for two limits).
HANG = r"""n=$(ls {arg}.pgid.* 2>/dev/null | wc -l); n=$((n + 1)); cut -d' ' -f5 /proc/$$/stat > {arg}.pgid.$n; {ignore}sleep 1000"""
BODY = """
menu4) printf 'webcam on\\n' | results ;;
menu6) %s ;;
menu0) if [ ! -e menu0.pgid.1 ] || [ -e hang-again ] && [ ! -e menu0.pgid.2 ]; then %s; fi ;;
""" % (HANG.format(arg="menu6", ignore="trap '' TERM; "), HANG.format(arg="menu0", ignore=""))


def groups(workdir, arg):
    found = []
    for name in sorted(os.listdir(workdir)):
        if name.startswith(arg + ".pgid."):
            with open(os.path.join(workdir, name)) as f:
                text = f.read().strip()
            if text:
                found.append(int(text))
    return found


def gone(pgid):
    """No live process in the group (a zombie that an init which does not reap keeps counts
    as gone: it has ended)."""
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[2]) == pgid and fields[0] != "Z":
            return False
    return True


def hangs(workdir, arg, n):
    return s_poll(lambda: len(groups(workdir, arg)) >= n, "run %d of %s to hang" % (n, arg))


def s_poll(fn, what, timeout=30):
    deadline = time.time() + timeout * zvx.SLOW
    while time.time() < deadline:
        if fn():
            return True
        time.sleep(0.05)
    raise zvx.Failure("timed out waiting for " + what)


def answered_after(s, since, pred, what):
    """pred holds on the screen within the limit and its slack: the time since `since`."""
    s.wait_screen(pred, what, timeout=LIMIT + KILL_WAIT + 30)
    took = time.time() - since
    zvx.log("%s after %.1f s" % (what, took))
    zvx.expect(took >= LIMIT - 1, "%s only once the script was ended (%.1f s)" % (what, took))
    return took


def ended_line(errpath, arg):
    with open(errpath, "rb") as f:
        err = f.read()
    line = b"zentravol-menu: ./Zentravol.sh %s: still running after %d s; ended\n" % (arg.encode(), LIMIT)
    return err.count(line)


def close_during_hang(s, workdir, arg, n):
    hangs(workdir, arg, n)
    pgid = groups(workdir, arg)[n - 1]
    time.sleep(0.5)
    start = time.time()
    s.close_request()
    status = s.wait_exit(timeout=KILL_WAIT + 5)
    took = time.time() - start
    zvx.expect(status == 0, "a close request during the hang ends the menu with status 0")
    zvx.expect(took < KILL_WAIT + 3, "at once (%.1f s), not after the limit" % took)
    zvx.expect(gone(pgid), "the script's group ended with the menu's close")


def test(s, workdir):
    zvx.menu_dir(workdir, body=BODY)
    errpath = os.path.join(workdir, "stderr.txt")
    err = open(errpath, "wb")
    s.start_menu(stderr=err)
    s.wait_screen(lambda x: zvx.menu_shown(x, 0), "the menu")
    if CASE == "item6":
        s.key("Down", "Down", "Down", "Down", "Down")
        s.wait_screen(lambda x: zvx.menu_shown(x, 5), "the bar on item 6")
        s.key("Return")
        hangs(workdir, "menu6", 1)
        start = time.time()
        s.key("Down")   # waits in the queue while the script hangs
        answered_after(s, start, lambda x: zvx.menu_shown(x, 6), "the Down pressed during the hang")
        pgid = groups(workdir, "menu6")[0]
        zvx.expect(gone(pgid), "the script's group, which ignores SIGTERM, is gone")
        zvx.expect(ended_line(errpath, "menu6") == 1, "one line says the script was ended")
        s.key("Up")
        s.wait_screen(lambda x: zvx.menu_shown(x, 5), "the menu answers keys as before")
        s.key("Return")
        close_during_hang(s, workdir, "menu6", 2)
    else:
        s.key("Down", "Down", "Down")
        s.wait_screen(lambda x: zvx.menu_shown(x, 3), "the bar on item 4")
        s.key("Return")
        s.wait_screen(zvx.list_shown, "item 4's results list, webcam mode on")
        hangs(workdir, "menu0", 1)
        start = time.time()
        s.key("Return")   # back to the menu, once the refresh is ended
        answered_after(s, start, lambda x: zvx.menu_shown(x, 3), "the menu again")
        zvx.expect(gone(groups(workdir, "menu0")[0]), "the refresh's group is gone")
        zvx.expect(ended_line(errpath, "menu0") == 1, "one line says the refresh was ended")
        # A refresh that hangs again: a close request ends it at once.
        open(os.path.join(workdir, "hang-again"), "w").close()
        close_during_hang(s, workdir, "menu0", 2)
    err.close()
    # The ended runs never reach the launcher script's last line: counted as done here.
    with open(os.path.join(workdir, "done.log"), "a") as f:
        for arg in ("menu6", "menu0"):
            f.write("".join(arg + "\n" for _ in groups(workdir, arg)))


zvx.main(test, isolate=True)
