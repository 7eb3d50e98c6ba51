// What the menu's tests share: a working directory of their own with the three menu files
// and a test launcher script, the process-wide state back at zero, standard output
// captured, and the menu started on the headless display.
#pragma once

#include "display/display.h"
#include "display_fixture.h"

#include <string>

constexpr int SCREEN_W = 1000;   // the headless screen holds the window at 20, 20 whole
constexpr int SCREEN_H = 580;

std::string readFile(const std::string &path);   // "" when missing
void writeFile(const std::string &path, const std::string &bytes);
// A solid-colour JPEG (r, g, b).
void writeJpeg(const std::string &path, int w, int h, unsigned r, unsigned g, unsigned b);

// Every process-wide variable of the menu back to zero, as at process start.
void resetMenuState();

// Standard output into a file, from begin() to end(); what the menu and its children wrote.
struct StdoutCapture {
    int saved = -1;
    std::string path;
    void begin(const std::string &file);
    std::string end();
};

// A pixel of the window, as MWCOLORVAL: as drawn, and as the screen last showed it.
MWCOLORVAL windowPixel(int x, int y);
MWCOLORVAL shownWindowPixel(int x, int y);
// True when every pixel of the window rectangle has this colour.
bool allPixels(int x, int y, int w, int h, MWCOLORVAL c);
// How many pixels of the window rectangle have this colour.
int countPixels(int x, int y, int w, int h, MWCOLORVAL c);

// A test on the headless screen in a fresh temporary working directory holding menuname.txt (title "Title", labels
// "Item 1" to "Item 9"), menuresim.txt (the test font, then picture.jpg), mesaj.txt (twelve
// lines "Line 1".."Line 12") and ./Zentravol.sh, which appends its argument to calls.log and
// then sources act.<argument> when the test has left one.
struct MenuFixture : HeadlessTest {
    MenuFixture() : HeadlessTest(SCREEN_W, SCREEN_H) {}
    std::string dir, home;
    StdoutCapture out;
    bool started = false;
    void SetUp() override;
    void TearDown() override;

    void startMenu();    // startUp, then the first exposure
    void pump();         // handle every queued event, waiting for none
    void press(MWKEY key);   // a key down and up, handled
    std::string stdoutSoFar();
    std::string calls();     // calls.log
    // Wait (for background scripts) until calls.log has n lines; false after a long time.
    bool waitForCalls(int n);
    void act(const std::string &argument, const std::string &shell);   // act.<argument>
};
