#include "control/state.h"

#include <cerrno>
#include <time.h>

int kontrol;
int WebCamB;
int bekle;
char hata[HATA_SIZE];

// The whole time, even when a signal (a console switch) cuts the sleep short: the rest is slept.
unsigned zvSleepWhole(unsigned seconds) {
    timespec left{(time_t)seconds, 0};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
    return 0;
}

unsigned (*zvSleep)(unsigned seconds) = zvSleepWhole;
