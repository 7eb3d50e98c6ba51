#include "screens/screens.h"

#include "voice/voice.h"

#include <cctype>
#include <cstdio>
#include <cstring>

static_assert(SPOKEN_SIZE <= VOICE_TEXT_SIZE, "a whole page is said");

int kartim;
int k;
int adim;
char saidCount[SAY_COUNT_SIZE];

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
        placedText(LIST_TEXT_X, LIST_TEXT_END_X, adim, Adres[k]);
    }
    releaseFont();
    sayPage();
}

void sayPage() {
    saidItem = 0;
    // Emptied so that the waiting box speaks its next count even when it equals the last.
    saidCount[0] = '\0';
    if (!voiceOn) return;
    char said[SPOKEN_SIZE];
    int n = snprintf(said, sizeof said, SAY_PAGE, kartim / LIST_PAGE_ROWS + 1);
    // snprintf returns the length it wanted, so n is checked before the space left is computed.
    for (int r = kartim; r < kartim + LIST_PAGE_ROWS && r < RESULT_ROWS; r++)
        if (Adres[r][0] && n < (int)sizeof said)
            n += snprintf(said + n, sizeof said - n, "%s%s", SAY_ROW_BREAK, Adres[r]);
    voiceSay(said);
}

// The count the box shows: the number its text ends with (the whole text when none), said
// once though the box is drawn twice a pass.
static void sayCount(const char *text) {
    saidItem = 0;
    // "abc 12" walks back to "12"; "abc" stays at its end and falls to the whole text.
    const char *count = text + strlen(text);
    while (count > text && isdigit((unsigned char)count[-1])) count--;
    if (!*count) count = text;
    if (strncmp(count, saidCount, sizeof saidCount) == 0) return;
    snprintf(saidCount, sizeof saidCount, "%s", count);
    voiceSay(count);
}

void Bekle(const char *text) {
    useFont(FONT_LARGE);
    GrSetGCForeground(main_gc, COLOR_WAIT_BOX);
    GrFillRect(main_window, main_gc, WAIT_BOX.x, WAIT_BOX.y, WAIT_BOX.w, WAIT_BOX.h);
    GrSetGCForeground(main_gc, COLOR_WAIT_TEXT);
    GrText(main_window, main_gc, WAIT_TEXT_AT.x, WAIT_TEXT_AT.y, text, -1, 0);
    releaseFont();
    sayCount(text);
}
