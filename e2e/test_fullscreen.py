#!/usr/bin/env python3
"""The menu full screen on a 1920 x 1080 X screen (NX_FULLSCREEN=1): the window covers the
screen, the layer's 1000 x 580 screen is scaled with its aspect kept and centred between
black bars; the panels, the frames and the bar (before and after DOWN) stand at their
scaled places, and a close request still ends the program."""
import zvx

OUTPUT = (1920, 1080)
LAYER = (1000, 580)             # the layer's screen, before scaling
SCALE = min(OUTPUT[0] / LAYER[0], OUTPUT[1] / LAYER[1])
PLACE_W, PLACE_H = int(LAYER[0] * SCALE + 0.5), int(LAYER[1] * SCALE + 0.5)
PLACE = ((OUTPUT[0] - PLACE_W) // 2, (OUTPUT[1] - PLACE_H) // 2, PLACE_W, PLACE_H)
MARGIN = 2                      # output pixels a scaled edge may stand off its exact place


def out_x(sx):
    """The output column whose centre the scaler takes from layer column sx's centre."""
    return round(PLACE[0] + (sx + 0.5) * PLACE[2] / LAYER[0] - 0.5)


def out_y(sy):
    return round(PLACE[1] + (sy + 0.5) * PLACE[3] / LAYER[1] - 0.5)


class Placed(zvx.Shot):
    """A shot of the whole output read at the menu window's coordinates: each point where the
    scaler puts it. Points one pixel or more from a colour's edge keep their colour."""

    def __init__(self, shot):
        self.__dict__.update(shot.__dict__)
        self.origin = (0, 0)
        self.raw = shot.at((0, 0))

    def rgb(self, x, y):
        return self.raw.rgb(out_x(x + zvx.MENU_OFFSET[0]), out_y(y + zvx.MENU_OFFSET[1]))


def run_of(raw, colour, points):
    """First and last of points (x, y) that show colour."""
    hits = [p for p in points if raw.is_(p[0], p[1], colour)]
    return (hits[0], hits[-1]) if hits else None


def near(a, b):
    return abs(a - b) <= MARGIN


def menu_at(item):
    return lambda shot: zvx.menu_shown(Placed(shot), item)


def test(s, workdir):
    zvx.menu_dir(workdir, body='*) echo "unexpected $1" >> calls.log ;;',
                 mesaj=["one", "two", "three"])
    s.start_menu({"NX_FULLSCREEN": "1"})
    zvx.expect(s.geometry == (0, 0) + OUTPUT,
               "the window covers the screen (got %r)" % (s.geometry,))
    shot = s.wait_screen(menu_at(0), "the scaled menu with the bar on item 1")
    s.save(shot.at((0, 0)), "menu")
    raw = shot.at((0, 0))

    left, right = PLACE[0], PLACE[0] + PLACE[2]
    zvx.expect(raw.all_is(0, 0, left, OUTPUT[1], zvx.BLACK, step=3)
               and raw.all_is(right, 0, OUTPUT[0] - right, OUTPUT[1], zvx.BLACK, step=3),
               "black bars left and right of the scaled screen (%d pixels each)" % left)

    # The window's green edge, 20 pixels into the layer's screen, found by scanning.
    row = out_y(zvx.MENU_OFFSET[1] + 520)
    run = run_of(raw, zvx.WINDOW_GREEN, [(x, row) for x in range(OUTPUT[0])])
    want = (PLACE[0] + 20 * SCALE, PLACE[0] + 980 * SCALE - 1)
    zvx.expect(run and near(run[0][0], want[0]) and near(run[1][0], want[1]),
               "the window spans columns %.0f to %.0f (got %r)" % (want + (run,)))
    col = out_x(zvx.MENU_OFFSET[0] + 5)
    run = run_of(raw, zvx.WINDOW_GREEN, [(col, y) for y in range(OUTPUT[1])])
    want = (PLACE[1] + 20 * SCALE, PLACE[1] + 560 * SCALE - 1)
    zvx.expect(run and near(run[0][1], want[0]) and near(run[1][1], want[1]),
               "the window spans rows %.0f to %.0f (got %r)" % (want + (run,)))

    # One-pixel frame outlines become two pixels or so, dark where they land, with violet on
    # either side.
    placed = Placed(shot)
    missing = []
    for top in zvx.ITEM_TOPS[1:]:
        for x, y in ((300, top), (300, top + 34), (95, top + 17), (444, top + 17)):
            ox, oy = out_x(x + zvx.MENU_OFFSET[0]), out_y(y + zvx.MENU_OFFSET[1])
            darkest = min(max(raw.rgb(ox + dx, oy + dy)) for dx in (-1, 0, 1) for dy in (-1, 0, 1))
            if darkest > 80:
                missing.append((x, y))
        if not (placed.is_(300, top + 3, zvx.VIOLET) and placed.is_(300, top - 3, zvx.VIOLET)):
            missing.append((300, top))
    zvx.expect(not missing, "the eight other frames' outlines at their scaled places (wrong: %r)"
               % missing)
    zvx.expect(zvx.panel_lines_with_text(placed) == [0, 1, 2],
               "the message panel's three lines, read at their scaled places")

    s.key("Down")
    shot = s.wait_screen(menu_at(1), "the bar on item 2 after Down, at its scaled place")
    s.save(shot.at((0, 0)), "down")
    placed = Placed(shot)
    zvx.expect(placed.is_(300, zvx.ITEM_TOPS[0] + 17, zvx.VIOLET),
               "item 1's frame no longer barred")

    s.close_request()
    rc = s.wait_exit()
    zvx.expect(rc == 0, "the close request ends the menu with status 0 (got %d)" % rc)
    zvx.expect(s.stdout() == b"", "nothing printed (got %r)" % s.stdout())
    zvx.expect(zvx.calls(workdir) == [], "no item ran")


zvx.main(test, screen=OUTPUT)
