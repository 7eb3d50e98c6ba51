#!/bin/bash
# Regenerate the seed corpora of the fuzz targets in fuzz/corpus/. The seeds are
# kept in the repository; this script only says how they were made. Needs netpbm, python3,
# fonttools (pyftsubset), a C++ compiler with libjpeg, and the DejaVu fonts.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

pics=corpus/fuzz_pictures
fonts=corpus/fuzz_fonts
rows=corpus/fuzz_rows
# Beside the named seeds written here, each corpus keeps inputs the fuzzers found that reach
# code the seeds do not (named by their SHA-1, added with libFuzzer's -merge=1).
mkdir -p "$pics" "$fonts" "$rows"

# Source images for the JPEGs.
ppmrainbow -width=48 -height=32 red yellow green blue >"$work/rgb.ppm"
ppmrainbow -width=37 -height=23 black red white >"$work/odd.ppm"
pamgradient red blue green white 640 480 | pamtopnm >"$work/webcam.ppm"
pgmramp -diag 40 30 >"$work/gray.pgm"
ppmmake red 1 1 >"$work/one.ppm"
ppmrainbow -width=4 -height=17 red blue | pamcut -width=1 >"$work/column.ppm"

# JPEG: baseline and progressive, colour and gray, every chroma sampling, restart markers,
# arithmetic coding, RGB colour space, optimized tables, EXIF and comment segments.
pnmtojpeg "$work/rgb.ppm" >"$pics/baseline.jpg"
pnmtojpeg -progressive "$work/rgb.ppm" >"$pics/progressive.jpg"
pnmtojpeg -grayscale "$work/gray.pgm" >"$pics/gray.jpg"
pnmtojpeg -grayscale -progressive "$work/gray.pgm" >"$pics/gray-progressive.jpg"
pnmtojpeg -sample=1x1,1x1,1x1 -restart=1 "$work/odd.ppm" >"$pics/444-restart.jpg"
pnmtojpeg -sample=2x1,1x1,1x1 -optimize "$work/odd.ppm" >"$pics/422-optimized.jpg"
pnmtojpeg -arithmetic "$work/rgb.ppm" >"$pics/arithmetic.jpg"
pnmtojpeg -arithmetic -progressive "$work/odd.ppm" >"$pics/arithmetic-progressive.jpg"
pnmtojpeg -rgb -quality=30 "$work/odd.ppm" >"$pics/rgb-colourspace.jpg"
pnmtojpeg -comment="snapshot" "$work/one.ppm" >"$pics/one-pixel.jpg"
pnmtojpeg -progressive "$work/column.ppm" >"$pics/column.jpg"
pnmtojpeg -quality=10 -optimize "$work/webcam.ppm" >"$pics/webcam-640x480.jpg"

# JPEG with four channels, which netpbm does not write: CMYK with and without the Adobe marker
# (which says the channels are inverted), and YCCK.
cat >"$work/cmyk.cpp" <<'CPP'
#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>
int main(int argc, char **argv) {
    FILE *f = fopen(argv[1], "wb");
    J_COLOR_SPACE space = argv[2][0] == 'y' ? JCS_YCCK : JCS_CMYK;
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = 29;
    c.image_height = 19;
    c.input_components = 4;
    c.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&c);
    jpeg_set_colorspace(&c, space);
    c.write_Adobe_marker = argv[2][0] != 'p';
    jpeg_start_compress(&c, TRUE);
    JSAMPLE row[29 * 4];
    for (int y = 0; y < 19; y++) {
        for (int x = 0; x < 29 * 4; x++) row[x] = (JSAMPLE)(x * 9 + y * 13);
        JSAMPROW rp = row;
        jpeg_write_scanlines(&c, &rp, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    return fclose(f) != 0;
}
CPP
c++ -o "$work/cmyk" "$work/cmyk.cpp" $(pkg-config --cflags --libs libjpeg)
"$work/cmyk" "$pics/cmyk-adobe.jpg" adobe
"$work/cmyk" "$pics/cmyk-plain.jpg" plain
"$work/cmyk" "$pics/ycck.jpg" ycck

# PNG, written here byte by byte so that nothing reduces the colour type or depth: every
# colour type at each of its depths, palette transparency, Adam7 interlacing, every row filter.
python3 - "$pics" <<'PY'
import struct, sys, zlib
out = sys.argv[1]

def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

def sample(x, y, c, depth):
    top = (1 << depth) - 1
    return ((x * 37 + y * 11 + c * 101) * top // 255) % (top + 1)

def row_bytes(xs, y, channels, depth):
    vals = [sample(x, y, c, depth) for x in xs for c in range(channels)]
    if depth == 16:
        return b"".join(struct.pack(">H", v) for v in vals)
    if depth == 8:
        return bytes(vals)
    per = 8 // depth
    vals += [0] * (-len(vals) % per)
    return bytes(sum(v << (8 - depth * (i + 1)) for i, v in enumerate(vals[k:k + per]))
                 for k in range(0, len(vals), per))

def filtered(raw, prev, ftype, bpp):
    outb = bytearray([ftype])
    for i, v in enumerate(raw):
        a = raw[i - bpp] if i >= bpp else 0
        b = prev[i] if prev else 0
        c = prev[i - bpp] if prev and i >= bpp else 0
        if ftype == 0: p = 0
        elif ftype == 1: p = a
        elif ftype == 2: p = b
        elif ftype == 3: p = (a + b) // 2
        else:
            pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
            p = a if pa <= pb and pa <= pc else b if pb <= pc else c
        outb.append((v - p) & 0xFF)
    return bytes(outb)

ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2),
         (0, 1, 1, 2)]

def png(name, w, h, ctype, depth, interlace=False, palette=None, trns=None, gamma=False):
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[ctype]
    bpp = max(1, channels * depth // 8)
    passes = ADAM7 if interlace else [(0, 0, 1, 1)]
    data = bytearray()
    n = 0
    for x0, y0, dx, dy in passes:
        xs = list(range(x0, w, dx))
        if not xs:
            continue
        prev = None
        for y in range(y0, h, dy):
            raw = row_bytes(xs, y, channels, depth)
            data += filtered(raw, prev, n % 5, bpp)
            prev = raw
            n += 1
    body = b"\x89PNG\r\n\x1a\n"
    body += chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, ctype, 0, 0, int(interlace)))
    if gamma:
        body += chunk(b"gAMA", struct.pack(">I", 45455))
    if palette:
        body += chunk(b"PLTE", palette)
    if trns:
        body += chunk(b"tRNS", trns)
    body += chunk(b"IDAT", zlib.compress(bytes(data), 9)) + chunk(b"IEND", b"")
    open(f"{out}/{name}", "wb").write(body)

pal16 = bytes(v for i in range(16) for v in (i * 16, 255 - i * 16, (i * 64) & 255))
pal256 = bytes(v for i in range(256) for v in (i, (i * 7) & 255, 255 - i))
png("gray1.png", 17, 9, 0, 1)
png("gray2-interlaced.png", 13, 11, 0, 2, interlace=True)
png("gray4.png", 21, 7, 0, 4, gamma=True)
png("gray8.png", 40, 30, 0, 8, trns=struct.pack(">H", 7))
png("gray16.png", 24, 16, 0, 16)
png("rgb8.png", 48, 32, 2, 8)
png("rgb8-interlaced.png", 37, 23, 2, 8, interlace=True)
png("rgb16.png", 48, 32, 2, 16, trns=struct.pack(">HHH", 1, 2, 3))
png("palette1.png", 9, 9, 3, 1, palette=pal16[:6])
png("palette4-trns.png", 48, 32, 3, 4, palette=pal16, trns=bytes(range(0, 256, 32)))
png("palette8-interlaced.png", 33, 19, 3, 8, interlace=True, palette=pal256)
png("gray-alpha8.png", 30, 20, 4, 8)
png("gray-alpha16-interlaced.png", 15, 10, 4, 16, interlace=True)
png("rgba8.png", 48, 32, 6, 8)
png("rgba16-interlaced.png", 48, 32, 6, 16, interlace=True)
png("one-pixel.png", 1, 1, 6, 8)
png("wide-row.png", 300, 1, 2, 8)
PY

# Hostile: truncated, a header that claims 60000 x 60000, an empty file.
head -c 300 "$pics/progressive.jpg" >"$pics/truncated.jpg"
head -c 200 "$pics/rgba16-interlaced.png" >"$pics/truncated.png"
: >"$pics/empty"
python3 - "$pics" <<'PY'
import struct, sys, zlib
d = sys.argv[1]
png = bytearray(open(f"{d}/rgb8.png", "rb").read())
# IHDR is the first chunk: length, type, then width and height; fix its CRC.
png[16:24] = struct.pack(">II", 60000, 60000)
png[29:33] = struct.pack(">I", zlib.crc32(bytes(png[12:29])))
open(f"{d}/huge-header.png", "wb").write(png)
jpg = bytearray(open(f"{d}/baseline.jpg", "rb").read())
i = 2
while jpg[i] == 0xFF and jpg[i + 1] not in (0xC0, 0xC2):
    i += 2 + struct.unpack(">H", jpg[i + 2:i + 4])[0]
jpg[i + 5:i + 9] = struct.pack(">HH", 60000, 60000)   # SOF: length, precision, height, width
open(f"{d}/huge-header.jpg", "wb").write(jpg)
PY

# Fonts. Input layout (fuzz_fonts.cpp): height+16, flags, text length, x/8, y/5, text, body.
dejavu=/usr/share/fonts/truetype/dejavu
pyftsubset "$dejavu/DejaVuSans.ttf" --no-hinting --text="AaBbÇçĞğIıİiÖöŞşÜü0123456789 .-#" \
    --output-file="$work/subset.ttf" 2>/dev/null
pyftsubset "$dejavu/DejaVuSansMono.ttf" --text="Waiting.01" --no-hinting \
    --output-file="$work/mono.ttf" 2>/dev/null
python3 - "$fonts" "$work" "$dejavu/DejaVuSans.ttf" <<'PY'
import sys
out, work, dejavu = sys.argv[1:]
subset = open(f"{work}/subset.ttf", "rb").read()
mono = open(f"{work}/mono.ttf", "rb").read()
prefix = open(dejavu, "rb").read()[:3000]
texts = {
    "ascii": b"Zentravol 1.0",
    "turkish": "Ağ ayarları: İçerik, Şifre, Güncelle, Dosya bulunamadı".encode(),
    "latin1": b"caf\xe9 \xc7\xfc\xf0",
    "bad-utf8": b"\xc3\x28 \xe2\x82 \xc0\xaf \xed\xa0\x80 \xf4\x90\x80\x80 \xff\xfe",
    "emoji-tab": b"\xf0\x9f\x98\x80\t\r\n\x1b[0m",
    "nul": b"abc\x00def",
    "long": ("Waiting.....%d " * 17).encode()[:255],
}
def seed(name, height, flags, text, body, x=1, y=10):
    assert len(text) < 256
    hdr = bytes([height + 16, flags, len(text), x & 0xFF, y & 0xFF])
    open(f"{out}/{name}", "wb").write(hdr + text + body)
seed("subset-turkish", 25, 0x03, texts["turkish"], subset)
seed("subset-ascii-nokern", 18, 0x0A, texts["ascii"], subset, 5, 30)
seed("subset-bad-utf8", 40, 0x02, texts["bad-utf8"], subset)
seed("subset-big-bg", 200, 0x43, texts["latin1"], subset, -2, 60)
seed("mono-waiting", 20, 0x01, texts["long"], mono, 100, 100)
seed("prefix-turkish", 25, 0x03, texts["turkish"], prefix)
seed("prefix-nul", 12, 0x00, texts["nul"], prefix)
seed("empty-path", 25, 0x13, texts["turkish"], b"")
seed("missing-path", 25, 0x23, texts["emoji-tab"], b"")
seed("directory-path", 0, 0x33, texts["ascii"], b"")
seed("text-file", 25, 0x03, texts["latin1"], b"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf\n")
seed("zero-height", 0, 0x03, texts["ascii"], subset)
seed("negative-height", -16, 0x03, texts["ascii"], subset)
PY
# Rows: the demo's menu files, and the line shapes the reader must split exactly: 498, 499,
# 998 and 600 bytes, CR LF, zero bytes, comments (long ones too), no last newline, 150 lines.
cp ../demo/menuname.txt ../demo/menuresim.txt ../demo/mesaj.txt "$rows/"
python3 - "$rows" <<'PY'
import sys
out = sys.argv[1]
def seed(name, data):
    open(f"{out}/{name}", "wb").write(data)
seed("lengths", b"a" * 498 + b"\n" + b"b" * 499 + b"\n" + b"c" * 998 + b"\n" + b"d" * 600 + b"\n")
seed("crlf", "Başlık\r\nAğ\r\n\r\nSon".encode())
seed("zero-bytes", b"abc\x00def\n\x00\n\x00#x\nok\n")
seed("comments", b"# font\n#\n #not a comment\n/usr/share/fonts/a.ttf\n# picture\nb.jpg\n")
seed("long-comment", b"#" + b"x" * 599 + b"\n" + b"#" * 499 + b"#tail\n")
seed("no-last-newline", b"one\ntwo")
seed("only-newline", b"\n")
seed("one-byte", b"x")
seed("many-lines", b"".join(b"line %d\n" % i for i in range(150)))
seed("junk", bytes((i * 131 + 7) % 256 for i in range(700)))
PY

ls -l "$pics" "$fonts" "$rows" | grep -vE ' [0-9a-f]{40}$'
