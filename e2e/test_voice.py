#!/usr/bin/env python3
"""The voice guide on a real X server with the real speech engine, heard through ALSA's file
plugin (an ALSA configuration in the test's own directory): after DOWN the speech is what
espeak-ng says for the new item, a second DOWN within 100 ms cuts the first short, and a voice
or an audio device that is not there gives one line on standard error and a working, silent
menu. No item is run, so no fixed path is touched."""
import array
import glob
import math
import os
import re
import subprocess
import time

import zvx

VOICE = "en"
RATE = 22050                     # espeak-ng's rate; the guide writes it as it comes
CAPTURE = "speech.raw"           # the first utterance; the next ones .0001, .0002, ...
ASOUNDRC = """pcm.!default {
    type file
    slave.pcm { type null }
    file "%s"
    format "raw"
    truncate false
}
"""
NO_DEVICE_ASOUNDRC = "pcm.!default { type hw card 99 }\n"
MATCH = 0.95                     # correlation of the aligned spectrograms
CUT = 0.5                        # a cut utterance is shorter than this share of the whole

# ------------------------------------------------------------ comparing speech

FRAME = 220                      # 10 ms
BANDS = [150 * 1.35 ** k for k in range(14)]   # 150 Hz to about 7 kHz
TABLES = [([math.cos(2 * math.pi * f * n / RATE) for n in range(FRAME)],
           [math.sin(2 * math.pi * f * n / RATE) for n in range(FRAME)]) for f in BANDS]


def spectrogram(x):
    rows = []
    for i in range(0, len(x) - FRAME + 1, FRAME):
        seg = x[i:i + FRAME]
        rows.append([math.log(1 + math.hypot(sum(a * b for a, b in zip(seg, c)),
                                             sum(a * b for a, b in zip(seg, s))))
                     for c, s in TABLES])
    return rows


def aligned(a, b, band=15):
    """The frame pairs of a and b that dynamic time warping matches up."""
    n, m = len(a), len(b)
    inf = float("inf")
    w = band + abs(n - m)
    d = [[inf] * (m + 1) for _ in range(n + 1)]
    d[0][0] = 0
    for i in range(1, n + 1):
        for j in range(max(1, i - w), min(m, i + w) + 1):
            cost = sum((p - q) ** 2 for p, q in zip(a[i - 1], b[j - 1]))
            d[i][j] = cost + min(d[i - 1][j], d[i][j - 1], d[i - 1][j - 1])
    i, j, path = n, m, []
    while i > 0 and j > 0:
        path.append((i - 1, j - 1))
        step = min((d[i - 1][j - 1], 0), (d[i - 1][j], 1), (d[i][j - 1], 2))[1]
        i, j = (i - 1, j - 1) if step == 0 else (i - 1, j) if step == 1 else (i, j - 1)
    return path


def correlation(x, y):
    n = len(x)
    mx, my = sum(x) / n, sum(y) / n
    sxy = sum((p - mx) * (q - my) for p, q in zip(x, y))
    sx = math.sqrt(sum((p - mx) ** 2 for p in x))
    sy = math.sqrt(sum((q - my) ** 2 for q in y))
    return sxy / (sx * sy) if sx and sy else 0.0


def reference(text, voice=VOICE):
    """espeak-ng's own samples for text, without the WAV header."""
    wav = subprocess.run(["espeak-ng", "-v", voice, "--stdout", text], capture_output=True,
                         check=True).stdout
    return array.array("h", wav[44:])


def likeness(got, want):
    """1.0 for the same samples; else the correlation of the two spectrograms, aligned (the
    engine's jitter carries over from one text to the next, so its timing may differ)."""
    if got == want:
        return 1.0
    a, b = spectrogram(want), spectrogram(got)
    if not a or not b:
        return 0.0
    pairs = aligned(a, b)
    return correlation([v for i, _ in pairs for v in a[i]], [v for _, j in pairs for v in b[j]])


# ------------------------------------------------------------ the captures

def captures(workdir):
    first = os.path.join(workdir, CAPTURE)
    rest = sorted(glob.glob(first + ".[0-9][0-9][0-9][0-9]"))
    return ([first] if os.path.exists(first) else []) + rest


def samples(path):
    with open(path, "rb") as f:
        return array.array("h", f.read())


def settled(s, workdir, count, what):
    """Wait until there are count utterances and none has grown for half a second."""
    last = [None, time.time()]

    def still():
        files = captures(workdir)
        sizes = [os.path.getsize(p) for p in files]
        if sizes != last[0]:
            last[0], last[1] = sizes, time.time()
        return len(files) >= count and time.time() - last[1] > 0.5
    s.poll(still, 30, what)
    files = captures(workdir)
    zvx.expect(len(files) == count, "%s: %d utterances (got %d)" % (what, count, len(files)))
    return [samples(p) for p in files]


def voice_data():
    """Where espeak-ng reads its voices: "Data at: DIR" in its version line."""
    out = subprocess.run(["espeak-ng", "--version"], capture_output=True, text=True).stdout
    m = re.search(r"Data at: (\S+)", out)
    return m and os.path.isdir(m[1]) and m[1]


def test(s, workdir):
    zvx.menu_dir(workdir, body='*) echo "unexpected $1" >> calls.log ;;',
                 labels=["Item %d" % (i + 1) for i in range(9)])
    conf = os.path.join(workdir, "asound.conf")
    with open(conf, "w") as f:
        f.write(ASOUNDRC % os.path.join(workdir, CAPTURE))
    err_path = os.path.join(workdir, "stderr.txt")
    with open(err_path, "wb") as err:
        s.start_menu({"ZV_VOICE": VOICE, "ALSA_CONFIG_PATH": conf}, stderr=err)
    s.wait_screen(lambda x: zvx.menu_shown(x, 0), "the menu with the bar on item 1")
    said = settled(s, workdir, 1, "the title and item 1 said at start")
    zvx.expect(likeness(said[0], reference("Title. 1, Item 1")) > MATCH,
               "at start the guide says the title and the first item")

    s.key("Down")
    s.wait_screen(lambda x: zvx.menu_shown(x, 1), "the bar on item 2")
    said = settled(s, workdir, 2, "item 2 said after DOWN")
    want = reference("2, Item 2")
    score = likeness(said[1], want)
    zvx.log("after DOWN: %d samples, espeak-ng's %d, likeness %.4f" % (len(said[1]), len(want), score))
    zvx.expect(score > MATCH, "after DOWN the speech is espeak-ng's \"2, Item 2\" (%.4f)" % score)
    zvx.expect(abs(len(said[1]) - len(want)) < 0.1 * len(want), "as long as espeak-ng's")

    # Two DOWNs 50 ms apart: item 3 is cut short, item 4 said whole.
    s.x("xdotool", "key", "--clearmodifiers", "--delay", "50", "Down", "Down")
    s.wait_screen(lambda x: zvx.menu_shown(x, 3), "the bar on item 4")
    said = settled(s, workdir, 4, "items 3 and 4 said after two DOWNs")
    whole3 = reference("3, Item 3")
    zvx.log("item 3: %d of %d samples" % (len(said[2]), len(whole3)))
    zvx.expect(len(said[2]) < CUT * len(whole3), "the second DOWN cuts item 3 short")
    zvx.expect(likeness(said[3], reference("4, Item 4")) > MATCH, "then item 4 is said whole")
    s.close_request()
    zvx.expect(s.wait_exit() == 0, "the close request ends the menu")
    with open(err_path, "rb") as f:
        zvx.expect(f.read() == b"", "nothing on standard error")
    by_script(s, workdir, conf, err_path)

    # What cannot speak says so once and leaves a silent menu that works.
    with open(os.path.join(workdir, "nodevice.conf"), "w") as f:
        f.write(NO_DEVICE_ASOUNDRC)
    failures = [
        ("no voice", {"ZV_VOICE": "zz-none", "ALSA_CONFIG_PATH": conf}, b"no voice", ()),
        ("no audio device", {"ZV_VOICE": VOICE,
                             "ALSA_CONFIG_PATH": os.path.join(workdir, "nodevice.conf")},
         b"no audio device", ()),
    ]
    # The engine's data hidden from the menu alone: an empty tmpfs over it in a mount
    # namespace of the menu's own (the engine reads it from where it was built to look).
    data = voice_data()
    if data and zvx.can_isolate():
        hide = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                'mount -t tmpfs zv-novoice "$0" && exec "$@"', data]
        failures.append(("no voice data", {"ZV_VOICE": VOICE, "ALSA_CONFIG_PATH": conf},
                         b"no voice data", hide))
    else:
        zvx.log("no voice data: not tried (needs root and mount namespaces)")
    for what, env, words, wrap in failures:
        for p in captures(workdir):
            os.remove(p)
        with open(err_path, "wb") as err:
            s.start_menu(env, stderr=err, wrap=wrap)
        s.wait_screen(lambda x: zvx.menu_shown(x, 0), "the menu (%s)" % what)
        s.key("Down", "Down")
        s.wait_screen(lambda x: zvx.menu_shown(x, 2), "DOWN works (%s)" % what)
        s.close_request()
        zvx.expect(s.wait_exit() == 0, "the menu ends as usual (%s)" % what)
        with open(err_path, "rb") as f:
            lines = f.read().splitlines()
        zvx.expect(len(lines) == 1 and words in lines[0],
                   "%s: one line on standard error (got %r)" % (what, lines))
        zvx.expect(not any(os.path.getsize(p) for p in captures(workdir)), "%s: silence" % what)


# With ZV_VOICE=1 each text is said in the voice of its script: a Latin one in the default,
# an Arabic label in espeak-ng's Arabic voice, a Chinese one in its Mandarin voice.
SCRIPT_LABELS = ["Item 1", "الإعدادات", "设置菜单"]
SCRIPT_VOICES = [("Title. 1, Item 1", VOICE), ("2, " + SCRIPT_LABELS[1], "ar"),
                 ("3, " + SCRIPT_LABELS[2], "cmn")]


def by_script(s, workdir, conf, err_path):
    zvx.menu_dir(workdir, body='*) echo "unexpected $1" >> calls.log ;;',
                 labels=SCRIPT_LABELS + ["Item %d" % (i + 1) for i in range(3, 9)])
    for p in captures(workdir):
        os.remove(p)
    with open(err_path, "wb") as err:
        s.start_menu({"ZV_VOICE": "1", "ALSA_CONFIG_PATH": conf}, stderr=err)
    s.wait_screen(lambda x: zvx.menu_shown(x, 0), "the menu (voices by script)")
    settled(s, workdir, 1, "the title and item 1 said at start")
    for item in (1, 2):
        s.key("Down")
        s.wait_screen(lambda x, i=item: zvx.menu_shown(x, i), "the bar on item %d" % (item + 1))
        said = settled(s, workdir, item + 1, "item %d said" % (item + 1))
    for (text, voice), got in zip(SCRIPT_VOICES, said):
        want = reference(text, voice)
        score = likeness(got, want)
        other = likeness(got, reference(text, VOICE)) if voice != VOICE else 0.0
        zvx.log("%r: likeness %.4f to espeak-ng -v %s, %.4f to -v %s" % (text, score, voice,
                                                                        other, VOICE))
        zvx.expect(score > MATCH, "%r is said as espeak-ng -v %s says it" % (text, voice))
        zvx.expect(score > other, "%r: nearer -v %s than -v %s" % (text, voice, VOICE))
    s.close_request()
    zvx.expect(s.wait_exit() == 0, "the close request ends the menu (voices by script)")
    with open(err_path, "rb") as f:
        zvx.expect(f.read() == b"", "nothing on standard error (voices by script)")


zvx.main(test, tools=("espeak-ng",))
