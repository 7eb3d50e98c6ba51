// Start-up and the event loop driven in-process: keys in, screen, script calls and standard
// output out.
#include "menu_support.h"

#include "control/control.h"
#include "control/state.h"
#include "display/script.h"
#include "snapshot/snapshot.h"
#include "files/files.h"
#include "display/display.h"
#include "screens/screens.h"

#include "headless/testing.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

GR_EVENT eventOf(GR_EVENT_TYPE type) {
    GR_EVENT ev{};
    ev.type = type;
    return ev;
}

struct MenuLoop : MenuFixture {};

TEST_F(MenuLoop, NoDisplayPrintsTheFailureAndExitsWithOne) {
    remove("menuname.txt");   // nothing else may happen: no file is read
    GrOpen();                 // a close forgets the fixture's choice of the headless display
    GrClose();
    setenv("NX_BACKEND", "none-such", 1);
    EXPECT_EXIT(startUp(), ::testing::ExitedWithCode(1), "");
    unsetenv("NX_BACKEND");
    EXPECT_EQ(stdoutSoFar(), "Can't open graphics\n");
}

TEST_F(MenuLoop, StartUpOpensTheWindowAndTheExposureDrawsTheMenu) {
    WebCamB = 1;
    startUp();
    EXPECT_EQ(WebCamB, 0);
    EXPECT_STREQ(menux[0], "Title");
    EXPECT_STREQ(menuResim[0], TEST_FONT);
    EXPECT_STREQ(Mesaj[11], "Line 12");
    EXPECT_EQ(nxtest_pixel(19, 19), 0xFF000000u);             // the root around the window
    EXPECT_EQ(windowPixel(0, 0), WINDOW_BACKGROUND);
    EXPECT_EQ(windowPixel(959, 539), WINDOW_BACKGROUND);
    EXPECT_EQ(nxtest_pixel(980, 560), 0xFF000000u);
    pump();
    EXPECT_EQ(windowPixel(10, 10), COLOR_PANEL);
    EXPECT_EQ(stdoutSoFar(), "");
    EXPECT_EQ(calls(), "");
}

TEST_F(MenuLoop, CloseRequestExitsWithZero) {
    startMenu();
    GR_EVENT close = eventOf(GR_EVENT_TYPE_CLOSE_REQ);
    EXPECT_EXIT(loopPass(&close), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(calls(), "");
}

TEST_F(MenuLoop, CloseRequestInWebcamModeRefreshesOnceMore) {
    startMenu();
    WebCamB = 1;
    nxtest_close_request();
    EXPECT_EXIT(pump(), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(calls(), "menu0\n");
    EXPECT_EQ(stdoutSoFar(), "Resimmmm--/PLUGINS/WebCamHttp/WebCam/SpcaPict.jpg\n");
}

struct ErrorCase {
    GR_ERROR code;
    int id;
};

TEST_F(MenuLoop, ErrorEventsArePrintedAndTheLoopGoesOn) {
    startMenu();
    const ErrorCase cases[] = {{0, 7}, {GR_ERROR_BAD_WINDOW_ID, 42}, {NX_ERROR_COUNT - 1, -3},
                               {NX_ERROR_COUNT, 5}, {-1, 6}, {1000000, 2000000}};
    std::string want;
    for (const ErrorCase &c : cases) {
        GR_EVENT ev = eventOf(GR_EVENT_TYPE_ERROR);
        snprintf(ev.error.name, sizeof ev.error.name, "GrTest%d", c.code);
        ev.error.code = c.code;
        ev.error.id = (GR_ID)c.id;
        loopPass(&ev);
        char line[200];
        int n = snprintf(line, sizeof line, "\apelkrato: Error (GrTest%d) ", c.code);
        if (c.code >= 0 && c.code < NX_ERROR_COUNT)
            snprintf(line + n, sizeof line - n, nxErrorStrings[c.code], c.id);
        else
            snprintf(line + n, sizeof line - n, "unknown error %d on %d\n", c.code, c.id);
        want += line;
    }
    EXPECT_EQ(stdoutSoFar(), want);
    // One that the display layer raises itself, through the queue.
    GrFillRect(main_window + 1000, main_gc, 0, 0, 1, 1);
    pump();
    std::string out = stdoutSoFar().substr(want.size());
    char real[200];
    snprintf(real, sizeof real, nxErrorStrings[GR_ERROR_BAD_WINDOW_ID], (int)main_window + 1000);
    EXPECT_EQ(out, std::string("\apelkrato: Error (GrFillRect) ") + real);
    EXPECT_EQ(windowPixel(10, 10), COLOR_PANEL);
}

TEST_F(MenuLoop, UpAndDownWrapAroundAndReloadThePictureSlot) {
    writeJpeg("picture.jpg", 8, 8, 255, 0, 0);
    startMenu();
    struct Step {
        MWKEY key;
        int menuatla;
    };
    const Step steps[] = {{MWKEY_UP, 8}, {MWKEY_DOWN, 0}, {MWKEY_DOWN, 1}, {MWKEY_UP, 0},
                          {MWKEY_UP, 8}, {MWKEY_UP, 7}, {MWKEY_DOWN, 8}, {MWKEY_DOWN, 0}};
    for (const Step &s : steps) {
        kartim = 36;
        press(s.key);
        EXPECT_EQ(menuatla, s.menuatla);
        EXPECT_EQ(kartim, 0);
        EXPECT_EQ(windowPixel(440, 75 + 45 * s.menuatla), COLOR_HIGHLIGHT);
        EXPECT_NE(Menu_Resim, 0u);
        EXPECT_EQ(nxtest_live_pictures(), 1);   // released before each load
    }
    // The slot draws nothing itself.
    EXPECT_TRUE(allPixels(550, 75, 300, 200, COLOR_PANEL));
    remove("picture.jpg");
    press(MWKEY_DOWN);
    EXPECT_EQ(Menu_Resim, 0u);
    EXPECT_EQ(nxtest_live_pictures(), 0);
    EXPECT_EQ(calls(), "");
}

TEST_F(MenuLoop, OtherMenuKeysOnlyResetTheListPosition) {
    startMenu();
    std::vector<MWCOLORVAL> before;
    for (int y = 0; y < 540; y += 3)
        for (int x = 0; x < 960; x += 3) before.push_back(windowPixel(x, y));
    for (MWKEY key : {MWKEY_LEFT, MWKEY_RIGHT, (MWKEY)'a', (MWKEY)'x'}) {
        kartim = 24;
        press(key);
        EXPECT_EQ(kartim, 0) << key;
    }
    nxtest_key(MWKEY_DOWN, false);   // a key-up alone does nothing
    pump();
    GR_EVENT timeout = eventOf(GR_EVENT_TYPE_TIMEOUT);
    loopPass(&timeout);
    std::vector<MWCOLORVAL> after;
    for (int y = 0; y < 540; y += 3)
        for (int x = 0; x < 960; x += 3) after.push_back(windowPixel(x, y));
    EXPECT_TRUE(after == before);
    EXPECT_EQ(menuatla, 0);
    EXPECT_EQ(kontrol, MODE_MENU);
    EXPECT_EQ(calls(), "");
}

TEST_F(MenuLoop, EscapeStartsMenu9InBothModes) {
    startMenu();
    WebCamB = 0;
    // Menu mode: the script, then the key resets the list position.
    kartim = 48;
    press(MWKEY_ESCAPE);
    EXPECT_EQ(kartim, 0);
    EXPECT_EQ(kontrol, MODE_MENU);
    EXPECT_STREQ(komut, "./Zentravol.sh menu9 &");
    ASSERT_TRUE(waitForCalls(1));
    // List mode: the script, then the list is drawn again; the mode stays.
    kontrol = MODE_LIST;
    kartim = 12;
    press(MWKEY_ESCAPE);
    EXPECT_EQ(kontrol, MODE_LIST);
    EXPECT_EQ(kartim, 12);
    EXPECT_EQ(windowPixel(600, 70), COLOR_LIST_STRIPE);
    ASSERT_TRUE(waitForCalls(2));
    EXPECT_EQ(calls(), "menu9\nmenu9\n");
    EXPECT_EQ(WebCamB, 0);
}

TEST_F(MenuLoop, ListKeysPageFromZeroTo1500AndBack) {
    startMenu();
    kontrol = MODE_LIST;
    // Down (or right) steps of twelve up to 1500 exactly, and no further.
    for (int expected = 12; expected <= 1500; expected += 12) {
        press(expected % 24 ? MWKEY_DOWN : MWKEY_RIGHT);
        ASSERT_EQ(kartim, expected);
    }
    press(MWKEY_DOWN);
    press(MWKEY_RIGHT);
    EXPECT_EQ(kartim, 1500);
    press(MWKEY_UP);
    EXPECT_EQ(kartim, 1488);
    press(MWKEY_LEFT);
    EXPECT_EQ(kartim, 1476);
    kartim = 0;
    press(MWKEY_UP);
    press(MWKEY_LEFT);
    EXPECT_EQ(kartim, 0);
    EXPECT_EQ(windowPixel(600, 70), COLOR_LIST_STRIPE);   // each drew the list
    EXPECT_EQ(kontrol, MODE_LIST);
    // ENTER goes back to the menu with the bar where it was; kartim is kept.
    kartim = 24;
    press(MWKEY_ENTER);
    EXPECT_EQ(kontrol, MODE_MENU);
    EXPECT_EQ(kartim, 24);
    EXPECT_EQ(windowPixel(600, 70), COLOR_PANEL);
    EXPECT_EQ(windowPixel(440, 75), COLOR_HIGHLIGHT);
}

TEST_F(MenuLoop, ExposureInListModeDrawsTheMenuAndTheNextKeyTheList) {
    startMenu();
    kontrol = MODE_LIST;
    Listele();
    GR_EVENT exposure = eventOf(GR_EVENT_TYPE_EXPOSURE);
    exposure.exposure.x = 300;
    exposure.exposure.y = 200;
    exposure.exposure.width = 10;
    exposure.exposure.height = 10;
    loopPass(&exposure);
    EXPECT_EQ(windowPixel(600, 70), COLOR_PANEL);
    EXPECT_EQ(windowPixel(440, 75), COLOR_HIGHLIGHT);
    EXPECT_EQ(kontrol, MODE_LIST);
    press(MWKEY_DOWN);
    EXPECT_EQ(kartim, 12);
    EXPECT_EQ(menuatla, 0);
    EXPECT_EQ(windowPixel(600, 70), COLOR_LIST_STRIPE);
}

}  // namespace

namespace {

// The shell as system() runs it, but in a process group of its own, every signal at its
// default and none blocked, whatever the menu ignores or blocks.
TEST(MenuScripts, TheShellRunsInAGroupOfItsOwnWithDefaultSignals) {
    signal(SIGPIPE, SIG_IGN);   // as the menu has it
    signal(SIGHUP, SIG_IGN);    // as under nohup
    sigset_t usr1, old;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    sigprocmask(SIG_BLOCK, &usr1, &old);
    struct Case {
        std::string command;
        bool signalled;
        int value;   // exit status, or the signal
    };
    const Case cases[] = {
        {"exit 3", false, 3},
        {"[ \"$(cut -d' ' -f5 /proc/$$/stat)\" = $$ ]", false, 0},   // a group of its own
        {"[ \"$(cut -d' ' -f5 /proc/$$/stat)\" != " + std::to_string(getpgrp()) + " ]", false, 0},
        // none of signals 1 to 31 ignored or blocked (the C library keeps 32 and 33 its own)
        {"m=$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status); [ $((0x$m & 0x7fffffff)) = 0 ]",
         false, 0},
        {"m=$(sed -n 's/^SigBlk:[[:space:]]*//p' /proc/$$/status); [ $((0x$m & 0x7fffffff)) = 0 ]",
         false, 0},
        {"kill 0", true, SIGTERM},   // its own group only: we go on
        {"kill -PIPE $$", true, SIGPIPE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        int status = runShell(c.command.c_str());
        if (c.signalled) {
            ASSERT_TRUE(WIFSIGNALED(status)) << std::hex << status;
            EXPECT_EQ(WTERMSIG(status), c.value);
        } else {
            ASSERT_TRUE(WIFEXITED(status)) << std::hex << status;
            EXPECT_EQ(WEXITSTATUS(status), c.value);
        }
    }
    EXPECT_EQ(runShell("exit 3"), system("exit 3"));
    sigprocmask(SIG_SETMASK, &old, nullptr);
    signal(SIGHUP, SIG_DFL);
}

std::string drain(int fd) {
    std::string got;
    char buf[65536];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) got.append(buf, (size_t)n);
    return got;
}

size_t count(const std::string &text, const std::string &line) {
    size_t n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) n++;
    return n;
}

// Standard output a pipe that nobody reads (a stalled journal, a terminal on hold): webcam
// mode's line on every pass fills it within about 1,300 passes, and a write would then hold
// the menu for good. The lines are dropped instead, counted, and the count is told once
// writing works again; keys are answered all along.
TEST_F(MenuLoop, AStalledReaderOfStandardOutputNeverHoldsTheLoop) {
    constexpr int PASSES = 2000;
    const std::string report = std::string("Resimmmm--") + SNAPSHOT_FILE + "\n";
    startMenu();
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    fcntl(p[0], F_SETFL, O_NONBLOCK);
    fflush(stdout);
    int saved = dup(1);
    dup2(p[1], 1);
    close(p[1]);
    droppedLines = 0;
    WebCamB = 1;
    GR_EVENT timeout = eventOf(GR_EVENT_TYPE_TIMEOUT);
    for (int i = 0; i < PASSES; i++) loopPass(&timeout);   // each runs the script, then prints
    press(MWKEY_DOWN);                                      // two more passes, down and up
    int passes = PASSES + 2;
    EXPECT_EQ(menuatla, 1);
    unsigned long dropped = droppedLines;
    std::string got = drain(p[0]);
    size_t written = count(got, report);
    EXPECT_EQ(got.size(), written * report.size()) << "only whole lines";
    EXPECT_LT(written, (size_t)passes) << "the pipe never filled";
    EXPECT_EQ(dropped, passes - written);
    loopPass(&timeout);   // writing works again
    char told[SAY_SIZE];
    snprintf(told, sizeof told, DROPPED_TEXT, dropped);
    EXPECT_EQ(drain(p[0]), told + report);
    EXPECT_EQ(droppedLines, 0u);
    dup2(saved, 1);
    close(saved);
    close(p[0]);
    std::string log = calls();
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), passes + 1);
}

}  // namespace

namespace {

// An ending signal that reaches the menu while it waits for a script is passed on to the
// script's group (by the display's service thread, which reads the signals), and then ends the
// menu as it would at any other time.
TEST(MenuScripts, AnEndingSignalEndsTheForegroundScriptAndThenTheMenu) {
    char dir[] = "/tmp/zv-ending-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string group = std::string(dir) + "/group";
    EXPECT_EXIT(
        {
            // In the child of the death test: its own pid is the one to signal.
            std::string own = "echo $$ > " + group + "; ( sleep 0.3; kill -TERM " +
                              std::to_string(getpid()) + " ) & sleep 30";
            nxtest_use_headless(1000, 580);
            if (GrOpen() < 0) exit(2);
            runShell(own.c_str());
            exit(0);
        },
        ::testing::KilledBySignal(SIGTERM), "");
    pid_t g = (pid_t)atoi(readFile(group).c_str());
    ASSERT_GT(g, 0);
    bool gone = false;
    for (int i = 0; i < 100 && !gone; i++) {   // the script's sleep 30 ends at once
        gone = kill(-g, 0) < 0 && errno == ESRCH;
        if (!gone) usleep(50000);
    }
    EXPECT_TRUE(gone) << "the script's group lives on";
    remove(group.c_str());
    rmdir(dir);
}

}  // namespace
