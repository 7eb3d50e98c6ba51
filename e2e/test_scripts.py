#!/usr/bin/env python3
"""Labels, message lines and result rows in many scripts on a real X server, each judged
against HarfBuzz's own rendering (hb-view, FreeType's font functions, same font file and pixel
size) of the same text: Arabic joined right to left, Hebrew with its number kept in order,
Chinese, Devanagari and Thai from the font fontconfig gives for them (the menu's font has none
of them), Turkish, Russian, Greek and Latin as before. A right-to-left label ends as far from
its frame's right edge as a left-to-right one starts from the left edge, so does a right-to-
left message line in the panel and a result row in its stripe; a right-to-left row longer
than the window shows its logical start at the right and is cut at the left."""
import os
import re
import subprocess
import tempfile

import zvx

HEIGHT_LABEL, HEIGHT_ROW = 25, 15
# (label, whether it is right to left)
LABELS = [
    ("Menü Ayarları", False),
    ("الإعدادات", True),
    ("ערוץ 12", True),
    ("设置中文", False),
    ("सेटिंग्स", False),
    ("การตั้งค่า", False),
    ("Настройки", False),
    ("Ρυθμίσεις", False),
    ("Item 9", False),
]
# HarfBuzz does not order bidirectional text: a text whose number keeps its own order is
# rendered run by run, the runs side by side in the order the bidirectional algorithm gives.
VISUAL_RUNS = {"ערוץ 12": ["12", "ערוץ "]}
COMPLEX = (1, 2, 4, 5)   # the labels that drawing letter by letter gets wrong
PANEL_RTL = "שורה 2 בלוח"
ROW_RTL = "قناة 7"
LONG_WORD = "الإعدادات "
ROW_LONG = (LONG_WORD * 22).strip()   # within a row of 499 bytes, wider than the window
ROWS = [ROW_RTL, ROW_LONG, "result row 3"]
BODY = "menu1) rm -f /tmp/zentravol.tmp; cat rows.txt | results ;;"

# Where the texts go (window coordinates), as the menu screen and the list place them.
ITEM_FRAME_X, ITEM_FRAME_W, LABEL_X = 95, 350, 130
LABEL_END = ITEM_FRAME_X + ITEM_FRAME_W - (LABEL_X - ITEM_FRAME_X)     # 410
PANEL_END = 900                                                        # face 500..899
ROW_END = 900                                                          # stripe 20..909
LIKE = 0.75          # correlation of the inks, ours against HarfBuzz's
SIZE_TOL = 3         # pixels the ink boxes may differ by (hinted against unhinted advances)
PLACE_TOL = 2        # pixels an ink edge may stand from where HarfBuzz's bearing puts it
INK = 0.3            # coverage counted as ink for the boxes


def font_for(text, named):
    """The font fontconfig gives for text with the named font's family (what the menu
    draws it with when the named font lacks it), as file and face index."""
    fam = subprocess.run(["fc-query", "-f", "%{family[0]}", named], capture_output=True,
                         text=True, check=True).stdout
    chars = " ".join("%x" % ord(c) for c in text if c != " ")
    out = subprocess.run(["fc-match", "-f", "%{file}\n%{index}", "%s:charset=%s" % (fam, chars)],
                         capture_output=True, text=True, check=True).stdout.split("\n")
    return out[0], int(out[1] or 0)


def has_all(font, text):
    """True when the font file covers every character of text (fc-query's charset)."""
    q = subprocess.run(["fc-query", "-f", "%{charset}", font], capture_output=True, text=True,
                       check=True).stdout
    ranges = []
    for part in q.split():
        a, _, b = part.partition("-")
        ranges.append((int(a, 16), int(b or a, 16)))
    return all(any(a <= ord(c) <= b for a, b in ranges) for c in text)


def read_pgm(path):
    d = subprocess.run(["pngtopnm", path], capture_output=True, check=True).stdout
    m = re.match(rb"P([56])\s+(\d+)\s+(\d+)\s+(\d+)\s", d)
    n = 3 if m[1] == b"6" else 1
    w, h, px = int(m[2]), int(m[3]), d[m.end():]
    return [[px[(y * w + x) * n] / 255 for x in range(w)] for y in range(h)]


def harfbuzz(text, font, index, height):
    """HarfBuzz's coverage of text (white on black, no margin: the canvas is the advance)."""
    with tempfile.NamedTemporaryFile(suffix=".png") as f:
        subprocess.run(["hb-view", "--font-funcs=ft", "--font-size=%d" % height,
                        "--font-ppem=%d" % height, "--face-index=%d" % index, "--margin=0",
                        "--background=000000", "--foreground=ffffff", "-o", f.name, font, text],
                       check=True, capture_output=True)
        return read_pgm(f.name)


def harfbuzz_visual(text, font, index, height):
    images = [harfbuzz(run, font, index, height) for run in VISUAL_RUNS.get(text, [text])]
    return [sum((img[y] for img in images), []) for y in range(len(images[0]))]


def ours(shot, x, y, w, h, channel, bg, fg):
    """Coverage of a text drawn in colour fg over bg, read from one channel of the shot."""
    return [[min(1.0, max(0.0, (shot.rgb(xx, yy)[channel] - bg) / (fg - bg)))
             for xx in range(x, x + w)] for yy in range(y, y + h)]


def box(cov):
    ys = [y for y, r in enumerate(cov) if max(r) > INK]
    xs = [x for x in range(len(cov[0])) if any(r[x] > INK for r in cov)]
    return (xs[0], ys[0], xs[-1], ys[-1]) if xs else None


def crop(cov, b):
    return [r[b[0]:b[2] + 1] for r in cov[b[1]:b[3] + 1]]


def correlation(a, b, dx, dy):
    """Of a and b laid one on the other, b moved by dx, dy."""
    h, w = len(a), len(a[0])
    xs, ys = [], []
    for y in range(h):
        for x in range(w):
            by, bx = y + dy, x + dx
            xs.append(a[y][x])
            ys.append(b[by][bx] if 0 <= by < len(b) and 0 <= bx < len(b[0]) else 0.0)
    n = len(xs)
    mx, my = sum(xs) / n, sum(ys) / n
    sxy = sum((p - mx) * (q - my) for p, q in zip(xs, ys))
    sx = sum((p - mx) ** 2 for p in xs) ** 0.5
    sy = sum((q - my) ** 2 for q in ys) ** 0.5
    return sxy / (sx * sy) if sx and sy else 0.0


def resized(a, w, h):
    """a stretched to w x h (linear in both directions)."""
    ah, aw = len(a), len(a[0])

    def at(v, n, m):
        t = (v + 0.5) * n / m - 0.5
        i = max(0, min(n - 1, int(t)))
        return i, min(n - 1, i + 1), max(0.0, min(1.0, t - i))
    rows = []
    for y in range(h):
        y0, y1, fy = at(y, ah, h)
        row = []
        for x in range(w):
            x0, x1, fx = at(x, aw, w)
            top = a[y0][x0] * (1 - fx) + a[y0][x1] * fx
            bottom = a[y1][x0] * (1 - fx) + a[y1][x1] * fx
            row.append(top * (1 - fy) + bottom * fy)
        rows.append(row)
    return rows


def likeness(a, b):
    """The best correlation of the two inks, ours brought to HarfBuzz's size and moved by up
    to a pixel either way: the hinter snaps stems and lines that HarfBuzz leaves unhinted."""
    shifts = [(dx, dy) for dx in (-1, 0, 1) for dy in (-1, 0, 1)]
    best = max(correlation(a, b, dx, dy) for dx, dy in shifts)
    a = resized(a, len(b[0]), len(b))
    return max(best, max(correlation(a, b, dx, dy) for dx, dy in shifts))


def unshaped(text, font, index, height):
    """HarfBuzz's rendering of text letter by letter, left to right: what a layer that does
    not shape or order would draw. Ours must be clearly nearer the shaped one."""
    with tempfile.NamedTemporaryFile(suffix=".png") as f:
        subprocess.run(["hb-view", "--font-funcs=ft", "--font-size=%d" % height,
                        "--font-ppem=%d" % height, "--face-index=%d" % index, "--margin=0",
                        "--direction=ltr", "--features=-ccmp,-locl,-init,-medi,-fina,-isol,"
                        "-rlig,-liga,-calt,-mark,-mkmk,-akhn,-rphf,-blwf,-half,-pstf,-vatu,-cjct,"
                        "-pres,-abvs,-blws,-psts,-haln,-abvm,-blwm",
                        "--background=000000", "--foreground=ffffff", "-o", f.name, font,
                        "\u200c".join(text)], check=True, capture_output=True)
        return read_pgm(f.name)


def judge(what, got, origin_x, want, rtl, end_x, start_x, wrong=None):
    """Our text (coverage got, its area starting at window x origin_x) against HarfBuzz's
    (want): the same ink, and the ink's edge where the text's start (left to right) or end
    (right to left) puts it."""
    gb, wb = box(got), box(want)
    zvx.expect(gb is not None, "%s: drawn" % what)
    gw, gh = gb[2] - gb[0] + 1, gb[3] - gb[1] + 1
    ww, wh = wb[2] - wb[0] + 1, wb[3] - wb[1] + 1
    score = likeness(crop(got, gb), crop(want, wb))
    zvx.log("%s: ours %dx%d, HarfBuzz's %dx%d, likeness %.3f" % (what, gw, gh, ww, wh, score))
    zvx.expect(abs(gw - ww) <= SIZE_TOL and abs(gh - wh) <= SIZE_TOL,
               "%s: the ink is HarfBuzz's size" % what)
    zvx.expect(score > LIKE, "%s: the ink is HarfBuzz's shapes (%.3f)" % (what, score))
    if wrong:
        bad = likeness(crop(got, gb), crop(wrong, box(wrong)))
        zvx.expect(score > bad + 0.1, "%s: far from the letters unshaped, left to right (%.3f)"
                   % (what, bad))
    if rtl:
        bearing = len(want[0]) - 1 - wb[2]          # ink to the advance's end
        right = origin_x + gb[2]
        zvx.expect(abs(right + 1 + bearing - end_x) <= PLACE_TOL,
                   "%s: right to left, it ends at x %d (ink to %d, bearing %d)"
                   % (what, end_x, right, bearing))
    else:
        left = origin_x + gb[0]
        zvx.expect(abs(left - wb[0] - start_x) <= PLACE_TOL,
                   "%s: left to right, it starts at x %d (ink from %d, bearing %d)"
                   % (what, start_x, left, wb[0]))


def test(s, workdir):
    named = zvx.FONT
    zvx.menu_dir(workdir, body=BODY, labels=[l for l, _ in LABELS],
                 mesaj=["first panel line", PANEL_RTL])
    with open(os.path.join(workdir, "rows.txt"), "w") as f:
        f.write("".join(r + "\n" for r in ROWS))
    err_path = os.path.join(workdir, "stderr.txt")
    with open(err_path, "wb") as err:
        s.start_menu(stderr=err)
    shot = s.wait_screen(lambda x: zvx.menu_shown(x, 0), "the menu")
    s.save(shot, "menu", (0, 0, 960, 540))

    # Labels: light blue (100, 200, 240) over violet (green 90) or the bar (item 1, green 0).
    for i, (label, rtl) in enumerate(LABELS):
        font, index = (named, 0) if has_all(named, label.replace(" ", "")) else font_for(label, named)
        top = 75 + 45 * i
        got = ours(shot, ITEM_FRAME_X + 1, top + 1, ITEM_FRAME_W - 2, 33, 1, 0 if i == 0 else 90, 200)
        want = harfbuzz_visual(label, font, index, HEIGHT_LABEL)
        wrong = unshaped(label, font, index, HEIGHT_LABEL) if i in COMPLEX else None
        judge("label %d (%s, %s)" % (i + 1, label, os.path.basename(font)), got,
              ITEM_FRAME_X + 1, want, rtl, LABEL_END, LABEL_X, wrong)

    # The right-to-left panel line: yellow (green 255) over the face (green 90), line 2.
    base = 305 + 17
    got = ours(shot, 500, base - 12, 400, 17, 1, 90, 255)
    judge("panel line 2 (%s)" % PANEL_RTL, got, 500, harfbuzz(PANEL_RTL, named, 0, HEIGHT_ROW),
          True, PANEL_END, 500, unshaped(PANEL_RTL, named, 0, HEIGHT_ROW))

    # The list: white over the stripe or the panel (red 0).
    s.key("Return")
    shot = s.wait_screen(zvx.list_shown, "the results list")
    s.save(shot, "list", (0, 0, 960, 540))
    got = ours(shot, 20, 95 - 20, 890, 30, 0, 0, 255)
    judge("row 1 (%s)" % ROW_RTL, got, 20, harfbuzz(ROW_RTL, named, 0, HEIGHT_ROW), True,
          ROW_END, 30, unshaped(ROW_RTL, named, 0, HEIGHT_ROW))
    judge("row 3 (%s)" % ROWS[2], ours(shot, 20, 165 - 20, 890, 30, 0, 0, 255), 20,
          harfbuzz(ROWS[2], named, 0, HEIGHT_ROW), False, ROW_END, 30)

    # The long row: its logical start at the right, where a short one would end; its logical
    # end is what the window's left edge cuts.
    full = harfbuzz(ROW_LONG, named, 0, HEIGHT_ROW)
    lead = harfbuzz(LONG_WORD.strip(), named, 0, HEIGHT_ROW)
    win = ours(shot, 0, 130 - 20, ROW_END, 30, 0, 0, 255)
    zvx.expect(any(r[x] > INK for r in win for x in range(0, 4)),
               "row 2 runs on past the window's left edge")
    word = len(lead[0])
    got = [r[ROW_END - word:] for r in win]
    judge("row 2's first word", got, ROW_END - word, [r[len(r) - word:] for r in full], True,
          ROW_END, 30)
    s.key("Return")
    s.wait_screen(lambda x: zvx.menu_shown(x, 0), "the menu again")
    s.close_request()
    zvx.expect(s.wait_exit() == 0, "the close request ends the menu")
    with open(err_path, "rb") as f:
        zvx.expect(f.read() == b"", "nothing on standard error: every character had a font")


if __name__ == "__main__":
    zvx.main(test, tools=["hb-view", "fc-match", "fc-query", "pngtopnm"])
