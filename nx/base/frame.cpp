// The last shown frame, one copy for every backend.
#include "base/frame.h"
#include "base/base.h"
#include "base/watch.h"

#include <atomic>
#include <cstdlib>

NxFrame nx_frame;
std::mutex nx_frame_lock;

static NxFrame offered;   // a backend's memory, for the next open
static bool borrowed;     // nx_frame.pixels are the backend's
static std::atomic<bool> drawn_into;   // the screen is drawn into the frame (set by the service thread)

void nx_frame_draw_into(bool on) { drawn_into.store(on); }
bool nx_frame_drawn_into() { return drawn_into.load(); }

void nx_frame_offer(uint32_t *pixels, int w, int h, int stride) {
    std::lock_guard<std::mutex> hold(nx_frame_lock);
    offered = NxFrame{pixels, w, h, stride};
}

void nx_frame_withdraw(const uint32_t *pixels) {
    std::lock_guard<std::mutex> hold(nx_frame_lock);
    if (offered.pixels == pixels) offered = NxFrame{};
    if (borrowed && nx_frame.pixels == pixels) nx_frame.pixels = nullptr;
}

int nx_frame_open(int w, int h) {
    std::lock_guard<std::mutex> hold(nx_frame_lock);
    if (!borrowed) free(nx_frame.pixels);
    borrowed = offered.pixels && offered.w == w && offered.h == h && offered.stride == w * 4;
    if (borrowed)
        nx_frame = offered;
    else
        nx_frame = NxFrame{(uint32_t *)calloc((size_t)w * h, 4), w, h, w * 4};
    offered = NxFrame{};
    return nx_frame.pixels ? 0 : -1;
}

void nx_frame_close() {
    std::lock_guard<std::mutex> hold(nx_frame_lock);
    if (!borrowed) free(nx_frame.pixels);
    borrowed = false;
    nx_frame = NxFrame{};
    drawn_into.store(false);
}

// Both halves in one word, so that a reader never sees the width of one size with the height
// of another.
static std::atomic<uint64_t> wanted;

static std::atomic<int (*)()> remake_hook;
static void (*show_all_hook)();   // the service thread's

void nx_frame_remake_with(int (*remake)()) { remake_hook.store(remake); }
void nx_frame_show_with(void (*show_all)()) { show_all_hook = show_all; }

static void remake_again(void *) {
    int (*remake)() = remake_hook.load();
    if (!remake) return;
    int r = remake();
    if (r < 0)
        nx_timer_set(remake_again, nullptr, nx_now_ms() + NX_FRAME_REMAKE_RETRY_MS);
    else if (r > 0 && show_all_hook)
        show_all_hook();
}

void nx_frame_want(int w, int h) {
    if (w < 1 || h < 1 || w > NX_MAX_SCREEN || h > NX_MAX_SCREEN) w = h = 0;
    uint64_t v = (uint64_t)(uint32_t)w << 32 | (uint32_t)h;
    if (wanted.exchange(v) == v) return;   // asked for already
    int (*remake)() = remake_hook.load();
    if (remake && remake() < 0) nx_timer_set(remake_again, nullptr, nx_now_ms() + NX_FRAME_REMAKE_RETRY_MS);
}

void nx_frame_wanted(int *w, int *h) {
    uint64_t v = wanted.load();
    *w = (int)(v >> 32);
    *h = (int)(uint32_t)v;
}
