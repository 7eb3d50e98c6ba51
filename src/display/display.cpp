#include "display/display.h"

#include <fribidi.h>

GR_WINDOW_ID main_window;
GR_GC_ID main_gc;

// Walks s as the display layer decodes it: true when all of it is valid UTF-8 (else the layer
// draws its bytes as Latin-1, which has no right-to-left letter). *rtl: the first strong
// character is right to left (by FriBidi's character types).
static bool firstStrong(const char *s, bool *rtl) {
    const unsigned char *p = (const unsigned char *)s;
    bool found = false;
    *rtl = false;
    while (*p) {
        unsigned c = *p++;
        if (c < 0x80) {
            if (!found && ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')) found = true;   // L
            continue;
        }
        int more;
        FriBidiChar cp, min;
        if (c >= 0xC2 && c <= 0xDF) more = 1, cp = c & 0x1F, min = 0x80;
        else if (c >= 0xE0 && c <= 0xEF) more = 2, cp = c & 0x0F, min = 0x800;
        else if (c >= 0xF0 && c <= 0xF4) more = 3, cp = c & 0x07, min = 0x10000;
        else return false;
        for (int i = 0; i < more; i++, p++) {
            if ((*p & 0xC0) != 0x80) return false;
            cp = cp << 6 | (*p & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        if (found) continue;
        FriBidiCharType t = fribidi_get_bidi_type(cp);
        if (t == FRIBIDI_TYPE_LTR || FRIBIDI_IS_RTL(t)) {
            found = true;
            *rtl = FRIBIDI_IS_RTL(t);
        }
    }
    return true;
}

bool textRightToLeft(const char *s) {
    bool rtl;
    return firstStrong(s, &rtl) && rtl;
}
