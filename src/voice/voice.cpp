/*
 * Keeps the guide's switch and voice name, and lets text reach the engine only while the switch is
 * on.
 */
#include "voice/voice.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

bool voiceOn;
char voiceName[VOICE_NAME_SIZE];

void (*voiceEngine)(const char *text) = speak;

void voiceStart() {
    // The one setting the menu takes from its environment.
    const char *setting = getenv(VOICE_SETTING);
    // "0" and "1" are switches, not names: "1" speaks with VOICE_DEFAULT, "tr" becomes the name
    // itself.
    bool named = setting && setting[0] && strcmp(setting, "0") != 0 && strcmp(setting, "1") != 0;
    snprintf(voiceName, sizeof voiceName, "%s", named ? setting : VOICE_DEFAULT);
    voiceOn = setting && setting[0] && strcmp(setting, "0") != 0;
}

void voiceToggle() {
    // Hush before switching: voiceHush does nothing once voiceOn is false.
    if (voiceOn) voiceHush();
    voiceOn = !voiceOn;
}

void voiceSay(const char *text) {
    if (voiceOn) voiceEngine(text);
}

void voiceHush() {
    if (voiceOn) voiceEngine(nullptr);
}
