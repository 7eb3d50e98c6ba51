#include "control/state.h"

#include <unistd.h>

int kontrol;
int WebCamB;
int bekle;
char hata[HATA_SIZE];

unsigned (*zvSleep)(unsigned seconds) = sleep;
