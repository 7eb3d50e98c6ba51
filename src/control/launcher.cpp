/*
 * Works through the chosen item's table row: Goster calls, the script, the webcam switch, more
 * Goster calls. A row that lists results then waits, reads and draws them before list mode is set.
 */
#include "control/control.h"

#include "control/state.h"
#include "display/script.h"
#include "files/files.h"
#include "screens/screens.h"
#include "snapshot/snapshot.h"
#include "voice/voice.h"

#include <cstdio>

// The loop is blocked while we sleep: put the count-down on the screen first.
static void pauseSecond() {
    GrFlush();
    zvSleep(PAUSE_SECONDS);
}

void resultWait() {
    kontrolp = 0;
    bekle = 0;
    for (;;) {
        pauseSecond();
        bekle++;
        snprintf(hata, sizeof hata, WAIT_TEXT, WAIT_PASSES - bekle);
        Bekle(hata);
        Bekle(hata);
        // Tested before DKontrol, so a result found in pass 1 ends the wait in pass 2; with none,
        // the count runs 4 to 0 and DKontrol is called four times.
        if (bekle >= WAIT_PASSES || kontrolp == 1) return;
        DKontrol();
    }
}

void launchItem() {
    const MenuItem &item = MENU_ITEMS[menuatla];
    for (int i = 0; i < item.showsBefore; i++) Goster();
    runMenuScript(item.command);
    if (item.webcam != WEBCAM_UNCHANGED) {
        int was = WebCamB;
        WebCamB = item.webcam == WEBCAM_ON ? 1 : 0;
        if (WebCamB != was) voiceSay(WebCamB ? SAY_WEBCAM_ON : SAY_WEBCAM_OFF);
    }
    for (int i = 0; i < item.showsAfter; i++) Goster();
    if (!item.listsResults) return;
    resultWait();
    pauseSecond();
    Oku2();
    Listele();
    kontrol = MODE_LIST;
    MenuMesaj();
}
