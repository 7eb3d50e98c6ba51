#include "screens/screens.h"

#include "voice/voice.h"

#include <cstdio>

int menuatla;
int saidItem;

static void fill(const ScreenRect &r, MWCOLORVAL colour) {
    GrSetGCForeground(main_gc, colour);
    GrFillRect(main_window, main_gc, r.x, r.y, r.w, r.h);
}

static void text(int x, int y, const char *s) { GrText(main_window, main_gc, x, y, s, -1, 0); }

void repaint(int, int, int, int) {
    useFont(FONT_LARGE);
    fill(MENU_PANEL, COLOR_PANEL);
    GrSetGCForeground(main_gc, COLOR_TITLE);
    text(TITLE_AT.x, TITLE_AT.y, menux[0]);
    useFont(FONT_SMALL);
    GrSetGCForeground(main_gc, COLOR_BANNER);
    text(BANNER_AT.x, BANNER_AT.y, message1);
    GrSetGCForeground(main_gc, COLOR_ITEM_FRAME);
    for (int i = 0; i < ITEM_COUNT; i++)
        GrRect(main_window, main_gc, ITEM_FRAME.x, ITEM_FRAME.y + ITEM_PITCH * i, ITEM_FRAME.w,
               ITEM_FRAME.h);
    // Filled before the labels, which it would otherwise cover; with menuatla 2 its top is 75 + 45
    // * 2 = 165.
    fill({ITEM_FRAME.x, ITEM_FRAME.y + ITEM_PITCH * menuatla, ITEM_FRAME.w, ITEM_FRAME.h},
         COLOR_HIGHLIGHT);
    releaseFont();
    draw_menu_key();
    // An exposure draws the same screen again: only a new item is said, with the title when
    // the menu screen comes back.
    if (saidItem != menuatla + 1) sayItem(saidItem == 0);
}

void sayItem(bool withTitle) {
    // Recorded before the voice test, so an item passed while the voice is off counts as said.
    saidItem = menuatla + 1;
    if (!voiceOn) return;
    char said[SPOKEN_SIZE];
    if (withTitle && menux[0][0])
        snprintf(said, sizeof said, SAY_TITLE_AND_ITEM, menux[0], menuatla + 1, menux[menuatla + 1]);
    else
        snprintf(said, sizeof said, SAY_ITEM, menuatla + 1, menux[menuatla + 1]);
    voiceSay(said);
}

void repaintAll() { repaint(WHOLE_WINDOW.x, WHOLE_WINDOW.y, WHOLE_WINDOW.w, WHOLE_WINDOW.h); }

void draw_menu_key() {
    useFont(FONT_LARGE);
    GrSetGCForeground(main_gc, COLOR_ITEM_LABEL);
    for (int i = 0; i < ITEM_COUNT; i++)
        placedText(ITEM_LABEL_AT.x, ITEM_LABEL_END_X, ITEM_LABEL_AT.y + ITEM_PITCH * i,
                   menux[i + 1]);
    releaseFont();
    MesajYAZ();
}

void MesajYAZ() {
    fill(MESSAGE_BORDER, COLOR_MESSAGE_BORDER);
    fill(MESSAGE_FACE, COLOR_MESSAGE_FACE);
    useFont(FONT_MEDIUM);
    GrSetGCForeground(main_gc, COLOR_MESSAGE_TEXT);
    for (int j = 0; j < MESSAGE_LINES; j++)
        placedText(MESSAGE_LINE_AT.x, MESSAGE_LINE_END_X, MESSAGE_LINE_AT.y + MESSAGE_PITCH * j,
                   Mesaj[j]);
    releaseFont();
}
