// The engine of a build without libespeak-ng or ALSA: the guide stays silent, and says so once.
#include "voice/voice.h"

#include <cstdio>

static bool told;

void speak(const char *) {
    if (told) return;
    told = true;
    fprintf(stderr, VOICE_FAILED_TEXT, "this build has no speech engine");
}
