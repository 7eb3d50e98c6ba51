// The voice guide: the screens say what they show, and it is spoken in a thread of its own.
// Off unless ZV_VOICE turns it on at start or the remote's Audio Description key does; a new
// text cuts short the one still being said, and nothing waits for speech.
#pragma once

constexpr const char *VOICE_SETTING = "ZV_VOICE";   // "1": the default voice; else a voice's name
constexpr const char *VOICE_DEFAULT = "en";
constexpr int VOICE_NAME_SIZE = 64;
constexpr int VOICE_TEXT_SIZE = 8192;   // bytes of one text; a longer one is said cut

// The engine behind voiceSay: libespeak-ng and ALSA's default device, when the build has them.
constexpr const char *VOICE_DEVICE = "default";
// Loaded when the guide first speaks: a menu without the guide maps neither, nor the sound
// servers' libraries they bring.
constexpr const char *VOICE_ESPEAK_LIBRARY = "libespeak-ng.so.1";
constexpr const char *VOICE_ALSA_LIBRARY = "libasound.so.2";
constexpr int VOICE_CHUNK_MS = 20;         // synthesis hands over speech in pieces this long
constexpr int VOICE_LEAD_MS = 60;          // speech written ahead of what is heard, at most
constexpr unsigned VOICE_LATENCY_US = 100000;   // the device's buffer
constexpr const char *VOICE_FAILED_TEXT = "zentravol-menu: voice guide off: %s\n";

extern bool voiceOn;                        // the guide speaks
extern char voiceName[VOICE_NAME_SIZE];     // the voice it speaks with
extern bool voiceByScript;                  // each text in the voice of its script (ZV_VOICE=1)

// The voice of a text's script, by the script most of its letters are in: Arabic, Hebrew,
// Devanagari, Han, Thai, Cyrillic, Greek have their own; Latin with a letter only Turkish has
// is Turkish; else voiceName. voiceName for every text when ZV_VOICE named a voice.
struct VoiceOfScript {
    unsigned first, last;   // code points
    const char *voice;
};
constexpr VoiceOfScript VOICE_SCRIPTS[] = {
    {0x0600, 0x06FF, "ar"}, {0x0750, 0x077F, "ar"}, {0x08A0, 0x08FF, "ar"},
    {0xFB50, 0xFDFF, "ar"}, {0xFE70, 0xFEFF, "ar"}, {0x0590, 0x05FF, "he"},
    {0xFB1D, 0xFB4F, "he"}, {0x0900, 0x097F, "hi"}, {0x4E00, 0x9FFF, "cmn"},
    {0x3400, 0x4DBF, "cmn"}, {0xF900, 0xFAFF, "cmn"}, {0x20000, 0x2FFFF, "cmn"},
    {0x0E00, 0x0E7F, "th"}, {0x0400, 0x052F, "ru"}, {0x0370, 0x03FF, "el"},
    {0x1F00, 0x1FFF, "el"},
};
constexpr unsigned VOICE_TURKISH_LETTERS[] = {0x011E, 0x011F, 0x0130, 0x0131, 0x015E, 0x015F};
constexpr const char *VOICE_TURKISH = "tr";
const char *voiceForText(const char *text);

void voiceStart();                  // on or off, and the voice, as ZV_VOICE says
void voiceToggle();                 // on when off; off, and hushed, when on
void voiceSay(const char *text);    // say text, cutting short what is still being said
void voiceHush();                   // cut short what is being said, and say nothing

// Speaks text (null: stops speaking) and returns at once. A test puts a recorder here.
extern void (*voiceEngine)(const char *text);
void speak(const char *text);       // the engine of this build
