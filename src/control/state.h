// Every process-wide variable of the menu, declared once. All start at zero and live until
// the process exits; nothing is allocated.
#pragma once

#include "display/display.h"
#include "display/script.h"
#include "files/files.h"

constexpr int HATA_SIZE = 250;   // bytes of the waiting-box text

// Line tables.
extern Row menux[MENU_ROWS];       // menuname.txt: title, then the nine labels
extern Row menuResim[MENU_ROWS];   // menuresim.txt: font path, picture path
extern Row Mesaj[MENU_ROWS];       // mesaj.txt: the message panel
extern Row Adres[RESULT_ROWS];     // the results file
extern int d;                      // rows the last Oku2 stored

// Menu control.
extern int kontrol;    // screen mode: MODE_MENU or MODE_LIST
extern int menuatla;   // highlighted item, 0 to 8
extern int kartim;     // first result row on the list page, 0 to 1500
extern int WebCamB;    // 1 while webcam mode is on
extern int kontrolp;   // 1 when the last presence test found results
extern int bekle;      // passes of the current result wait
extern char komut[KOMUT_SIZE];
extern char hata[HATA_SIZE];

// Display handles; 0 means nothing is held.
extern GR_WINDOW_ID main_window;
extern GR_GC_ID main_gc;
extern GR_FONT_ID font;
extern GR_IMAGE_ID Menu_Resim;

// The list drawing's loop state.
extern int k;
extern int adim;

#ifdef ZV_TEST_SEAMS
// Tests shorten the launcher's waits through this; it is sleep(3) otherwise.
extern unsigned (*zvSleep)(unsigned seconds);
#endif
