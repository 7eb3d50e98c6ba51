// The one key translation table: each row gives a key value and the codes by which the input
// sources report it.
#include "keys.h"

#include <SDL2/SDL_keycode.h>
#include <linux/input-event-codes.h>

// Up to the surrogates and the private use area; the layer's own values are above.
constexpr int32_t NX_KEY_CHARACTERS_END = 0xD800;

struct KeyRow {
    int32_t sdl;      // SDL keycode, or 0
    uint16_t evdev;   // evdev KEY_* code, or 0
    MWKEY key;
};

static const KeyRow key_table[] = {
    {SDLK_UP, KEY_UP, MWKEY_UP},
    {SDLK_DOWN, KEY_DOWN, MWKEY_DOWN},
    {SDLK_LEFT, KEY_LEFT, MWKEY_LEFT},
    {SDLK_RIGHT, KEY_RIGHT, MWKEY_RIGHT},
    // OK on a remote: Return, keypad Enter, and the remote's own OK and Select.
    {SDLK_RETURN, KEY_ENTER, MWKEY_ENTER},
    {SDLK_KP_ENTER, KEY_KPENTER, MWKEY_ENTER},
    {SDLK_SELECT, KEY_SELECT, MWKEY_ENTER},
    {0, KEY_OK, MWKEY_ENTER},
    // Back on a remote: Escape, the Back key (SDL's AC Back), the remote's Exit.
    {SDLK_ESCAPE, KEY_ESC, MWKEY_ESCAPE},
    {SDLK_AC_BACK, KEY_BACK, MWKEY_ESCAPE},
    {0, KEY_EXIT, MWKEY_ESCAPE},
    // Keys that print nothing. The keyboard's Menu key is evdev's Compose.
    {SDLK_INSERT, KEY_INSERT, MWKEY_INSERT},
    {SDLK_DELETE, KEY_DELETE, MWKEY_DELETE},
    {SDLK_HOME, KEY_HOME, MWKEY_HOME},
    {SDLK_END, KEY_END, MWKEY_END},
    {SDLK_PAGEUP, KEY_PAGEUP, MWKEY_PAGEUP},
    {SDLK_PAGEDOWN, KEY_PAGEDOWN, MWKEY_PAGEDOWN},
    {SDLK_F1, KEY_F1, MWKEY_F1}, {SDLK_F2, KEY_F2, MWKEY_F1 + 1},
    {SDLK_F3, KEY_F3, MWKEY_F1 + 2}, {SDLK_F4, KEY_F4, MWKEY_F1 + 3},
    {SDLK_F5, KEY_F5, MWKEY_F1 + 4}, {SDLK_F6, KEY_F6, MWKEY_F1 + 5},
    {SDLK_F7, KEY_F7, MWKEY_F1 + 6}, {SDLK_F8, KEY_F8, MWKEY_F1 + 7},
    {SDLK_F9, KEY_F9, MWKEY_F1 + 8}, {SDLK_F10, KEY_F10, MWKEY_F1 + 9},
    {SDLK_F11, KEY_F11, MWKEY_F1 + 10}, {SDLK_F12, KEY_F12, MWKEY_F12},
    {SDLK_APPLICATION, KEY_COMPOSE, MWKEY_MENU},
    {SDLK_MENU, KEY_MENU, MWKEY_MENU},
    {0, KEY_INFO, MWKEY_INFO},
    {SDLK_POWER, KEY_POWER, MWKEY_POWER},
    // Media keys: a keyboard's Play toggles, a remote may have Play and Pause apart.
    {SDLK_AUDIOPLAY, KEY_PLAYPAUSE, MWKEY_PLAYPAUSE},
    {0, KEY_PLAY, MWKEY_PLAY}, {0, KEY_PLAYCD, MWKEY_PLAY},
    {SDLK_PAUSE, KEY_PAUSE, MWKEY_PAUSE}, {0, KEY_PAUSECD, MWKEY_PAUSE},
    {SDLK_AUDIOSTOP, KEY_STOPCD, MWKEY_STOP}, {0, KEY_STOP, MWKEY_STOP},
    {SDLK_AUDIONEXT, KEY_NEXTSONG, MWKEY_NEXT}, {0, KEY_NEXT, MWKEY_NEXT},
    {SDLK_AUDIOPREV, KEY_PREVIOUSSONG, MWKEY_PREVIOUS}, {0, KEY_PREVIOUS, MWKEY_PREVIOUS},
    {SDLK_AUDIOREWIND, KEY_REWIND, MWKEY_REWIND},
    {SDLK_AUDIOFASTFORWARD, KEY_FASTFORWARD, MWKEY_FASTFORWARD},
    {0, KEY_RECORD, MWKEY_RECORD},
    {SDLK_VOLUMEUP, KEY_VOLUMEUP, MWKEY_VOLUMEUP},
    {SDLK_VOLUMEDOWN, KEY_VOLUMEDOWN, MWKEY_VOLUMEDOWN},
    {SDLK_AUDIOMUTE, KEY_MUTE, MWKEY_MUTE},
    {0, KEY_CHANNELUP, MWKEY_CHANNELUP}, {0, KEY_CHANNELDOWN, MWKEY_CHANNELDOWN},
    {0, KEY_RED, MWKEY_RED}, {0, KEY_GREEN, MWKEY_GREEN},
    {0, KEY_YELLOW, MWKEY_YELLOW}, {0, KEY_BLUE, MWKEY_BLUE},
    {SDLK_BACKSPACE, KEY_BACKSPACE, 8},
    {SDLK_TAB, KEY_TAB, 9},
    {SDLK_SPACE, KEY_SPACE, ' '},
    // A remote's number keys.
    {0, KEY_NUMERIC_0, '0'}, {0, KEY_NUMERIC_1, '1'}, {0, KEY_NUMERIC_2, '2'},
    {0, KEY_NUMERIC_3, '3'}, {0, KEY_NUMERIC_4, '4'}, {0, KEY_NUMERIC_5, '5'},
    {0, KEY_NUMERIC_6, '6'}, {0, KEY_NUMERIC_7, '7'}, {0, KEY_NUMERIC_8, '8'},
    {0, KEY_NUMERIC_9, '9'},
    // The keypad's digits, as some remotes send them.
    {SDLK_KP_0, KEY_KP0, '0'}, {SDLK_KP_1, KEY_KP1, '1'}, {SDLK_KP_2, KEY_KP2, '2'},
    {SDLK_KP_3, KEY_KP3, '3'}, {SDLK_KP_4, KEY_KP4, '4'}, {SDLK_KP_5, KEY_KP5, '5'},
    {SDLK_KP_6, KEY_KP6, '6'}, {SDLK_KP_7, KEY_KP7, '7'}, {SDLK_KP_8, KEY_KP8, '8'},
    {SDLK_KP_9, KEY_KP9, '9'},
    // Letters and digits: SDL reports these as their character (below); evdev by position.
    {0, KEY_A, 'a'}, {0, KEY_B, 'b'}, {0, KEY_C, 'c'}, {0, KEY_D, 'd'}, {0, KEY_E, 'e'},
    {0, KEY_F, 'f'}, {0, KEY_G, 'g'}, {0, KEY_H, 'h'}, {0, KEY_I, 'i'}, {0, KEY_J, 'j'},
    {0, KEY_K, 'k'}, {0, KEY_L, 'l'}, {0, KEY_M, 'm'}, {0, KEY_N, 'n'}, {0, KEY_O, 'o'},
    {0, KEY_P, 'p'}, {0, KEY_Q, 'q'}, {0, KEY_R, 'r'}, {0, KEY_S, 's'}, {0, KEY_T, 't'},
    {0, KEY_U, 'u'}, {0, KEY_V, 'v'}, {0, KEY_W, 'w'}, {0, KEY_X, 'x'}, {0, KEY_Y, 'y'},
    {0, KEY_Z, 'z'},
    {0, KEY_0, '0'}, {0, KEY_1, '1'}, {0, KEY_2, '2'}, {0, KEY_3, '3'}, {0, KEY_4, '4'},
    {0, KEY_5, '5'}, {0, KEY_6, '6'}, {0, KEY_7, '7'}, {0, KEY_8, '8'}, {0, KEY_9, '9'},
};

MWKEY nx_key_from_sdl(int32_t sym) {
    for (const KeyRow &r : key_table)
        if (r.sdl != 0 && r.sdl == sym) return r.key;
    // Keys that give a character: SDL's keycode is the character itself. Control characters
    // and what lies above the characters (the layer's own values) are no key value.
    if ((sym >= 0x20 && sym < 0x7F) || (sym >= 0xA0 && sym < NX_KEY_CHARACTERS_END))
        return (MWKEY)sym;
    return 0;
}

MWKEY nx_key_from_evdev(uint16_t code) {
    for (const KeyRow &r : key_table)
        if (r.evdev != 0 && r.evdev == code) return r.key;
    return 0;
}
