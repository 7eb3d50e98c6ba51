// What touches the fixed paths: the results file (presence test, reader, the launcher's wait)
// and the snapshot picture (items 4, 6 and 7, webcam mode). Run through isolate.sh, which
// gives /tmp and /PLUGINS private mounts; without it every test here skips.
#include "menu_support.h"

#include "control/control.h"
#include "control/state.h"
#include "display/script.h"
#include "display/display.h"
#include "files/files.h"
#include "screens/screens.h"
#include "snapshot/snapshot.h"

#include "headless/testing.h"

#include <chrono>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char *NOT_FOUND = "Dosya bulunamad\xC4\xB1..\n";
const std::string REPORT = std::string("Resimmmm--") + SNAPSHOT_FILE + "\n";

std::string lines(int n, const char *prefix = "line ") {
    std::string s;
    for (int i = 1; i <= n; i++) s += prefix + std::to_string(i) + "\n";
    return s;
}

// The snapshots' colours, as a JPEG brings them back.
constexpr MWCOLORVAL RED = MWRGB(255, 0, 0), GREEN = MWRGB(0, 255, 0), BLUE = MWRGB(0, 0, 255);
constexpr int JPEG_TOL = 12;

// The launcher's sleeps: what the waiting box said at each, the seconds asked for, and
// optionally the results file appearing during one of them.
struct SleepLog {
    std::vector<std::string> hataAt;
    std::vector<bool> boxShown;   // the waiting box on the screen while we slept
    unsigned seconds = 0;
    int resultsAtSleep = 0;       // 1-based; 0: never
    bool real = false;
};
SleepLog sleeps;

unsigned recordSleep(unsigned s) {
    sleeps.hataAt.push_back(hata);
    sleeps.boxShown.push_back(shownWindowPixel(340, 175) == COLOR_WAIT_BOX);
    sleeps.seconds += s;
    if ((int)sleeps.hataAt.size() == sleeps.resultsAtSleep) writeFile(RESULTS_FILE, "ready\n");
    if (sleeps.real) return sleep(s);
    return 0;
}

struct MenuFixed : MenuFixture {
    void SetUp() override {
        MenuFixture::SetUp();
        if (!getenv("ZV_ISOLATED")) GTEST_SKIP() << "needs private mounts: run through isolate.sh";
        remove(RESULTS_FILE);
        sleeps = SleepLog{};
        zvSleep = recordSleep;
    }
    bool snapshotWritable() {
        return getenv("ZV_SNAPSHOT_PRIVATE") && access("/PLUGINS/WebCamHttp/WebCam", W_OK) == 0;
    }
    void enterOn(int item) {
        menuatla = item;
        Kodisle(MWKEY_ENTER, MODE_MENU);
    }
};

#define REQUIRE_SNAPSHOT_DIR()                                                              \
    if (!snapshotWritable()) GTEST_SKIP() << "no private /PLUGINS (needs root)"

struct ResultsCase {
    const char *name;
    bool present;
    std::string file;
    int kontrolp;
    int d;
    std::vector<std::string> rows;   // the first rows of Adres; all later ones empty
};

void PrintTo(const ResultsCase &c, std::ostream *os) { *os << c.name; }

const ResultsCase resultsCases[] = {
    {"empty", true, "", 0, 0, {}},
    {"one_byte", true, "x", 1, 1, {"x"}},
    {"one_newline", true, "\n", 1, 1, {""}},
    {"comment_is_a_result", true, "#a\nb\n", 1, 2, {"#a", "b"}},
    {"line_of_600", true, std::string(600, 'y') + "\n", 1, 2,
     {std::string(499, 'y'), std::string(101, 'y')}},
    {"lines_2500", true, lines(2500), 1, 2000, {"line 1", "line 2"}},
};

struct MenuResults : MenuFixed, ::testing::WithParamInterface<ResultsCase> {};

TEST_P(MenuResults, PresenceTestAndReader) {
    const ResultsCase &c = GetParam();
    writeFile(RESULTS_FILE, c.file);
    memset(Adres, 'Q', sizeof Adres);   // an earlier, longer result
    kontrolp = 1 - c.kontrolp;
    int before = open_fd_count();
    DKontrol();
    EXPECT_EQ(kontrolp, c.kontrolp);
    Oku2();
    EXPECT_EQ(open_fd_count(), before);
    EXPECT_EQ(d, c.d);
    for (size_t r = 0; r < c.rows.size(); r++) EXPECT_EQ(Adres[r], c.rows[r]) << r;
    if (c.d == 2000) {
        EXPECT_STREQ(Adres[1999], "line 2000");
    }
    static const Row zero = {};
    for (int r = c.d; r < RESULT_ROWS; r++)
        ASSERT_EQ(memcmp(Adres[r], zero, ROW_SIZE), 0) << "row " << r;
    for (int r = 0; r < c.d; r++)
        ASSERT_EQ(Adres[r][ROW_SIZE - 1], '\0') << "row " << r << " was not cleared first";
    EXPECT_EQ(stdoutSoFar(), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, MenuResults, ::testing::ValuesIn(resultsCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(MenuResults, MissingFileIsReportedAndTheTableKept) {
    strcpy(Adres[0], "old");
    d = 7;
    kontrolp = 1;
    DKontrol();
    EXPECT_EQ(kontrolp, 0);
    Oku2();
    EXPECT_EQ(d, 0);
    EXPECT_STREQ(Adres[0], "old");
    EXPECT_EQ(stdoutSoFar(), std::string(NOT_FOUND) + "Dosya yok");
}

TEST_F(MenuResults, FiveLinesAfterThirtyLeaveNoOldRows) {
    writeFile(RESULTS_FILE, lines(30));
    Oku2();
    writeFile(RESULTS_FILE, lines(5, "new "));
    Oku2();
    EXPECT_EQ(d, 5);
    EXPECT_STREQ(Adres[4], "new 5");
    for (int r = 5; r <= 30; r++) EXPECT_STREQ(Adres[r], "") << r;
}

// The wait: when the results file is first found, what the box counts down, and how long.
// A script replaces the results file whole (a rename onto it) while the menu looks: every
// look finds one file or the other, never none.
TEST_F(MenuResults, AFileReplacedWhileItIsOpenedIsNeverMissing) {
    writeFile(RESULTS_FILE, "old\n");
    std::atomic<bool> stop{false};
    std::thread replacer([&] {
        for (int i = 0; !stop; i++) {
            std::string tmp = std::string(RESULTS_FILE) + ".new";
            writeFile(tmp, i % 2 ? "odd\n" : "even\n");
            rename(tmp.c_str(), RESULTS_FILE);
        }
    });
    int missing = 0;
    for (int i = 0; i < 20000; i++) {
        FILE *f = openResults();
        if (f) fclose(f); else missing++;
    }
    stop = true;
    replacer.join();
    EXPECT_EQ(missing, 0);
}

struct WaitCase {
    const char *name;
    int readyAfterPass;   // 0: never; 1 is a file left from before
    std::vector<std::string> counts;
    unsigned seconds;
    bool realSleep;
};

void PrintTo(const WaitCase &c, std::ostream *os) { *os << c.name; }

const WaitCase waitCases[] = {
    {"ready_at_first_check", 1, {"4", "3"}, 3, true},
    {"ready_at_second_check", 2, {"4", "3", "2"}, 4, false},
    {"ready_at_third_check", 3, {"4", "3", "2", "1"}, 5, false},
    {"never_ready", 0, {"4", "3", "2", "1", "0"}, 6, true},
};

struct MenuWait : MenuFixed, ::testing::WithParamInterface<WaitCase> {};

TEST_P(MenuWait, CountsDownUntilTheResultsAreFound) {
    const WaitCase &c = GetParam();
    startMenu();
    if (c.readyAfterPass == 1) writeFile(RESULTS_FILE, "ready\n");
    if (c.readyAfterPass > 1) sleeps.resultsAtSleep = c.readyAfterPass;
    sleeps.real = c.realSleep;
    strcpy(Adres[0], "old");
    auto start = std::chrono::steady_clock::now();
    enterOn(0);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The box at each sleep after the first holds the count of the pass before.
    std::vector<std::string> shown;
    for (size_t i = 1; i < sleeps.hataAt.size(); i++) {
        shown.push_back(sleeps.hataAt[i].substr(strlen("Waiting.....")));
        EXPECT_TRUE(sleeps.boxShown[i]) << "box not on the screen during sleep " << i;
    }
    EXPECT_EQ(shown, c.counts);
    EXPECT_EQ(sleeps.seconds, c.seconds);
    EXPECT_EQ(bekle, (int)c.counts.size());
    if (c.realSleep) {
        EXPECT_GE(took, c.seconds - 0.05);
    }
    std::string notFound;
    for (int i = 0; i < (c.readyAfterPass ? c.readyAfterPass - 1 : 4); i++) notFound += NOT_FOUND;
    EXPECT_EQ(stdoutSoFar(), notFound + (c.readyAfterPass ? "" : "Dosya yok"));
    EXPECT_STREQ(Adres[0], c.readyAfterPass ? "ready" : "old");
    EXPECT_EQ(kontrol, MODE_LIST);
}

INSTANTIATE_TEST_SUITE_P(Cases, MenuWait, ::testing::ValuesIn(waitCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ENTER on each item: its command, webcam mode after it, and where it ends.
struct ItemCase {
    int menuatla;
    int webcamBefore;
    const char *argument;
    int webcamAfter;
    int mode;
    int reports;   // "Resimmmm--" lines
};

void PrintTo(const ItemCase &c, std::ostream *os) { *os << "item " << c.menuatla + 1; }

const ItemCase itemCases[] = {
    {0, 1, "menu1", 0, MODE_LIST, 0}, {1, 1, "menu2", 0, MODE_LIST, 0},
    {2, 1, "menu3", 0, MODE_LIST, 0}, {3, 0, "menu4", 1, MODE_LIST, 0},
    {4, 1, "menu5", 1, MODE_LIST, 0}, {4, 0, "menu5", 0, MODE_LIST, 0},
    {5, 1, "menu6", 0, MODE_MENU, 2}, {6, 1, "menu7", 0, MODE_LIST, 1},
    {7, 1, "menu8", 0, MODE_LIST, 0}, {8, 1, "menu9", 0, MODE_LIST, 0},
};

struct MenuItems : MenuFixed, ::testing::WithParamInterface<ItemCase> {};

TEST_P(MenuItems, RunsTheScriptAndEndsAsTheItemSays) {
    const ItemCase &c = GetParam();
    startMenu();
    writeFile(RESULTS_FILE, lines(20, "result "));   // left from before: found at once
    writeFile("mesaj.txt", "new message\n");
    WebCamB = c.webcamBefore;
    kartim = 12;   // ENTER does not reset it
    enterOn(c.menuatla);
    ASSERT_TRUE(waitForCalls(1));
    EXPECT_EQ(calls(), std::string(c.argument) + "\n");
    bool background = c.menuatla != 5 && c.menuatla != 6;
    EXPECT_EQ(std::string(komut), std::string("./Zentravol.sh ") + c.argument +
                                      (background ? " &" : ""));
    EXPECT_EQ(WebCamB, c.webcamAfter);
    EXPECT_EQ(kontrol, c.mode);
    EXPECT_EQ(kartim, 12);
    std::string reports;
    for (int i = 0; i < c.reports; i++) reports += REPORT;
    EXPECT_EQ(stdoutSoFar(), reports);
    if (c.mode == MODE_LIST) {
        EXPECT_EQ(sleeps.seconds, 3u);
        EXPECT_EQ(d, 20);
        EXPECT_STREQ(Mesaj[0], "new message");
        EXPECT_STREQ(Mesaj[1], "");
        EXPECT_EQ(windowPixel(600, 70), COLOR_LIST_STRIPE);
        EXPECT_EQ(k, 24);   // drawn from row 12
    } else {
        EXPECT_EQ(sleeps.seconds, 0u);
        EXPECT_STREQ(Mesaj[0], "Line 1");
    }
    EXPECT_EQ(nxtest_live_fonts(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, MenuItems, ::testing::ValuesIn(itemCases));

struct MenuWebcam : MenuFixed {
    void SetUp() override {
        MenuFixed::SetUp();
        if (IsSkipped()) return;
        REQUIRE_SNAPSHOT_DIR();
        writeJpeg(SNAPSHOT_FILE, 64, 48, 255, 0, 0);
        writeJpeg("blue.jpg", 64, 48, 0, 0, 255);
        writeJpeg("green.jpg", 64, 48, 0, 255, 0);
        writeFile(RESULTS_FILE, "r\n");
        startMenu();
    }
    MWCOLORVAL frame() { return windowPixel(SNAPSHOT_X + 150, SNAPSHOT_Y + 100); }
    void keyDown(MWKEY key) {
        nxtest_key(key, true);
        pump();
    }
    void idlePass() {
        GR_EVENT ev{};
        ev.type = GR_EVENT_TYPE_TIMEOUT;
        loopPass(&ev);
    }
};

TEST_F(MenuWebcam, Item4RefreshesThePictureOnEveryPassOverEitherScreen) {
    enterOn(3);
    ASSERT_TRUE(waitForCalls(1));
    EXPECT_EQ(WebCamB, 1);
    EXPECT_EQ(kontrol, MODE_LIST);
    act("menu0", "cp blue.jpg " + std::string(SNAPSHOT_FILE));
    idlePass();
    EXPECT_TRUE(colour_near(frame(), BLUE, JPEG_TOL)) << std::hex << frame();
    EXPECT_EQ(windowPixel(SNAPSHOT_X - 1, 150), COLOR_LIST_STRIPE);   // over the list
    act("menu0", "cp green.jpg " + std::string(SNAPSHOT_FILE));
    idlePass();   // same path, new contents: loaded again
    EXPECT_TRUE(colour_near(frame(), GREEN, JPEG_TOL)) << std::hex << frame();
    // ESC and item 5 leave it on; an exposure's redraw covers the picture until the next pass.
    // (Key downs alone: a key up would bring a refresh of its own.)
    keyDown(MWKEY_ESCAPE);
    EXPECT_EQ(WebCamB, 1);
    keyDown(MWKEY_ENTER);   // back to the menu
    EXPECT_EQ(frame(), COLOR_PANEL);
    idlePass();
    EXPECT_TRUE(colour_near(frame(), GREEN, JPEG_TOL));
    GR_EVENT exposure{};
    exposure.type = GR_EVENT_TYPE_EXPOSURE;
    loopPass(&exposure);
    EXPECT_EQ(frame(), COLOR_PANEL);
    enterOn(4);
    EXPECT_EQ(WebCamB, 1);
    ASSERT_TRUE(waitForCalls(9));
    // menu9 and menu5 run in the background, so only the count of each is fixed.
    std::string log = calls();
    EXPECT_EQ(log.substr(0, 6), "menu4\n");
    size_t refreshes = 0;
    for (size_t at = log.find("menu0"); at != std::string::npos; at = log.find("menu0", at + 1))
        refreshes++;
    EXPECT_EQ(refreshes, 6u);   // two idle passes, ESC, ENTER, one idle pass, the exposure
    EXPECT_EQ(nxtest_live_pictures(), 1);
    EXPECT_EQ(stdoutSoFar().find("Dosya"), std::string::npos);
}

TEST_F(MenuWebcam, Item6ShowsThePictureTheScriptLeftTwiceAndStaysInTheMenu) {
    act("menu6", "cp blue.jpg " + std::string(SNAPSHOT_FILE));
    WebCamB = 1;
    enterOn(5);
    EXPECT_TRUE(colour_near(frame(), BLUE, JPEG_TOL)) << std::hex << frame();
    EXPECT_EQ(stdoutSoFar(), REPORT + REPORT);
    EXPECT_EQ(WebCamB, 0);
    EXPECT_EQ(kontrol, MODE_MENU);
    EXPECT_EQ(nxtest_live_pictures(), 1);
    EXPECT_STREQ(menuResim[1], SNAPSHOT_FILE);
    // From now on the slot loads the snapshot for UP and DOWN too (picture.jpg does not exist).
    press(MWKEY_DOWN);
    EXPECT_NE(Menu_Resim, 0u);
    EXPECT_EQ(nxtest_live_pictures(), 1);
    EXPECT_EQ(frame(), COLOR_PANEL);   // the slot draws nothing itself
}

TEST_F(MenuWebcam, Item7ShowsThePictureFromBeforeItsScript) {
    act("menu7", "echo script-ran; cp blue.jpg " + std::string(SNAPSHOT_FILE));
    enterOn(6);
    EXPECT_EQ(stdoutSoFar(), REPORT + "script-ran\n");
    EXPECT_EQ(kontrol, MODE_LIST);
    // The list covers the frame; the slot still holds what was loaded before the script.
    GrDrawImageToFit(main_window, main_gc, SNAPSHOT_X, SNAPSHOT_Y, SNAPSHOT_W, SNAPSHOT_H,
                     Menu_Resim);
    EXPECT_TRUE(colour_near(frame(), RED, JPEG_TOL)) << std::hex << frame();
}

// A script that hands over to the test while it runs: it writes to one pipe and waits for an
// answer on another, and a thread of the test reads the screen in between. The menu's thread
// is in system() all that time, so what the thread reads is what the screen showed during
// the script.
struct ScriptWatch {
    int toTest[2] = {-1, -1}, toScript[2] = {-1, -1};
    std::thread reader;
    bool ran = false;
    MWCOLORVAL seen = 0;

    // Watch a pixel of the window; the lines for the script.
    std::string begin(int x, int y) {
        if (pipe(toTest) != 0 || pipe(toScript) != 0) return "exit 1";
        reader = std::thread([this, x, y] {
            char c;
            if (read(toTest[0], &c, 1) == 1) {
                seen = shownWindowPixel(x, y);
                ran = true;
            }
            if (write(toScript[1], "\n", 1) != 1) perror("answer to the script");
        });
        return "echo running > /dev/fd/" + std::to_string(toTest[1]) + "; read answer < /dev/fd/" +
               std::to_string(toScript[0]);
    }
    // After the menu's call: with our end closed, a script that never ran ends the thread.
    void end() {
        close(toTest[1]);
        reader.join();
        close(toTest[0]);
        close(toScript[0]);
        close(toScript[1]);
    }
};

// While a script that the menu waits for runs, the screen shows what the menu drew before it:
// item 7 draws the snapshot first, and with the webcam on every pass draws it before the key
// is handled (here ENTER on item 6).
TEST_F(MenuWebcam, TheScreenShowsWhatWasDrawnWhileAScriptRuns) {
    struct Case {
        const char *what;
        int item, webcam;
        const char *argument;
    };
    const Case cases[] = {{"item 7", 6, 0, "menu7"}, {"item 6 with the webcam on", 5, 1, "menu6"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        kontrol = MODE_MENU;
        repaintAll();
        pump();
        ASSERT_EQ(shownWindowPixel(SNAPSHOT_X + 150, SNAPSHOT_Y + 100), COLOR_PANEL);
        ScriptWatch watch;
        act(c.argument, watch.begin(SNAPSHOT_X + 150, SNAPSHOT_Y + 100));
        menuatla = c.item;
        WebCamB = c.webcam;
        press(MWKEY_ENTER);
        watch.end();
        ASSERT_TRUE(watch.ran) << "the script did not run";
        EXPECT_TRUE(colour_near(watch.seen, RED, JPEG_TOL)) << std::hex << watch.seen;
    }
}

TEST_F(MenuWebcam, NoSnapshotFileDrawsNothingAndGoesOn) {
    remove(SNAPSHOT_FILE);
    WebCamB = 1;
    idlePass();
    idlePass();
    EXPECT_EQ(frame(), COLOR_PANEL);
    EXPECT_EQ(Menu_Resim, 0u);
    EXPECT_EQ(stdoutSoFar(), REPORT + REPORT);
    EXPECT_EQ(calls(), "menu0\nmenu0\n");
}

}  // namespace

namespace {

// A thousand commands through the loop: every file opened is closed again, and no font or
// picture outlives its use.
TEST_F(MenuFixed, AThousandCommandsLeaveNothingOpen) {
    startMenu();
    writeFile(RESULTS_FILE, lines(40));
    menuatla = 6;   // item 7: its script runs to its end, so none pile up in the background
    int files = open_fd_count();
    for (int i = 0; i < 1000; i++) {
        press(MWKEY_ENTER);   // run the item
        ASSERT_EQ(kontrol, MODE_LIST) << i;
        press(MWKEY_ENTER);   // back to the menu
        ASSERT_EQ(kontrol, MODE_MENU) << i;
    }
    EXPECT_EQ(open_fd_count(), files);
    EXPECT_EQ(nxtest_live_fonts(), 0);
    EXPECT_LE(nxtest_live_pictures(), 1);
    EXPECT_EQ(sleeps.seconds, 3000u);
    std::string log = calls();
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1000);
}

}  // namespace

namespace {

// A box's root on XFS, btrfs, NFS or an overlay hands out inode numbers above 2^32; a 32-bit
// program built without large-file support cannot fstat such a file (EOVERFLOW) and counts
// its menu files as missing. Here the test's directory and the snapshot's folder are made
// read-only overlays with xino=on over a second tmpfs: the overlay then puts the layer's
// number in the inode's top bits, as large as on those file systems.
struct MenuInode64 : MenuFixed {
    std::vector<std::string> mounted;   // innermost last
    std::string empty;
    bool overlay(const std::string &lower, std::string *why) {
        std::string options = "lowerdir=" + empty + ":" + lower + ",xino=on";
        if (mount("zv-inode64", lower.c_str(), "overlay", MS_RDONLY, options.c_str()) != 0) {
            *why = "overlay on " + lower + ": " + strerror(errno);
            return false;
        }
        mounted.push_back(lower);
        return true;
    }
    void TearDown() override {
        if (chdir("/") != 0) ADD_FAILURE() << "chdir /";
        for (auto m = mounted.rbegin(); m != mounted.rend(); ++m)
            EXPECT_EQ(umount(m->c_str()), 0) << *m << ": " << strerror(errno);
        if (!empty.empty()) {
            umount(empty.c_str());
            rmdir(empty.c_str());
        }
        MenuFixed::TearDown();
    }
};

TEST_F(MenuInode64, ReadsTheMenuFilesAndTheSnapshotWhateverTheirInodeNumbers) {
    REQUIRE_SNAPSHOT_DIR();
    writeJpeg("picture.jpg", 64, 48, 0, 0, 255);
    writeJpeg(SNAPSHOT_FILE, 64, 48, 255, 0, 0);
    empty = dir + ".layer";
    ASSERT_EQ(mkdir(empty.c_str(), 0755), 0);
    if (mount("zv-layer", empty.c_str(), "tmpfs", 0, "mode=755") != 0) {
        rmdir(empty.c_str());
        empty.clear();
        GTEST_SKIP() << "cannot mount a tmpfs here: " << strerror(errno);
    }
    std::string why;
    if (!overlay(dir, &why) || !overlay("/PLUGINS/WebCamHttp/WebCam", &why))
        GTEST_SKIP() << "no overlay with xino here (" << why << ")";
    ASSERT_EQ(chdir(dir.c_str()), 0);   // into the overlay that now covers it
    for (const char *path : {".", MENU_NAME_FILE, MENU_PICTURE_FILE, MENU_MESSAGE_FILE,
                             "picture.jpg", SNAPSHOT_FILE}) {
        struct stat st;
        ASSERT_EQ(stat(path, &st), 0) << path << ": " << strerror(errno);
        EXPECT_GT((unsigned long long)st.st_ino, 0xffffffffULL) << path;
    }
    startMenu();
    EXPECT_EQ(stdoutSoFar().find(NOT_FOUND), std::string::npos) << stdoutSoFar();
    EXPECT_STREQ(menux[0], "Title");
    EXPECT_STREQ(menux[9], "Item 9");
    EXPECT_STREQ(menuResim[1], "picture.jpg");
    EXPECT_STREQ(Mesaj[11], "Line 12");
    ResimYukle();   // the picture slot's load, as a key brings it
    EXPECT_NE(Menu_Resim, 0u) << "the picture slot's picture was not loaded";
    Goster();
    MWCOLORVAL shown = windowPixel(SNAPSHOT_X + 150, SNAPSHOT_Y + 100);
    EXPECT_TRUE(colour_near(shown, RED, JPEG_TOL)) << std::hex << shown;
}

}  // namespace
