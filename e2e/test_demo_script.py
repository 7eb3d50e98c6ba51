#!/usr/bin/env python3
"""The shipped demo/Zentravol.sh keeps the launcher script's contract: every results item
replaces a stale results file with its own rows, short enough for the list, leaving no
temporary files; the snapshot items leave a JPEG that cycles through the demo frames;
with the snapshot folder read-only they fail quietly."""
import os
import shutil
import subprocess
import time

import zvx

DEMO = os.path.join(zvx.HERE, os.pardir, "demo")
RESULT_ITEMS = ["menu1", "menu2", "menu3", "menu4", "menu5", "menu7", "menu8", "menu9"]


def run(workdir, arg):
    r = subprocess.run(["./Zentravol.sh", arg], cwd=workdir, capture_output=True, timeout=120)
    zvx.expect(r.returncode == 0 and r.stdout == b"" and r.stderr == b"",
               "%s ends quietly with status 0 (status %d, %r %r)" % (arg, r.returncode, r.stdout[:200], r.stderr[:200]))


def test(s, workdir):
    menu = os.path.join(workdir, "menu")
    shutil.copytree(DEMO, menu, ignore=shutil.ignore_patterns("run-demo.sh"))
    frames = {}
    for name in os.listdir(os.path.join(menu, "webcam")):
        with open(os.path.join(menu, "webcam", name), "rb") as f:
            frames[f.read()] = name

    for item in RESULT_ITEMS:
        with open(zvx.RESULTS, "w") as f:
            f.write("STALE row of an earlier item\n")
        run(menu, item)
        with open(zvx.RESULTS, "rb") as f:
            rows = f.read().decode("utf-8", "replace").splitlines()
        zvx.expect(rows and not any("STALE" in r for r in rows), "%s: its own results, %d rows" % (item, len(rows)))
        zvx.expect(all(len(r) <= 70 for r in rows), "%s: every row fits the list (70 characters)" % item)
        left = [n for n in os.listdir("/tmp") if n.startswith("zentravol") and n != "zentravol.tmp"]
        zvx.expect(left == [], "%s: no temporary files left in /tmp (%r)" % (item, left))

    seen = set()
    deadline = time.time() + 20 * zvx.SLOW
    while len(seen) < 2 and time.time() < deadline:
        run(menu, "menu0")
        with open(zvx.SNAPSHOT, "rb") as f:
            pic = f.read()
        zvx.expect(pic in frames, "menu0 leaves one of the demo frames as the snapshot")
        seen.add(frames[pic])
        time.sleep(0.2)
    zvx.expect(len(seen) >= 2, "the snapshots cycle through the frames (%r)" % sorted(seen))
    run(menu, "menu6")
    zvx.expect(os.listdir(zvx.SNAPSHOT_DIR) == ["SpcaPict.jpg"], "no temporary file beside the snapshot")

    # A box whose snapshot folder cannot be written: quiet, and item 7 says so in its rows.
    shutil.rmtree(zvx.SNAPSHOT_DIR)
    subprocess.run(["mount", "-o", "remount,ro", "/PLUGINS"], check=True)
    for item in ("menu0", "menu6", "menu7"):
        run(menu, item)
    zvx.expect(not os.path.exists(zvx.SNAPSHOT), "no snapshot where the folder is read-only")
    with open(zvx.RESULTS) as f:
        zvx.expect("No snapshot" in f.read(), "item 7's results say that there is no snapshot")


zvx.main(test, isolate=True, needs_x=False)
