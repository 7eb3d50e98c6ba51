// The menu's view of the display: the operations, types and values of the display layer, and
// the one window and graphics context the menu draws with.
// A build against another library offering the same operations changes this folder alone.
#pragma once

#include "nx.h"

// The window, inside the display layer's screen.
constexpr GR_COORD WINDOW_X = 20;
constexpr GR_COORD WINDOW_Y = 20;
constexpr GR_SIZE WINDOW_W = 960;
constexpr GR_SIZE WINDOW_H = 540;

// Display handles; 0 means nothing is held. Created at start-up, kept for the whole run.
extern GR_WINDOW_ID main_window;
extern GR_GC_ID main_gc;

// True when the text is right to left: its first strong character (by the bidirectional
// algorithm) is; false for a text without one and for bytes that are not UTF-8.
bool textRightToLeft(const char *s);
