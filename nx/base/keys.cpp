// The one key translation table: each row gives a key value and the codes by which the input
// sources report it.
#include "keys.h"

#include <linux/cec.h>
#include <linux/input-event-codes.h>

#if NX_WITH_SDL
#include <SDL2/SDL_keycode.h>
#define SDL_KEY(name) SDLK_##name
#else
#define SDL_KEY(name) 0   // a box build has no SDL: its column stays empty
#endif

// Up to the surrogates and the private use area; the layer's own values are above.
constexpr int32_t NX_KEY_CHARACTERS_END = 0xD800;
constexpr int16_t NO_CEC = -1;

struct KeyRow {
    int32_t sdl;      // SDL keycode, or 0
    uint16_t evdev;   // evdev KEY_* code, or 0
    MWKEY key;
    int16_t cec = NO_CEC;   // HDMI-CEC user control (UI command) code
};

static const KeyRow key_table[] = {
    {SDL_KEY(UP), KEY_UP, MWKEY_UP, CEC_OP_UI_CMD_UP},
    {SDL_KEY(DOWN), KEY_DOWN, MWKEY_DOWN, CEC_OP_UI_CMD_DOWN},
    {SDL_KEY(LEFT), KEY_LEFT, MWKEY_LEFT, CEC_OP_UI_CMD_LEFT},
    {SDL_KEY(RIGHT), KEY_RIGHT, MWKEY_RIGHT, CEC_OP_UI_CMD_RIGHT},
    // OK on a remote: Return, keypad Enter, and the remote's own OK and Select (a TV's remote
    // over HDMI-CEC: Select, and Enter after digits).
    {SDL_KEY(RETURN), KEY_ENTER, MWKEY_ENTER, CEC_OP_UI_CMD_ENTER},
    {SDL_KEY(KP_ENTER), KEY_KPENTER, MWKEY_ENTER},
    {SDL_KEY(SELECT), KEY_SELECT, MWKEY_ENTER},
    {0, KEY_OK, MWKEY_ENTER, CEC_OP_UI_CMD_SELECT},
    // Back on a remote: Escape, the Back key (SDL's AC Back), the remote's Exit (CEC's Back).
    {SDL_KEY(ESCAPE), KEY_ESC, MWKEY_ESCAPE},
    {SDL_KEY(AC_BACK), KEY_BACK, MWKEY_ESCAPE},
    {0, KEY_EXIT, MWKEY_ESCAPE, CEC_OP_UI_CMD_BACK},
    // Keys that print nothing. The keyboard's Menu key is evdev's Compose.
    {SDL_KEY(INSERT), KEY_INSERT, MWKEY_INSERT},
    {SDL_KEY(DELETE), KEY_DELETE, MWKEY_DELETE},
    {SDL_KEY(HOME), KEY_HOME, MWKEY_HOME},
    {SDL_KEY(END), KEY_END, MWKEY_END},
    {SDL_KEY(PAGEUP), KEY_PAGEUP, MWKEY_PAGEUP},
    {SDL_KEY(PAGEDOWN), KEY_PAGEDOWN, MWKEY_PAGEDOWN},
    {SDL_KEY(F1), KEY_F1, MWKEY_F1}, {SDL_KEY(F2), KEY_F2, MWKEY_F1 + 1},
    {SDL_KEY(F3), KEY_F3, MWKEY_F1 + 2}, {SDL_KEY(F4), KEY_F4, MWKEY_F1 + 3},
    {SDL_KEY(F5), KEY_F5, MWKEY_F1 + 4}, {SDL_KEY(F6), KEY_F6, MWKEY_F1 + 5},
    {SDL_KEY(F7), KEY_F7, MWKEY_F1 + 6}, {SDL_KEY(F8), KEY_F8, MWKEY_F1 + 7},
    {SDL_KEY(F9), KEY_F9, MWKEY_F1 + 8}, {SDL_KEY(F10), KEY_F10, MWKEY_F1 + 9},
    {SDL_KEY(F11), KEY_F11, MWKEY_F1 + 10}, {SDL_KEY(F12), KEY_F12, MWKEY_F12},
    {SDL_KEY(APPLICATION), KEY_COMPOSE, MWKEY_MENU},
    {SDL_KEY(MENU), KEY_MENU, MWKEY_MENU},
    {0, KEY_INFO, MWKEY_INFO, CEC_OP_UI_CMD_DISPLAY_INFORMATION},
    {SDL_KEY(POWER), KEY_POWER, MWKEY_POWER, CEC_OP_UI_CMD_POWER},
    // Media keys: a keyboard's Play toggles, a remote may have Play and Pause apart.
    {SDL_KEY(AUDIOPLAY), KEY_PLAYPAUSE, MWKEY_PLAYPAUSE, CEC_OP_UI_CMD_PAUSE_PLAY_FUNCTION},
    {0, KEY_PLAY, MWKEY_PLAY, CEC_OP_UI_CMD_PLAY}, {0, KEY_PLAYCD, MWKEY_PLAY},
    {SDL_KEY(PAUSE), KEY_PAUSE, MWKEY_PAUSE, CEC_OP_UI_CMD_PAUSE}, {0, KEY_PAUSECD, MWKEY_PAUSE},
    {SDL_KEY(AUDIOSTOP), KEY_STOPCD, MWKEY_STOP}, {0, KEY_STOP, MWKEY_STOP, CEC_OP_UI_CMD_STOP},
    {SDL_KEY(AUDIONEXT), KEY_NEXTSONG, MWKEY_NEXT},
    {0, KEY_NEXT, MWKEY_NEXT, CEC_OP_UI_CMD_SKIP_FORWARD},
    {SDL_KEY(AUDIOPREV), KEY_PREVIOUSSONG, MWKEY_PREVIOUS},
    {0, KEY_PREVIOUS, MWKEY_PREVIOUS, CEC_OP_UI_CMD_SKIP_BACKWARD},
    {SDL_KEY(AUDIOREWIND), KEY_REWIND, MWKEY_REWIND, CEC_OP_UI_CMD_REWIND},
    {SDL_KEY(AUDIOFASTFORWARD), KEY_FASTFORWARD, MWKEY_FASTFORWARD, CEC_OP_UI_CMD_FAST_FORWARD},
    {0, KEY_RECORD, MWKEY_RECORD, CEC_OP_UI_CMD_RECORD},
    {SDL_KEY(VOLUMEUP), KEY_VOLUMEUP, MWKEY_VOLUMEUP, CEC_OP_UI_CMD_VOLUME_UP},
    {SDL_KEY(VOLUMEDOWN), KEY_VOLUMEDOWN, MWKEY_VOLUMEDOWN, CEC_OP_UI_CMD_VOLUME_DOWN},
    {SDL_KEY(AUDIOMUTE), KEY_MUTE, MWKEY_MUTE, CEC_OP_UI_CMD_MUTE},
    {0, KEY_CHANNELUP, MWKEY_CHANNELUP, CEC_OP_UI_CMD_CHANNEL_UP},
    {0, KEY_CHANNELDOWN, MWKEY_CHANNELDOWN, CEC_OP_UI_CMD_CHANNEL_DOWN},
    // The colour keys: CEC's F1 to F4 are blue, red, green and yellow.
    {0, KEY_RED, MWKEY_RED, CEC_OP_UI_CMD_F2_RED},
    {0, KEY_GREEN, MWKEY_GREEN, CEC_OP_UI_CMD_F3_GREEN},
    {0, KEY_YELLOW, MWKEY_YELLOW, CEC_OP_UI_CMD_F4_YELLOW},
    {0, KEY_BLUE, MWKEY_BLUE, CEC_OP_UI_CMD_F1_BLUE},
    {0, KEY_AUDIO_DESC, MWKEY_AUDIO_DESC},
    {SDL_KEY(BACKSPACE), KEY_BACKSPACE, 8},
    {SDL_KEY(TAB), KEY_TAB, 9},
    {SDL_KEY(SPACE), KEY_SPACE, ' '},
    // A remote's number keys.
    {0, KEY_NUMERIC_0, '0', CEC_OP_UI_CMD_NUMBER_0_OR_NUMBER_10},
    {0, KEY_NUMERIC_1, '1', CEC_OP_UI_CMD_NUMBER_1},
    {0, KEY_NUMERIC_2, '2', CEC_OP_UI_CMD_NUMBER_2},
    {0, KEY_NUMERIC_3, '3', CEC_OP_UI_CMD_NUMBER_3},
    {0, KEY_NUMERIC_4, '4', CEC_OP_UI_CMD_NUMBER_4},
    {0, KEY_NUMERIC_5, '5', CEC_OP_UI_CMD_NUMBER_5},
    {0, KEY_NUMERIC_6, '6', CEC_OP_UI_CMD_NUMBER_6},
    {0, KEY_NUMERIC_7, '7', CEC_OP_UI_CMD_NUMBER_7},
    {0, KEY_NUMERIC_8, '8', CEC_OP_UI_CMD_NUMBER_8},
    {0, KEY_NUMERIC_9, '9', CEC_OP_UI_CMD_NUMBER_9},
    // The keypad's digits, as some remotes send them.
    {SDL_KEY(KP_0), KEY_KP0, '0'}, {SDL_KEY(KP_1), KEY_KP1, '1'}, {SDL_KEY(KP_2), KEY_KP2, '2'},
    {SDL_KEY(KP_3), KEY_KP3, '3'}, {SDL_KEY(KP_4), KEY_KP4, '4'}, {SDL_KEY(KP_5), KEY_KP5, '5'},
    {SDL_KEY(KP_6), KEY_KP6, '6'}, {SDL_KEY(KP_7), KEY_KP7, '7'}, {SDL_KEY(KP_8), KEY_KP8, '8'},
    {SDL_KEY(KP_9), KEY_KP9, '9'},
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

#if NX_WITH_SDL
MWKEY nx_key_from_sdl(int32_t sym) {
    for (const KeyRow &r : key_table)
        if (r.sdl != 0 && r.sdl == sym) return r.key;
    // Keys that give a character: SDL's keycode is the character itself. Control characters
    // and what lies above the characters (the layer's own values) are no key value.
    if ((sym >= 0x20 && sym < 0x7F) || (sym >= 0xA0 && sym < NX_KEY_CHARACTERS_END))
        return (MWKEY)sym;
    return 0;
}
#endif

MWKEY nx_key_from_evdev(uint16_t code) {
    for (const KeyRow &r : key_table)
        if (r.evdev != 0 && r.evdev == code) return r.key;
    return 0;
}

uint16_t nx_evdev_code_from_cec(uint8_t ui_command) {
    for (const KeyRow &r : key_table)
        if (r.cec == ui_command) return r.evdev;
    return 0;
}

#ifdef NX_HAVE_WAYLAND
#include <xkbcommon/xkbcommon-keysyms.h>

// What the keymap calls the keys of the table above.
struct KeysymRow {
    uint32_t sym;
    MWKEY key;
};

static const KeysymRow keysym_table[] = {
    {XKB_KEY_Up, MWKEY_UP},
    {XKB_KEY_Down, MWKEY_DOWN},
    {XKB_KEY_Left, MWKEY_LEFT},
    {XKB_KEY_Right, MWKEY_RIGHT},
    {XKB_KEY_Return, MWKEY_ENTER},
    {XKB_KEY_KP_Enter, MWKEY_ENTER},
    {XKB_KEY_XF86Select, MWKEY_ENTER},
    {XKB_KEY_Escape, MWKEY_ESCAPE},
    {XKB_KEY_XF86Back, MWKEY_ESCAPE},
    {XKB_KEY_XF86Close, MWKEY_ESCAPE},   // a remote's Exit
    {XKB_KEY_XF86AudioDesc, MWKEY_AUDIO_DESC},
    {XKB_KEY_BackSpace, 8},
    {XKB_KEY_Tab, 9},
    {XKB_KEY_KP_0, '0'}, {XKB_KEY_KP_1, '1'}, {XKB_KEY_KP_2, '2'}, {XKB_KEY_KP_3, '3'},
    {XKB_KEY_KP_4, '4'}, {XKB_KEY_KP_5, '5'}, {XKB_KEY_KP_6, '6'}, {XKB_KEY_KP_7, '7'},
    {XKB_KEY_KP_8, '8'}, {XKB_KEY_KP_9, '9'},
};

MWKEY nx_key_from_keysym(uint32_t sym) {
    for (const KeysymRow &r : keysym_table)
        if (r.sym == sym) return r.key;
    // Printable ASCII keysyms are the character itself.
    if (sym >= 0x20 && sym < 0x7F) return (MWKEY)sym;
    return 0;
}

MWKEY nx_key_from_xkb(uint32_t sym, uint32_t evdev_code) {
    if (sym != XKB_KEY_NoSymbol) return nx_key_from_keysym(sym);
    return evdev_code <= UINT16_MAX ? nx_key_from_evdev((uint16_t)evdev_code) : 0;
}
#endif
