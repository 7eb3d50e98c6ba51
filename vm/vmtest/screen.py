"""The menu screen as the machine's screen dumps show it: where the layer places its screen on
the output, the colours at their places, and waiting for them."""
import time

from vmtest.machine import Failure

SCREEN_W, SCREEN_H = 1000, 580          # the layer's default screen
WIN_X, WIN_Y = 20, 20                   # the menu window on the screen
VIOLET = (150, 90, 255)                 # background panel, window 10..919 x 10..499
DARK_BLUE = (0, 0, 100)                 # highlight bar, window x 95..444, y 75 + 45 i, 35 high
DARK_GREEN = (0, 100, 0)                # list panel, window 20..909 x 20..489
DARK_TEAL = (0, 50, 50)                 # list stripe behind place 0, window y 70..104
BLACK = (0, 0, 0)

# Points inside each area, clear of text and edges (window coordinates).
PANEL_POINTS = [(470, 260), (15, 250), (912, 400), (460, 495)]
BAR_POINT_X, BAR_POINT_DY = 105, 17     # left of the label, halfway down the frame
LIST_POINTS = [(880, 120), (880, 190)]  # places 1 and 3 have no stripe
STRIPE_POINT = (880, 87)
ITEM_FRAME = (95, 75, 350, 35)          # item 1's black 1-pixel outline (window x, y, w, h)
ITEM_PITCH = 45
EDGE_COLUMNS = (300, 380, 430)          # window x where the edges are looked at, clear of text


def fit(out_w, out_h, inset):
    """Where the screen lands: the layer's rule, written again independently."""
    left, top, right, bottom = inset
    aw, ah = out_w - left - right, out_h - top - bottom
    if aw * SCREEN_H <= ah * SCREEN_W:
        w, h = aw, (SCREEN_H * aw * 2 + SCREEN_W) // (2 * SCREEN_W)
    else:
        w, h = (SCREEN_W * ah * 2 + SCREEN_H) // (2 * SCREEN_H), ah
    return left + (aw - w) // 2, top + (ah - h) // 2, w, h


def inset_of(setting):
    if not setting:
        return (0, 0, 0, 0)
    v = [int(x) for x in setting.split(',')]
    return tuple(v * 4)[:4] if len(v) == 1 else (v[0], v[1], v[0], v[1]) if len(v) == 2 else tuple(v)


class Screen:
    """Window coordinates to the output's pixels, and the colour checks."""

    def __init__(self, place, tolerance):
        self.place = place
        self.tolerance = tolerance

    def out(self, wx, wy):
        px, py, pw, ph = self.place
        sx, sy = wx + WIN_X, wy + WIN_Y
        return (px + int((sx + 0.5) * pw / SCREEN_W), py + int((sy + 0.5) * ph / SCREEN_H))

    def close(self, got, want):
        return all(abs(a - b) <= self.tolerance for a, b in zip(got, want))

    def mismatches(self, pic, expect):
        bad = []
        for (wx, wy), want in expect:
            got = pic.at(*self.out(wx, wy))
            if not self.close(got, want):
                bad.append('window %d,%d: %s, not %s' % (wx, wy, got, want))
        return bad


def menu_expect(bar):
    e = [(p, VIOLET) for p in PANEL_POINTS]
    for i in range(9):
        e.append(((BAR_POINT_X, 75 + 45 * i + BAR_POINT_DY), DARK_BLUE if i == bar else VIOLET))
    return e


def list_expect():
    return [(p, DARK_GREEN) for p in LIST_POINTS] + [(STRIPE_POINT, DARK_TEAL),
                                                      (PANEL_POINTS[1], VIOLET)]


def wait_screen(vm, screen, expect, what, timeout):
    end = time.monotonic() + timeout
    while True:
        pic = vm.shot()
        bad = screen.mismatches(pic, expect)
        if not bad:
            return pic
        if time.monotonic() > end:
            raise Failure('%s: after %d s, %s (screen dump %s)' % (what, timeout, '; '.join(bad[:4]),
                                                                    pic.path))
        time.sleep(0.2)


def check_border(screen, pic):
    """Outside the placed screen, the letterbox or the inset, stays black."""
    px, py, pw, ph = screen.place
    for x, y in ((px - 1, py + ph // 2), (px + pw, py + ph // 2), (px + pw // 2, py - 1),
                 (px + pw // 2, py + ph)):
        if 0 <= x < pic.w and 0 <= y < pic.h and not screen.close(pic.at(x, y), BLACK):
            raise Failure('outside the screen at %d,%d: %s, not black' % (x, y, pic.at(x, y)))


def bar_on(vm, screen):
    """The item the bar is on, None when the screen shows no menu."""
    pic = vm.shot()
    bar = [b for b in range(9) if not screen.mismatches(pic, menu_expect(b))]
    return bar[0] if bar else None


def wait_same(vm, screen, want, what, timeout):
    """Wait for a screen dump whose placed screen equals an earlier one's, pixel for pixel (the
    kernel console may have blinked its cursor into the border of the earlier one)."""
    px, py, pw, ph = screen.place
    rows = lambda pic: [pic.pixels[((py + y) * pic.w + px) * 3:((py + y) * pic.w + px + pw) * 3]
                        for y in range(ph)]
    end = time.monotonic() + timeout
    while True:
        pic = vm.shot()
        got, old = rows(pic), rows(want)
        if got == old:
            return pic
        if time.monotonic() > end:
            y = next(y for y in range(ph) if got[y] != old[y])
            x = next(x for x in range(pw) if got[y][x * 3:x * 3 + 3] != old[y][x * 3:x * 3 + 3])
            raise Failure('%s: %s differs from %s first at %d,%d' % (
                what, pic.path, want.path, px + x, py + y))
        time.sleep(0.2)
