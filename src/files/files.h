// Line tables, the row reader, the three menu files, the results file, and the menu's own
// lines on standard output.
#pragma once

#include <cstdio>

constexpr int ROW_SIZE = 500;      // bytes of a row: up to 499 of text and a zero byte
constexpr int MENU_ROWS = 100;     // rows of menux, menuResim and Mesaj
constexpr int RESULT_ROWS = 2000;  // rows of Adres
constexpr int PANEL_ROWS = 12;     // rows of Mesaj that the message panel shows

typedef char Row[ROW_SIZE];

// The line tables; zero at start, filled by the readers below.
extern Row menux[MENU_ROWS];       // menuname.txt: title, then the nine labels
extern Row menuResim[MENU_ROWS];   // menuresim.txt: font path, picture path
extern Row Mesaj[MENU_ROWS];       // mesaj.txt: the message panel
extern Row Adres[RESULT_ROWS];     // the results file
extern int d;                      // rows the last Oku2 stored
extern int kontrolp;               // 1 when the last presence test found results

constexpr const char *MENU_NAME_FILE = "menuname.txt";
constexpr const char *MENU_PICTURE_FILE = "menuresim.txt";
constexpr const char *MENU_MESSAGE_FILE = "mesaj.txt";
constexpr const char *RESULTS_FILE = "/tmp/zentravol.tmp";

constexpr char COMMENT_MARK = '#';
constexpr int ROWS_NOT_OPENED = -1;   // readRows: the file could not be opened

constexpr const char *FILE_NOT_FOUND_TEXT = "Dosya bulunamad\xC4\xB1..\n";
constexpr const char *NO_RESULTS_TEXT = "Dosya yok";   // no line end

// Fill table from the file at path, one piece of at most 499 bytes per row (a line, or a
// part of a longer one), without its newline. Returns the rows stored, or ROWS_NOT_OPENED,
// also for anything that is not a regular file (a named pipe would block the menu).
int readRows(const char *path, Row *table, int capacity, bool skipComments, bool zeroFill);

// The same from a file already open (closed here); null counts as not opened.
int readRowsFrom(FILE *f, Row *table, int capacity, bool skipComments, bool zeroFill);

// The file at path opened for reading when it is a regular file, else null. Never blocks, and
// nothing is opened for reading before its type is known (a device node's open may act).
FILE *openRegular(const char *path);

// The results file as the menu may trust it, in the world-writable /tmp: a regular file owned
// by the menu's user or root, reached through no link that another user made there (the rule
// of the kernel's protected_symlinks, applied whatever the kernel's own setting); a directory
// opens, and its read fails. Anything else is null, as a missing file is.
FILE *openResults();
constexpr int RESULTS_LINK_HOPS = 40;       // links followed on the way, as the kernel allows
// A file replaced (mv) between the look at its type and the open is looked at again, up to
// this many times in all, where /proc cannot reopen what was looked at.
constexpr int OPEN_TRIES = 4;

// The file that the O_PATH descriptor at names, opened for reading, non-blocking, without
// taking a terminal, close-on-exec: through /proc, the very file that was looked at; without
// /proc, name in dir again (another file, should it have been replaced meanwhile).
int reopenForReading(int at, int dir, const char *name);
constexpr int RESULTS_PATH_SIZE = 4096;     // bytes of the path still to walk

void MenuAD();      // menuname.txt into menux
void MenuResim();   // menuresim.txt into menuResim
void MenuMesaj();   // mesaj.txt into Mesaj, after emptying the panel rows

// The menu's lines on standard output: written at once or dropped, never waited for (a
// stalled reader must not stop the menu; SIGPIPE is ignored, so a gone one cannot end it).
// The dropped ones are counted, and the next line written is preceded by DROPPED_TEXT.
constexpr int SAY_SIZE = 1024;   // bytes of one line, the longest the menu prints
constexpr const char *DROPPED_TEXT =
    "zentravol-menu: %lu lines dropped: standard output was not ready for them\n";
extern unsigned long droppedLines;
void say(const char *text);
void sayf(const char *format, ...) __attribute__((format(printf, 1, 2)));

void DKontrol();    // kontrolp = 1 when the results file yields a first byte, else 0
void Oku2();        // the results file into Adres; d = rows stored
