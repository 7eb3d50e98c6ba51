#!/usr/bin/env python3
"""Walk through the demo menu on a virtual X server with real key events and leave a
screenshot of every step: what `make demo` does on a machine without a display.

  demo_walk.py --menu build/src/zentravol-menu --close build/e2e/zv-close \
               --demo demo --out build/demo
"""
import argparse
import os
import shutil
import sys
import tempfile

import zvx

MENU_BOX = (0, 0, 960, 540)


def snapshots_possible():
    """Whether the demo script can leave its snapshot: the folder is there or can be made."""
    d = zvx.SNAPSHOT_DIR
    while not os.path.isdir(d):
        d = os.path.dirname(d)
    return os.access(d, os.W_OK | os.X_OK)


def walk(s, out_paths, pictures):
    def step(label, what, pred, timeout=30):
        shot = s.wait_screen(pred, what, timeout)
        path = s.save(shot, label, MENU_BOX)
        out_paths.append((path, what))
        return shot

    def menu(item):
        return lambda x: zvx.menu_shown(x, item)

    def webcam_picture(x):
        if not pictures:
            return True
        px, py = zvx.PICTURE[0] + 150, zvx.PICTURE[1] + 100
        return not any(x.is_(px, py, c, 10) for c in (zvx.VIOLET, zvx.LIST_GREEN, zvx.STRIPE))

    s.start_menu()
    step("menu", "the menu, bar on item 1", menu(0))
    s.key("Down", "Down")
    step("down", "DOWN twice: bar on item 3", menu(2))
    s.key("Up", "Up", "Up")
    step("up-wraps", "UP three times: wraps round to item 9", menu(8))
    s.key("Down")
    step("down-wraps", "DOWN: wraps round to item 1", menu(0))
    s.key("Down", "Down", "Down", "Down")
    step("item5", "DOWN four times: bar on item 5 (processes)", menu(4))
    s.key("Return")
    step("waiting", "ENTER: the count-down while the script works",
         lambda x: zvx.menu_shown(x, 4) and zvx.waiting_box(x))
    first = step("list", "the results list, first page", zvx.list_shown, timeout=60)
    s.key("Down")
    step("list-page2", "DOWN: the next twelve rows",
         lambda x: zvx.list_shown(x) and rows_text(x) != rows_text(first))
    s.key("Return")
    step("back", "ENTER: back to the menu", menu(4))
    s.key("Up")
    step("item4", "UP: bar on item 4 (network, webcam)", menu(3))
    s.key("Return")
    step("webcam-list", "ENTER: results, with the webcam picture over them",
         lambda x: zvx.list_shown(x) and webcam_picture(x), timeout=60)
    s.key("Return")
    step("webcam-menu", "ENTER: the menu, webcam picture still renewed",
         lambda x: zvx.menu_shown(x, 3) and webcam_picture(x))
    s.key("Down", "Down")
    step("item6", "DOWN twice: bar on item 6 (take a snapshot)",
         lambda x: zvx.bar_at(x) == 5)
    s.key("Return")
    step("snapshot", "ENTER: the new snapshot; webcam mode is off",
         lambda x: zvx.menu_shown(x, 5) and webcam_picture(x))
    s.close_request()
    rc = s.wait_exit()
    if rc != 0:
        raise zvx.Failure("the menu ended with status %d after the close request" % rc)


def rows_text(shot):
    """The pixels of the list's rows, to tell one page from another."""
    return bytes(b for y in range(75, 485, 5) for xx in range(30, 600, 3) for b in shot.rgb(xx, y))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--menu", required=True)
    ap.add_argument("--close", required=True)
    ap.add_argument("--demo", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--private-network", action="store_true",
                    help="also a network namespace of its own (the network item then shows lo only)")
    args = ap.parse_args()
    for t in ("Xvfb", "xdotool", "xwd"):
        if not shutil.which(t):
            sys.exit("demo walk: %s is missing (Debian: xvfb, xdotool, x11-apps)" % t)

    # Root can give the walk private /tmp and /PLUGINS, as the tests have; anyone else
    # runs it on the machine's own, where the snapshot folder may not be writable. As a
    # test (--private-network) it runs isolated or not at all.
    if zvx.can_isolate() or args.private_network:
        zvx.isolated(net=args.private_network)

    out = os.path.abspath(args.out)
    if os.path.isdir(out):
        for f in os.listdir(out):
            if f.startswith("demo-") and f.endswith(".png"):
                os.remove(os.path.join(out, f))
    with tempfile.TemporaryDirectory(prefix="zv-demo-") as tmp:
        # the demo folder as a box's menu directory would hold it
        workdir = os.path.join(tmp, "menu")
        shutil.copytree(args.demo, workdir, ignore=shutil.ignore_patterns("run-demo.sh"))
        s = zvx.Session(os.path.abspath(args.menu), workdir, out, os.path.abspath(args.close), "demo")
        paths = []
        try:
            s.start_x()
            pictures = snapshots_possible()
            if not pictures:
                print("note: %s cannot be written here: the webcam steps show no picture" % zvx.SNAPSHOT_DIR)
            walk(s, paths, pictures)
        except zvx.Failure as e:
            print("demo walk failed:", e)
            print("menu stdout:", s.stdout() if getattr(s, "out", None) else b"")
            return 1
        finally:
            s.stop()
    print("\nScreenshots of the demo walk:")
    for path, what in paths:
        print("  %s  %s" % (path, what))
    return 0


if __name__ == "__main__":
    sys.exit(main())
