#include "screens/screens.h"

int kartim;
int k;
int adim;

void Listele() {
    useFont(FONT_LARGE);
    GrSetGCUseBackground(main_gc, GR_FALSE);   // from here on, for the rest of the run
    GrSetGCForeground(main_gc, COLOR_LIST_PANEL);
    GrFillRect(main_window, main_gc, LIST_PANEL.x, LIST_PANEL.y, LIST_PANEL.w, LIST_PANEL.h);
    GrSetGCForeground(main_gc, COLOR_LIST_HEADING);
    GrText(main_window, main_gc, LIST_HEADING_AT.x, LIST_HEADING_AT.y, LIST_HEADING, -1, 0);
    GrSetGCForeground(main_gc, COLOR_LIST_TEXT);
    useFont(FONT_MEDIUM);
    adim = LIST_FIRST_ADIM;
    for (k = kartim; k < kartim + LIST_PAGE_ROWS; k++) {
        if ((k - kartim) % 2 == 0) {
            GrSetGCForeground(main_gc, COLOR_LIST_STRIPE);
            GrFillRect(main_window, main_gc, LIST_STRIPE_X, adim + LIST_STRIPE_DROP, LIST_STRIPE_W,
                       LIST_STRIPE_H);
        }
        adim += LIST_PITCH;
        GrSetGCForeground(main_gc, COLOR_LIST_TEXT);
        GrText(main_window, main_gc, LIST_TEXT_X, adim, Adres[k], -1, 0);
    }
    releaseFont();
}

void Bekle(const char *text) {
    useFont(FONT_LARGE);
    GrSetGCForeground(main_gc, COLOR_WAIT_BOX);
    GrFillRect(main_window, main_gc, WAIT_BOX.x, WAIT_BOX.y, WAIT_BOX.w, WAIT_BOX.h);
    GrSetGCForeground(main_gc, COLOR_WAIT_TEXT);
    GrText(main_window, main_gc, WAIT_TEXT_AT.x, WAIT_TEXT_AT.y, text, -1, 0);
    releaseFont();
}
