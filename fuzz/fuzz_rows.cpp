// The row reader on arbitrary files, with each setting the menu uses: menuname.txt (no comment
// skipping), menuresim.txt and mesaj.txt (comments skipped), the results file (2000 rows,
// zero-filled). Each reading is compared with a small model of the reader built on fgets'
// rules, and the row invariants are checked on their own as well.
#include "common.h"
#include "files/files.h"

#include <vector>

struct Setting {
    int capacity;
    bool skipComments, zeroFill;
};
constexpr Setting SETTINGS[] = {{MENU_ROWS, false, false},
                                {MENU_ROWS, true, false},
                                {RESULT_ROWS, false, true}};

// What rows hold before the reading: never zero, so a missing terminator shows.
constexpr char STALE = (char)0xA5;

static std::string path;
static Row table[RESULT_ROWS + 1];   // one row past every capacity, which must stay untouched
static Row expected[RESULT_ROWS + 1];

// The pieces fgets with a 500-byte buffer yields: up to and including a newline, at most 499
// bytes; the last may lack its newline.
static std::vector<std::string> pieces(const uint8_t *data, size_t size) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < size) {
        size_t start = i;
        while (i < size && i - start < ROW_SIZE - 1 && data[i++] != '\n') {
        }
        out.emplace_back((const char *)data + start, i - start);
    }
    return out;
}

// The table after the reading, and the count.
static int model(const std::vector<std::string> &ps, const Setting &s) {
    memset(expected, STALE, sizeof expected);
    int r = 0;
    for (const std::string &p : ps) {
        if (r == s.capacity) break;
        if (s.skipComments && p[0] == COMMENT_MARK) continue;
        if (s.zeroFill) memset(expected[r], 0, ROW_SIZE);
        std::string text = p.substr(0, p.find('\0'));
        if (!text.empty() && text.back() == '\n') text.pop_back();
        memcpy(expected[r], text.c_str(), text.size() + 1);
        r++;
    }
    return r;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    path = fuzz_path("rows.txt");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_write_file(path, data, size);
    std::vector<std::string> ps = pieces(data, size);
    for (const Setting &s : SETTINGS) {
        size_t bytes = (size_t)(s.capacity + 1) * ROW_SIZE;
        memset(table, STALE, bytes);
        int n = readRows(path.c_str(), table, s.capacity, s.skipComments, s.zeroFill);
        FUZZ_CHECK(n >= 0 && n <= s.capacity);
        for (int r = 0; r < n; r++) {
            const char *end = (const char *)memchr(table[r], '\0', ROW_SIZE);
            FUZZ_CHECK(end != nullptr);   // so the text is at most 499 bytes
            size_t len = (size_t)(end - table[r]);
            FUZZ_CHECK(len == 0 || table[r][len - 1] != '\n');
            FUZZ_CHECK(!s.skipComments || table[r][0] != COMMENT_MARK);
            if (s.zeroFill)
                for (size_t i = len; i < ROW_SIZE; i++) FUZZ_CHECK(table[r][i] == '\0');
        }
        FUZZ_CHECK(n == model(ps, s));
        // A stored row is its text and a zero byte (what follows is never read, and is all
        // zero with zero-fill); a row the reading did not reach keeps every byte it held.
        for (int r = 0; r < n; r++)
            FUZZ_CHECK(s.zeroFill ? memcmp(table[r], expected[r], ROW_SIZE) == 0
                                  : strcmp(table[r], expected[r]) == 0);
        FUZZ_CHECK(memcmp(table[n], expected[n], bytes - (size_t)n * ROW_SIZE) == 0);
    }
    return 0;
}
