#!/usr/bin/env python3
"""The menu screen on a real X server: its panels and frames, the bar moved by UP and
DOWN with wrap-around, keys that do nothing, ESC starting item 9's script, and the close
button ending the program with status 0. No item is run, so no fixed path is touched."""
import zvx

# key, where the bar stands afterwards
MOVES = [
    ("Down", 1), ("Down", 2), ("Up", 1), ("Up", 0),
    ("Up", 8),                  # wraps from the first item to the last
    ("Left", 8), ("Right", 8), ("a", 8), ("Escape", 8),
    ("Down", 0),                # wraps from the last item to the first
    ("Up", 8), ("Up", 7),
]


def test(s, workdir):
    zvx.menu_dir(workdir, body='menu9) ;;\n*) echo "unexpected $1" >> calls.log ;;',
                 mesaj=["one", "two", "three"])
    # A Wayland display that is not there: the layer goes on to X.
    s.start_menu({"WAYLAND_DISPLAY": "zv-no-such-compositor"})
    shot = s.wait_screen(lambda x: zvx.menu_shown(x, 0), "the menu with the bar on item 1")
    s.save(shot, "menu", (0, 0, 960, 540))
    zvx.expect(s.geometry[2:] == (1000, 580), "the screen is 1000 x 580 (got %r)" % (s.geometry[2:],))
    zvx.expect(zvx.frames_ok(shot, 0), "black outlines on the eight other frames")
    zvx.expect(shot.all_is(550, 75, 300, 200, zvx.VIOLET, step=10),
               "the picture frame shows the panel: nothing drawn there yet")
    zvx.expect(zvx.panel_lines_with_text(shot) == [0, 1, 2],
               "the message panel shows mesaj.txt's three lines")
    zvx.expect(shot.count(250, 25, 120, 30, zvx.near((255, 0, 100), 50)) > 30, "the title in rose red")
    zvx.expect(shot.count(130, 75 + 45 * 4, 100, 30, zvx.near((100, 200, 240), 50)) > 30,
               "item 5's label in light blue")

    for key, item in MOVES:
        bar_before = zvx.bar_at(shot)
        s.key(key)
        if item == bar_before:
            continue            # nothing to wait for; the next move shows it stayed
        shot = s.wait_screen(lambda x, i=item: zvx.menu_shown(x, i) and zvx.frames_ok(x, i),
                             "the bar on item %d after %s" % (item + 1, key))
        if key == "Up" and item == 8 and bar_before == 0:
            s.save(shot, "wrapped", (0, 0, 960, 540))
        zvx.log("ok: %s puts the bar on item %d" % (key, item + 1))

    s.poll(lambda: zvx.calls(s.workdir) == ["menu9"], 30, "ESC to run ./Zentravol.sh menu9")
    s.close_request()
    rc = s.wait_exit()
    zvx.expect(rc == 0, "the close request ends the menu with status 0 (got %d)" % rc)
    zvx.expect(s.stdout() == b"", "nothing printed (got %r)" % s.stdout())
    zvx.expect(zvx.calls(workdir) == ["menu9"], "the script ran once, with menu9")


zvx.main(test)
