// The focus rule and the echo filter for the keys the layer reads beside the display server.
#include "base/remote.h"
#include "base/base.h"
#include "base/queue.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <linux/input-event-codes.h>

constexpr const char *NX_REMOTE_DOC = "docs/pc-by-the-tv.md";

// Per evdev code: when a remote and the display server last pressed it, and whether the hold
// going on is dropped as the other's echo (the remote's or the display server's).
struct RemoteKeys {
    long remote_at[KEY_CNT];
    long server_at[KEY_CNT];
    bool remote_echo[KEY_CNT];
    bool server_echo[KEY_CNT];
    bool remote_down[KEY_CNT];
    bool unfocused[KEY_CNT];   // a remote's hold that began without the focus: all of it dropped
};

static bool desktop;
static std::atomic<bool> focused{true};   // also read outside the service thread (tests)
static bool told;   // the one line about devices the user may not open
static RemoteKeys keys;

void nx_remote_reset(bool on_desktop) {
    desktop = on_desktop;
    focused = !on_desktop;
    memset(&keys, 0, sizeof keys);
}

bool nx_remote_desktop() { return desktop; }

void nx_remote_focus(bool has) { focused = has || !desktop; }

bool nx_remote_focused() { return focused; }

static bool recent(long at, long now) { return at != 0 && now - at <= NX_REMOTE_ECHO_MS; }

void nx_remote_input(const NxInput &in) {
    uint16_t c = in.scancode;
    bool down = in.kind == NX_INPUT_KEY_DOWN;
    if (!desktop || c >= KEY_CNT) {
        if (!down || focused) nx_queue_input(in);
        return;
    }
    bool press = down && !keys.remote_down[c];   // not one of its repeats
    keys.remote_down[c] = down;
    if (press) {
        long now = nx_now_ms();
        keys.remote_at[c] = now;
        keys.remote_echo[c] = recent(keys.server_at[c], now) || keys.server_echo[c];
        keys.unfocused[c] = !focused;
    }
    bool drop = keys.remote_echo[c] || (down && (keys.unfocused[c] || !focused));
    if (!down) keys.remote_echo[c] = keys.unfocused[c] = false;
    if (!drop) nx_queue_input(in);
}

bool nx_remote_echo(uint16_t c, bool down) {
    if (!desktop || c >= KEY_CNT) return false;
    if (!down) {
        bool echo = keys.server_echo[c];
        keys.server_echo[c] = false;
        return echo;
    }
    long now = nx_now_ms();
    keys.server_at[c] = now;
    // The remote's own hold of it, taken already: the display server's copy is the echo.
    keys.server_echo[c] = !keys.remote_echo[c] && (keys.remote_down[c] || recent(keys.remote_at[c], now));
    return keys.server_echo[c];
}

void nx_remote_denied(const char *path, int err) {
    if (told) return;
    told = true;
    fprintf(stderr,
            "nx: %s: %s: the remote's keys need the input group (video for /dev/cec*) or a "
            "udev rule; see %s\n",
            path, strerror(err), NX_REMOTE_DOC);
}
