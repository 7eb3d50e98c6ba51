// Start-up, the event loop, the key dispatcher and the command launcher.
#pragma once

#include "display/display.h"
#include "screens/screens.h"

// Screen modes (kontrol).
constexpr int MODE_MENU = 0;
constexpr int MODE_LIST = 2;

// The window (its place and size beside the display include).
constexpr GR_SIZE WINDOW_BORDER = 0;
constexpr MWCOLORVAL WINDOW_BACKGROUND = 0xFF008000;   // green 0,128,0
constexpr MWCOLORVAL WINDOW_BORDER_COLOR = 0xFF000080; // red 128,0,0
constexpr GR_EVENT_MASK WINDOW_EVENTS = GR_EVENT_MASK_EXPOSURE | GR_EVENT_MASK_KEY_DOWN |
                                        GR_EVENT_MASK_KEY_UP | GR_EVENT_MASK_CLOSE_REQ;
static_assert(WINDOW_EVENTS == 0x8302);
constexpr GR_KEY GRABBED_KEY = 'a';   // grabbed as a hot key; it has no function of its own

constexpr GR_TIMEOUT EVENT_WAIT_MS = 250;
constexpr const char *OPEN_FAILED_TEXT = "Can't open graphics\n";
constexpr const char *NO_MEMORY_TEXT = "zentravol-menu: out of memory\n";
constexpr const char *ERROR_REPORT_TEXT = "\apelkrato: Error (%s) ";
// For a code that nxErrorStrings has no entry for.
constexpr const char *UNKNOWN_ERROR_TEXT = "unknown error %d on %d\n";

// List paging.
constexpr int KARTIM_STEP = 12;
constexpr int KARTIM_MAX = 1500;

// The result wait.
constexpr int WAIT_PASSES = 5;        // passes at most; the count shown is WAIT_PASSES - bekle
constexpr unsigned PAUSE_SECONDS = 1; // before each pass, and once after the wait
constexpr const char *WAIT_TEXT = "Waiting.....%d";

// What the voice guide says when webcam mode changes.
constexpr const char *SAY_WEBCAM_ON = "webcam on";
constexpr const char *SAY_WEBCAM_OFF = "webcam off";

// What ENTER on each item does, by menuatla.
enum WebcamAfter { WEBCAM_OFF, WEBCAM_ON, WEBCAM_UNCHANGED };
struct MenuItem {
    const char *command;   // " &": the shell returns at once
    WebcamAfter webcam;    // WebCamB once the command has been started
    int showsBefore;       // Goster calls before the command
    int showsAfter;        // Goster calls after it
    bool listsResults;     // the result wait and the results list follow
};
constexpr MenuItem MENU_ITEMS[ITEM_COUNT] = {
    //  command                    webcam            before after list
    {"./Zentravol.sh menu1 &", WEBCAM_OFF,       0, 0, true},
    {"./Zentravol.sh menu2 &", WEBCAM_OFF,       0, 0, true},
    {"./Zentravol.sh menu3 &", WEBCAM_OFF,       0, 0, true},
    {"./Zentravol.sh menu4 &", WEBCAM_ON,        0, 0, true},
    {"./Zentravol.sh menu5 &", WEBCAM_UNCHANGED, 0, 0, true},
    {"./Zentravol.sh menu6",   WEBCAM_OFF,       0, 2, false},
    {"./Zentravol.sh menu7",   WEBCAM_OFF,       1, 0, true},
    {"./Zentravol.sh menu8 &", WEBCAM_OFF,       0, 0, true},
    {"./Zentravol.sh menu9 &", WEBCAM_OFF,       0, 0, true},
};
static_assert(MENU_ITEMS[ITEM_COUNT - 1].command != nullptr, "one row per item");
// ESC starts the same command as item 9 (the last), without the wait that follows it there.
constexpr const char *ESCAPE_COMMAND = MENU_ITEMS[ITEM_COUNT - 1].command;

// Open the display (or print OPEN_FAILED_TEXT and exit 1), read the menu files, create, map
// and focus the window.
void startUp();
// One pass of the loop for an event that the wait returned: the webcam refresh when it is
// on, then the event's handler. A close request exits with status 0.
void loopPass(const GR_EVENT *event);
// Wait for events and handle them, forever.
void eventLoop();

void Kodisle(int key, int mode);   // one key, by the rules of the mode it arrived in
void launchItem();                 // ENTER on item menuatla, through to the results list
void resultWait();                 // the count-down while polling for the results file
