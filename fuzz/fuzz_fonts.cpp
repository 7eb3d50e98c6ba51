// Font creation on arbitrary font files and text drawing of arbitrary byte strings. Neither may
// crash, whatever the file or the bytes, and no font outlives GrDestroyFont.
//
// Input: a 5-byte header, then the text, then the font file's body.
//   [0] pixel height, minus 16 (so some are zero or negative)
//   [1] bits 0-1: attributes to set, bits 2-3: attributes to clear (kerning, anti-aliasing);
//       bits 4-5: the path handed to GrCreateFont (the body's file, an empty path, a missing
//       file, a directory); bit 6: text background on
//   [2] length of the text (at most what is left)
//   [3] x, as a signed byte times 8;  [4] y, as a signed byte times 5
#include "common.h"

#include <sys/stat.h>

// The layer caches every face by its path for the life of the process (a menu names one font
// file), so each new name costs memory that is never given back. Past this many names in one
// process, bodies go to one name again, whose first face then serves them all.
constexpr unsigned FRESH_NAMES = 1000;   // about 200 MB of faces

static std::string dir_path, missing_path;
static unsigned serial;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    dir_path = fuzz_path("a-directory");
    mkdir(dir_path.c_str(), 0700);
    missing_path = fuzz_dir() + "/no-such-font.ttf";
    fuzz_screen();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    constexpr size_t HEADER = 5;
    if (size < HEADER) return 0;
    const TestScreen &s = fuzz_screen();
    int height = (int)data[0] - 16;
    GR_FONTATTR set = data[1] & 3, clear = data[1] >> 2 & 3;
    int which = data[1] >> 4 & 3;
    bool usebg = data[1] & 0x40;
    size_t textlen = data[2] < size - HEADER ? data[2] : size - HEADER;
    int x = (int8_t)data[3] * 8, y = (int8_t)data[4] * 5;
    const uint8_t *text = data + HEADER;
    const uint8_t *body = text + textlen;
    size_t bodylen = size - HEADER - textlen;

    // A new name for every body, so that each one is really loaded (see FRESH_NAMES).
    std::string body_path;
    const char *name = "";
    switch (which) {
    case 0:
        if (serial < FRESH_NAMES) serial++;
        body_path = fuzz_dir() + "/font-" + std::to_string(serial) + ".ttf";
        fuzz_write_file(body_path, body, bodylen);
        name = body_path.c_str();
        break;
    case 1: name = ""; break;
    case 2: name = missing_path.c_str(); break;
    case 3: name = dir_path.c_str(); break;
    }

    GR_FONT_ID font = GrCreateFont(name, height, nullptr);
    if (!body_path.empty()) unlink(body_path.c_str());
    GrSetFontAttr(font, set, clear);
    GrSetGCFont(s.gc, font);
    GrSetGCForeground(s.gc, MWRGB(255, 255, 0));
    GrSetGCBackground(s.gc, MWRGB(0, 0, 128));
    GrSetGCUseBackground(s.gc, usebg);

    std::string z((const char *)text, textlen);   // with a NUL after it, for count -1
    GrText(s.win, s.gc, x, y, z.c_str(), -1, GR_TFASCII);
    GrText(s.win, s.gc, x, y + 40, text, (GR_COUNT)textlen, GR_TFASCII);
    GrText(s.win, s.gc, 5, 300, text, (GR_COUNT)textlen / 2, GR_TFASCII);   // may cut a letter
    GrText(s.win, s.gc, 5, 300, text, 0, GR_TFASCII);
    GrFlush();
    GrDestroyFont(font);
    FUZZ_CHECK(nxtest_live_fonts() == 0);
    FUZZ_CHECK(fuzz_window_ring_intact());   // text and its box stay inside the window

    // The gc still names the destroyed font: drawing with it must not touch the freed font.
    GrText(s.win, s.gc, x, y, z.c_str(), -1, GR_TFASCII);
    GrSetGCFont(s.gc, 0);
    drain_events();
    return 0;
}
