/*
 * Starts up once, then enters a loop that never returns.
 */
#include "control/control.h"

int main() {
    startUp();
    eventLoop();
}
