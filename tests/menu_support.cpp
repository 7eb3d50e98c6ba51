/*
 * Gives a menu test its own surroundings and takes them away afterwards. SetUp zeroes the menu's
 * globals, moves into a new temporary directory, fills it with the menu files and a launcher
 * script, and sends standard output to a file. Tests then drive the menu in their own thread:
 * press queues a key, and pump feeds the queued events to loopPass until none is left. Scripts
 * leave their trace in calls.log, which waitForCalls polls. Working directory, descriptor 1 and
 * globals belong to the whole process, so two such fixtures cannot be alive at once.
 */
#include "menu_support.h"

#include "control/control.h"
#include "control/state.h"
#include "display/script.h"
#include "snapshot/snapshot.h"
#include "screens/screens.h"
#include "files/files.h"
#include "display/display.h"
#include "voice/voice.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "picture_files.h"
#include "headless/testing.h"

std::string readFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void writeFile(const std::string &path, const std::string &bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << bytes;
}

void writeJpeg(const std::string &path, int w, int h, unsigned r, unsigned g, unsigned b) {
    JpegOptions opt;
    opt.quality = 95;
    // Packed as 0xRRGGBB with each part cut to a byte: 255, 0, 0 gives 0xFF0000.
    uint32_t rgb = (r & 0xFF) << 16 | (g & 0xFF) << 8 | (b & 0xFF);
    ASSERT_TRUE(write_jpeg(path, w, h, [rgb](int, int) { return rgb; }, opt)) << path;
}

void resetMenuState() {
    memset(menux, 0, sizeof menux);
    memset(menuResim, 0, sizeof menuResim);
    memset(Mesaj, 0, sizeof Mesaj);
    memset(Adres, 0, sizeof Adres);
    d = kontrol = menuatla = kartim = WebCamB = kontrolp = bekle = k = adim = saidItem = 0;
    memset(saidCount, 0, sizeof saidCount);
    voiceOn = false;
    memset(voiceName, 0, sizeof voiceName);
    // Tests may put their own functions in voiceEngine and zvSleep, so both go back to the real
    // ones here; zero would leave a null call.
    voiceEngine = speak;
    memset(komut, 0, sizeof komut);
    memset(hata, 0, sizeof hata);
    main_window = main_gc = font = Menu_Resim = 0;
    zvSleep = zvSleepWhole;
}

void StdoutCapture::begin(const std::string &file) {
    path = file;
    // Text still buffered belongs to the old standard output; unflushed, it would end up in the
    // capture file.
    fflush(stdout);
    saved = dup(1);
    // O_APPEND puts each write at the file's current end, so output of the menu and of the scripts
    // that inherit the descriptor cannot overwrite one another.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
    dup2(fd, 1);
    close(fd);
}

std::string StdoutCapture::end() {
    // Nothing is being captured: begin was not reached, as when SetUp stopped early, or end has
    // already run.
    if (saved < 0) return "";
    // Flushed while descriptor 1 is still the file, or the last buffered text would go to the real
    // output.
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    saved = -1;
    return readFile(path);
}

MWCOLORVAL windowPixel(int x, int y) { return nxtest_pixel(x + WINDOW_X, y + WINDOW_Y); }
MWCOLORVAL shownWindowPixel(int x, int y) { return nxtest_shown_pixel(x + WINDOW_X, y + WINDOW_Y); }

int countPixels(int x, int y, int w, int h, MWCOLORVAL c) {
    int n = 0;
    for (int j = y; j < y + h; j++)
        for (int i = x; i < x + w; i++) n += windowPixel(i, j) == c;
    return n;
}

bool allPixels(int x, int y, int w, int h, MWCOLORVAL c) {
    // An empty rectangle counts as true, since 0 == 0.
    return countPixels(x, y, w, h, c) == w * h;
}

constexpr size_t STDOUT_SHOWN = 8000;   // bytes of a failed test's standard output shown

// Logs its argument before it sources act.<argument>: a line in calls.log shows that the script
// started, not that its act file has finished.
static constexpr const char *TEST_SCRIPT =
    "#!/bin/sh\n"
    "echo \"$1\" >> calls.log\n"
    "if [ -f \"act.$1\" ]; then . \"./act.$1\"; fi\n";

void MenuFixture::SetUp() {
    HeadlessTest::SetUp();
    resetMenuState();
    unsetenv("ZV_VOICE");   // the guide stays off unless a test turns it on
    home = std::filesystem::current_path();
    char tmpl[] = "/tmp/zv-menu-test.XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    dir = tmpl;
    ASSERT_EQ(chdir(dir.c_str()), 0);
    std::string names = "Title\n", lines;
    for (int i = 1; i <= 9; i++) names += "Item " + std::to_string(i) + "\n";
    for (int i = 1; i <= 12; i++) lines += "Line " + std::to_string(i) + "\n";
    writeFile("menuname.txt", names);
    writeFile("menuresim.txt", std::string("# font, then picture\n") + TEST_FONT + "\npicture.jpg\n");
    writeFile("mesaj.txt", lines);
    writeFile("Zentravol.sh", TEST_SCRIPT);
    chmod("Zentravol.sh", 0755);
    // Outside the directory, so that removing it cannot lose what was printed.
    out.begin(dir + ".stdout");
}

void MenuFixture::TearDown() {
    HeadlessTest::TearDown();
    // gtest reports failures on standard output too, which was ours: hand on its end.
    std::string printed = out.end();
    if (HasFailure()) {
        // Keeps the end, where the failure reports are: of 10000 bytes the first 2000 are dropped.
        size_t from = printed.size() > STDOUT_SHOWN ? printed.size() - STDOUT_SHOWN : 0;
        fprintf(stderr, "--- standard output of the test%s:\n%s\n---\n", from ? ", its end" : "",
                printed.c_str() + from);
    }
    // The process has to be out of the directory before it is removed; if it cannot go home, the
    // files are left in place.
    if (home.empty() || chdir(home.c_str()) != 0) return;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    std::filesystem::remove(dir + ".stdout", ec);
    resetMenuState();
}

void MenuFixture::startMenu() {
    startUp();
    started = true;
    pump();
}

void MenuFixture::pump() {
    for (;;) {
        GR_EVENT ev;
        GrGetNextEventTimeout(&ev, 0);
        // The timeout event marks an empty queue and is not passed on, so pump never gives the
        // menu an idle pass.
        if (ev.type == GR_EVENT_TYPE_TIMEOUT) return;
        loopPass(&ev);
    }
}

void MenuFixture::press(MWKEY key) {
    nxtest_key_press(key);
    pump();
}

// No flush here: what the menu printed must already be in the file.
std::string MenuFixture::stdoutSoFar() {
    return readFile(out.path);
}

std::string MenuFixture::calls() { return readFile("calls.log"); }

bool MenuFixture::waitForCalls(int n) {
    // 3000 tries 10 ms apart: about 30 seconds before giving up.
    for (int tries = 0; tries < 3000; tries++) {
        std::string log = calls();
        // Counts newlines, so a line still without its end is not taken for a call.
        if (std::count(log.begin(), log.end(), '\n') >= n) return true;
        timespec ts{0, 10 * 1000 * 1000};
        nanosleep(&ts, nullptr);
    }
    return false;
}

void MenuFixture::act(const std::string &argument, const std::string &shell) {
    writeFile("act." + argument, shell + "\n");
}
