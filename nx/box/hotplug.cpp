// The kernel's uevents, for the TV plugged in or switched on after the start and a new EDID.
// Read directly from its netlink socket: a box may have no udev.
#include "box/hotplug.h"
#include "base/watch.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

constexpr unsigned NX_UEVENT_KERNEL_GROUP = 1;   // the kernel's own messages, not udev's

static int sock = -1;
static void (*on_change)();

// A field of the message, "KEY=" given with its '='.
static bool has_field(const char *msg, size_t len, const char *field) {
    size_t n = strlen(field);
    for (size_t i = 0; i < len;) {
        size_t end = i;
        while (end < len && msg[end]) end++;
        if (end - i == n && memcmp(msg + i, field, n) == 0) return true;
        i = end + 1;
    }
    return false;
}

bool nx_hotplug_is_drm(const char *msg, size_t len) {
    // The kernel's messages start with ACTION@DEVPATH; udev's with their own header.
    size_t head = strnlen(msg, len);
    if (head == len || !memchr(msg, '@', head)) return false;
    return has_field(msg, len, "SUBSYSTEM=drm") && has_field(msg, len, "HOTPLUG=1");
}

static void readable(int fd, short, void *) {
    static char msg[NX_UEVENT_LEN];
    bool drm = false;
    // All that came at once is one probe.
    for (;;) {
        sockaddr_nl from{};
        socklen_t from_len = sizeof from;
        ssize_t n = recvfrom(fd, msg, sizeof msg, MSG_DONTWAIT, (sockaddr *)&from, &from_len);
        if (n < 0) {
            if (errno == EINTR) continue;
            // ENOBUFS: some were lost; one of them may have been ours.
            if (errno == ENOBUFS) drm = true;
            break;
        }
        if (from.nl_pid != 0) continue;   // only the kernel's own
        if (nx_hotplug_is_drm(msg, (size_t)n)) drm = true;
    }
    if (drm && on_change) on_change();
}

bool nx_hotplug_open(void (*changed)()) {
    sock = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT);
    sockaddr_nl addr{};
    addr.nl_family = AF_NETLINK;
    addr.nl_groups = NX_UEVENT_KERNEL_GROUP;
    if (sock < 0 || bind(sock, (sockaddr *)&addr, sizeof addr) != 0) {
        fprintf(stderr, "nx: drm: no uevents from the kernel (%s): a display plugged in later "
                        "shows the menu after a console switch\n",
                strerror(errno));
        if (sock >= 0) close(sock);
        sock = -1;
        return false;
    }
    on_change = changed;
    nx_watch_add(sock, POLLIN, readable, nullptr);
    return true;
}

void nx_hotplug_close() {
    if (sock < 0) return;
    nx_watch_remove(sock);
    close(sock);
    sock = -1;
    on_change = nullptr;
}
