// HDMI-CEC on the bare box: the box takes a playback address on each CEC adapter, asks the TV
// to wake and show it, and answers the TV; the TV remote's keys come as inputs.
#pragma once

#include "base/backend.h"

constexpr int NX_MAX_CEC = 4;
constexpr int NX_CEC_NAME_LEN = 15;   // the OSD name's room, with its terminating zero
// A key the TV holds is let go when it neither repeats nor is released for this long (CEC's
// follower safety time-out).
constexpr int NX_CEC_HOLD_MS = 550;
// Image View On that the TV did not take is sent again this often, this long apart.
constexpr int NX_CEC_VIEW_ON_TRIES = 4;
constexpr int NX_CEC_VIEW_ON_RETRY_MS = 500;

// Open every /dev/cec* of a source (not a display's own adapter): claim a Playback address
// with the program's name as OSD name, unless the adapter already has addresses (then those
// are used). Quiet when there is none; NX_CEC=0 turns it all off. The adapters are watched
// (base/watch.h): the TV is answered as its messages come, its remote's keys go to the queue.
void nx_cec_open();
void nx_cec_close();
// What nx_cec_close does first, for an ending signal: the TV told the box shows nothing now
// (Inactive Source, when it was the active source), the address the box claimed given up.
void nx_cec_release();

// The DRM connector the kernel ties a CEC adapter of the box to (card N of /dev/dri/cardN,
// connector id): the TV's output. False when no adapter says (NX_CEC=0: none is asked).
bool nx_cec_drm_connector(int *card, uint32_t *connector);

// One received CEC message (msg[0] the addresses, msg[1] the opcode) as key inputs: User
// Control Pressed gives a key-down (a repeat while the same key is held), Released the key-up
// of *held, the evdev code of the key held down (0: none), which it updates; a press of another
// key first lets the held one go. Returns how many inputs it gave (0 to 2).
int nx_cec_translate(const uint8_t *msg, int len, uint16_t *held, NxInput out[2]);
