// HDMI-CEC through the kernel's CEC framework (/dev/cec*): the box as a playback device.
#include "box/cec.h"
#include "base/base.h"
#include "base/keys.h"
#include "base/queue.h"
#include "base/watch.h"
#include "box/console.h"
#include "box/evdev.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/cec.h>
#include <linux/input-event-codes.h>
#include <sys/ioctl.h>
#include <unistd.h>

constexpr const char *NX_CEC_DIR = "/dev";
constexpr const char *NX_CEC_PREFIX = "cec";
constexpr const char *NX_CEC_SETTING = "NX_CEC";
constexpr int NX_CEC_PATH_LEN = 32;
constexpr uint8_t NX_CEC_TV = 0;           // the TV's logical address
constexpr uint8_t NX_CEC_BROADCAST = 0xF;  // as a destination: everyone; as a source: unregistered
constexpr uint16_t NX_CEC_ROOT = 0x0000;   // physical address 0.0.0.0: the TV itself

struct CecAdapter {
    char path[NX_CEC_PATH_LEN];
    int fd;
    bool keys_from_messages;   // the kernel does not pass the remote's keys to an input device
    bool announced;            // the TV was told to show the box at this address
    uint8_t la;                // the box's logical address
    uint16_t pa;               // the box's physical address
    uint16_t held;             // evdev code of the key the TV holds down, 0 when none
    long held_until_ms;
};

static CecAdapter adapters[NX_MAX_CEC];
static int nadapters;

int nx_cec_translate(const uint8_t *msg, int len, uint16_t *held, NxInput out[2]) {
    if (len < 2 || (msg[0] & 0xF) == NX_CEC_BROADCAST) return 0;
    int n = 0;
    if (msg[1] == CEC_MSG_USER_CONTROL_PRESSED && len >= 3) {
        uint16_t code = nx_evdev_code_from_cec(msg[2]);
        // Another key while one is held: the TV's release of the first was lost.
        if (*held && *held != code) {
            nx_evdev_translate(EV_KEY, *held, 0, &out[n++]);
            *held = 0;
        }
        if (code == 0) return n;
        nx_evdev_translate(EV_KEY, code, *held ? 2 : 1, &out[n++]);
        *held = code;
    } else if (msg[1] == CEC_MSG_USER_CONTROL_RELEASED && *held) {
        nx_evdev_translate(EV_KEY, *held, 0, &out[n++]);
        *held = 0;
    }
    return n;
}

static void transmit(const CecAdapter &a, uint8_t to, const uint8_t *body, int len) {
    cec_msg m;
    memset(&m, 0, sizeof m);
    m.msg[0] = (uint8_t)(a.la << 4 | to);
    memcpy(m.msg + 1, body, (size_t)len);
    m.len = (uint32_t)len + 1;
    ioctl(a.fd, CEC_TRANSMIT, &m);   // non-blocking: queued; the outcome is not waited for
}

static void active_source(const CecAdapter &a) {
    const uint8_t body[] = {CEC_MSG_ACTIVE_SOURCE, (uint8_t)(a.pa >> 8), (uint8_t)a.pa};
    transmit(a, NX_CEC_BROADCAST, body, sizeof body);
}

// The address is ours: wake the TV and make it switch to the box (One Touch Play).
static void announce(CecAdapter *a, uint16_t pa) {
    cec_log_addrs l;
    memset(&l, 0, sizeof l);
    if (ioctl(a->fd, CEC_ADAP_G_LOG_ADDRS, &l) != 0 || l.num_log_addrs == 0 ||
        l.log_addr[0] == CEC_LOG_ADDR_INVALID)
        return;
    a->la = l.log_addr[0];
    a->pa = pa;
    a->announced = true;
    const uint8_t view_on[] = {CEC_MSG_IMAGE_VIEW_ON};
    transmit(*a, NX_CEC_TV, view_on, sizeof view_on);
    active_source(*a);
    fprintf(stderr, "nx: cec: %s logical address %u, physical %x.%x.%x.%x, as \"%s\"; keys %s\n",
            a->path, a->la, pa >> 12, pa >> 8 & 0xF, pa >> 4 & 0xF, pa & 0xF, l.osd_name,
            a->keys_from_messages ? "from its messages" : "from its input device");
}

// The program's own name: how the TV lists the box.
static void osd_name(char out[NX_CEC_NAME_LEN]) {
    char path[NX_CEC_PATH_LEN * 8];
    const char *name = "nx";
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n > 0) {
        path[n] = '\0';
        const char *slash = strrchr(path, '/');
        name = slash ? slash + 1 : path;
    }
    size_t len = strnlen(name, NX_CEC_NAME_LEN - 1);   // the TV shows at most 14 letters
    memcpy(out, name, len);
    out[len] = '\0';
}

static bool claim(CecAdapter *a) {
    cec_log_addrs l;
    memset(&l, 0, sizeof l);
    l.cec_version = CEC_OP_CEC_VERSION_1_4;
    l.vendor_id = CEC_VENDOR_ID_NONE;
    l.num_log_addrs = 1;
    l.log_addr_type[0] = CEC_LOG_ADDR_TYPE_PLAYBACK;
    l.primary_device_type[0] = CEC_OP_PRIM_DEVTYPE_PLAYBACK;
    l.all_device_types[0] = CEC_OP_ALL_DEVTYPE_PLAYBACK;
    l.flags = CEC_LOG_ADDRS_FL_ALLOW_RC_PASSTHRU;
    osd_name(l.osd_name);
    // Non-blocking: the claim goes on in the kernel, and its end comes as a state change.
    if (ioctl(a->fd, CEC_ADAP_S_LOG_ADDRS, &l) != 0) {
        fprintf(stderr, "nx: cec: %s: cannot claim a playback address: %s\n", a->path,
                strerror(errno));
        return false;
    }
    return true;
}

// An adapter the box can use, or false (quietly, for a display's own adapter).
static bool open_adapter(CecAdapter *a) {
    a->fd = open(a->path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (a->fd < 0) {
        fprintf(stderr, "nx: cec: %s: %s\n", a->path, strerror(errno));
        return false;
    }
    cec_caps caps;
    cec_log_addrs l;
    uint16_t pa = CEC_PHYS_ADDR_INVALID;
    memset(&caps, 0, sizeof caps);
    memset(&l, 0, sizeof l);
    bool usable = ioctl(a->fd, CEC_ADAP_G_CAPS, &caps) == 0 &&
                  (caps.capabilities & CEC_CAP_TRANSMIT) &&
                  ioctl(a->fd, CEC_ADAP_G_PHYS_ADDR, &pa) == 0 && pa != NX_CEC_ROOT &&
                  ioctl(a->fd, CEC_ADAP_G_LOG_ADDRS, &l) == 0;
    for (int i = 0; usable && i < l.num_log_addrs; i++)
        if (l.log_addr_type[i] == CEC_LOG_ADDR_TYPE_TV) usable = false;
    if (usable && l.num_log_addrs == 0) {
        usable = (caps.capabilities & CEC_CAP_LOG_ADDRS) && claim(a);
        l.flags = CEC_LOG_ADDRS_FL_ALLOW_RC_PASSTHRU;
    }
    if (!usable) {
        close(a->fd);
        a->fd = -1;
        return false;
    }
    // A follower receives what is sent to the box; the kernel answers the rest (the OSD name,
    // the physical address, the version).
    uint32_t mode = CEC_MODE_INITIATOR | CEC_MODE_FOLLOWER;
    ioctl(a->fd, CEC_S_MODE, &mode);
    a->keys_from_messages =
        !(caps.capabilities & CEC_CAP_RC) || !(l.flags & CEC_LOG_ADDRS_FL_ALLOW_RC_PASSTHRU);
    return true;
}

static void adapter_ready(int fd, short revents, void *);

void nx_cec_open() {
    nadapters = 0;
    const char *setting = getenv(NX_CEC_SETTING);
    if (setting && strcmp(setting, "0") == 0) return;
    DIR *dir = opendir(NX_CEC_DIR);
    if (!dir) return;
    while (dirent *e = readdir(dir)) {
        const char *digits = e->d_name + strlen(NX_CEC_PREFIX);
        if (strncmp(e->d_name, NX_CEC_PREFIX, strlen(NX_CEC_PREFIX)) != 0 || *digits < '0' ||
            *digits > '9' || nadapters == NX_MAX_CEC)
            continue;
        CecAdapter *a = &adapters[nadapters];
        memset(a, 0, sizeof *a);
        if (snprintf(a->path, sizeof a->path, "%s/%s", NX_CEC_DIR, e->d_name) <
                (int)sizeof a->path &&
            open_adapter(a)) {
            nx_watch_add(a->fd, POLLIN | POLLPRI, adapter_ready, nullptr);
            nadapters++;
        }
    }
    closedir(dir);
}

static void hold_due(void *);

void nx_cec_close() {
    for (int i = 0; i < nadapters; i++) {
        nx_watch_remove(adapters[i].fd);
        close(adapters[i].fd);
    }
    nadapters = 0;
    nx_timer_set(hold_due, nullptr, -1);
}

static void feature_abort(const CecAdapter &a, const cec_msg &m) {
    const uint8_t body[] = {CEC_MSG_FEATURE_ABORT, m.msg[1], CEC_OP_ABORT_UNRECOGNIZED_OP};
    transmit(a, m.msg[0] >> 4, body, sizeof body);
}

static void received(CecAdapter *a, const cec_msg &m) {
    if (m.len < 2) return;   // a poll
    uint8_t from = m.msg[0] >> 4, op = m.msg[1];
    bool broadcast = (m.msg[0] & 0xF) == NX_CEC_BROADCAST;
    switch (op) {
    case CEC_MSG_USER_CONTROL_PRESSED:
    case CEC_MSG_USER_CONTROL_RELEASED:
        // With an input device for the adapter, the kernel has made these its keys already.
        if (a->keys_from_messages) {
            NxInput in[2];
            int n = nx_cec_translate(m.msg, (int)m.len, &a->held, in);
            for (int i = 0; i < n; i++)
                if (!nx_console_away()) nx_queue_input(in[i]);   // not typed for another console
            a->held_until_ms = nx_now_ms() + NX_CEC_HOLD_MS;
        }
        break;
    case CEC_MSG_GIVE_DEVICE_POWER_STATUS: {
        const uint8_t body[] = {CEC_MSG_REPORT_POWER_STATUS, CEC_OP_POWER_STATUS_ON};
        transmit(*a, from, body, sizeof body);
        break;
    }
    case CEC_MSG_MENU_REQUEST: {   // some TVs pass their keys on only to an active menu
        const uint8_t body[] = {CEC_MSG_MENU_STATUS, CEC_OP_MENU_STATE_ACTIVATED};
        transmit(*a, from, body, sizeof body);
        break;
    }
    case CEC_MSG_REQUEST_ACTIVE_SOURCE:
        if (a->announced) active_source(*a);
        break;
    case CEC_MSG_SET_STREAM_PATH:
        if (a->announced && m.len >= 4 && (m.msg[2] << 8 | m.msg[3]) == a->pa) active_source(*a);
        break;
    case CEC_MSG_FEATURE_ABORT:
        break;
    default:
        // A follower answers what it does not do, as the kernel would without one.
        if (!broadcast && from != NX_CEC_BROADCAST) feature_abort(*a, m);
        break;
    }
}

static void hold_timer();

// What came on an adapter: state changes (the address claimed or lost), and messages.
static void adapter_ready(int fd, short revents, void *) {
    for (int i = 0; i < nadapters; i++) {
        CecAdapter *a = &adapters[i];
        if (a->fd != fd) continue;
        if (revents & POLLPRI) {
            cec_event ev;
            while (memset(&ev, 0, sizeof ev), ioctl(a->fd, CEC_DQEVENT, &ev) == 0) {
                if (ev.event != CEC_EVENT_STATE_CHANGE) continue;
                if (ev.state_change.log_addr_mask == 0) a->announced = false;   // unplugged
                else if (!a->announced) announce(a, ev.state_change.phys_addr);
            }
        }
        if (revents & POLLIN) {
            cec_msg m;
            while (memset(&m, 0, sizeof m), ioctl(a->fd, CEC_RECEIVE, &m) == 0)
                if (m.tx_status == 0) received(a, m);   // not the outcome of a transmit
        }
        hold_timer();
        return;
    }
}

// A key the TV holds is let go when neither a repeat nor its release comes in time.
static void hold_timer() {
    long first = -1;
    for (int i = 0; i < nadapters; i++)
        if (adapters[i].held && (first < 0 || adapters[i].held_until_ms < first))
            first = adapters[i].held_until_ms;
    nx_timer_set(hold_due, nullptr, first);
}

static void hold_due(void *) {
    long now = nx_now_ms();
    for (int i = 0; i < nadapters; i++) {
        CecAdapter *a = &adapters[i];
        if (!a->held || now < a->held_until_ms) continue;
        NxInput in;
        nx_evdev_translate(EV_KEY, a->held, 0, &in);
        a->held = 0;
        nx_queue_input(in);
    }
    hold_timer();
}
