// nx: a small display layer. One process plays both the display server and its client
// library: windows, graphics contexts, fonts and pictures live in handle tables, drawing goes
// into a 32-bit software framebuffer, and a backend (a desktop window, a bare box's screen, or
// nothing at all for tests) shows it and supplies the keys.
#pragma once

#include <cstdint>

// Handles and scalar types. Every handle is a 32-bit number; 0 means none.
typedef uint32_t GR_ID;
typedef GR_ID GR_WINDOW_ID;
typedef GR_ID GR_GC_ID;
typedef GR_ID GR_FONT_ID;
typedef GR_ID GR_IMAGE_ID;
typedef int32_t GR_COORD;
typedef int32_t GR_SIZE;
typedef int32_t GR_COUNT;
typedef int32_t GR_BOOL;
typedef int32_t GR_TIMEOUT;       // milliseconds
typedef int32_t GR_EVENT_TYPE;
typedef uint32_t GR_EVENT_MASK;
typedef int32_t GR_ERROR;
typedef uint32_t GR_TEXTFLAGS;
typedef uint32_t GR_FONTATTR;
typedef int32_t GR_GRAB_TYPE;

// Colours: 0xAABBGGRR, red in the lowest byte.
typedef uint32_t MWCOLORVAL;
typedef MWCOLORVAL GR_COLOR;
constexpr MWCOLORVAL MWRGB(unsigned r, unsigned g, unsigned b) {
    return 0xFF000000u | (b & 0xFFu) << 16 | (g & 0xFFu) << 8 | (r & 0xFFu);
}

// Keys: 16-bit values; printable keys are their character. Keys that print nothing have values
// of the layer's own from 0xF800 up, above every character a key gives; a key that has no value
// here still arrives, as 0.
typedef uint16_t MWKEY;
typedef MWKEY GR_KEY;
constexpr MWKEY MWKEY_ENTER = 13;
constexpr MWKEY MWKEY_ESCAPE = 27;
// Moving about.
constexpr MWKEY MWKEY_LEFT = 0xF800;
constexpr MWKEY MWKEY_RIGHT = 0xF801;
constexpr MWKEY MWKEY_UP = 0xF802;
constexpr MWKEY MWKEY_DOWN = 0xF803;
constexpr MWKEY MWKEY_INSERT = 0xF804;
constexpr MWKEY MWKEY_DELETE = 0xF805;
constexpr MWKEY MWKEY_HOME = 0xF806;
constexpr MWKEY MWKEY_END = 0xF807;
constexpr MWKEY MWKEY_PAGEUP = 0xF808;
constexpr MWKEY MWKEY_PAGEDOWN = 0xF809;
// Function keys: MWKEY_F1 + n - 1 is Fn.
constexpr MWKEY MWKEY_F1 = 0xF810;
constexpr MWKEY MWKEY_F12 = 0xF81B;
// A remote's and a media keyboard's own keys.
constexpr MWKEY MWKEY_MENU = 0xF820;
constexpr MWKEY MWKEY_INFO = 0xF821;
constexpr MWKEY MWKEY_POWER = 0xF822;
constexpr MWKEY MWKEY_PLAY = 0xF823;
constexpr MWKEY MWKEY_PAUSE = 0xF824;
constexpr MWKEY MWKEY_PLAYPAUSE = 0xF825;
constexpr MWKEY MWKEY_STOP = 0xF826;
constexpr MWKEY MWKEY_NEXT = 0xF827;
constexpr MWKEY MWKEY_PREVIOUS = 0xF828;
constexpr MWKEY MWKEY_REWIND = 0xF829;
constexpr MWKEY MWKEY_FASTFORWARD = 0xF82A;
constexpr MWKEY MWKEY_RECORD = 0xF82B;
constexpr MWKEY MWKEY_VOLUMEUP = 0xF82C;
constexpr MWKEY MWKEY_VOLUMEDOWN = 0xF82D;
constexpr MWKEY MWKEY_MUTE = 0xF82E;
constexpr MWKEY MWKEY_CHANNELUP = 0xF82F;
constexpr MWKEY MWKEY_CHANNELDOWN = 0xF830;
constexpr MWKEY MWKEY_RED = 0xF831;
constexpr MWKEY MWKEY_GREEN = 0xF832;
constexpr MWKEY MWKEY_YELLOW = 0xF833;
constexpr MWKEY MWKEY_BLUE = 0xF834;
constexpr MWKEY MWKEY_AUDIO_DESC = 0xF835;   // a remote's Audio Description key

constexpr GR_WINDOW_ID GR_ROOT_WINDOW_ID = 1;
constexpr GR_BOOL GR_FALSE = 0;
constexpr GR_BOOL GR_TRUE = 1;

// Event types, and the mask bit that selects each (bit n for type n).
constexpr GR_EVENT_TYPE GR_EVENT_TYPE_ERROR = -1;
constexpr GR_EVENT_TYPE GR_EVENT_TYPE_NONE = 0;
constexpr GR_EVENT_TYPE GR_EVENT_TYPE_EXPOSURE = 1;
constexpr GR_EVENT_TYPE GR_EVENT_TYPE_KEY_DOWN = 8;
constexpr GR_EVENT_TYPE GR_EVENT_TYPE_KEY_UP = 9;
constexpr GR_EVENT_TYPE GR_EVENT_TYPE_CLOSE_REQ = 15;
constexpr GR_EVENT_TYPE GR_EVENT_TYPE_TIMEOUT = 22;
constexpr GR_EVENT_MASK GR_EVENTMASK(GR_EVENT_TYPE t) { return t > 0 && t < 32 ? 1u << t : 0; }
constexpr GR_EVENT_MASK GR_EVENT_MASK_NONE = 0;
constexpr GR_EVENT_MASK GR_EVENT_MASK_EXPOSURE = GR_EVENTMASK(GR_EVENT_TYPE_EXPOSURE);
constexpr GR_EVENT_MASK GR_EVENT_MASK_KEY_DOWN = GR_EVENTMASK(GR_EVENT_TYPE_KEY_DOWN);
constexpr GR_EVENT_MASK GR_EVENT_MASK_KEY_UP = GR_EVENTMASK(GR_EVENT_TYPE_KEY_UP);
constexpr GR_EVENT_MASK GR_EVENT_MASK_CLOSE_REQ = GR_EVENTMASK(GR_EVENT_TYPE_CLOSE_REQ);

// Error codes carried by error events; nxErrorStrings has one format per code.
constexpr GR_ERROR GR_ERROR_NONE = 0;
constexpr GR_ERROR GR_ERROR_BAD_WINDOW_ID = 1;
constexpr GR_ERROR GR_ERROR_BAD_GC_ID = 2;
constexpr GR_ERROR GR_ERROR_BAD_FONT_ID = 3;
constexpr GR_ERROR GR_ERROR_BAD_IMAGE_ID = 4;
constexpr GR_ERROR GR_ERROR_BAD_PARENT = 5;
constexpr GR_ERROR GR_ERROR_BAD_SIZE = 6;
constexpr GR_ERROR GR_ERROR_ROOT_WINDOW = 7;
constexpr GR_ERROR GR_ERROR_NOT_CONNECTED = 8;
constexpr GR_ERROR GR_ERROR_NO_MEMORY = 9;
constexpr GR_ERROR GR_ERROR_BAD_ARGUMENT = 10;
constexpr GR_ERROR GR_ERROR_BAD_KEY = 11;
constexpr GR_ERROR GR_ERROR_TOO_MANY = 12;
constexpr GR_ERROR GR_ERROR_BAD_FLAGS = 13;
constexpr GR_ERROR GR_ERROR_NOT_MAPPED = 14;
constexpr GR_ERROR GR_ERROR_BACKEND = 15;
constexpr GR_ERROR GR_ERROR_UNSUPPORTED = 16;
constexpr int NX_ERROR_COUNT = 17;
extern const char *nxErrorStrings[NX_ERROR_COUNT];   // each takes the resource id (%d)

// The event record: a union read through the member that its type names.
struct GR_EVENT_GENERAL {
    GR_EVENT_TYPE type;
    GR_WINDOW_ID wid;
};
struct GR_EVENT_EXPOSURE {
    GR_EVENT_TYPE type;
    GR_WINDOW_ID wid;
    GR_COORD x, y;          // relative to the window
    GR_SIZE width, height;
};
struct GR_EVENT_KEYSTROKE {
    GR_EVENT_TYPE type;
    GR_WINDOW_ID wid;
    MWKEY ch;               // the key value
    uint16_t scancode;      // the backend's own code for the key, 0 when unknown
};
constexpr int GR_ERROR_NAME_LEN = 32;
struct GR_EVENT_ERROR {
    GR_EVENT_TYPE type;
    char name[GR_ERROR_NAME_LEN];   // the operation that failed
    GR_ERROR code;
    GR_ID id;
};
union GR_EVENT {
    GR_EVENT_TYPE type;
    GR_EVENT_GENERAL general;
    GR_EVENT_EXPOSURE exposure;
    GR_EVENT_KEYSTROKE keystroke;
    GR_EVENT_ERROR error;
};
typedef void (*GR_FNCALLBACKEVENT)(GR_EVENT *);

// Text and font flags.
constexpr GR_TEXTFLAGS GR_TFASCII = 0;          // bytes: UTF-8 when valid, else Latin-1
constexpr GR_TEXTFLAGS GR_TFBASELINE = 0;       // y is the baseline
constexpr GR_TEXTFLAGS GR_TFRIGHT = 0x0100;     // x is where the text ends on the right
constexpr GR_FONTATTR GR_TFKERNING = 1;
constexpr GR_FONTATTR GR_TFANTIALIAS = 2;
struct GR_LOGFONT;                              // never needed: fonts are named by file path

constexpr GR_GRAB_TYPE GR_GRAB_HOTKEY_EXCLUSIVE = 0;

// Connection. GrOpen: the connection number (>= 0), or -1 when no backend can start.
int GrOpen();
void GrClose();
GR_FNCALLBACKEVENT GrSetErrorHandler(GR_FNCALLBACKEVENT fn);   // null: errors become events
void GrFlush();                     // show what was drawn since the last showing

// Windows.
GR_WINDOW_ID GrNewWindow(GR_WINDOW_ID parent, GR_COORD x, GR_COORD y, GR_SIZE width,
                         GR_SIZE height, GR_SIZE bordersize, GR_COLOR background,
                         GR_COLOR bordercolor);
void GrDestroyWindow(GR_WINDOW_ID wid);
void GrMapWindow(GR_WINDOW_ID wid);
void GrSetFocus(GR_WINDOW_ID wid);
void GrSelectEvents(GR_WINDOW_ID wid, GR_EVENT_MASK mask);
void GrGrabKey(GR_WINDOW_ID wid, GR_KEY key, GR_GRAB_TYPE type);

// Graphics contexts. A new one: foreground white, background black, text background off.
GR_GC_ID GrNewGC();
void GrDestroyGC(GR_GC_ID gc);
void GrSetGCForeground(GR_GC_ID gc, GR_COLOR fg);
void GrSetGCBackground(GR_GC_ID gc, GR_COLOR bg);
void GrSetGCUseBackground(GR_GC_ID gc, GR_BOOL flag);
void GrSetGCFont(GR_GC_ID gc, GR_FONT_ID font);

// Rectangles, in the gc's foreground colour, clipped to the window.
void GrFillRect(GR_WINDOW_ID wid, GR_GC_ID gc, GR_COORD x, GR_COORD y, GR_SIZE width,
                GR_SIZE height);
void GrRect(GR_WINDOW_ID wid, GR_GC_ID gc, GR_COORD x, GR_COORD y, GR_SIZE width,
            GR_SIZE height);

// Fonts: a font file at a pixel height. An unloadable path still gives a working font.
GR_FONT_ID GrCreateFont(const char *name, GR_COORD height, GR_LOGFONT *plogfont);
void GrSetFontAttr(GR_FONT_ID font, GR_FONTATTR setflags, GR_FONTATTR clrflags);
void GrDestroyFont(GR_FONT_ID font);
void GrText(GR_WINDOW_ID wid, GR_GC_ID gc, GR_COORD x, GR_COORD y, const void *str,
            GR_COUNT count, GR_TEXTFLAGS flags);   // count -1: up to the NUL

// Pictures: JPEG or PNG, read whole at the load; 0 when the file is not one.
GR_IMAGE_ID GrLoadImageFromFile(const char *path, int flags);
void GrDrawImageToFit(GR_WINDOW_ID wid, GR_GC_ID gc, GR_COORD x, GR_COORD y, GR_SIZE width,
                      GR_SIZE height, GR_IMAGE_ID image);
void GrFreeImage(GR_IMAGE_ID image);

// Events. Waits at most timeout ms (0: no wait); then the type is GR_EVENT_TYPE_TIMEOUT.
void GrGetNextEventTimeout(GR_EVENT *ev, GR_TIMEOUT timeout);

// The layer's own, beyond the Nano-X operations: for a program that waits for a child.
// The process group an ending signal (SIGTERM, SIGINT, SIGHUP, SIGQUIT) is passed to before it
// ends the program; 0: none. Set while a script runs in the foreground. Set to 0 after an
// ending signal ended the script, it does not return: the program ends.
void NxSetScriptGroup(int pgid);
// Whether a close request waits among the events, not yet taken.
GR_BOOL NxCloseWaiting();
