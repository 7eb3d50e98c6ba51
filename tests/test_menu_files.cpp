// The row reader and the three menu files, on real files in a working directory of their own.
#include "menu_support.h"

#include "files/files.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using Rows = std::vector<std::string>;

std::string entries(int n) {
    std::string s;
    for (int i = 1; i <= n; i++) s += "entry " + std::to_string(i) + "\n";
    return s;
}

struct ReaderCase {
    const char *name;
    // A std::string rather than a C string, because one case has a zero byte in the middle.
    std::string file;
    bool skipComments;
    Rows rows;   // what readRows stores, and so also its count
};

// Lets gtest name the case in its messages instead of dumping the bytes of the struct.
void PrintTo(const ReaderCase &c, std::ostream *os) { *os << c.name; }

// Lengths on both sides of the longest piece a row takes, 499 bytes. They stand before
// readerCases, which copies them while the file's globals are initialised in order.
const std::string x498(498, 'x'), x499(499, 'x'), x600(600, 'x');

// The newline counts towards the 499 bytes of a piece: 498 and a newline fill one exactly, while
// 499 leave the newline to be read alone, as an empty row. The comment rule looks at pieces too,
// not at lines: of a 600-byte comment the first 499 are skipped and the other 101 are stored, and
// a tail that happens to begin with # is dropped.
const ReaderCase readerCases[] = {
    {"lines lose their newline", "Title\nOne\n", false, {"Title", "One"}},
    {"498 bytes fill one row", x498 + "\nnext\n", false, {x498, "next"}},
    {"499 bytes and a newline leave an empty row", x499 + "\nnext\n", false, {x499, "", "next"}},
    {"499 bytes without a newline at the end", x499, false, {x499}},
    {"600 bytes split 499 and 101", x600 + "\n", false, {x499, std::string(101, 'x')}},
    {"last line without newline keeps its bytes", "a\nlast", false, {"a", "last"}},
    {"carriage returns stay", "a\r\nb\r\n", false, {"a\r", "b\r"}},
    {"blank lines are entries", "\n\nc\n", false, {"", "", "c"}},
    {"comment skipped", "#c\nx\n#d\n", true, {"x"}},
    {"comment kept when not skipping", "#c\nx\n", false, {"#c", "x"}},
    {"blank before # is an entry", " #c\n", true, {" #c"}},
    {"long comment: the tail is an entry", "#" + std::string(599, 'c') + "\n", true,
     {std::string(101, 'c')}},
    {"tail of a long line starting with # is skipped", x499 + "#tail\nz\n", true, {x499, "z"}},
    {"zero byte ends the row", std::string("abc\0def\n", 8) + "g\n", false, {"abc", "g"}},
};

// Used by TEST_P and TEST_F alike; a TEST_F body must not call GetParam, as it has no parameter.
struct MenuRowReader : MenuFixture, ::testing::WithParamInterface<ReaderCase> {};

TEST_P(MenuRowReader, StoresEachPieceInItsRow) {
    const ReaderCase &c = GetParam();
    writeFile("in.txt", c.file);
    static Row table[MENU_ROWS];
    memset(table, 'Q', sizeof table);   // rows it does not reach keep what they held
    int n = readRows("in.txt", table, MENU_ROWS, c.skipComments, false);
    ASSERT_EQ(n, (int)c.rows.size());
    for (int r = 0; r < n; r++) EXPECT_EQ(std::string(table[r]), c.rows[r]) << "row " << r;
    // The row after the last one stored must be untouched. This needs n below MENU_ROWS, so a case
    // must not fill the table.
    EXPECT_EQ(table[n][0], 'Q');
}

INSTANTIATE_TEST_SUITE_P(Cases, MenuRowReader, ::testing::ValuesIn(readerCases),
                         [](const auto &info) {
                             std::string s = info.param.name;
                             // gtest takes only letters, digits and underscores in a test's name:
                             // "comment skipped" becomes comment_skipped. Two names that differ
                             // only in punctuation would collide.
                             for (char &ch : s)
                                 if (!isalnum((unsigned char)ch)) ch = '_';
                             return s;
                         });

TEST_F(MenuRowReader, StopsAtCapacityAndClosesTheFile) {
    // More entries than MENU_ROWS, so the reader has to stop with part of the file unread; the
    // descriptor count below checks that it closes the file on that way out too.
    writeFile("in.txt", entries(150));
    static Row table[MENU_ROWS];
    int before = open_fd_count();
    EXPECT_EQ(readRows("in.txt", table, MENU_ROWS, true, false), MENU_ROWS);
    EXPECT_STREQ(table[0], "entry 1");
    EXPECT_STREQ(table[99], "entry 100");
    EXPECT_EQ(open_fd_count(), before);
}

TEST_F(MenuRowReader, MissingOrEmptyFileLeavesTheTable) {
    static Row table[MENU_ROWS];
    strcpy(table[0], "kept");
    EXPECT_EQ(readRows("absent.txt", table, MENU_ROWS, false, false), ROWS_NOT_OPENED);
    writeFile("empty.txt", "");
    // An empty file was opened, so the answer is 0 and not ROWS_NOT_OPENED. Zero filling is on,
    // yet row 0 keeps its text: a row is cleared only when there is a piece to put in it.
    EXPECT_EQ(readRows("empty.txt", table, MENU_ROWS, false, true), 0);
    EXPECT_STREQ(table[0], "kept");
}

// /tmp is anyone's: what sits at a file's path may be no file at all. None of these may
// block the reader or be read; each counts as a file that cannot be opened.
TEST_F(MenuRowReader, AnythingButARegularFileCannotBeOpened) {
    // A plain open of a pipe for reading waits for a writer, and none ever comes here: a reader
    // that did so would hang the test instead of failing it.
    ASSERT_EQ(mkfifo("pipe", 0600), 0);
    ASSERT_EQ(mkdir("folder", 0700), 0);
    ASSERT_EQ(symlink("pipe", "to-pipe"), 0);
    ASSERT_EQ(symlink("/dev/zero", "device"), 0);   // endless zero bytes if it were read
    static Row table[MENU_ROWS];
    int before = open_fd_count();
    for (const char *path : {"pipe", "folder", "to-pipe", "device"}) {
        strcpy(table[0], "kept");
        // Zero filling is on, so "kept" would be lost if a row were cleared before the path was
        // refused.
        EXPECT_EQ(readRows(path, table, MENU_ROWS, false, true), ROWS_NOT_OPENED) << path;
        EXPECT_STREQ(table[0], "kept") << path;
    }
    writeFile("file", "row\n");
    // Links as such are allowed; what counts is the file they lead to. This one reads a row, while
    // to-pipe above is refused.
    ASSERT_EQ(symlink("file", "to-file"), 0);
    EXPECT_EQ(readRows("to-file", table, MENU_ROWS, false, true), 1);
    EXPECT_EQ(open_fd_count(), before);
}

TEST_F(MenuRowReader, ZeroFillClearsTheWholeRowFirst) {
    static Row table[2];
    for (bool zeroFill : {false, true}) {
        memset(table, 'Q', sizeof table);
        writeFile("in.txt", "ab\n");
        readRows("in.txt", table, 2, false, zeroFill);
        EXPECT_STREQ(table[0], "ab");
        // "ab" and its terminator take the first three bytes, so the string reads the same either
        // way; only the row's last byte tells whether the rest was cleared.
        EXPECT_EQ(table[0][ROW_SIZE - 1], zeroFill ? '\0' : 'Q');
    }
}

// The readers with their own files, tables and comment rules.
struct MenuFilesCase {
    const char *file;
    void (*reader)();
    Row *table;
    // true: a piece starting with # is skipped and takes no row
    bool comments;
};

struct MenuFiles : MenuFixture {
    const MenuFilesCase files[3] = {{"menuname.txt", MenuAD, menux, false},
                                    {"menuresim.txt", MenuResim, menuResim, true},
                                    {"mesaj.txt", MenuMesaj, Mesaj, true}};
};

TEST_F(MenuFiles, CommentsCountOnlyInMenuresimAndMesaj) {
    for (const MenuFilesCase &f : files) {
        // The blank before #two makes it an entry under either rule, so only "#one" tells the
        // readers apart.
        writeFile(f.file, "#one\n #two\nthree\n");
        f.reader();
        Rows want = f.comments ? Rows{" #two", "three"} : Rows{"#one", " #two", "three"};
        for (size_t r = 0; r < want.size(); r++) EXPECT_EQ(f.table[r], want[r]) << f.file;
    }
    EXPECT_EQ(stdoutSoFar(), "");
}

TEST_F(MenuFiles, MissingFilePrintsNotFoundAndKeepsTheTable) {
    for (const MenuFilesCase &f : files) {
        remove(f.file);
        // The first row past the panel: the message reader empties the rows before it even when
        // the file is missing, so "old" in row 0 would not survive there.
        strcpy(f.table[PANEL_ROWS], "old");
        f.reader();
        EXPECT_STREQ(f.table[PANEL_ROWS], "old") << f.file;
    }
    EXPECT_EQ(stdoutSoFar(), "Dosya bulunamad\xC4\xB1..\n"
                             "Dosya bulunamad\xC4\xB1..\n"
                             "Dosya bulunamad\xC4\xB1..\n");
    // Only the message reader empties its twelve panel rows first.
    writeFile("mesaj.txt", entries(12));
    // Fills the panel first, so that the empty rows checked below can only come from the read that
    // finds no file.
    MenuMesaj();
    remove("mesaj.txt");
    MenuMesaj();
    for (int r = 0; r < PANEL_ROWS; r++) EXPECT_STREQ(Mesaj[r], "") << r;
}

TEST_F(MenuFiles, MesajReadAgainEmptiesPanelRowsTheFileNoLongerHas) {
    // Two entries more than the panel has rows, so that rows 12 and 13 hold text the later reads
    // must leave alone.
    writeFile("mesaj.txt", entries(14));
    MenuMesaj();
    writeFile("mesaj.txt", "a\nb\nc\n");
    int before = open_fd_count();
    // Repeated so that even a rare descriptor left open would show in the count.
    for (int i = 0; i < 1000; i++) MenuMesaj();
    EXPECT_EQ(open_fd_count(), before);
    EXPECT_STREQ(Mesaj[2], "c");
    // The file now fills rows 0 to 2; the rest of the panel still held entries 4 to 12 and must
    // have been emptied.
    for (int r = 3; r < PANEL_ROWS; r++) EXPECT_STREQ(Mesaj[r], "") << r;
    EXPECT_STREQ(Mesaj[12], "entry 13");   // past the panel, nothing empties it
}

}  // namespace
