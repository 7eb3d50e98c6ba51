// Line tables, the row reader, the three menu files and the results file.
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

// The file at path opened for reading when it is a regular file, else null. Never blocks.
FILE *openRegular(const char *path);

void MenuAD();      // menuname.txt into menux
void MenuResim();   // menuresim.txt into menuResim
void MenuMesaj();   // mesaj.txt into Mesaj, after emptying the panel rows

void DKontrol();    // kontrolp = 1 when the results file yields a first byte, else 0
void Oku2();        // the results file into Adres; d = rows stored
