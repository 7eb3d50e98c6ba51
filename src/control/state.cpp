#include "control/state.h"

#include <unistd.h>

Row menux[MENU_ROWS];
Row menuResim[MENU_ROWS];
Row Mesaj[MENU_ROWS];
Row Adres[RESULT_ROWS];
int d;

int kontrol;
int menuatla;
int kartim;
int WebCamB;
int kontrolp;
int bekle;
char komut[KOMUT_SIZE];
char hata[HATA_SIZE];

GR_WINDOW_ID main_window;
GR_GC_ID main_gc;
GR_FONT_ID font;
GR_IMAGE_ID Menu_Resim;

int k;
int adim;

#ifdef ZV_TEST_SEAMS
unsigned (*zvSleep)(unsigned seconds) = sleep;
#endif
