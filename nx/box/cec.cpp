// HDMI-CEC through the kernel's CEC framework (/dev/cec*): the box as a playback device.
#include "box/cec.h"
#include "base/base.h"
#include "base/keys.h"
#include "base/remote.h"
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
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

constexpr const char *NX_CEC_DIR = "/dev";
constexpr const char *NX_CEC_PREFIX = "cec";
constexpr const char *NX_CEC_SETTING = "NX_CEC";
constexpr int NX_CEC_PATH_LEN = 32;
constexpr uint8_t NX_CEC_TV = 0;           // the TV's logical address
constexpr uint8_t NX_CEC_BROADCAST = 0xF;  // as a destination: everyone; as a source: unregistered
constexpr uint16_t NX_CEC_ROOT = 0x0000;   // physical address 0.0.0.0: the TV itself
constexpr int NX_CEC_WATCH_BUFFER = 4096;  // inotify records of /dev
// A node made is looked at this long after: its driver has registered it and set its
// physical address by then.
constexpr int NX_CEC_SETTLE_MS = 500;

struct CecAdapter {
    char path[NX_CEC_PATH_LEN];
    int fd;
    uint32_t caps;             // CEC_ADAP_G_CAPS's capabilities
    bool claimed;              // the box set the adapter's addresses: it clears them at the end
    bool keys_from_messages;   // the kernel does not pass the remote's keys to an input device
    bool announced;            // the TV was told to show the box at this address
    bool display;              // found to be a display's own adapter: to be let go
    bool active;               // the TV shows the box (it is the active source)
    bool standby;              // the TV put the box to standby
    bool menu_active;          // the menu state the TV was last told
    uint8_t la;                // the box's logical address
    uint16_t pa;               // the box's physical address
    uint16_t held;             // evdev code of the key the TV holds down, 0 when none
    long held_until_ms;
    uint32_t view_on_seq;      // the Image View On in flight, 0 when none
    int view_on_tries;         // how often it has been sent
    long view_on_retry_ms;     // when to send it again, 0: not to
};

static CecAdapter adapters[NX_MAX_CEC];
static int nadapters;
static int dev_watch = -1;   // inotify on /dev: an adapter plugged in later (USB, serial)
static bool quiet_open;      // a node just made or taken away: no line about its open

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

// Queued, not waited for: a failure of the send itself is said here, the bus's answer comes
// back later as a received message (transmit_done). Returns the sequence number, 0 when not sent.
static uint32_t transmit(const CecAdapter &a, uint8_t to, const uint8_t *body, int len) {
    cec_msg m;
    memset(&m, 0, sizeof m);
    m.msg[0] = (uint8_t)(a.la << 4 | to);
    memcpy(m.msg + 1, body, (size_t)len);
    m.len = (uint32_t)len + 1;
    if (ioctl(a.fd, CEC_TRANSMIT, &m) != 0) {
        fprintf(stderr, "nx: cec: %s: cannot send message %02x to %u: %s\n", a.path, body[0], to,
                strerror(errno));
        return 0;
    }
    return m.sequence;
}

static void active_source(CecAdapter *a) {
    const uint8_t body[] = {CEC_MSG_ACTIVE_SOURCE, (uint8_t)(a->pa >> 8), (uint8_t)a->pa};
    a->active = true;
    a->standby = false;
    transmit(*a, NX_CEC_BROADCAST, body, sizeof body);
}

static void image_view_on(CecAdapter *a) {
    const uint8_t body[] = {CEC_MSG_IMAGE_VIEW_ON};
    a->view_on_tries++;
    a->view_on_retry_ms = 0;
    a->view_on_seq = transmit(*a, NX_CEC_TV, body, sizeof body);
}

// What the kernel says of the box's addresses now: false when it has none (not configured,
// unplugged). The key path follows the flags of whoever configured the adapter last.
static bool read_addresses(CecAdapter *a) {
    cec_log_addrs l;
    memset(&l, 0, sizeof l);
    if (ioctl(a->fd, CEC_ADAP_G_LOG_ADDRS, &l) != 0 || l.num_log_addrs == 0 ||
        l.log_addr[0] == CEC_LOG_ADDR_INVALID)
        return false;
    a->la = l.log_addr[0];
    a->keys_from_messages =
        !(a->caps & CEC_CAP_RC) || !(l.flags & CEC_LOG_ADDRS_FL_ALLOW_RC_PASSTHRU);
    return true;
}

// The address is ours: wake the TV and make it switch to the box (One Touch Play).
static void announce(CecAdapter *a, uint16_t pa) {
    a->pa = pa;
    a->announced = true;
    a->menu_active = true;
    a->view_on_tries = 0;
    image_view_on(a);
    active_source(a);
    cec_log_addrs l;
    memset(&l, 0, sizeof l);
    ioctl(a->fd, CEC_ADAP_G_LOG_ADDRS, &l);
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
    // On a desktop the keys come as messages, to the menu alone: through the adapter's input
    // device the display server would take them too, for whichever window has the focus.
    l.flags = nx_remote_desktop() ? 0 : CEC_LOG_ADDRS_FL_ALLOW_RC_PASSTHRU;
    osd_name(l.osd_name);
    // Non-blocking: the claim goes on in the kernel, and its end comes as a state change.
    if (ioctl(a->fd, CEC_ADAP_S_LOG_ADDRS, &l) != 0) {
        fprintf(stderr, "nx: cec: %s: cannot claim a playback address: %s\n", a->path,
                strerror(errno));
        return false;
    }
    a->claimed = true;
    return true;
}

// Leave the bus as the box found it: the TV told the box shows nothing any more, and the
// address the box claimed given up. At an ending signal too.
static void release(CecAdapter *a) {
    // Waited for: a pending message is dropped when the addresses go.
    int flags = fcntl(a->fd, F_GETFL);
    if (flags >= 0) fcntl(a->fd, F_SETFL, flags & ~O_NONBLOCK);
    if (a->announced && a->active) {
        cec_msg m;
        memset(&m, 0, sizeof m);
        m.msg[0] = (uint8_t)(a->la << 4 | NX_CEC_TV);
        m.msg[1] = CEC_MSG_INACTIVE_SOURCE;
        m.msg[2] = (uint8_t)(a->pa >> 8);
        m.msg[3] = (uint8_t)a->pa;
        m.len = 4;
        ioctl(a->fd, CEC_TRANSMIT, &m);
    }
    a->active = false;
    a->announced = false;
    if (a->claimed) {
        cec_log_addrs l;
        memset(&l, 0, sizeof l);
        ioctl(a->fd, CEC_ADAP_S_LOG_ADDRS, &l);
        a->claimed = false;
    }
}

// An adapter the box can use, or false (quietly, for a display's own adapter).
static bool open_adapter(CecAdapter *a) {
    a->fd = open(a->path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (a->fd < 0) {
        int e = errno;
        bool denied = e == EACCES || e == EPERM;
        if (nx_remote_desktop() && denied) nx_remote_denied(a->path, e);
        else if (!quiet_open) fprintf(stderr, "nx: cec: %s: %s\n", a->path, strerror(e));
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
    a->caps = caps.capabilities;
    for (int i = 0; usable && i < l.num_log_addrs; i++)
        if (l.log_addr_type[i] == CEC_LOG_ADDR_TYPE_TV) usable = false;
    if (usable && l.num_log_addrs == 0) usable = (caps.capabilities & CEC_CAP_LOG_ADDRS) && claim(a);
    // A follower receives what is sent to the box; the kernel answers the rest (the OSD name,
    // the physical address, the version).
    uint32_t mode = CEC_MODE_INITIATOR | CEC_MODE_FOLLOWER;
    if (usable && ioctl(a->fd, CEC_S_MODE, &mode) != 0) {
        fprintf(stderr, "nx: cec: %s: cannot follow the bus (%s); left to the program that does\n",
                a->path, strerror(errno));
        release(a);
        usable = false;
    }
    if (!usable) {
        close(a->fd);
        a->fd = -1;
        return false;
    }
    read_addresses(a);
    return true;
}
static bool cec_off() {
    const char *setting = getenv(NX_CEC_SETTING);
    return setting && strcmp(setting, "0") == 0;
}

// Each /dev/cecN in turn, until visit returns true. False when none did.
static bool each_adapter(bool (*visit)(const char *path, void *data), void *data) {
    DIR *dir = opendir(NX_CEC_DIR);
    if (!dir) return false;
    bool done = false;
    while (dirent *e = done ? nullptr : readdir(dir)) {
        const char *digits = e->d_name + strlen(NX_CEC_PREFIX);
        char path[NX_CEC_PATH_LEN];
        if (strncmp(e->d_name, NX_CEC_PREFIX, strlen(NX_CEC_PREFIX)) != 0 || *digits < '0' ||
            *digits > '9' ||
            snprintf(path, sizeof path, "%s/%s", NX_CEC_DIR, e->d_name) >= (int)sizeof path)
            continue;
        done = visit(path, data);
    }
    closedir(dir);
    return done;
}

static void adapter_ready(int fd, short revents, void *);
static void hold_due(void *);

static bool add_adapter(const char *path, void *) {
    if (nadapters == NX_MAX_CEC) return true;
    for (int i = 0; i < nadapters; i++)
        if (strcmp(adapters[i].path, path) == 0) return false;
    CecAdapter *a = &adapters[nadapters];
    memset(a, 0, sizeof *a);
    snprintf(a->path, sizeof a->path, "%s", path);
    if (open_adapter(a)) {
        nx_watch_add(a->fd, POLLIN | POLLPRI, adapter_ready, nullptr);
        nadapters++;
    }
    return false;
}

static void settled(void *) {
    quiet_open = true;
    each_adapter(add_adapter, nullptr);
    quiet_open = false;
}

// /dev changed: a new adapter's node, or its owner and mode set just after.
static void dev_changed(int fd, short, void *) {
    alignas(inotify_event) char buf[NX_CEC_WATCH_BUFFER];
    ssize_t n;
    bool cec = false;
    while ((n = read(fd, buf, sizeof buf)) > 0) {
        for (ssize_t at = 0; at + (ssize_t)sizeof(inotify_event) <= n;) {
            const inotify_event *e = (const inotify_event *)(buf + at);
            at += (ssize_t)sizeof *e + e->len;
            if (e->len > 0 && strncmp(e->name, NX_CEC_PREFIX, strlen(NX_CEC_PREFIX)) == 0) cec = true;
        }
    }
    if (cec) nx_timer_set(settled, nullptr, nx_now_ms() + NX_CEC_SETTLE_MS);
}

void nx_cec_open() {
    nadapters = 0;
    if (cec_off()) return;
    dev_watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (dev_watch >= 0 && inotify_add_watch(dev_watch, NX_CEC_DIR, IN_CREATE | IN_ATTRIB) >= 0) {
        nx_watch_add(dev_watch, POLLIN, dev_changed, nullptr);
    } else if (dev_watch >= 0) {
        close(dev_watch);
        dev_watch = -1;
    }
    each_adapter(add_adapter, nullptr);
}

struct ConnectorQuery {
    int card;
    uint32_t connector;
};

static bool ask_connector(const char *path, void *data) {
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    cec_caps caps;
    cec_connector_info info;
    memset(&caps, 0, sizeof caps);
    memset(&info, 0, sizeof info);
    bool got = ioctl(fd, CEC_ADAP_G_CAPS, &caps) == 0 &&
               (caps.capabilities & CEC_CAP_CONNECTOR_INFO) &&
               ioctl(fd, CEC_ADAP_G_CONNECTOR_INFO, &info) == 0 &&
               info.type == CEC_CONNECTOR_TYPE_DRM;
    close(fd);
    if (got) *(ConnectorQuery *)data = ConnectorQuery{(int)info.drm.card_no, info.drm.connector_id};
    return got;
}

bool nx_cec_drm_connector(int *card, uint32_t *connector) {
    ConnectorQuery q{0, 0};
    if (cec_off() || !each_adapter(ask_connector, &q)) return false;
    *card = q.card;
    *connector = q.connector;
    return true;
}

void nx_cec_release() {
    for (int i = 0; i < nadapters; i++) release(&adapters[i]);
}

void nx_cec_close() {
    for (int i = 0; i < nadapters; i++) {
        release(&adapters[i]);
        nx_watch_remove(adapters[i].fd);
        close(adapters[i].fd);
    }
    nadapters = 0;
    if (dev_watch >= 0) {
        nx_watch_remove(dev_watch);
        close(dev_watch);
    }
    dev_watch = -1;
    nx_timer_set(settled, nullptr, -1);
    nx_timer_set(hold_due, nullptr, -1);
}

static void feature_abort(const CecAdapter &a, const cec_msg &m, uint8_t reason) {
    const uint8_t body[] = {CEC_MSG_FEATURE_ABORT, m.msg[1], reason};
    transmit(a, m.msg[0] >> 4, body, sizeof body);
}

static uint16_t address_at(const cec_msg &m, int i) {
    return (uint16_t)(m.msg[i] << 8 | m.msg[i + 1]);
}

// The TV (or a switch) shows the source at pa: the box's own address makes it the active source
// again, and it says so; any other one means the viewer has gone elsewhere.
static void route_to(CecAdapter *a, uint16_t pa) {
    if (pa == a->pa) active_source(a);
    else a->active = false;
}

static void received(CecAdapter *a, const cec_msg &m) {
    if (m.len < 2) return;   // a poll
    uint8_t from = m.msg[0] >> 4, op = m.msg[1];
    bool broadcast = (m.msg[0] & 0xF) == NX_CEC_BROADCAST;
    if (!a->announced) return;   // not the box's address (yet): the kernel answers
    switch (op) {
    case CEC_MSG_USER_CONTROL_PRESSED:
    case CEC_MSG_USER_CONTROL_RELEASED:
        if (op == CEC_MSG_USER_CONTROL_PRESSED) a->standby = false;   // the viewer is back
        // With an input device for the adapter, the kernel has made these its keys already.
        if (a->keys_from_messages) {
            NxInput in[2];
            int n = nx_cec_translate(m.msg, (int)m.len, &a->held, in);
            for (int i = 0; i < n; i++)
                if (!nx_console_away()) nx_remote_input(in[i]);   // not typed for another console
            a->held_until_ms = nx_now_ms() + NX_CEC_HOLD_MS;
        }
        break;
    case CEC_MSG_GIVE_DEVICE_POWER_STATUS: {
        const uint8_t body[] = {CEC_MSG_REPORT_POWER_STATUS,
                                a->standby ? (uint8_t)CEC_OP_POWER_STATUS_STANDBY
                                           : (uint8_t)CEC_OP_POWER_STATUS_ON};
        transmit(*a, from, body, sizeof body);
        break;
    }
    case CEC_MSG_STANDBY:   // directed or to all: never refused
        a->standby = true;
        a->active = false;
        break;
    case CEC_MSG_MENU_REQUEST: {   // some TVs pass their keys on only to an active menu
        if (m.len < 3) break;
        if (m.msg[2] == CEC_OP_MENU_REQUEST_ACTIVATE) a->menu_active = true;
        else if (m.msg[2] == CEC_OP_MENU_REQUEST_DEACTIVATE) a->menu_active = false;
        const uint8_t body[] = {CEC_MSG_MENU_STATUS,
                                a->menu_active ? (uint8_t)CEC_OP_MENU_STATE_ACTIVATED
                                               : (uint8_t)CEC_OP_MENU_STATE_DEACTIVATED};
        transmit(*a, from, body, sizeof body);
        break;
    }
    case CEC_MSG_REQUEST_ACTIVE_SOURCE:
        if (a->active) active_source(a);
        break;
    case CEC_MSG_ACTIVE_SOURCE:
        if (m.len >= 4 && address_at(m, 2) != a->pa) a->active = false;
        break;
    case CEC_MSG_SET_STREAM_PATH:
        if (m.len >= 4) route_to(a, address_at(m, 2));
        break;
    case CEC_MSG_ROUTING_CHANGE:   // the old route, the new one
        if (m.len >= 6) route_to(a, address_at(m, 4));
        break;
    case CEC_MSG_ROUTING_INFORMATION:
        if (m.len >= 4) route_to(a, address_at(m, 2));
        break;
    case CEC_MSG_ABORT:
        if (!broadcast) feature_abort(*a, m, CEC_OP_ABORT_REFUSED);
        break;
    case CEC_MSG_FEATURE_ABORT:
    case CEC_MSG_INACTIVE_SOURCE:
    case CEC_MSG_REPORT_POWER_STATUS:
    case CEC_MSG_MENU_STATUS:
        break;
    default:
        // A follower answers what it does not do, as the kernel would without one.
        if (!broadcast && from != NX_CEC_BROADCAST) feature_abort(*a, m, CEC_OP_ABORT_UNRECOGNIZED_OP);
        break;
    }
}

// The bus's answer to a message the box sent. A TV that is off, or busy waking, may not take
// Image View On at once: it is sent again a few times.
static void transmit_done(CecAdapter *a, const cec_msg &m) {
    if (m.sequence == 0 || m.sequence != a->view_on_seq) return;
    a->view_on_seq = 0;
    if (m.tx_status & CEC_TX_STATUS_OK) {
        if (a->view_on_tries > 1 && a->active) active_source(a);
        return;
    }
    if (a->view_on_tries < NX_CEC_VIEW_ON_TRIES)
        a->view_on_retry_ms = nx_now_ms() + NX_CEC_VIEW_ON_RETRY_MS;
    else
        fprintf(stderr, "nx: cec: %s: the TV took no Image View On (%d tries)\n", a->path,
                a->view_on_tries);
}

// The kernel's state of the adapter changed: configured (by us or another program, with its
// own flags), unconfigured, or a new physical address (another TV, another input).
static void state_changed(CecAdapter *a, const cec_event &ev) {
    // An adapter plugged in has no physical address until its driver sets it: 0.0.0.0 is a
    // display's own (an HDMI input), not the box's.
    if (ev.state_change.phys_addr == NX_CEC_ROOT) {
        release(a);
        a->display = true;
        return;
    }
    if (ev.state_change.log_addr_mask == 0 || !read_addresses(a)) {
        // Unplugged (the kernel claims the same again once it can), or the addresses were
        // given up, by another program too: what comes next is not the box's claim.
        cec_log_addrs l;
        memset(&l, 0, sizeof l);
        if (ioctl(a->fd, CEC_ADAP_G_LOG_ADDRS, &l) == 0 && l.num_log_addrs == 0) a->claimed = false;
        a->announced = false;
        a->active = false;
        a->view_on_seq = 0;
        a->view_on_retry_ms = 0;
        return;
    }
    if (!a->announced || ev.state_change.phys_addr != a->pa)
        announce(a, ev.state_change.phys_addr);
}

static void hold_timer();

// An adapter unplugged (the kernel says so on every poll from then on), or a display's: the
// key the TV held is let go.
static void drop_adapter(int i) {
    CecAdapter *a = &adapters[i];
    if (!a->display) fprintf(stderr, "nx: cec: %s: gone\n", a->path);
    if (a->held) {
        NxInput in;
        nx_evdev_translate(EV_KEY, a->held, 0, &in);
        nx_remote_input(in);
    }
    nx_watch_remove(a->fd);
    close(a->fd);
    adapters[i] = adapters[--nadapters];
}

// What came on an adapter: state changes (the address claimed or lost), and messages.
static void adapter_ready(int fd, short revents, void *) {
    for (int i = 0; i < nadapters; i++) {
        CecAdapter *a = &adapters[i];
        if (a->fd != fd) continue;
        if (revents & (POLLERR | POLLHUP | POLLNVAL)) {
            drop_adapter(i);
            hold_timer();
            return;
        }
        if (revents & POLLPRI) {
            cec_event ev;
            while (memset(&ev, 0, sizeof ev), ioctl(a->fd, CEC_DQEVENT, &ev) == 0)
                if (ev.event == CEC_EVENT_STATE_CHANGE) state_changed(a, ev);
            if (a->display) {
                drop_adapter(i);
                hold_timer();
                return;
            }
        }
        if (revents & POLLIN) {
            cec_msg m;
            while (memset(&m, 0, sizeof m), ioctl(a->fd, CEC_RECEIVE, &m) == 0) {
                if (m.tx_status == 0) received(a, m);
                else transmit_done(a, m);
            }
        }
        hold_timer();
        return;
    }
}

// A key the TV holds is let go when neither a repeat nor its release comes in time; an Image
// View On the TV did not take is sent again.
static void hold_timer() {
    long first = -1;
    for (int i = 0; i < nadapters; i++) {
        const CecAdapter &a = adapters[i];
        long when[2] = {a.held ? a.held_until_ms : -1, a.view_on_retry_ms ? a.view_on_retry_ms : -1};
        for (long w : when)
            if (w >= 0 && (first < 0 || w < first)) first = w;
    }
    nx_timer_set(hold_due, nullptr, first);
}

static void hold_due(void *) {
    long now = nx_now_ms();
    for (int i = 0; i < nadapters; i++) {
        CecAdapter *a = &adapters[i];
        if (a->view_on_retry_ms && now >= a->view_on_retry_ms && a->announced) image_view_on(a);
        if (!a->held || now < a->held_until_ms) continue;
        NxInput in;
        nx_evdev_translate(EV_KEY, a->held, 0, &in);
        a->held = 0;
        nx_remote_input(in);
    }
    hold_timer();
}
