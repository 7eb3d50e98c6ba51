#include "common.h"

#include <set>
#include <sys/stat.h>

static std::string dir;
static std::set<std::string> files;

static void remove_dir() {
    for (const std::string &f : files) unlink(f.c_str());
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

const FuzzScreen &fuzz_screen() {
    static FuzzScreen s;
    static bool open;
    if (!open) {
        nxtest_use_headless(1000, 600);
        if (GrOpen() < 0) {
            fprintf(stderr, "fuzz: the headless screen does not open\n");
            abort();
        }
        GrSetErrorHandler(nullptr);
        s.win = GrNewWindow(GR_ROOT_WINDOW_ID, 20, 20, 960, 540, 0, MWRGB(0, 0, 0),
                            MWRGB(255, 255, 255));
        s.gc = GrNewGC();
        GrSelectEvents(s.win, GR_EVENT_MASK_EXPOSURE | GR_EVENT_MASK_KEY_DOWN);
        GrMapWindow(s.win);
        fuzz_drain_events();
        open = true;
    }
    return s;
}

int fuzz_drain_events() {
    int errors = 0;
    for (;;) {
        GR_EVENT ev;
        GrGetNextEventTimeout(&ev, 0);
        if (ev.type == GR_EVENT_TYPE_TIMEOUT || ev.type == GR_EVENT_TYPE_NONE) return errors;
        if (ev.type == GR_EVENT_TYPE_ERROR) errors++;
    }
}
