// The bare box's key reader on a real kernel input device, made with uinput: keys written while
// nobody reads overflow the kernel's buffer, and what the reader reports afterwards must still
// add up to the keys' real state. Needs /dev/uinput (root, or the virtual-machine test).
#include "base/queue.h"
#include "base/remote.h"
#include "base/watch.h"
#include "box/evdev.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <thread>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr const char *UINPUT = "/dev/uinput";
constexpr int QUIET_MS = 300;   // no input for this long: the reader has given all it had
constexpr int FLOOD_PRESSES = 400;   // far more events than the kernel keeps for a reader
constexpr int NODE_WAIT_MS = 5000;

struct Keyboard {
    int fd = -1;
    std::string node;   // /dev/input/eventN
    ~Keyboard() {
        if (fd >= 0) {
            ioctl(fd, UI_DEV_DESTROY);
            close(fd);
        }
    }
    void send(std::vector<input_event> evs) const {
        ASSERT_EQ(write(fd, evs.data(), evs.size() * sizeof evs[0]),
                  (ssize_t)(evs.size() * sizeof evs[0]));
    }
};

input_event ev(uint16_t type, uint16_t code, int32_t value) {
    input_event e{};
    e.type = type;
    e.code = code;
    e.value = value;
    return e;
}

// One key change as its own packet, as a keyboard sends it.
void key(std::vector<input_event> *evs, uint16_t code, bool down) {
    evs->push_back(ev(EV_KEY, code, down ? 1 : 0));
    evs->push_back(ev(EV_SYN, SYN_REPORT, 0));
}

// The event node of the uinput device, once it exists.
std::string event_node(int fd) {
    char sys[64] = "";
    if (ioctl(fd, UI_GET_SYSNAME(sizeof sys), sys) < 0) return "";
    std::string dir = std::string("/sys/devices/virtual/input/") + sys;
    for (int waited = 0; waited < NODE_WAIT_MS; waited += 10) {
        if (DIR *d = opendir(dir.c_str())) {
            std::string name;
            while (dirent *e = readdir(d))
                if (strncmp(e->d_name, "event", 5) == 0) name = e->d_name;
            closedir(d);
            struct stat st;
            if (!name.empty() && stat(("/dev/input/" + name).c_str(), &st) == 0)
                return "/dev/input/" + name;
        }
        usleep(10000);
    }
    return "";
}

// A uinput device with the keys given; repeats: the kernel repeats its held keys.
bool make_device(Keyboard *kb, const char *name, std::initializer_list<int> keys, std::string *why,
                 bool repeats = false) {
    kb->fd = open(UINPUT, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (kb->fd < 0) {
        *why = std::string(UINPUT) + ": " + strerror(errno);
        return false;
    }
    ioctl(kb->fd, UI_SET_EVBIT, EV_KEY);
    if (repeats) ioctl(kb->fd, UI_SET_EVBIT, EV_REP);
    for (int k : keys) ioctl(kb->fd, UI_SET_KEYBIT, k);
    uinput_setup setup{};
    setup.id.bustype = BUS_VIRTUAL;
    snprintf(setup.name, sizeof setup.name, "%s", name);
    if (ioctl(kb->fd, UI_DEV_SETUP, &setup) < 0 || ioctl(kb->fd, UI_DEV_CREATE) < 0) {
        *why = std::string("cannot make a uinput device: ") + strerror(errno);
        return false;
    }
    kb->node = event_node(kb->fd);
    if (kb->node.empty()) {
        *why = "the uinput device has no event node (is evdev loaded?)";
        return false;
    }
    return true;
}

bool make_keyboard(Keyboard *kb, std::string *why) {
    return make_device(kb, "nx test keyboard", {KEY_A, KEY_B, KEY_C, KEY_D}, why);
}

// Everything the reader gives until it is quiet, as the keys' held state; *presses counts the
// key-downs of each key.
// The next key the devices give, waiting on them as the service thread does; false once they
// are quiet for QUIET_MS.
bool next_key(NxInput *in) {
    NxQueued q;
    for (;;) {
        if (nx_queue_pop(&q, 0)) {
            *in = q.in;
            return true;
        }
        if (nx_watch_run(QUIET_MS) == 0 && nx_queue_empty()) return false;
    }
}

void read_all(std::map<uint16_t, bool> *held, std::map<uint16_t, int> *presses) {
    NxInput in;
    while (next_key(&in)) {
        if (in.kind == NX_INPUT_CLOSE) continue;
        bool down = in.kind == NX_INPUT_KEY_DOWN;
        (*held)[in.scancode] = down;
        if (down) (*presses)[in.scancode]++;
    }
}

TEST(BoxEvdev, AnOverflowedKernelBufferLeavesNoPhantomKeys) {
    Keyboard kb;
    std::string why;
    if (!make_keyboard(&kb, &why)) GTEST_SKIP() << "no uinput keyboard: " << why;
    nx_evdev_open();
    std::map<uint16_t, bool> held;
    std::map<uint16_t, int> presses;
    read_all(&held, &presses);   // whatever other devices had

    std::vector<input_event> evs;
    key(&evs, KEY_A, true);
    kb.send(evs);
    read_all(&held, &presses);
    ASSERT_TRUE(held[KEY_A]) << "the first press was not read";

    // While the menu is busy: A is let go and B pressed early on, then a flood of C, and D
    // pressed and let go last.
    evs.clear();
    key(&evs, KEY_B, true);
    key(&evs, KEY_A, false);
    for (int i = 0; i < FLOOD_PRESSES; i++) {
        key(&evs, KEY_C, true);
        key(&evs, KEY_C, false);
    }
    key(&evs, KEY_D, true);
    key(&evs, KEY_D, false);
    kb.send(evs);
    presses.clear();
    read_all(&held, &presses);
    ASSERT_LT(presses[KEY_C], FLOOD_PRESSES) << "the kernel dropped nothing: no test of a drop";
    EXPECT_FALSE(held[KEY_A]) << "A was let go during the flood, but is still held";
    EXPECT_TRUE(held[KEY_B]) << "B is held, but its press was lost";
    EXPECT_FALSE(held[KEY_C]);
    EXPECT_FALSE(held[KEY_D]) << "the last key's release did not arrive";
    EXPECT_EQ(presses[KEY_D], 1);

    evs.clear();
    key(&evs, KEY_B, false);
    kb.send(evs);
    read_all(&held, &presses);
    EXPECT_FALSE(held[KEY_B]);
    // Nothing keeps coming once every key is up.
    NxInput in;
    EXPECT_FALSE(next_key(&in));
    nx_evdev_close();
}

// A remote's OK held 1.5 s, its repeats made by the kernel: while the menu waits for keys they
// come; after the menu took the press and was busy (an item's run), none comes at all.
TEST(BoxEvdev, AHeldOkRepeatsOnlyWhileTheMenuWaits) {
    Keyboard kb;
    std::string why;
    if (!make_device(&kb, "nx test remote", {KEY_OK, KEY_UP, KEY_DOWN}, &why, true)) GTEST_SKIP() << "no uinput remote: " << why;
    nx_remote_reset(false);   // a box's: every key passes
    nx_queue_reset();
    nx_evdev_open();
    std::map<uint16_t, bool> held;
    std::map<uint16_t, int> presses;
    read_all(&held, &presses);   // whatever other devices had
    std::atomic<bool> stop{false};
    std::thread service([&] {
        while (!stop) nx_watch_run(20);
    });
    for (bool busy : {false, true}) {
        std::vector<input_event> evs;
        key(&evs, KEY_OK, true);
        kb.send(evs);
        auto start = std::chrono::steady_clock::now();
        auto since = [&] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now() - start).count();
        };
        std::vector<NxQueued> got;
        bool released = false;
        while (since() < 2500) {
            if (!released && since() >= 1500) {
                evs.clear();
                key(&evs, KEY_OK, false);
                kb.send(evs);
                released = true;
            }
            NxQueued q;
            if (!nx_queue_pop(&q, 20)) continue;
            got.push_back(q);
            if (busy && got.size() == 1) std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        }
        ASSERT_GE(got.size(), 2u);
        EXPECT_EQ(got.front().in.kind, NX_INPUT_KEY_DOWN);
        EXPECT_FALSE(got.front().is_repeat);
        EXPECT_EQ(got.back().in.kind, NX_INPUT_KEY_UP);
        size_t repeats = 0;
        for (const NxQueued &q : got) repeats += q.is_repeat && q.in.scancode == KEY_OK;
        if (busy)
            EXPECT_EQ(repeats, 0u) << "the OK that ran an item repeated";
        else
            EXPECT_GE(repeats, 3u) << "a held OK repeats while the menu waits";
        EXPECT_EQ(got.size(), repeats + 2) << (busy ? "busy" : "waiting");
    }
    stop = true;
    service.join();
    nx_evdev_close();
}

// Beside a desktop's window: of a keyboard (letters) and a remote (OK, no letters) only the
// remote is read, without a grab (another program may still take the device for itself), and
// its presses count only while the window has the focus.
TEST(BoxEvdev, ADesktopReadsOnlyTheRemoteUngrabbedWhileFocused) {
    Keyboard kb, rc;
    std::string why;
    if (!make_keyboard(&kb, &why) || !make_device(&rc, "nx test remote", {KEY_OK, KEY_UP, KEY_BACK}, &why))
        GTEST_SKIP() << "no uinput devices: " << why;
    nx_remote_reset(true);
    nx_remote_focus(true);
    nx_evdev_open_remotes();
    std::map<uint16_t, bool> held;
    std::map<uint16_t, int> presses;
    read_all(&held, &presses);

    int other = open(rc.node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(other, 0) << rc.node << ": " << strerror(errno);
    EXPECT_EQ(ioctl(other, EVIOCGRAB, 1), 0) << "the remote is grabbed: " << strerror(errno);
    ioctl(other, EVIOCGRAB, 0);

    std::vector<input_event> evs;
    key(&evs, KEY_A, true);
    key(&evs, KEY_A, false);
    kb.send(evs);
    evs.clear();
    key(&evs, KEY_OK, true);
    key(&evs, KEY_OK, false);
    rc.send(evs);
    presses.clear();
    read_all(&held, &presses);
    EXPECT_EQ(presses[KEY_A], 0) << "a keyboard's key was read beside the display server";
    EXPECT_EQ(presses[KEY_OK], 1);
    input_event e;
    int seen = 0;   // the other reader got the keys too
    while (read(other, &e, sizeof e) == (ssize_t)sizeof e)
        if (e.type == EV_KEY && e.code == KEY_OK) seen++;
    close(other);
    EXPECT_EQ(seen, 2);

    nx_remote_focus(false);
    rc.send(evs);
    presses.clear();
    read_all(&held, &presses);
    EXPECT_EQ(presses[KEY_OK], 0) << "a press without the focus";
    EXPECT_FALSE(held[KEY_OK]) << "its release passes all the same";
    nx_remote_focus(true);
    rc.send(evs);
    presses.clear();
    read_all(&held, &presses);
    EXPECT_EQ(presses[KEY_OK], 1) << "with the focus back";
    nx_evdev_close();
    nx_remote_reset(false);
}

}  // namespace
