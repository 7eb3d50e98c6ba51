#include "display/display.h"

#include <fribidi.h>

#include <cstring>

// Longest text looked at: a row of the line tables.
constexpr int DIRECTION_TEXT_MAX = 512;

GR_WINDOW_ID main_window;
GR_GC_ID main_gc;

// The code points of s when it is all valid UTF-8 (as the display layer decodes it); -1 when
// it is not, and the layer draws its bytes as Latin-1.
static int decodeUtf8(const char *s, FriBidiChar *out, int max) {
    const unsigned char *p = (const unsigned char *)s;
    int n = 0;
    while (*p && n < max) {
        unsigned c = *p++;
        int more;
        FriBidiChar cp, min;
        if (c < 0x80) more = 0, cp = c, min = 0;
        else if (c >= 0xC2 && c <= 0xDF) more = 1, cp = c & 0x1F, min = 0x80;
        else if (c >= 0xE0 && c <= 0xEF) more = 2, cp = c & 0x0F, min = 0x800;
        else if (c >= 0xF0 && c <= 0xF4) more = 3, cp = c & 0x07, min = 0x10000;
        else return -1;
        for (int i = 0; i < more; i++, p++) {
            if ((*p & 0xC0) != 0x80) return -1;
            cp = cp << 6 | (*p & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
        out[n++] = cp;
    }
    return n;
}

bool textRightToLeft(const char *s) {
    FriBidiChar text[DIRECTION_TEXT_MAX];
    FriBidiCharType types[DIRECTION_TEXT_MAX];
    int n = decodeUtf8(s, text, DIRECTION_TEXT_MAX);
    if (n <= 0) return false;
    fribidi_get_bidi_types(text, n, types);
    return FRIBIDI_IS_RTL(fribidi_get_par_direction(types, n));
}
