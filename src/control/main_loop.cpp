#include "control/control.h"

#include "control/state.h"
#include "display/script.h"
#include "files/files.h"
#include "screens/screens.h"
#include "snapshot/snapshot.h"
#include "voice/voice.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>

void startUp() {
    // A reader of standard output that has gone away must not end the menu; the scripts get
    // the default back (runMenuScript).
    signal(SIGPIPE, SIG_IGN);
    if (GrOpen() < 0) {
        say(OPEN_FAILED_TEXT);
        exit(1);
    }
    MenuAD();
    MenuResim();
    MenuMesaj();
    WebCamB = 0;
    voiceStart();
    GrSetErrorHandler(nullptr);
    main_window = GrNewWindow(GR_ROOT_WINDOW_ID, WINDOW_X, WINDOW_Y, WINDOW_W, WINDOW_H,
                              WINDOW_BORDER, WINDOW_BACKGROUND, WINDOW_BORDER_COLOR);
    main_gc = GrNewGC();
    GrGrabKey(main_window, GRABBED_KEY, GR_GRAB_HOTKEY_EXCLUSIVE);
    GrSelectEvents(main_window, WINDOW_EVENTS);
    GrMapWindow(main_window);
    GrSetFocus(main_window);
}

// The remote's Audio Description key: the guide on, saying what is shown, or off.
static void toggleVoice() {
    voiceToggle();
    if (!voiceOn) return;
    if (kontrol == MODE_LIST)
        sayPage();
    else
        sayItem(true);
}

static void reportError(const GR_EVENT_ERROR &e) {
    char line[SAY_SIZE];
    int n = snprintf(line, sizeof line, ERROR_REPORT_TEXT, e.name);
    if (n < 0 || n >= (int)sizeof line) n = 0;
    if (e.code >= 0 && e.code < NX_ERROR_COUNT)
        snprintf(line + n, sizeof line - n, nxErrorStrings[e.code], (int)e.id);
    else
        snprintf(line + n, sizeof line - n, UNKNOWN_ERROR_TEXT, (int)e.code, (int)e.id);
    say(line);   // one line, written whole or dropped whole
}

// Scripts started in the background end as our children when we are the first process of a
// container (their shell's parent is gone): collect them, so none stays a zombie.
static void reapBackground() {
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

void loopPass(const GR_EVENT *event) {
    reapBackground();
    if (WebCamB == 1) ResimAl();
    switch (event->type) {
    case GR_EVENT_TYPE_EXPOSURE:
        repaint(event->exposure.x, event->exposure.y, event->exposure.width,
                event->exposure.height);
        break;
    case GR_EVENT_TYPE_KEY_DOWN:
        if (event->keystroke.ch == MWKEY_AUDIO_DESC) {   // the guide's key, none of the menu's
            toggleVoice();
            break;
        }
        if (event->keystroke.ch == MWKEY_ESCAPE) runMenuScript(ESCAPE_COMMAND);
        Kodisle(event->keystroke.ch, kontrol);
        break;
    case GR_EVENT_TYPE_CLOSE_REQ:
        GrClose();
        exit(0);
    case GR_EVENT_TYPE_ERROR:
        reportError(event->error);
        break;
    default:
        break;
    }
}

void eventLoop() {
    GR_EVENT event;
    for (;;) {
        GrGetNextEventTimeout(&event, EVENT_WAIT_MS);
        loopPass(&event);
    }
}
