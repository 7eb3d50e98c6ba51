#!/usr/bin/env python3
"""The menu on sway, headless, at output scales 1, 2 and 1.5, with no X server: the window
keeps its size in the compositor's coordinates and the screen is drawn at the output's
resolution. At scale 2 the buffers are twice the window's size (wl_surface.set_buffer_scale),
every item frame is 2 output pixels thick with no blended row, and the window's pixels are
those of the menu drawn full screen on an output of exactly that size at scale 1 (the drawing
that nx/tests/test_scaled holds to FreeType's glyphs). At scale 1 every frame is 1 pixel, as
always. sway 1.7 has no fractional scale protocol: at 1.5 it announces scale 2 and scales our
buffers down itself; the test says what that gives and keeps the screenshot."""

import wl
import zvx

OUTPUT = "HEADLESS-1"
SIZE = (2560, 1440)              # room for the 1000x580 window at scale 2
SW, SH = wl.SCREEN


def region(shot, x, y, w, h):
    return [shot.raw(x + i, y + j) for j in range(h) for i in range(0, w)]


def settled(s, want_w, want_h):
    """The window at its size and the screen's frames drawn: two equal screenshots."""
    last = [None]

    def same():
        r = s.window()
        if not r or (r["width"], r["height"]) != (want_w, want_h):
            return None
        shot = s.grab()
        ok = shot.pix == last[0]
        last[0] = shot.pix
        return shot if ok else None
    return s.poll(same, 60, "the window at %dx%d, steady" % (want_w, want_h), interval=0.3)


def run_menu(s, mode, scale, want, env=None, redraw=False):
    """The menu started on the output at mode and scale; its screenshot once steady, and where
    its window is in output pixels."""
    s.swaymsg("output", OUTPUT, "mode", "%dx%d" % mode, "scale", str(scale))
    s.start_menu(env, wait=False)
    shot = settled(s, *want)
    if redraw:
        # A frame made again at another size is the old one filtered until the menu draws
        # again, and sway configures a full-screen window at its size only once it is shown:
        # a Down draws the first two items again, at the size shown.
        s.plug_keyboard()
        s.poll(lambda: s.key("Down") or s.grab().pix != shot.pix, 60, "a Down to move the bar")
        shot = settled(s, *want)
        s.keyboard.kill()
        s.keyboard.wait()
    r = s.window()
    s.close_request()
    zvx.expect(s.wait_exit() == 0, "the close request ends the menu with status 0")
    zvx.expect((shot.w, shot.h) == mode, "the output is %dx%d" % mode)
    return shot, r["x"] * scale, r["y"] * scale


def test(s, workdir):
    zvx.need_font()
    zvx.menu_dir(workdir, body='menu*) ;;')
    s.start_compositor()

    # The reference: full screen on an output of 2000x1160 at scale 1, drawn at that size.
    ref, _, _ = run_menu(s, (SW * 2, SH * 2), 1, (SW * 2, SH * 2), {"NX_FULLSCREEN": "1"}, redraw=True)
    s.save(ref, "full-screen-2000x1160")

    for scale in (1, 2, 1.5):
        shot, x0, y0 = run_menu(s, SIZE, scale, (SW, SH), redraw=scale == 2)
        s.save(shot, "scale-%s" % scale)
        # the bar on the first item, or on the second after the Down at scale 2
        edges = zvx.item_edges(shot.raw, (x0, y0, scale), 1 if scale == 2 else 0)
        zvx.log("scale", scale, "window at", x0, y0, "item frame edges", edges)
        if scale == 1.5:
            # the compositor's own filtering of the scale-2 buffers
            zvx.log("sway scaled the buffers down: edges of", sorted(set(edges)), "pixels")
            continue
        zvx.expect_sharp_edges(edges, scale, "scale %s" % scale)
        if scale == 2:
            # the two items the Down drew, their frames and labels, against the full-screen drawing
            x, y = (zvx.MENU_OFFSET[0] + 90) * 2, (zvx.MENU_OFFSET[1] + zvx.ITEM_TOPS[0] - 3) * 2
            w, h = 360 * 2, (zvx.ITEM_TOPS[1] - zvx.ITEM_TOPS[0] + 38) * 2
            got = region(shot, int(x0) + x, int(y0) + y, w, h)
            want = region(ref, x, y, w, h)
            bad = [(i % w + x, i // w + y, a, b) for i, (a, b) in enumerate(zip(got, want))
                   if max(abs(p - q) for p, q in zip(a, b)) > 3]
            zvx.log("scale 2: %d of %d pixels off the full-screen drawing, first %r" % (len(bad), w * h, bad[:3]))
            zvx.expect(not bad, "at scale 2 the items are drawn as at 2000x1160")

wl.main(test, "sway")
