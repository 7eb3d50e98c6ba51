// Keys as a Wayland compositor sends them: evdev codes through the system's own keymap
// (xkeyboard-config's evdev rules, as compositors load it) into the menu's keys.
#ifdef NX_HAVE_WAYLAND
#include "base/keys.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <xkbcommon/xkbcommon.h>

TEST(WaylandKeys, TheUsualKeymapGivesTheMenuKeysRemoteOnesIncluded) {
    xkb_context *ctx = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    ASSERT_NE(ctx, nullptr);
    xkb_rule_names names{"evdev", "pc105", "us", "", ""};
    xkb_keymap *km = xkb_keymap_new_from_names(ctx, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    ASSERT_NE(km, nullptr) << "no keymap from the system's xkb data";
    xkb_state *st = xkb_state_new(km);
    struct Case {
        uint32_t code;
        MWKEY key;
    };
    const Case cases[] = {
        {KEY_UP, MWKEY_UP}, {KEY_DOWN, MWKEY_DOWN}, {KEY_LEFT, MWKEY_LEFT},
        {KEY_RIGHT, MWKEY_RIGHT}, {KEY_ENTER, MWKEY_ENTER}, {KEY_KPENTER, MWKEY_ENTER},
        {KEY_ESC, MWKEY_ESCAPE}, {KEY_A, 'a'}, {KEY_0, '0'}, {KEY_SPACE, ' '},
        // A remote's Back and Exit have symbols (XF86Back, XF86Close); its OK and Select have
        // none in this keymap and are known by their codes.
        {KEY_BACK, MWKEY_ESCAPE}, {KEY_EXIT, MWKEY_ESCAPE}, {KEY_OK, MWKEY_ENTER},
        {KEY_SELECT, MWKEY_ENTER}, {KEY_AUDIO_DESC, MWKEY_AUDIO_DESC},
        // Keys the menu has no use for give the same values as on a box; modifiers none.
        {KEY_VOLUMEUP, MWKEY_VOLUMEUP}, {KEY_F5, MWKEY_F1 + 4}, {KEY_LEFTSHIFT, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(nx_key_from_xkb(xkb_state_key_get_one_sym(st, c.code + 8), c.code), c.key)
            << "evdev code " << c.code;
    // With Shift held a letter is the capital, as the keymap says.
    xkb_state_update_key(st, KEY_LEFTSHIFT + 8, XKB_KEY_DOWN);
    EXPECT_EQ(nx_key_from_xkb(xkb_state_key_get_one_sym(st, KEY_A + 8), KEY_A), 'A');
    xkb_state_unref(st);
    xkb_keymap_unref(km);
    xkb_context_unref(ctx);
}

TEST(WaylandKeys, AVirtualKeyboardIsReadByItsSymbolsNotItsCodes) {
    // wtype and the like number their keys from 1: code 1 is KEY_ESC on a real keyboard.
    EXPECT_EQ(nx_key_from_xkb(XKB_KEY_Down, KEY_ESC), MWKEY_DOWN);
    EXPECT_EQ(nx_key_from_xkb(XKB_KEY_XF86Select, KEY_1), MWKEY_ENTER);
    EXPECT_EQ(nx_key_from_xkb(XKB_KEY_F5, KEY_ESC), MWKEY_F1 + 4);
    EXPECT_EQ(nx_key_from_xkb(XKB_KEY_Shift_L, KEY_ESC), 0);
}
#endif
