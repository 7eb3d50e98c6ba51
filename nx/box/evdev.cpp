// Keys from evdev devices: every /dev/input/event* that has keys, watched for new ones.
#include "box/evdev.h"
#include "base/base.h"
#include "base/keys.h"
#include "base/remote.h"
#include "base/watch.h"
#include "box/console.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

constexpr const char *NX_INPUT_DIR = "/dev/input";
constexpr const char *NX_EVENT_PREFIX = "event";
// What the kernel says a device's keys are, readable by anyone: "%s/%s/device/capabilities/key".
constexpr const char *NX_INPUT_SYSFS = "/sys/class/input";
constexpr int NX_CAPS_LEN = 512;
constexpr int NX_MAX_INPUTS = 32;
constexpr int NX_RESCAN_MS = 1000;    // without inotify: look for new devices this often
constexpr int NX_READ_EVENTS = 64;
constexpr int NX_WATCH_BUFFER = 4096;   // inotify records; only their arrival matters
constexpr int NX_KEY_BYTES = KEY_CNT / 8 + 1;

struct InputDev {
    char path[NX_PATH_LEN];
    dev_t rdev;
    int fd;          // -1: looked at and not a key device, or it could not be opened
    bool reported;   // its failure to open was told once
    // The keys it has reported held, and whether its events are being skipped after the
    // kernel dropped some (its buffer was full).
    unsigned char held[NX_KEY_BYTES];
    bool dropping;
};

static InputDev devs[NX_MAX_INPUTS];
static int ndevs;
static int watch_fd = -1;   // inotify on NX_INPUT_DIR, when it exists
static bool grabbing;          // the devices are to be the menu's alone
static bool remotes_only;        // a desktop: remote controls only, never grabbed

// A mouse's or a joystick's buttons, which a device with keys may have too: no key.
static bool is_button(int code) { return code >= BTN_MISC && code < KEY_OK; }

bool nx_evdev_translate(uint16_t type, uint16_t code, int32_t value, NxInput *in) {
    if (type != EV_KEY || value < 0 || value > 2 || is_button(code)) return false;
    // 2 is the kernel's auto-repeat: another key-down, marked as the repeat it is.
    in->kind = value == 0 ? NX_INPUT_KEY_UP : NX_INPUT_KEY_DOWN;
    in->key = nx_key_from_evdev(code);
    in->scancode = code;
    in->repeats = false;
    in->repeat = value == 2;
    return true;
}

static bool test_bit(const unsigned char *bits, int n) { return bits[n / 8] >> (n % 8) & 1; }

static void set_bit(unsigned char *bits, int n, bool on) {
    if (on) bits[n / 8] |= (unsigned char)(1 << (n % 8));
    else bits[n / 8] &= (unsigned char)~(1 << (n % 8));
}

// Keys typed while another console is shown are not the menu's. The kernel switches back before
// the service thread has read the console's acquire signal: a key typed after the switch counts.
static bool discarding;
static void queue_input(const NxInput &in) {
    if (!discarding && (!nx_console_away() || nx_console_shown())) nx_remote_input(in);
}

static void queue_key(uint16_t code, bool down) {
    NxInput in;
    if (nx_evdev_translate(EV_KEY, code, down ? 1 : 0, &in)) queue_input(in);
}

// After a drop, the kernel's own view of the keys: a release that was lost is reported now, and
// so is a press, so that no key stays held that is not and none is missed that is.
static void resync(InputDev *d) {
    unsigned char now[NX_KEY_BYTES];
    memset(now, 0, sizeof now);
    if (ioctl(d->fd, EVIOCGKEY(sizeof now), now) < 0) memset(now, 0, sizeof now);
    for (int k = 0; k < KEY_CNT; k++)
        if (test_bit(d->held, k) && !test_bit(now, k)) queue_key((uint16_t)k, false);
    for (int k = 0; k < KEY_CNT; k++)
        if (!test_bit(d->held, k) && test_bit(now, k)) queue_key((uint16_t)k, true);
    memcpy(d->held, now, sizeof now);
}

// A device that went away holds no key any longer.
static void release_held(InputDev *d) {
    for (int k = 0; k < KEY_CNT; k++)
        if (test_bit(d->held, k)) queue_key((uint16_t)k, false);
    memset(d->held, 0, sizeof d->held);
}

// Keyboards and remotes have keys below the button range or in the remote range above it;
// a mouse or a joystick has only buttons.
static bool has_keys(int fd) {
    unsigned char bits[KEY_CNT / 8 + 1];
    memset(bits, 0, sizeof bits);
    if (ioctl(fd, EVIOCGBIT(EV_KEY, sizeof bits), bits) < 0) return false;
    for (int k = 1; k < KEY_CNT; k++)
        if (!is_button(k) && test_bit(bits, k)) return true;
    return false;
}

// A remote control: OK or Select, and none of a keyboard's letters. An IR receiver, the CEC
// adapter's input device and a Bluetooth remote are; a keyboard (the display server's) is not.
static bool is_remote(const unsigned char *bits) {
    if (!test_bit(bits, KEY_OK) && !test_bit(bits, KEY_SELECT)) return false;
    static constexpr int letters[] = {KEY_Q, KEY_W, KEY_E, KEY_R, KEY_T, KEY_Y, KEY_U, KEY_I, KEY_O,
                                      KEY_P, KEY_A, KEY_S, KEY_D, KEY_F, KEY_G, KEY_H, KEY_J, KEY_K,
                                      KEY_L, KEY_Z, KEY_X, KEY_C, KEY_V, KEY_B, KEY_N, KEY_M};
    for (int k : letters)
        if (test_bit(bits, k)) return false;
    return true;
}

static bool remote_device(int fd) {
    unsigned char bits[NX_KEY_BYTES];
    memset(bits, 0, sizeof bits);
    return ioctl(fd, EVIOCGBIT(EV_KEY, sizeof bits), bits) >= 0 && is_remote(bits);
}

// The same for a device the user may not open, from sysfs: its key bitmap as hex words of the
// kernel's long, the highest first.
static bool remote_node(const char *path) {
    const char *name = strrchr(path, '/');
    char caps_path[NX_PATH_LEN * 2];
    snprintf(caps_path, sizeof caps_path, "%s%s/device/capabilities/key", NX_INPUT_SYSFS,
             name ? name : "/");
    char text[NX_CAPS_LEN];
    FILE *f = fopen(caps_path, "re");
    if (!f) return false;
    bool got = fgets(text, sizeof text, f) != nullptr;
    fclose(f);
    if (!got) return false;
    constexpr int word_bits = (int)sizeof(unsigned long) * 8;
    unsigned long words[NX_KEY_BYTES * 8 / word_bits + 1];
    int n = 0;
    for (char *p = text, *end; n < (int)(sizeof words / sizeof words[0]); p = end) {
        unsigned long w = strtoul(p, &end, 16);
        if (end == p) break;
        words[n++] = w;
    }
    unsigned char bits[NX_KEY_BYTES];
    memset(bits, 0, sizeof bits);
    for (int i = 0; i < n; i++)   // words[n - 1] holds keys 0 to word_bits - 1
        for (int b = 0; b < word_bits; b++) {
            int k = i * word_bits + b;
            if (k < KEY_CNT && (words[n - 1 - i] >> b & 1)) set_bit(bits, k, true);
        }
    return is_remote(bits);
}

static InputDev *find_dev(const char *path) {
    for (int i = 0; i < ndevs; i++)
        if (strcmp(devs[i].path, path) == 0) return &devs[i];
    return nullptr;
}

static void drop_dev(int i) {
    if (devs[i].fd >= 0) {
        nx_watch_remove(devs[i].fd);
        close(devs[i].fd);
    }
    devs[i] = devs[--ndevs];
}

static void device_ready(int fd, short revents, void *);

static void try_device(const char *path) {
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISCHR(st.st_mode)) return;
    InputDev *d = find_dev(path);
    if (d && d->rdev == st.st_rdev && d->fd >= 0) return;
    if (!d) {
        if (ndevs == NX_MAX_INPUTS) return;
        d = &devs[ndevs++];
        memset(d, 0, sizeof *d);
        snprintf(d->path, sizeof d->path, "%s", path);
        d->fd = -1;
    } else if (d->rdev == st.st_rdev && !d->reported) {
        return;   // known, and not a key device
    }
    if (d->fd >= 0) {   // the node now names another device
        nx_watch_remove(d->fd);
        close(d->fd);
    }
    d->rdev = st.st_rdev;
    d->fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (d->fd < 0) {
        int e = errno;
        // Tried again at each scan: permissions often change just after a device appears.
        // A desktop's devices are mostly the display server's: only a remote's is told of.
        if (!d->reported && !remotes_only)
            fprintf(stderr, "nx: %s: %s%s\n", path, strerror(e),
                    e == EACCES ? " (the input group may read it)" : "");
        else if (!d->reported && remote_node(path))
            nx_remote_denied(path, e);
        d->reported = true;
        return;
    }
    d->reported = false;
    d->dropping = false;
    memset(d->held, 0, sizeof d->held);
    if (remotes_only ? !remote_device(d->fd) : !has_keys(d->fd)) {
        close(d->fd);
        d->fd = -1;
        return;
    }
    if (grabbing && !remotes_only) ioctl(d->fd, EVIOCGRAB, 1);
    nx_watch_add(d->fd, POLLIN, device_ready, nullptr);
}

static void dir_changed(int, short, void *);
static void rescan_due(void *);

void nx_evdev_grab(bool on) {
    grabbing = on;
    for (int i = 0; i < ndevs; i++)
        if (devs[i].fd >= 0) ioctl(devs[i].fd, EVIOCGRAB, on ? 1 : 0);
}

static void scan() {
    if (watch_fd < 0) {
        int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd >= 0 && inotify_add_watch(fd, NX_INPUT_DIR, IN_CREATE | IN_ATTRIB | IN_MOVED_TO) >= 0)
            watch_fd = fd;
        else if (fd >= 0)
            close(fd);
        if (watch_fd >= 0) nx_watch_add(watch_fd, POLLIN, dir_changed, nullptr);
    }
    nx_timer_set(rescan_due, nullptr, watch_fd < 0 ? nx_now_ms() + NX_RESCAN_MS : -1);
    // Forget the nodes that are gone, so that plugging things in and out never fills the table.
    struct stat st;
    for (int i = ndevs - 1; i >= 0; i--)
        if (devs[i].fd < 0 && stat(devs[i].path, &st) != 0) drop_dev(i);
    DIR *dir = opendir(NX_INPUT_DIR);
    if (!dir) return;
    while (dirent *e = readdir(dir)) {
        if (strncmp(e->d_name, NX_EVENT_PREFIX, strlen(NX_EVENT_PREFIX)) != 0) continue;
        char path[NX_PATH_LEN];
        if (snprintf(path, sizeof path, "%s/%s", NX_INPUT_DIR, e->d_name) >= (int)sizeof path)
            continue;
        try_device(path);
    }
    closedir(dir);
}

static int open_count() {
    int n = 0;
    for (int i = 0; i < ndevs; i++) n += devs[i].fd >= 0;
    return n;
}

void nx_evdev_open() {
    ndevs = 0;
    remotes_only = false;
    grabbing = !nx_console_away();
    scan();
    if (open_count() == 0)
        fprintf(stderr, "nx: no key input device in %s yet; one plugged in later is used\n",
                NX_INPUT_DIR);
}

void nx_evdev_open_remotes() {
    ndevs = 0;
    remotes_only = true;
    grabbing = false;
    scan();
}

static void drain_watch() {
    char buf[NX_WATCH_BUFFER];
    while (read(watch_fd, buf, sizeof buf) > 0) {
    }
}

// Read what a device holds; false when it has gone. After SYN_DROPPED the events up to the next
// SYN_REPORT are a part of a lost whole: skipped, and the keys' state asked of the kernel.
static bool read_dev(InputDev *d) {
    input_event evs[NX_READ_EVENTS];
    for (;;) {
        ssize_t n = read(d->fd, evs, sizeof evs);
        if (n < 0) return errno == EAGAIN || errno == EINTR;
        if (n == 0) return false;
        for (size_t i = 0; i < (size_t)n / sizeof evs[0]; i++) {
            const input_event &e = evs[i];
            if (e.type == EV_SYN && e.code == SYN_DROPPED) {
                d->dropping = true;
                continue;
            }
            if (d->dropping) {
                if (e.type == EV_SYN && e.code == SYN_REPORT) {
                    d->dropping = false;
                    resync(d);
                }
                continue;
            }
            NxInput in;
            if (!nx_evdev_translate(e.type, e.code, e.value, &in)) continue;
            if (e.code < KEY_CNT) set_bit(d->held, e.code, e.value != 0);
            queue_input(in);
        }
        if ((size_t)n < sizeof evs) return true;
    }
}

static void rescan_due(void *) { scan(); }

static void dir_changed(int, short, void *) {
    drain_watch();
    scan();
}

static void device_ready(int fd, short revents, void *) {
    for (int i = 0; i < ndevs; i++) {
        if (devs[i].fd != fd) continue;
        if (!(revents & POLLIN) || !read_dev(&devs[i])) {
            release_held(&devs[i]);
            drop_dev(i);
            scan();   // its node may already name a device plugged in again
        }
        return;
    }
}

void nx_evdev_discard() {
    discarding = true;
    for (int i = 0; i < ndevs; i++)
        if (devs[i].fd >= 0) read_dev(&devs[i]);   // one gone is dropped at its next wake
    discarding = false;
}

void nx_evdev_close() {
    grabbing = false;
    remotes_only = false;
    while (ndevs > 0) drop_dev(ndevs - 1);
    if (watch_fd >= 0) {
        nx_watch_remove(watch_fd);
        close(watch_fd);
    }
    watch_fd = -1;
    nx_timer_set(rescan_due, nullptr, -1);
}
