// What the layer asks of the system, and rectangles: the clock, whole files, clipping.
#include "base/base.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

// Kept open by each thread that asks, and closed as it ends: read again from its start, under
// a microsecond.
static thread_local struct SchedStat {
    int fd = -2;   // -2: not opened yet
    ~SchedStat() {
        if (fd >= 0) close(fd);
    }
} schedstat;

long nx_thread_waited_ms() {
    if (schedstat.fd == -2) schedstat.fd = open(NX_SCHEDSTAT, O_RDONLY | O_CLOEXEC);
    if (schedstat.fd < 0) return 0;
    char text[96];
    ssize_t n = pread(schedstat.fd, text, sizeof text - 1, 0);
    if (n <= 0) return 0;
    text[n] = '\0';
    unsigned long long ran = 0, waited = 0;   // both in ns: on a processor, on a run queue
    if (sscanf(text, "%llu %llu", &ran, &waited) != 2) return 0;
    return (long)(waited / 1000000ULL);
}

long nx_now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

bool nx_read_file(const char *path, size_t max, std::vector<unsigned char> *out) {
    out->clear();
    // Without O_NONBLOCK, opening a named pipe waits for a writer, and the menu with it.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
              (uint64_t)st.st_size <= max;
    if (ok) {
        try {
            out->resize((size_t)st.st_size);
        } catch (const std::bad_alloc &) {   // no memory for it: as a file that cannot be read
            close(fd);
            return false;
        }
        size_t got = 0;
        while (got < out->size()) {
            ssize_t n = read(fd, out->data() + got, out->size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                ok = false;
                break;
            }
            if (n == 0) break;   // the file shrank since fstat: keep what is there
            got += (size_t)n;
        }
        out->resize(ok ? got : 0);
    }
    close(fd);
    return ok && !out->empty();
}

bool nx_memory_to_spare(size_t bytes) {
    void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return false;
    munmap(p, bytes);
    return true;
}

bool nx_clip(NxRect *a, const NxRect &b) {
    int x0 = a->x > b.x ? a->x : b.x;
    int y0 = a->y > b.y ? a->y : b.y;
    long x1 = (long)a->x + a->w < (long)b.x + b.w ? (long)a->x + a->w : (long)b.x + b.w;
    long y1 = (long)a->y + a->h < (long)b.y + b.h ? (long)a->y + a->h : (long)b.y + b.h;
    if (x1 <= x0 || y1 <= y0) {
        *a = NxRect{0, 0, 0, 0};
        return false;
    }
    *a = NxRect{x0, y0, (int)(x1 - x0), (int)(y1 - y0)};
    return true;
}

NxRect nx_rect_union(const NxRect &a, const NxRect &b) {
    if (a.w <= 0 || a.h <= 0) return b;
    if (b.w <= 0 || b.h <= 0) return a;
    int x0 = a.x < b.x ? a.x : b.x, y0 = a.y < b.y ? a.y : b.y;
    int x1 = a.x + a.w > b.x + b.w ? a.x + a.w : b.x + b.w;
    int y1 = a.y + a.h > b.y + b.h ? a.y + a.h : b.y + b.h;
    return NxRect{x0, y0, x1 - x0, y1 - y0};
}
