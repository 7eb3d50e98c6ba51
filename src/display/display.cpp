/*
 * Holds the shared window and context handles, zero until startUp creates them.
 */
#include "display/display.h"

GR_WINDOW_ID main_window;
GR_GC_ID main_gc;
