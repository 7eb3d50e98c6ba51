// One translation table from the input sources' key codes to key values.
#pragma once

#include "nx.h"

#include <cstdint>

struct xkb_keymap;
struct xkb_state;

// A Linux evdev key code (KEY_*) to a key value; 0 when the key has none.
MWKEY nx_key_from_evdev(uint16_t code);
// An HDMI-CEC user control code to the evdev key code of the same row (what the kernel's CEC
// remote map gives for it); 0 when the table has none.
uint16_t nx_evdev_code_from_cec(uint8_t ui_command);
// An XKB keysym (xkb_keysym_t) to a key value: the table's, else the character it types
// (printable ones only: ü is 0xFC, € 0x20AC); 0 when the key has none. Only in a build with a
// desktop backend (X11, Wayland), as are the next two.
MWKEY nx_key_from_keysym(uint32_t sym);
// A key as a keymap gives it: by its keysym when it has one (a virtual keyboard's codes are
// its own), else by its evdev code (a remote's OK has no symbol in the usual keymaps).
MWKEY nx_key_from_xkb(uint32_t sym, uint32_t evdev_code);
// A desktop backend's keymap and its state (*keymap, *state) replaced by km and st, a state of
// km, the old ones let go. When st could not be made (null), km is let go and the old ones stay.
void nx_keymap_replace(xkb_keymap **keymap, xkb_state **state, xkb_keymap *km, xkb_state *st);
