#include "control/control.h"

#include "files/files.h"

#include <cstdlib>
#include <new>

// No exception leaves the menu: without memory for what it must have, one line and status 1.
int main() {
    try {
        startUp();
        eventLoop();
    } catch (const std::bad_alloc &) {
        say(NO_MEMORY_TEXT);
        exit(1);
    }
}
