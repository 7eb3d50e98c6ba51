// Line tables, the row reader, the three menu files and the results file.
#pragma once

constexpr int ROW_SIZE = 500;      // bytes of a row: up to 499 of text and a zero byte
constexpr int MENU_ROWS = 100;     // rows of menux, menuResim and Mesaj
constexpr int RESULT_ROWS = 2000;  // rows of Adres
constexpr int PANEL_ROWS = 12;     // rows of Mesaj that the message panel shows

typedef char Row[ROW_SIZE];

constexpr const char *MENU_NAME_FILE = "menuname.txt";
constexpr const char *MENU_PICTURE_FILE = "menuresim.txt";
constexpr const char *MENU_MESSAGE_FILE = "mesaj.txt";
constexpr const char *RESULTS_FILE = "/tmp/zentravol.tmp";

constexpr char COMMENT_MARK = '#';
constexpr int ROWS_NOT_OPENED = -1;   // readRows: the file could not be opened

constexpr const char *FILE_NOT_FOUND_TEXT = "Dosya bulunamad\xC4\xB1..\n";
constexpr const char *NO_RESULTS_TEXT = "Dosya yok";   // no line end

// Fill table from the file at path, one piece of at most 499 bytes per row (a line, or a
// part of a longer one), without its newline. Returns the rows stored, or ROWS_NOT_OPENED.
int readRows(const char *path, Row *table, int capacity, bool skipComments, bool zeroFill);

void MenuAD();      // menuname.txt into menux
void MenuResim();   // menuresim.txt into menuResim
void MenuMesaj();   // mesaj.txt into Mesaj, after emptying the panel rows

void DKontrol();    // kontrolp = 1 when the results file yields a first byte, else 0
void Oku2();        // the results file into Adres; d = rows stored
