// The one key translation table: each row gives a key value and the codes by which the input
// sources report it.
#include "keys.h"

#include <linux/cec.h>
#include <linux/input-event-codes.h>

#if NX_WITH_XKB
#include <xkbcommon/xkbcommon.h>
#define KEYSYM(name) XKB_KEY_##name
#else
#define KEYSYM(name) 0   // a box build has no desktop keymap: its column stays empty
#endif

// Up to the surrogates and the private use area; the layer's own values are above.
constexpr int32_t NX_KEY_CHARACTERS_END = 0xD800;
constexpr int16_t NO_CEC = -1;

struct KeyRow {
    uint32_t sym;     // the desktop keymap's keysym (X11, Wayland), or 0
    uint16_t evdev;   // evdev KEY_* code, or 0
    MWKEY key;
    int16_t cec = NO_CEC;   // HDMI-CEC user control (UI command) code
};

static const KeyRow key_table[] = {
    {KEYSYM(Up), KEY_UP, MWKEY_UP, CEC_OP_UI_CMD_UP},
    {KEYSYM(Down), KEY_DOWN, MWKEY_DOWN, CEC_OP_UI_CMD_DOWN},
    {KEYSYM(Left), KEY_LEFT, MWKEY_LEFT, CEC_OP_UI_CMD_LEFT},
    {KEYSYM(Right), KEY_RIGHT, MWKEY_RIGHT, CEC_OP_UI_CMD_RIGHT},
    // OK on a remote: Return, keypad Enter, and the remote's own OK and Select (a TV's remote
    // over HDMI-CEC: Select, and Enter after digits).
    {KEYSYM(Return), KEY_ENTER, MWKEY_ENTER, CEC_OP_UI_CMD_ENTER},
    {KEYSYM(KP_Enter), KEY_KPENTER, MWKEY_ENTER},
    {KEYSYM(XF86Select), KEY_SELECT, MWKEY_ENTER},
    {KEYSYM(Select), 0, MWKEY_ENTER},
    {0, KEY_OK, MWKEY_ENTER, CEC_OP_UI_CMD_SELECT},
    // Back on a remote: Escape, the Back key, the remote's Exit (CEC's Back).
    {KEYSYM(Escape), KEY_ESC, MWKEY_ESCAPE},
    {KEYSYM(XF86Back), KEY_BACK, MWKEY_ESCAPE},
    {KEYSYM(XF86Close), KEY_EXIT, MWKEY_ESCAPE, CEC_OP_UI_CMD_BACK},
    // Keys that print nothing. The keyboard's Menu key is evdev's Compose.
    {KEYSYM(Insert), KEY_INSERT, MWKEY_INSERT},
    {KEYSYM(Delete), KEY_DELETE, MWKEY_DELETE},
    {KEYSYM(Home), KEY_HOME, MWKEY_HOME},
    {KEYSYM(End), KEY_END, MWKEY_END},
    {KEYSYM(Prior), KEY_PAGEUP, MWKEY_PAGEUP},
    {KEYSYM(Next), KEY_PAGEDOWN, MWKEY_PAGEDOWN},
    {KEYSYM(F1), KEY_F1, MWKEY_F1}, {KEYSYM(F2), KEY_F2, MWKEY_F1 + 1},
    {KEYSYM(F3), KEY_F3, MWKEY_F1 + 2}, {KEYSYM(F4), KEY_F4, MWKEY_F1 + 3},
    {KEYSYM(F5), KEY_F5, MWKEY_F1 + 4}, {KEYSYM(F6), KEY_F6, MWKEY_F1 + 5},
    {KEYSYM(F7), KEY_F7, MWKEY_F1 + 6}, {KEYSYM(F8), KEY_F8, MWKEY_F1 + 7},
    {KEYSYM(F9), KEY_F9, MWKEY_F1 + 8}, {KEYSYM(F10), KEY_F10, MWKEY_F1 + 9},
    {KEYSYM(F11), KEY_F11, MWKEY_F1 + 10}, {KEYSYM(F12), KEY_F12, MWKEY_F12},
    {KEYSYM(Menu), KEY_COMPOSE, MWKEY_MENU},
    {KEYSYM(XF86MenuKB), KEY_MENU, MWKEY_MENU},
    {0, KEY_INFO, MWKEY_INFO, CEC_OP_UI_CMD_DISPLAY_INFORMATION},
    {KEYSYM(XF86PowerOff), KEY_POWER, MWKEY_POWER, CEC_OP_UI_CMD_POWER},
    // Media keys: a keyboard's Play toggles, a remote may have Play and Pause apart.
    {KEYSYM(XF86AudioPlay), KEY_PLAYPAUSE, MWKEY_PLAYPAUSE, CEC_OP_UI_CMD_PAUSE_PLAY_FUNCTION},
    {0, KEY_PLAY, MWKEY_PLAY, CEC_OP_UI_CMD_PLAY}, {0, KEY_PLAYCD, MWKEY_PLAY},
    {KEYSYM(Pause), KEY_PAUSE, MWKEY_PAUSE, CEC_OP_UI_CMD_PAUSE}, {KEYSYM(XF86AudioPause), KEY_PAUSECD, MWKEY_PAUSE},
    {KEYSYM(XF86AudioStop), KEY_STOPCD, MWKEY_STOP}, {0, KEY_STOP, MWKEY_STOP, CEC_OP_UI_CMD_STOP},
    {KEYSYM(XF86AudioNext), KEY_NEXTSONG, MWKEY_NEXT},
    {0, KEY_NEXT, MWKEY_NEXT, CEC_OP_UI_CMD_SKIP_FORWARD},
    {KEYSYM(XF86AudioPrev), KEY_PREVIOUSSONG, MWKEY_PREVIOUS},
    {0, KEY_PREVIOUS, MWKEY_PREVIOUS, CEC_OP_UI_CMD_SKIP_BACKWARD},
    {KEYSYM(XF86AudioRewind), KEY_REWIND, MWKEY_REWIND, CEC_OP_UI_CMD_REWIND},
    {KEYSYM(XF86AudioForward), KEY_FASTFORWARD, MWKEY_FASTFORWARD, CEC_OP_UI_CMD_FAST_FORWARD},
    {KEYSYM(XF86AudioRecord), KEY_RECORD, MWKEY_RECORD, CEC_OP_UI_CMD_RECORD},
    {KEYSYM(XF86AudioRaiseVolume), KEY_VOLUMEUP, MWKEY_VOLUMEUP, CEC_OP_UI_CMD_VOLUME_UP},
    {KEYSYM(XF86AudioLowerVolume), KEY_VOLUMEDOWN, MWKEY_VOLUMEDOWN, CEC_OP_UI_CMD_VOLUME_DOWN},
    {KEYSYM(XF86AudioMute), KEY_MUTE, MWKEY_MUTE, CEC_OP_UI_CMD_MUTE},
    {0, KEY_CHANNELUP, MWKEY_CHANNELUP, CEC_OP_UI_CMD_CHANNEL_UP},
    {0, KEY_CHANNELDOWN, MWKEY_CHANNELDOWN, CEC_OP_UI_CMD_CHANNEL_DOWN},
    // The colour keys: CEC's F1 to F4 are blue, red, green and yellow.
    {0, KEY_RED, MWKEY_RED, CEC_OP_UI_CMD_F2_RED},
    {0, KEY_GREEN, MWKEY_GREEN, CEC_OP_UI_CMD_F3_GREEN},
    {0, KEY_YELLOW, MWKEY_YELLOW, CEC_OP_UI_CMD_F4_YELLOW},
    {0, KEY_BLUE, MWKEY_BLUE, CEC_OP_UI_CMD_F1_BLUE},
    {KEYSYM(XF86AudioDesc), KEY_AUDIO_DESC, MWKEY_AUDIO_DESC},
    {KEYSYM(BackSpace), KEY_BACKSPACE, 8},
    {KEYSYM(Tab), KEY_TAB, 9},
    {KEYSYM(space), KEY_SPACE, ' '},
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
    {KEYSYM(KP_0), KEY_KP0, '0'}, {KEYSYM(KP_1), KEY_KP1, '1'}, {KEYSYM(KP_2), KEY_KP2, '2'},
    {KEYSYM(KP_3), KEY_KP3, '3'}, {KEYSYM(KP_4), KEY_KP4, '4'}, {KEYSYM(KP_5), KEY_KP5, '5'},
    {KEYSYM(KP_6), KEY_KP6, '6'}, {KEYSYM(KP_7), KEY_KP7, '7'}, {KEYSYM(KP_8), KEY_KP8, '8'},
    {KEYSYM(KP_9), KEY_KP9, '9'},
    // Letters and digits: a keymap gives these as their character (below); evdev by position.
    {0, KEY_A, 'a'}, {0, KEY_B, 'b'}, {0, KEY_C, 'c'}, {0, KEY_D, 'd'}, {0, KEY_E, 'e'},
    {0, KEY_F, 'f'}, {0, KEY_G, 'g'}, {0, KEY_H, 'h'}, {0, KEY_I, 'i'}, {0, KEY_J, 'j'},
    {0, KEY_K, 'k'}, {0, KEY_L, 'l'}, {0, KEY_M, 'm'}, {0, KEY_N, 'n'}, {0, KEY_O, 'o'},
    {0, KEY_P, 'p'}, {0, KEY_Q, 'q'}, {0, KEY_R, 'r'}, {0, KEY_S, 's'}, {0, KEY_T, 't'},
    {0, KEY_U, 'u'}, {0, KEY_V, 'v'}, {0, KEY_W, 'w'}, {0, KEY_X, 'x'}, {0, KEY_Y, 'y'},
    {0, KEY_Z, 'z'},
    {0, KEY_0, '0'}, {0, KEY_1, '1'}, {0, KEY_2, '2'}, {0, KEY_3, '3'}, {0, KEY_4, '4'},
    {0, KEY_5, '5'}, {0, KEY_6, '6'}, {0, KEY_7, '7'}, {0, KEY_8, '8'}, {0, KEY_9, '9'},
};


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

#if NX_WITH_XKB
// A character the key types, as its keysym gives it: control characters and what lies above
// the characters (the layer's own values) are no key value.
static MWKEY printable(uint32_t sym) {
    uint32_t ch = xkb_keysym_to_utf32(sym);
    if ((ch >= 0x20 && ch < 0x7F) || (ch >= 0xA0 && ch < (uint32_t)NX_KEY_CHARACTERS_END))
        return (MWKEY)ch;
    return 0;
}

MWKEY nx_key_from_keysym(uint32_t sym) {
    for (const KeyRow &r : key_table)
        if (r.sym != 0 && r.sym == sym) return r.key;
    return printable(sym);
}

MWKEY nx_key_from_xkb(uint32_t sym, uint32_t evdev_code) {
    if (sym != XKB_KEY_NoSymbol) return nx_key_from_keysym(sym);
    return evdev_code <= UINT16_MAX ? nx_key_from_evdev((uint16_t)evdev_code) : 0;
}

void nx_keymap_replace(xkb_keymap **keymap, xkb_state **state, xkb_keymap *km, xkb_state *st) {
    if (!st) {
        xkb_keymap_unref(km);
        return;
    }
    if (*state) xkb_state_unref(*state);
    if (*keymap) xkb_keymap_unref(*keymap);
    *keymap = km;
    *state = st;
}
#endif
