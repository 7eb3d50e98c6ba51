#!/usr/bin/python3
"""Write nx/draw/builtin-face.ttf: the display layer's font of last resort, the face it draws with
when neither the menu's font nor any font through fontconfig can be loaded. The build puts the
file into the program as it is (nx/draw/builtin_face.S).

The face is DejaVu Sans (Debian: fonts-dejavu-core) cut down to the Latin letters a menu file
may hold (ASCII, Latin-1, Latin Extended-A with the Turkish letters, a few quotes), its hinting
and kerning kept. Its licence allows embedding it in a program; see packaging/copyright.
Needs fontTools (Debian: python3-fonttools). Run it from the top of the tree:

  cmake/make-builtin-face.py [/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf]
"""
import os
import sys

from fontTools import subset

SOURCE = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
OUT = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                   "nx", "draw", "builtin-face.ttf")
UNICODES = "U+0020-007E,U+00A0-017F,U+2013-2014,U+2018-201E,U+2022,U+2026,U+20AC"


def main():
    src = sys.argv[1] if len(sys.argv) > 1 else SOURCE
    opts = subset.Options()
    opts.layout_features = ["kern"]
    opts.name_IDs = ["*"]
    opts.notdef_outline = True
    font = subset.load_font(src, opts)
    sub = subset.Subsetter(opts)
    sub.populate(unicodes=subset.parse_unicodes(UNICODES))
    sub.subset(font)
    font.save(OUT)
    print("%s: %d bytes of face (%s)" % (OUT, os.path.getsize(OUT), UNICODES))


if __name__ == "__main__":
    main()
