// Font selection, the menu screen, the results list and the waiting box.
#pragma once

#include "display/display.h"
#include "files/files.h"

// The banner: program name and version, the version set by the build.
constexpr const char message1[] = "zentravol-menu " ZV_VERSION;

// Font heights, in pixels.
constexpr int FONT_LARGE = 25;   // title, item labels, list heading, waiting text
constexpr int FONT_MEDIUM = 15;  // message lines, result rows
constexpr int FONT_SMALL = 10;   // banner
constexpr GR_FONTATTR FONT_FLAGS = GR_TFKERNING | GR_TFANTIALIAS;

// Colours (0xAABBGGRR).
//                 name                        value          r, g, b        drawn as
constexpr MWCOLORVAL COLOR_PANEL             = 0xFFFF5A96; // 150, 90,255   menu background panel
constexpr MWCOLORVAL COLOR_TITLE             = 0xFF6400FF; // 255,  0,100   title
constexpr MWCOLORVAL COLOR_BANNER            = 0xFF006400; //   0,100,  0   banner
constexpr MWCOLORVAL COLOR_ITEM_FRAME        = 0xFF000000; //   0,  0,  0   item frames
constexpr MWCOLORVAL COLOR_HIGHLIGHT         = 0xFF640000; //   0,  0,100   highlight bar
constexpr MWCOLORVAL COLOR_ITEM_LABEL        = 0xFFF0C864; // 100,200,240   item labels
constexpr MWCOLORVAL COLOR_MESSAGE_BORDER    = 0xFF000064; // 100,  0,  0   message panel border
constexpr MWCOLORVAL COLOR_MESSAGE_FACE      = 0xFF645A64; // 100, 90,100   message panel face
constexpr MWCOLORVAL COLOR_MESSAGE_TEXT      = 0xFF00FFFF; // 255,255,  0   message lines
constexpr MWCOLORVAL COLOR_LIST_PANEL        = 0xFF006400; //   0,100,  0   results list panel
constexpr MWCOLORVAL COLOR_LIST_HEADING      = 0xFFFF0000; //   0,  0,255   "Back Ok Button"
constexpr MWCOLORVAL COLOR_LIST_STRIPE       = 0xFF323200; //   0, 50, 50   every other row
constexpr MWCOLORVAL COLOR_LIST_TEXT         = 0xFFFFFFFF; // 255,255,255   result rows
constexpr MWCOLORVAL COLOR_WAIT_BOX          = 0xFF0000FF; // 255,  0,  0   waiting box
constexpr MWCOLORVAL COLOR_WAIT_TEXT         = 0xFFFFFFFF; // 255,255,255   waiting text

struct ScreenRect {
    int x, y, w, h;
};
struct ScreenPoint {
    int x, y;
};

// Menu screen (window coordinates; text points are baselines).
constexpr ScreenRect MENU_PANEL = {10, 10, 910, 490};
constexpr ScreenPoint TITLE_AT = {250, 50};
constexpr ScreenPoint BANNER_AT = {700, 50};
constexpr int ITEM_COUNT = 9;
constexpr ScreenRect ITEM_FRAME = {95, 75, 350, 35};   // the first; the others follow by the pitch
constexpr int ITEM_PITCH = 45;
constexpr ScreenPoint ITEM_LABEL_AT = {130, 100};
constexpr ScreenRect MESSAGE_BORDER = {495, 290, 410, 210};
constexpr ScreenRect MESSAGE_FACE = {500, 295, 400, 200};
constexpr ScreenPoint MESSAGE_LINE_AT = {500, 305};
constexpr int MESSAGE_PITCH = 17;
constexpr int MESSAGE_LINES = PANEL_ROWS;
constexpr ScreenRect WHOLE_WINDOW = {0, 0, WINDOW_W, WINDOW_H};
// A right-to-left text ends as far from its frame's right edge as a left-to-right one starts
// from the left edge: the label in its item frame, the line in the message panel's face.
constexpr int mirrorX(int x, const ScreenRect &frame) { return frame.x + frame.w - (x - frame.x); }
constexpr int ITEM_LABEL_END_X = mirrorX(ITEM_LABEL_AT.x, ITEM_FRAME);    // 410
constexpr int MESSAGE_LINE_END_X = mirrorX(MESSAGE_LINE_AT.x, MESSAGE_FACE);   // 900

// Results list.
constexpr int LIST_PAGE_ROWS = 12;
constexpr ScreenRect LIST_PANEL = {20, 20, 890, 470};
constexpr ScreenPoint LIST_HEADING_AT = {400, 40};
constexpr const char *LIST_HEADING = "Back Ok Button";
constexpr int LIST_FIRST_ADIM = 60;   // adim before the first row
constexpr int LIST_PITCH = 35;
constexpr int LIST_TEXT_X = 30;
constexpr int LIST_STRIPE_X = 20;
constexpr int LIST_STRIPE_W = 890;
constexpr int LIST_STRIPE_H = 35;
constexpr int LIST_STRIPE_DROP = 10;   // a stripe starts this far below the previous adim
// A right-to-left row ends as far from the row's (the stripe's) right edge as others start.
constexpr int LIST_TEXT_END_X = mirrorX(LIST_TEXT_X, {LIST_STRIPE_X, 0, LIST_STRIPE_W, 0});   // 900

// Waiting box.
constexpr ScreenRect WAIT_BOX = {330, 170, 275, 30};
constexpr ScreenPoint WAIT_TEXT_AT = {380, 190};

// What the voice guide says of each screen, in the words the screen shows.
constexpr const char *SAY_TITLE_AND_ITEM = "%s. %d, %s";   // title, number, label
constexpr const char *SAY_ITEM = "%d, %s";                 // number, label
constexpr const char *SAY_PAGE = "page %d";                // then the page's rows
constexpr const char *SAY_ROW_BREAK = ". ";
constexpr int SPOKEN_SIZE = 20 + LIST_PAGE_ROWS * (ROW_SIZE + 2);   // a whole page's text
constexpr int SAY_COUNT_SIZE = 16;

// What the screens draw from, besides the line tables.
extern GR_FONT_ID font;   // the one font in use, 0 when none is held
extern int menuatla;      // highlighted item, 0 to ITEM_COUNT - 1
extern int kartim;        // first result row on the list page
extern int k;             // the list drawing's row
extern int adim;          // the list drawing's baseline
extern int saidItem;      // 1 + the item the guide last said; 0 when another screen spoke since
extern char saidCount[SAY_COUNT_SIZE];   // the count the waiting box last said

// A text of a label, row or message line at x (its left end), or, when it is right to left,
// ending at end_x; baseline y.
void placedText(int x, int end_x, int y, const char *s);

void useFont(int height);   // the one font: row 0 of menuResim at this height
void releaseFont();

void repaint(int x, int y, int width, int height);   // the whole menu screen, whatever the area
void repaintAll();
void draw_menu_key();
void MesajYAZ();

void Listele();               // the results page from row kartim
void Bekle(const char *text); // the waiting box

// The voice guide's words for what is shown: the highlighted item (after the title, when
// asked), the results page from row kartim.
void sayItem(bool withTitle);
void sayPage();
