#include "screens/screens.h"

GR_FONT_ID font;

void useFont(int height) {
    if (font != 0) GrDestroyFont(font);
    font = GrCreateFont(menuResim[0], height, nullptr);
    GrSetFontAttr(font, FONT_FLAGS, 0);
    GrSetGCFont(main_gc, font);
}

void releaseFont() {
    if (font != 0) GrDestroyFont(font);
    font = 0;
}

void placedText(int x, int end_x, int y, const char *s) {
    if (textRightToLeft(s))
        GrText(main_window, main_gc, end_x, y, s, -1, GR_TFRIGHT);
    else
        GrText(main_window, main_gc, x, y, s, -1, 0);
}
