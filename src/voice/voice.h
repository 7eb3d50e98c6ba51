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

void voiceStart();                  // on or off, and the voice, as ZV_VOICE says
void voiceToggle();                 // on when off; off, and hushed, when on
void voiceSay(const char *text);    // say text, cutting short what is still being said
void voiceHush();                   // cut short what is being said, and say nothing

// Speaks text (null: stops speaking) and returns at once. A test puts a recorder here.
extern void (*voiceEngine)(const char *text);
void speak(const char *text);       // the engine of this build
