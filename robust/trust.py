#!/usr/bin/env python3
"""What the menu trusts, end to end on the real zentravol-menu: tried as another local user,
as a careless script and as a stalled reader of its standard output.

- the results file planted by another user in the shared /tmp (a symlink to a root-only
  file, a regular file): shown as no file at all;
- a script whose clean-up is `kill 0`: it ends its own process group, not the menu;
- standard output a pipe whose reader is gone, or one that is never read: no line ends or
  holds the menu;
- the menu as the first process of a PID namespace: the background scripts of 50 ESC leave
  no zombie.

Runs on the hostile tests' private Xvfb and mounts (hostile.py); needs root (files of
another uid, a PID namespace). Usage: trust.py --menu BIN --close ZV_CLOSE --out DIR
"""
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import hostile  # noqa: E402  its runner, cases and checks
from hostile import Case, NOT_FOUND, NO_RESULTS, zvx  # noqa: E402

OTHER_UID = 12345        # a user that is neither the menu's nor root
SECRET = "/tmp/zv-trust-secret"
PASSES_SHOWN = 150       # key presses in webcam mode with a full pipe: 300 passes

# Standard output as these cases set it up, through a wrapper that keeps the menu's pid: a
# one-page pipe whose reader is closed ("gone"), or whose reader the menu itself holds and
# nobody reads ("stalled").
PIPE_WRAPPER = """#!/usr/bin/env python3
import fcntl, os, signal
signal.signal(signal.SIGPIPE, signal.SIG_DFL)   # as a shell or a service manager leaves it
r, w = os.pipe()
fcntl.fcntl(w, 1031, 4096)   # F_SETPIPE_SZ: one page
os.dup2(w, 1)
if %r == "gone":
    os.close(r)
else:
    os.set_inheritable(r, True)
os.execv(%r, [%r])
"""


def empty_list_case(runner, s):
    shot = hostile.run_item(runner, s)
    rows = zvx.rows_with_text(shot)
    if rows:
        raise zvx.Failure("the list shows text in rows %s" % rows)
    hostile.back_to_menu(runner, s, 0)
    return "list empty"


def shown_list_case(runner, s):
    shot = hostile.run_item(runner, s)
    if not zvx.rows_with_text(shot):
        raise zvx.Failure("the list is empty")
    hostile.back_to_menu(runner, s, 0)
    return "list shown"


def plant(kind):
    """What another user (or root) leaves at the results path before the menu starts."""
    def make(_):
        with open(SECRET, "w") as f:
            f.write("SECRET row of root\n")
        os.chmod(SECRET, 0o600)
        if kind == "other's link":
            os.symlink(SECRET, zvx.RESULTS)
            os.lchown(zvx.RESULTS, OTHER_UID, OTHER_UID)
        elif kind == "root's link":
            os.symlink(SECRET, zvx.RESULTS)
        elif kind == "other's file":
            with open(zvx.RESULTS, "w") as f:
                f.write("planted row of another user\n")
            os.chown(zvx.RESULTS, OTHER_UID, OTHER_UID)
            os.chmod(zvx.RESULTS, 0o644)
        elif kind == "other's link to a link":
            os.symlink(SECRET, "/tmp/zv-trust-inner")
            os.symlink("zv-trust-inner", zvx.RESULTS)
            os.lchown(zvx.RESULTS, OTHER_UID, OTHER_UID)
    return make


def cleanup_planted():
    for p in (SECRET, "/tmp/zv-trust-inner"):
        if os.path.lexists(p):
            os.remove(p)


def kill_zero_case(runner, s):
    """Item 1's script ends with `kill 0` (as `trap 'kill 0' EXIT` does): the menu goes on."""
    shot = hostile.run_item(runner, s)
    if not zvx.rows_with_text(shot):
        raise zvx.Failure("the list is empty")
    hostile.back_to_menu(runner, s, 0)
    runner.check_up("after the script's kill 0")
    s.key("Down")
    runner.wait_bar(2, "DOWN answered after the script's kill 0")
    return "menu up"


def webcam_full_pipe_case(runner, s):
    """Webcam mode while standard output is a full pipe: every pass's line is dropped."""
    s.key("Down", "Down", "Down")
    runner.wait_bar(3, "the bar on item 4")
    s.key("Return")
    s.wait_screen(zvx.list_shown, "the results list", timeout=hostile.RESULT_WAIT)
    s.key("Return")
    runner.wait_bar(3, "the menu again")
    s.x("xdotool", "key", "--clearmodifiers", "--delay", "5", "--repeat", str(PASSES_SHOWN), "F1")
    log = os.path.join(s.workdir, "calls.log")
    refreshes = lambda: open(log).read().split().count("menu0")
    s.poll(lambda: refreshes() >= 2 * PASSES_SHOWN, 120, "a webcam refresh on every pass")
    s.key("Down")
    runner.wait_bar(4, "DOWN answered with the pipe full")
    runner.check_up("in webcam mode with the pipe full")
    return "%d webcam refreshes, keys answered" % refreshes()


def pipe_gone_case(runner, s):
    note = empty_list_case(runner, s)
    runner.check_up("after writing to a pipe with no reader")
    return note + ", after 4 presence tests and the read wrote to a pipe with no reader"


def zombies(pid):
    """The menu's children (in a PID namespace: the orphans it adopted) that are zombies."""
    found = []
    for task in os.listdir("/proc/%d/task" % pid):
        with open("/proc/%d/task/%s/children" % (pid, task)) as f:
            for child in f.read().split():
                try:
                    with open("/proc/%s/stat" % child) as st:
                        if st.read().rsplit(")", 1)[1].split()[0] == "Z":
                            found.append(int(child))
                except OSError:
                    pass
    return found


def pid1_case(runner, s):
    """50 ESC: each starts `./Zentravol.sh menu9 &`, whose script outlives its shell."""
    with open("/proc/%d/task/%d/children" % (s.proc.pid, s.proc.pid)) as f:
        menu = int(f.read().split()[0])   # unshare's child, the namespace's PID 1
    for _ in range(50):
        s.key("Escape")
    log = os.path.join(s.workdir, "calls.log")
    s.poll(lambda: open(log).read().split().count("menu9") >= 50, 60, "50 scripts of ESC")
    time.sleep(1.5 * zvx.SLOW)   # the last of them end; a pass at least follows
    s.key("Down")
    runner.wait_bar(1, "DOWN after 50 ESC")
    left = s.poll(lambda: not zombies(menu), 10, "no zombies") and zombies(menu)
    if left:
        raise zvx.Failure("%d zombies under the menu" % len(left))
    return "50 ESC as PID 1, no zombies"


class TrustRunner(hostile.Runner):
    """The hostile runner, with the program started through a wrapper where a case asks."""

    def start(self, case):
        wrap = getattr(case, "wrap", None)
        if not wrap:
            return super().start(case)
        s = self.session
        wrapper = hostile.workdir_for(case.name) + ".wrap"
        with open(wrapper, "w") as f:
            if wrap == "pid namespace":
                f.write("#!/bin/sh\nexec unshare --pid --fork --mount-proc %s\n" % self.args.menu)
            elif wrap == "session":   # so that a kill 0 that reaches the menu spares us
                f.write("#!/bin/sh\nexec setsid %s\n" % self.args.menu)
            else:
                f.write(PIPE_WRAPPER % (wrap, self.args.menu, self.args.menu))
        os.chmod(wrapper, 0o755)
        real, real_find = self.args.menu, s._find_window
        if wrap == "pid namespace":
            def find_pid1():   # the window tells the namespace's pid of the menu: 1
                real_find()   # (fails when the program has ended)
                ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", "1"],
                                     env=s.env, capture_output=True, text=True).stdout.split()
                return ids[0] if ids else None
            s._find_window = find_pid1
        self.args.menu = wrapper
        try:
            return super().start(case)
        finally:
            self.args.menu, s._find_window = real, real_find


def cases():
    no_file = hostile.expect_lines(4, True)   # four presence tests find none, the read neither
    rows = "for i in 1 2 3; do echo \"row $i\"; done > /tmp/zentravol.tmp"
    kill_zero = rows + "; kill 0"
    webcam = ("#!/bin/sh\necho \"$1\" >> calls.log\ncase $1 in menu0) cp picture.jpg %s ;;\n"
              "*) echo done > /tmp/zentravol.tmp ;; esac\n" % zvx.SNAPSHOT)
    result = [
        Case("another user's symlink to a root-only file", prepare=plant("other's link"),
             run=empty_list_case, expect_stdout=no_file, cleanup=cleanup_planted),
        Case("another user's symlink to root's symlink", prepare=plant("other's link to a link"),
             run=empty_list_case, expect_stdout=no_file, cleanup=cleanup_planted),
        Case("another user's regular file", prepare=plant("other's file"),
             run=empty_list_case, expect_stdout=no_file, cleanup=cleanup_planted),
        Case("the menu's own user's symlink is followed", prepare=plant("root's link"),
             run=shown_list_case, expect_stdout=hostile.expect_exact(b""), cleanup=cleanup_planted),
        Case("script ending with kill 0", script=hostile.results_script(kill_zero),
             run=kill_zero_case),
        Case("standard output a pipe with no reader", run=pipe_gone_case),
        Case("standard output a pipe never read, webcam mode", script=webcam.encode(),
             run=webcam_full_pipe_case),
        Case("50 ESC as PID 1 of a PID namespace", run=pid1_case),
    ]
    for case, wrap in zip(result[4:], ("session", "gone", "stalled", "pid namespace")):
        case.wrap = wrap
    return result


def main():
    args = hostile.parse_args()
    args.group = "trust"
    if os.geteuid() != 0:
        print("skipped: needs root (files of another user, a PID namespace)", flush=True)
        sys.exit(zvx.SKIP)
    hostile.set_up(args, ("Xvfb", "xdotool", "xwd", "ppmmake", "pnmtojpeg", "unshare"))
    runner = TrustRunner(args)
    todo = [c for c in cases() if not args.case or args.case in c.name]
    seconds = hostile.run_cases(runner, todo)
    print("trust: %d cases, %d failed, %.0f s" % (len(todo), runner.failures, seconds), flush=True)
    sys.exit(1 if runner.failures else 0)


if __name__ == "__main__":
    main()
