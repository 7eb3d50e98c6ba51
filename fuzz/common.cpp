/*
 * Sets up the directory and the screen on first use and keeps both for the rest of the process.
 * Paths handed out by fuzz_path are remembered and removed at exit. The ring check for the window
 * compares against the root colour that fuzz_screen samples, so fuzz_screen must have run first.
 */
#include "common.h"

#include <set>
#include <sys/stat.h>

static std::string dir;
static std::set<std::string> files;
static MWCOLORVAL root_colour;

static void remove_dir() {
    for (const std::string &f : files) remove(f.c_str());   // files and empty directories
    // Succeeds only on an empty directory, so a target must unlink whatever it created without
    // fuzz_path.
    rmdir(dir.c_str());
}

const std::string &fuzz_dir() {
    if (dir.empty()) {
        const char *tmp = getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/zv-fuzz-XXXXXX";
        if (!mkdtemp(tmpl.data())) {
            perror("mkdtemp");
            abort();
        }
        dir = tmpl;
        atexit(remove_dir);
    }
    return dir;
}

std::string fuzz_path(const char *name) {
    std::string p = fuzz_dir() + "/" + name;
    files.insert(p);
    return p;
}

void fuzz_write_file(const std::string &path, const uint8_t *data, size_t size) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        perror(path.c_str());
        abort();
    }
    // write may take fewer bytes than asked, so the loop goes on from where it stopped.
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) {
            perror(path.c_str());
            abort();
        }
        done += (size_t)n;
    }
    close(fd);
}

const TestScreen &fuzz_screen() {
    static TestScreen s;
    static bool open;
    if (!open) {
        if (!open_test_screen(FUZZ_SCREEN_W, FUZZ_SCREEN_H,
                              {FUZZ_WIN_X, FUZZ_WIN_Y, FUZZ_WIN_W, FUZZ_WIN_H, MWRGB(0, 0, 0),
                               GR_EVENT_MASK_EXPOSURE | GR_EVENT_MASK_KEY_DOWN, true},
                              &s)) {
            fprintf(stderr, "fuzz: the headless screen does not open\n");
            abort();
        }
        // The window starts at 20, 20, so this corner shows the bare root.
        root_colour = nxtest_pixel(0, 0);
        open = true;
    }
    return s;
}

bool fuzz_ring_is(int x, int y, int w, int h, MWCOLORVAL c) {
    // For the window this reads rows 19 and 560, then columns 19 and 980.
    for (int i = x - 1; i <= x + w; i++)
        if (nxtest_pixel(i, y - 1) != c || nxtest_pixel(i, y + h) != c) return false;
    for (int j = y; j < y + h; j++)
        if (nxtest_pixel(x - 1, j) != c || nxtest_pixel(x + w, j) != c) return false;
    return true;
}

bool fuzz_window_ring_intact() {
    return fuzz_ring_is(FUZZ_WIN_X, FUZZ_WIN_Y, FUZZ_WIN_W, FUZZ_WIN_H, root_colour);
}
