// The engine: libespeak-ng synthesises in a thread of its own, in small pieces, and each piece
// goes to ALSA's default device (so whatever the machine's ALSA configuration routes it to).
// The menu's thread only leaves a text and wakes the thread: it never waits for speech. Both
// libraries are loaded by the thread at its start (voice.h).
#include "voice/voice.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <espeak-ng/espeak_ng.h>
#include <espeak-ng/speak_lib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <csignal>
#include <mutex>
#include <pthread.h>

using Clock = std::chrono::steady_clock;

// Shared with the menu's thread: the text asked for and its number, behind the lock. The lock
// and the wake-up are never destroyed: the thread may still wait on them as the process exits.
static std::mutex &lock = *new std::mutex;
static std::condition_variable &wake = *new std::condition_variable;
static char asked[VOICE_TEXT_SIZE];
static std::atomic<unsigned> askedNumber;
static bool running;

// The speech thread's own.
static unsigned takenNumber;
static int rate;
static snd_pcm_t *pcm;
static bool broken;
static long framesOut;
static Clock::time_point startedAt;

static void fail(const char *why) {
    fprintf(stderr, VOICE_FAILED_TEXT, why);
    broken = true;
}

// The calls the guide makes, from the libraries loaded at the thread's start.
struct SpeechLibraries {
    decltype(&::espeak_ng_InitializePath) espeak_ng_InitializePath;
    decltype(&::espeak_ng_Initialize) espeak_ng_Initialize;
    decltype(&::espeak_ng_ClearErrorContext) espeak_ng_ClearErrorContext;
    decltype(&::espeak_ng_InitializeOutput) espeak_ng_InitializeOutput;
    decltype(&::espeak_ng_GetSampleRate) espeak_ng_GetSampleRate;
    decltype(&::espeak_SetVoiceByName) espeak_SetVoiceByName;
    decltype(&::espeak_SetSynthCallback) espeak_SetSynthCallback;
    decltype(&::espeak_Synth) espeak_Synth;
    decltype(&::snd_pcm_open) snd_pcm_open;
    decltype(&::snd_pcm_set_params) snd_pcm_set_params;
    decltype(&::snd_strerror) snd_strerror;
    decltype(&::snd_pcm_drop) snd_pcm_drop;
    decltype(&::snd_pcm_drain) snd_pcm_drain;
    decltype(&::snd_pcm_close) snd_pcm_close;
    decltype(&::snd_pcm_writei) snd_pcm_writei;
    decltype(&::snd_pcm_recover) snd_pcm_recover;
};
static SpeechLibraries lib;

template <typename F> static bool take(void *handle, const char *name, F *out) {
    *out = (F)dlsym(handle, name);
    return *out != nullptr;
}

static bool loadLibraries() {
    void *espeak = dlopen(VOICE_ESPEAK_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    void *alsa = dlopen(VOICE_ALSA_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!espeak || !alsa) {
        char why[300];
        snprintf(why, sizeof why, "cannot load %s", !espeak ? VOICE_ESPEAK_LIBRARY : VOICE_ALSA_LIBRARY);
        fail(why);
        return false;
    }
    bool ok = take(espeak, "espeak_ng_InitializePath", &lib.espeak_ng_InitializePath) &&
              take(espeak, "espeak_ng_Initialize", &lib.espeak_ng_Initialize) &&
              take(espeak, "espeak_ng_ClearErrorContext", &lib.espeak_ng_ClearErrorContext) &&
              take(espeak, "espeak_ng_InitializeOutput", &lib.espeak_ng_InitializeOutput) &&
              take(espeak, "espeak_ng_GetSampleRate", &lib.espeak_ng_GetSampleRate) &&
              take(espeak, "espeak_SetVoiceByName", &lib.espeak_SetVoiceByName) &&
              take(espeak, "espeak_SetSynthCallback", &lib.espeak_SetSynthCallback) &&
              take(espeak, "espeak_Synth", &lib.espeak_Synth) &&
              take(alsa, "snd_pcm_open", &lib.snd_pcm_open) &&
              take(alsa, "snd_pcm_set_params", &lib.snd_pcm_set_params) &&
              take(alsa, "snd_strerror", &lib.snd_strerror) &&
              take(alsa, "snd_pcm_drop", &lib.snd_pcm_drop) &&
              take(alsa, "snd_pcm_drain", &lib.snd_pcm_drain) &&
              take(alsa, "snd_pcm_close", &lib.snd_pcm_close) &&
              take(alsa, "snd_pcm_writei", &lib.snd_pcm_writei) &&
              take(alsa, "snd_pcm_recover", &lib.snd_pcm_recover);
    if (!ok) fail("a library lacks a call the guide makes");
    return ok;   // loaded for the rest of the process
}

static bool cutShort() { return askedNumber.load() != takenNumber; }

// Until the time given, or until a new text comes; true when one came.
static bool waitUntil(Clock::time_point until) {
    std::unique_lock<std::mutex> hold(lock);
    return wake.wait_until(hold, until, [] { return cutShort(); });
}

static Clock::time_point heardUpTo() {
    return startedAt + std::chrono::microseconds(framesOut * 1000000LL / rate);
}

static bool openDevice() {
    int err = lib.snd_pcm_open(&pcm, VOICE_DEVICE, SND_PCM_STREAM_PLAYBACK, 0);
    if (err >= 0)
        err = lib.snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1, rate, 1,
                                 VOICE_LATENCY_US);
    if (err < 0) {
        char why[200];
        snprintf(why, sizeof why, "no audio device (%s)", lib.snd_strerror(err));
        fail(why);
        if (pcm) lib.snd_pcm_close(pcm);
        pcm = nullptr;
        return false;
    }
    framesOut = 0;
    startedAt = Clock::now();
    return true;
}

// Ends what the device still holds: at once when cut short, else once it has been heard.
static void closeDevice(bool cut) {
    if (!cut) cut = waitUntil(heardUpTo());
    if (cut)
        lib.snd_pcm_drop(pcm);
    else
        lib.snd_pcm_drain(pcm);
    lib.snd_pcm_close(pcm);
    pcm = nullptr;
}

// A piece of speech from the synthesiser; non-zero stops the synthesis.
static int piece(short *wav, int samples, espeak_EVENT *) {
    if (cutShort() || broken) return 1;
    if (!wav || samples <= 0) return 0;
    if (!pcm && !openDevice()) return 1;
    // Keep no more than the lead ahead of the speaker, so that a cut is heard at once even on
    // a device whose buffer is long.
    if (waitUntil(heardUpTo() - std::chrono::milliseconds(VOICE_LEAD_MS))) return 1;
    while (samples > 0) {
        snd_pcm_sframes_t n = lib.snd_pcm_writei(pcm, wav, samples);
        if (n < 0) n = lib.snd_pcm_recover(pcm, (int)n, 1);
        if (n < 0) {
            char why[200];
            snprintf(why, sizeof why, "the audio device failed (%s)", lib.snd_strerror((int)n));
            fail(why);
            return 1;
        }
        wav += n;
        samples -= (int)n;
        framesOut += n;
    }
    return 0;
}

static char spokenVoice[VOICE_NAME_SIZE];   // the voice the engine is set to

static bool startEngine() {
    if (!loadLibraries()) return false;
    // The engine's own start-up, step by step: its one-call start prints its own message on
    // standard error when the data is missing, beside ours.
    lib.espeak_ng_InitializePath(nullptr);
    espeak_ng_ERROR_CONTEXT context = nullptr;
    if (lib.espeak_ng_Initialize(&context) != ENS_OK) {
        lib.espeak_ng_ClearErrorContext(&context);
        fail("no voice data");
        return false;
    }
    rate = lib.espeak_ng_InitializeOutput(ENOUTPUT_MODE_SYNCHRONOUS, VOICE_CHUNK_MS, nullptr) == ENS_OK
               ? lib.espeak_ng_GetSampleRate()
               : 0;
    if (rate <= 0) {
        fail("no voice data");
        return false;
    }
    const char *name = voiceName[0] ? voiceName : VOICE_DEFAULT;
    if (lib.espeak_SetVoiceByName(name) != EE_OK) {
        char why[VOICE_NAME_SIZE + 40];
        snprintf(why, sizeof why, "no voice \"%s\"", name);
        fail(why);
        return false;
    }
    snprintf(spokenVoice, sizeof spokenVoice, "%s", name);
    lib.espeak_SetSynthCallback(piece);
    return true;
}

static void speechThread() {
    if (!startEngine()) return;
    char text[VOICE_TEXT_SIZE];
    while (!broken) {
        {
            std::unique_lock<std::mutex> hold(lock);
            wake.wait(hold, [] { return cutShort(); });
            takenNumber = askedNumber.load();
            memcpy(text, asked, sizeof text);
        }
        if (!text[0]) continue;
        // Each text in its script's voice; one that cannot be set keeps the voice in use.
        const char *voice = voiceForText(text);
        if (strcmp(voice, spokenVoice) != 0 && lib.espeak_SetVoiceByName(voice) == EE_OK)
            snprintf(spokenVoice, sizeof spokenVoice, "%s", voice);
        lib.espeak_Synth(text, strlen(text) + 1, 0, POS_CHARACTER, 0, espeakCHARS_AUTO | espeakENDPAUSE,
                     nullptr, nullptr);
        if (pcm) closeDevice(cutShort() || broken);
    }
}

static void *startSpeech(void *) {
    speechThread();
    return nullptr;
}

void speak(const char *text) {
    std::lock_guard<std::mutex> hold(lock);
    snprintf(asked, sizeof asked, "%s", text ? text : "");
    askedNumber++;
    if (!running) {
        // It lives as long as the process; a failed start leaves the guide silent. It takes no
        // signal: they are the display layer's service thread's to read.
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &old);
        pthread_t thread;
        pthread_attr_t attr;
        bool started = pthread_attr_init(&attr) == 0 &&
                       pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) == 0 &&
                       pthread_create(&thread, &attr, startSpeech, nullptr) == 0;
        pthread_attr_destroy(&attr);
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        if (!started) fprintf(stderr, VOICE_FAILED_TEXT, "its thread cannot start");
        running = true;   // tried once
    }
    wake.notify_one();
}
