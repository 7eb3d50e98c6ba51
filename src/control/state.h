// The state the loop, the key dispatcher and the launcher own. Everything starts at zero and
// lives until the process exits; nothing is allocated.
#pragma once

constexpr int HATA_SIZE = 250;   // bytes of the waiting-box text

extern int kontrol;    // screen mode: MODE_MENU or MODE_LIST
extern int WebCamB;    // 1 while webcam mode is on
extern int bekle;      // passes of the current result wait
extern char hata[HATA_SIZE];

// The launcher's pause; sleep(3) unless a test shortens the waits.
extern unsigned (*zvSleep)(unsigned seconds);
// The default zvSleep: sleeps the whole time, signals or not.
unsigned zvSleepWhole(unsigned seconds);
