"""The menu's right-to-left labels on the machine's screen, judged as the end-to-end test on X
judges them (e2e/test_scripts.py, imported): against HarfBuzz's own rendering (hb-view) of the
same text with the same font at the height the layer draws it on this output, joined, in their
order, and ending as far from the item frame's right edge as a left-to-right label starts from
its left edge."""
import os
import shutil
import sys

from vmtest.machine import HERE, Failure, log
from vmtest.screen import ITEM_FRAME, ITEM_PITCH, SCREEN_H, SCREEN_W, WIN_X, WIN_Y

sys.path.insert(0, os.path.join(os.path.dirname(HERE), 'e2e'))
import test_scripts  # noqa: E402
import zvx  # noqa: E402

LABEL_GREEN, VIOLET_GREEN = 200, 90     # the labels' colour and the panel's, green channel
# The items whose labels vm/menu/menuname.txt gives in Arabic and in Hebrew with a number
# (line 1 is the title): the texts the test on X judges, so that their visual runs are known.
RTL_ITEMS = {8: test_scripts.LABELS[1][0], 9: test_scripts.LABELS[2][0]}
TOOLS = (('hb-view', 'libharfbuzz-bin'), ('fc-query', 'fontconfig'), ('pngtopnm', 'netpbm'))


class Shot:
    """A screen dump as the judging code reads it."""

    def __init__(self, pic):
        self.pic = pic

    def rgb(self, x, y):
        return self.pic.at(x, y)


def scaled(v, dev, scr):
    """The layer's screen-to-device rounding (nx/draw/draw.cpp)."""
    return (v * dev * 2 + scr) // (2 * scr)


def menu_labels():
    with open(os.path.join(HERE, 'menu', 'menuname.txt'), encoding='utf-8') as f:
        return f.read().split('\n')[1:]


def check_rtl_labels(name, screen, pic):
    """Items 8 and 9 on a dump where the bar is on item 1: their labels over the panel."""
    font = os.environ.get('ZV_TEST_FONT', '')
    if not (font and os.path.exists(font)):
        raise Failure('no test font (ZV_TEST_FONT) to judge the right-to-left labels with')
    for tool, package in TOOLS:
        if not shutil.which(tool):
            raise Failure('%s is not installed (Debian: %s, in .ci/packages)' % (tool, package))
    labels = menu_labels()
    px, py, pw, ph = screen.place
    dx = lambda wx: px + scaled(WIN_X + wx, pw, SCREEN_W)
    dy = lambda wy: py + scaled(WIN_Y + wy, ph, SCREEN_H)
    height = scaled(test_scripts.HEIGHT_LABEL, ph, SCREEN_H)
    fx, fy, fw, fh = ITEM_FRAME
    end = dx(test_scripts.LABEL_END)
    zvx.log = lambda *args: log('    ' + ' '.join(str(a) for a in args))
    shot = Shot(pic)
    for item, text in RTL_ITEMS.items():
        if labels[item - 1] != text:
            raise Failure('vm/menu/menuname.txt: item %d is %r, not %r' % (item, labels[item - 1],
                                                                          text))
        if not test_scripts.has_all(font, text.replace(' ', '')):
            raise Failure('the test font %s lacks characters of %s' % (font, text))
        top = fy + ITEM_PITCH * (item - 1)
        x0, x1 = dx(fx + 1), dx(fx + fw - 1)
        y0, y1 = dy(top + 1), dy(top + fh - 1)
        got = test_scripts.ours(shot, x0, y0, x1 - x0, y1 - y0, 1, VIOLET_GREEN, LABEL_GREEN)
        want = test_scripts.harfbuzz_visual(text, font, 0, height)
        wrong = test_scripts.unshaped(text, font, 0, height)
        try:
            test_scripts.judge('%s: item %d (%s) at %d px' % (name, item, text, height), got, x0,
                               want, True, end, dx(test_scripts.LABEL_X), wrong)
        except zvx.Failure as e:
            raise Failure('%s (screen dump %s)' % (e, pic.path))
    log('  %s: the Arabic and the Hebrew-with-number labels are HarfBuzz\'s shapes at %d px, in '
        'their order, ending at device x %d' % (name, height, end))
