#include "voice/voice.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

bool voiceOn;
char voiceName[VOICE_NAME_SIZE];
bool voiceByScript;

void (*voiceEngine)(const char *text) = speak;

void voiceStart() {
    // The one setting the menu takes from its environment.
    const char *setting = getenv(VOICE_SETTING);
    bool named = setting && setting[0] && strcmp(setting, "0") != 0 && strcmp(setting, "1") != 0;
    snprintf(voiceName, sizeof voiceName, "%s", named ? setting : VOICE_DEFAULT);
    voiceOn = setting && setting[0] && strcmp(setting, "0") != 0;
    voiceByScript = voiceOn && !named;
}

constexpr unsigned NOT_UTF8 = 0xFFFFFFFF;

// The next character of UTF-8 text (advancing *p); a byte that does not start a valid
// sequence is NOT_UTF8.
static unsigned nextChar(const unsigned char **p) {
    const unsigned char *s = *p;
    unsigned c = *s++;
    int more = c >= 0xF0 && c <= 0xF4 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 && c < 0xE0 ? 1 : 0;
    if (c >= 0x80 && more == 0) {
        *p = s;
        return NOT_UTF8;
    }
    unsigned cp = more ? c & (0x3F >> more) : c;
    for (int i = 0; i < more; i++) {
        if ((*s & 0xC0) != 0x80) {
            *p = *p + 1;
            return NOT_UTF8;
        }
        cp = cp << 6 | (*s++ & 0x3F);
    }
    *p = s;
    return cp;
}

const char *voiceForText(const char *text) {
    if (!voiceByScript || !text) return voiceName;
    constexpr int scripts = sizeof VOICE_SCRIPTS / sizeof VOICE_SCRIPTS[0];
    int count[scripts] = {};
    int latin = 0, turkish = 0;
    // Bytes that are not all UTF-8 are shown as Latin-1: no script of their own.
    for (const unsigned char *p = (const unsigned char *)text; *p;)
        if (nextChar(&p) == NOT_UTF8) return voiceName;
    for (const unsigned char *p = (const unsigned char *)text; *p;) {
        unsigned cp = nextChar(&p);
        if ((cp | 0x20) >= 'a' && (cp | 0x20) <= 'z') latin++;
        else if (cp >= 0xC0 && cp <= 0x24F && cp != 0xD7 && cp != 0xF7) latin++;
        for (unsigned t : VOICE_TURKISH_LETTERS) turkish += cp == t;
        for (int i = 0; i < scripts; i++)
            count[i] += cp >= VOICE_SCRIPTS[i].first && cp <= VOICE_SCRIPTS[i].last;
    }
    // Ranges of one voice add up; the voice with most letters wins, Latin on a tie.
    const char *best = nullptr;
    int most = latin;
    for (int i = 0; i < scripts; i++) {
        int n = 0;
        for (int j = 0; j < scripts; j++)
            if (strcmp(VOICE_SCRIPTS[j].voice, VOICE_SCRIPTS[i].voice) == 0) n += count[j];
        if (n > most) most = n, best = VOICE_SCRIPTS[i].voice;
    }
    if (best) return best;
    return turkish ? VOICE_TURKISH : voiceName;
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
