// Soak: the menu in this process on the headless display through 10,000 keys and 1,000
// commands, with a launcher script that writes its results at once and the launcher's
// one-second pauses shortened to a millisecond. Descriptors, live fonts, live pictures and
// resident memory must not grow. Run through tests/isolate.sh: it touches the fixed paths.
#include "control/control.h"
#include "control/state.h"
#include "screens/screens.h"
#include "files/files.h"
#include "menu_support.h"
#include "picture_files.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <malloc.h>
#include <random>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int ROUNDS = 1000;          // one command each
constexpr int KEYS_PER_ROUND = 10;    // the command's ENTER included
constexpr int WARM_UP_ROUNDS = 100;   // before the first sample
constexpr int SAMPLE_EVERY = 100;
constexpr int JUNK_FILES = 20;
constexpr int JUNK_PAGES = 4;         // of the list's twelve rows: a junk file's forty lines
// Resident memory may move by allocator noise; a leak of 2 KiB a command or 200 bytes a
// key over the 900 measured rounds would pass this.
constexpr long RSS_TOLERANCE_KIB = 2048;
#if defined(__SANITIZE_ADDRESS__)
constexpr bool RSS_MEANINGFUL = false;   // the sanitizer's quarantine holds freed memory
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool RSS_MEANINGFUL = false;
#else
constexpr bool RSS_MEANINGFUL = true;
#endif
#else
constexpr bool RSS_MEANINGFUL = true;
#endif
constexpr const char *SNAPSHOT_DIR = "/PLUGINS/WebCamHttp/WebCam";

// The items write their results whole and at once (through a rename, so that a read never
// meets half a file), by turns plain lines and one of the junk files (text in thousands of
// different letters: the glyph cache fills with some six thousand glyphs), and rewrite
// mesaj.txt; while warm.txt is there, they take the junk file it names. menu0 turns the
// snapshot through a JPEG, a PNG named .jpg and a cut-off JPEG. Every call ends with a line
// in calls.log. ESC's menu9 runs beside the foreground items, so the turns follow the
// script's own process number and every scratch file is the call's own: a shared counter
// file would be torn by two calls at once.
constexpr const char *SCRIPT = R"(#!/bin/sh
case $1 in
menu0)
    case $(($$ % 3)) in
    0) cp frame.jpg /PLUGINS/WebCamHttp/WebCam/SpcaPict.jpg ;;
    1) cp frame-png.jpg /PLUGINS/WebCamHttp/WebCam/SpcaPict.jpg ;;
    2) cp frame-cut.jpg /PLUGINS/WebCamHttp/WebCam/SpcaPict.jpg ;;
    esac ;;
menu6) cp frame.jpg /PLUGINS/WebCamHttp/WebCam/SpcaPict.jpg ;;
*)
    tmp=/tmp/zentravol.tmp.$$
    if [ -e warm.txt ]; then
        cp junk$(cat warm.txt).txt $tmp
    elif [ $(($$ % 2)) = 0 ]; then
        i=0
        while [ $i -lt 40 ]; do echo "$1 row $i"; i=$((i + 1)); done > $tmp
    else
        cp junk$(($$ / 2 % 20)).txt $tmp
    fi
    mv -f $tmp /tmp/zentravol.tmp
    echo "message after $1" > mesaj.new.$$ && mv -f mesaj.new.$$ mesaj.txt ;;
esac
echo "$1" >> calls.log
)";

long statusKib(const char *field) {
    std::ifstream f("/proc/self/status");
    std::string line;
    size_t n = strlen(field);
    while (std::getline(f, line))
        if (line.compare(0, n, field) == 0 && line[n] == ':') return atol(line.c_str() + n + 1);
    return -1;
}

// Forty lines: a first line the checks know, then letters from a wide range of code points
// (Latin, Greek, Cyrillic, symbols, and code points the font lacks) with a stray invalid
// byte here and there.
void writeJunk(const std::string &path, std::mt19937 &rng) {
    std::uniform_int_distribution<unsigned> cp(0xA0, 0x2FFF), len(20, 80), odd(0, 30);
    std::string text = "menu junk\n";
    for (int line = 1; line < 40; line++) {
        for (unsigned i = 0, n = len(rng); i < n; i++) {
            unsigned c = cp(rng);
            if (c >= 0xD800 && c < 0xE000) c = 0x41;
            if (c < 0x800) {
                text += (char)(0xC0 | c >> 6);
            } else {
                text += (char)(0xE0 | c >> 12);
                text += (char)(0x80 | (c >> 6 & 0x3F));
            }
            text += (char)(0x80 | (c & 0x3F));
            if (odd(rng) == 0) text += (char)0xFF;
        }
        text += '\n';
    }
    writeFile(path, text);
}

int lines(const std::string &s) { return (int)std::count(s.begin(), s.end(), '\n'); }

unsigned shortPause(unsigned seconds) {
    timespec ts{0, (long)seconds * 1000 * 1000};
    nanosleep(&ts, nullptr);
    return 0;
}

struct Sample {
    int round, fds;
    long rss, anon, peak, file;
    long heap, used, mapped;   // KiB: the allocator's arenas, in use there, mapped blocks
};

Sample sample(int round) {
    struct mallinfo2 m = mallinfo2();
    return {round, open_fd_count(), statusKib("VmRSS"), statusKib("RssAnon"), statusKib("VmHWM"),
            statusKib("RssFile"), (long)(m.arena >> 10), (long)(m.uordblks >> 10),
            (long)(m.hblkhd >> 10)};
}

// The menu fixture's directory with the soak's own menu, script, pictures and junk files.
struct Soak : MenuFixture {
    int refreshes = 0, escapes = 0;   // script calls besides the commands

    void SetUp() override {
        const char *isolated = getenv("ZV_ISOLATED");
        if (!isolated || strcmp(isolated, "1") != 0) GTEST_SKIP() << "run through isolate.sh: it uses the fixed paths";
        if (access(SNAPSHOT_DIR, W_OK) != 0) GTEST_SKIP() << "no private " << SNAPSHOT_DIR;
        MenuFixture::SetUp();
        std::string names = "Soak\n";
        for (int i = 1; i <= 9; i++) names += "Item " + std::to_string(i) + "\n";
        writeFile("menuname.txt", names);
        writeFile("mesaj.txt", "first message\n");
        writeFile("Zentravol.sh", SCRIPT);
        ASSERT_TRUE(write_jpeg("picture.jpg", 200, 150, photo_pixel));
        ASSERT_TRUE(write_jpeg("frame.jpg", 640, 480, photo_pixel));
        ASSERT_TRUE(write_png("frame-png.jpg", 320, 240, photo_pixel, false));
        std::string whole = readFile("frame.jpg");
        writeFile("frame-cut.jpg", whole.substr(0, whole.size() / 3));
        std::mt19937 rng(7);
        for (int i = 0; i < JUNK_FILES; i++) writeJunk("junk" + std::to_string(i) + ".txt", rng);
        zvSleep = shortPause;
    }

    // Every queued event through the loop's pass, as the event loop would, counting the
    // script calls that the commands do not make.
    void pump() {
        for (;;) {
            GR_EVENT ev;
            GrGetNextEventTimeout(&ev, 0);
            if (ev.type == GR_EVENT_TYPE_TIMEOUT) return;
            if (WebCamB == 1) refreshes++;
            if (ev.type == GR_EVENT_TYPE_KEY_DOWN && ev.keystroke.ch == MWKEY_ESCAPE) escapes++;
            loopPass(&ev);
        }
    }

    void press(MWKEY key) {   // with the checks after each key
        nxtest_key_press(key);
        pump();
        // Between drawings the menu holds no font and at most one picture.
        ASSERT_EQ(nxtest_live_fonts(), 0) << "after key " << key;
        ASSERT_LE(nxtest_live_pictures(), 1) << "after key " << key;
        ASSERT_EQ(font, 0u);
    }

    // Every junk file through item 1's list, every page of it: the glyphs the random rounds
    // can ask for are in the glyph cache before the first sample. Which junk files the rounds
    // show follows the scripts' process numbers; a cache still filling after the first sample
    // (some 500 glyphs more, with the heap around them 0.6 MiB in use) was growth with no
    // leak.
    void warmUp() {
        ASSERT_EQ(menuatla, 0);
        for (int i = 0; i < JUNK_FILES; i++) {
            writeFile("warm.txt", std::to_string(i) + "\n");
            ASSERT_NO_FATAL_FAILURE(press('a'));   // the list opens on its first page
            ASSERT_NO_FATAL_FAILURE(press(MWKEY_ENTER));
            ASSERT_EQ(kontrol, MODE_LIST) << "junk file " << i;
            ASSERT_TRUE(waitForCalls(i + 1));
            ASSERT_EQ(strncmp(Adres[0], "menu junk", 9), 0) << "junk file " << i << ": " << Adres[0];
            for (int page = 1; page < JUNK_PAGES; page++) ASSERT_NO_FATAL_FAILURE(press(MWKEY_DOWN));
            ASSERT_NO_FATAL_FAILURE(press(MWKEY_ENTER));
            ASSERT_EQ(kontrol, MODE_MENU);
        }
        unlink("warm.txt");
    }
};

TEST_F(Soak, KeysAndCommandsLeaveNothingBehind) {
    startUp();
    pump();
    ASSERT_NO_FATAL_FAILURE(warmUp());
    std::mt19937 rng(20261218);
    auto pick = [&](std::initializer_list<MWKEY> keys) {
        return keys.begin()[std::uniform_int_distribution<size_t>(0, keys.size() - 1)(rng)];
    };
    // Menu keys lean on UP and DOWN so that the bar walks over every item; the rest only
    // reset kartim (ESC also starts menu9 in the background). List keys page up and down.
    auto menuKey = [&] {
        return pick({MWKEY_UP, MWKEY_DOWN, MWKEY_DOWN, MWKEY_UP, MWKEY_DOWN, MWKEY_LEFT, MWKEY_RIGHT,
                     'a', 'x', MWKEY_ESCAPE});
    };
    auto listKey = [&] {
        return pick({MWKEY_UP, MWKEY_DOWN, MWKEY_DOWN, MWKEY_LEFT, MWKEY_RIGHT, MWKEY_RIGHT, 'q',
                     MWKEY_ESCAPE});
    };

    std::vector<Sample> samples;
    int keys = 0, perItem[9] = {};
    timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    for (int round = 0; round < ROUNDS; round++) {
        if (round % SAMPLE_EVERY == 0 && round >= WARM_UP_ROUNDS)
            samples.push_back(sample(round));
        int used = 0;
        for (; used < 4; used++) ASSERT_NO_FATAL_FAILURE(press(menuKey()));
        int item = menuatla;
        perItem[item]++;
        ASSERT_NO_FATAL_FAILURE(press(MWKEY_ENTER));
        used++;
        if (item == 5) {   // shows the snapshot and stays in the menu
            ASSERT_EQ(kontrol, MODE_MENU);
            for (; used < KEYS_PER_ROUND; used++) ASSERT_NO_FATAL_FAILURE(press(menuKey()));
        } else {
            ASSERT_EQ(kontrol, MODE_LIST) << "round " << round << ", item " << item;
            // The first command may be read before its script has written anything.
            if (round > 0) {
                ASSERT_GE(d, 40) << "round " << round;
                ASSERT_EQ(strncmp(Adres[0], "menu", 4), 0) << Adres[0];
            }
            for (; used < KEYS_PER_ROUND - 1; used++) ASSERT_NO_FATAL_FAILURE(press(listKey()));
            ASSERT_NO_FATAL_FAILURE(press(MWKEY_ENTER));
            used++;
            ASSERT_EQ(kontrol, MODE_MENU);
        }
        keys += used;
    }
    clock_gettime(CLOCK_MONOTONIC, &t1);
    samples.push_back(sample(ROUNDS));
    double seconds = (double)(t1.tv_sec - t0.tv_sec) + (double)(t1.tv_nsec - t0.tv_nsec) / 1e9;

    int calls = JUNK_FILES + ROUNDS + refreshes + escapes;
    bool allEnded = waitForCalls(calls);
    std::string printed = stdoutSoFar();
    int pictureReports = 0;
    for (size_t at = 0; (at = printed.find("Resimmmm--", at)) != std::string::npos; at++) pictureReports++;

    fprintf(stderr, "soak: %d keys, %d commands in %.1f s; per item:", keys, ROUNDS, seconds);
    for (int i = 0; i < 9; i++) fprintf(stderr, " %d", perItem[i]);
    fprintf(stderr, "\nsoak: %d webcam refreshes, %d ESC runs, %d picture reports, %d script calls logged\n",
            refreshes, escapes, pictureReports, lines(readFile("calls.log")));
    // In KiB; the last three are the allocator's (mallinfo2): its arenas, what is in use
    // there, its blocks mapped for themselves.
    fprintf(stderr, "soak: round   fds   VmRSS   RssAnon   VmHWM   RssFile    heap    used  mapped\n");
    for (const Sample &s : samples)
        fprintf(stderr, "soak: %5d %5d %7ld %9ld %7ld %9ld %7ld %7ld %7ld\n", s.round, s.fds, s.rss,
                s.anon, s.peak, s.file, s.heap, s.used, s.mapped);

    EXPECT_EQ(keys, ROUNDS * KEYS_PER_ROUND);
    for (int i = 0; i < 9; i++) EXPECT_GT(perItem[i], 0) << "item " << i + 1 << " never run";
    EXPECT_GT(refreshes, 0);
    EXPECT_TRUE(allEnded) << "script calls logged: " << lines(readFile("calls.log")) << " of " << calls;
    EXPECT_EQ(pictureReports, refreshes + 2 * perItem[5] + perItem[6]);
    const Sample &first = samples.front(), &last = samples.back();
    EXPECT_EQ(last.fds, first.fds);
    if (RSS_MEANINGFUL) {
        EXPECT_LE(last.rss - first.rss, RSS_TOLERANCE_KIB);
    }
}

}   // namespace
