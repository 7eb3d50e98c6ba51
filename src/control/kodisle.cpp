/*
 * Turns one key into a change of state and a redraw, by the mode passed in. In the menu, UP and
 * DOWN move menuatla, wrapping at both ends, and ENTER launches the item. In the list, keys shift
 * kartim before Listele draws, and ENTER returns to the menu.
 */
#include "control/control.h"

#include "control/state.h"
#include "screens/screens.h"
#include "snapshot/snapshot.h"

static void moveSelection(int step) {
    menuatla += step;
    if (menuatla < 0) menuatla = ITEM_COUNT - 1;
    if (menuatla > ITEM_COUNT - 1) menuatla = 0;
    ResimHafiza();
    ResimYukle();
    repaintAll();
}

static void menuKey(int key) {
    if (key == MWKEY_UP) moveSelection(-1);
    if (key == MWKEY_DOWN) moveSelection(+1);
    if (key == MWKEY_ENTER)
        launchItem();
    else
        kartim = 0;
}

static void listKey(int key) {
    if (key == MWKEY_UP || key == MWKEY_LEFT) {
        kartim -= KARTIM_STEP;
        if (kartim < 0) kartim = 0;
    }
    if (key == MWKEY_DOWN || key == MWKEY_RIGHT) {
        kartim += KARTIM_STEP;
        // 1500 is 125 steps of 12, so stopping here keeps kartim on a whole step.
        if (kartim > KARTIM_MAX) kartim = KARTIM_MAX;
    }
    if (key == MWKEY_ENTER) {
        kontrol = MODE_MENU;
        repaintAll();
    } else {
        Listele();
    }
}

void Kodisle(int key, int mode) {
    // The rules follow the mode the key arrived in, not one the launch switches to.
    if (mode == MODE_MENU)
        menuKey(key);
    else if (mode == MODE_LIST)
        listKey(key);
}
