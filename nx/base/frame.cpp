// The last shown frame, one copy for every backend.
#include "base/frame.h"
#include "base/base.h"
#include "base/watch.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>

NxFrame nx_frame;
std::mutex nx_frame_lock;

static NxFrame offered;   // a backend's memory, for the next open
static bool borrowed;     // nx_frame.pixels are the backend's
static std::atomic<bool> drawn_into;   // the screen is drawn into the frame (set by the service thread)

// Rectangles the other buffer of the pair lags behind by; more are joined into one.
constexpr int NX_FRAME_LAG_RECTS = 16;

// Two buffers of a backend's, the frame in one of them.
struct NxPair {
    uint32_t *pixels[2];
    int w, h, stride;
    bool held[2];   // the display holds it
};
static NxPair offered_pair;          // for the next open
static std::atomic<bool> pair_waits; // offered, the frame not in it yet
static NxPair pair;                  // the frame's: pixels[cur]; cur -1 when none
static int cur = -1;
static NxRect lag[NX_FRAME_LAG_RECTS];   // what pixels[1 - cur] lags behind
static int nlag;
static bool lag_all;                 // all of it: a new buffer
static bool kept_both;               // a turn found both held: not waited for till a release
static const uint32_t *leaving;      // the pair's last frame, read by the remake
static std::condition_variable given_back;   // a buffer of the pair released (nx_frame_lock)
static long copied;                  // pixels copied between the two

// pixels[to] brought up to date from the other (caller holds nx_frame_lock). The one read may
// be a scan-out buffer, which on real hardware is slow to read (uncached or write-combined
// memory): only the rectangles of the showings since are read, never all of it but after a new
// size.
static void bring_up(int to) {
    const uint32_t *from = pair.pixels[1 - to];
    NxRect all{0, 0, pair.w, pair.h};
    int n = lag_all ? 1 : nlag;
    size_t step = (size_t)pair.stride / 4;
    for (int k = 0; k < n; k++) {
        NxRect r = lag_all ? all : lag[k];
        if (!nx_clip(&r, all)) continue;
        for (int y = r.y; y < r.y + r.h; y++)
            memcpy(pair.pixels[to] + y * step + r.x, from + y * step + r.x, (size_t)r.w * 4);
        copied += (long)r.w * r.h;
    }
    nlag = 0;
    lag_all = false;
}

void nx_frame_offer_pair(uint32_t *a, uint32_t *b, int w, int h, int stride) {
    std::lock_guard<std::mutex> hold(nx_frame_lock);
    offered_pair = NxPair{{a, b}, w, h, stride, {false, false}};
    pair_waits.store(true);
}

static bool uses_locked(const uint32_t *pixels) {
    return pixels && (pixels == nx_frame.pixels || pixels == leaving);
}

bool nx_frame_uses(const uint32_t *pixels) {
    std::lock_guard<std::mutex> hold(nx_frame_lock);
    return uses_locked(pixels);
}

bool nx_frame_paired() {
    std::lock_guard<std::mutex> hold(nx_frame_lock);
    return cur >= 0;
}

void nx_frame_settled() {
    std::lock_guard<std::mutex> hold(nx_frame_lock);
    leaving = nullptr;
}

static bool *held_flag(const uint32_t *pixels) {
    for (NxPair *p : {&pair, &offered_pair})
        for (int i = 0; i < 2; i++)
            if (pixels && p->pixels[i] == pixels) return &p->held[i];
    return nullptr;
}

void nx_frame_held(const uint32_t *pixels) {
    if (bool *h = held_flag(pixels)) *h = true;
}

void nx_frame_released(const uint32_t *pixels) {
    if (bool *h = held_flag(pixels)) *h = false;
    kept_both = false;
    given_back.notify_all();
}

bool nx_frame_turn(std::unique_lock<std::mutex> &hold) {
    if (cur < 0 || !pair.held[cur] || !pair.pixels[1 - cur] || !nx_frame.pixels) return false;
    if (pair.held[1 - cur] && !kept_both)
        given_back.wait_for(hold, std::chrono::milliseconds(NX_FRAME_TURN_WAIT_MS),
                            [] { return cur < 0 || !pair.held[cur] || !pair.held[1 - cur]; });
    if (cur < 0 || !pair.held[cur] || !pair.pixels[1 - cur]) return false;
    if (pair.held[1 - cur]) {
        kept_both = true;   // drawn where it is; shown again from there
        return false;
    }
    bring_up(1 - cur);
    cur = 1 - cur;
    nx_frame.pixels = pair.pixels[cur];
    return true;
}

void nx_frame_changed(const NxRect &r) {
    if (cur < 0 || lag_all || r.w <= 0 || r.h <= 0) return;
    if (nlag == NX_FRAME_LAG_RECTS) {
        for (int i = 1; i < nlag; i++) lag[0] = nx_rect_union(lag[0], lag[i]);
        nlag = 1;
    }
    lag[nlag++] = r;
}

void nx_frame_prime() {
    std::lock_guard<std::mutex> hold(nx_frame_lock);
    if (cur >= 0 && pair.pixels[1 - cur] && nx_frame.pixels && !pair.held[1 - cur] && (nlag > 0 || lag_all))
        bring_up(1 - cur);
}

static std::atomic<bool (*)()> prime_hook;
void nx_frame_prime_with(bool (*prime)()) { prime_hook.store(prime); }
static void prime_again(void *) { nx_frame_prime_soon(); }
void nx_frame_prime_soon() {
    bool (*prime)() = prime_hook.load();
    if (prime && !prime()) nx_timer_set(prime_again, nullptr, nx_now_ms() + NX_FRAME_REMAKE_RETRY_MS);
}

int nx_frame_buffers() {
    std::lock_guard<std::mutex> hold(nx_frame_lock);
    if (cur >= 0) return 2;
    return nx_frame.pixels ? 1 : 0;
}

long nx_frame_copied() {
    std::lock_guard<std::mutex> hold(nx_frame_lock);
    return copied;
}

void nx_frame_draw_into(bool on) { drawn_into.store(on); }
bool nx_frame_drawn_into() { return drawn_into.load(); }

void nx_frame_offer(uint32_t *pixels, int w, int h, int stride) {
    std::lock_guard<std::mutex> hold(nx_frame_lock);
    offered = NxFrame{pixels, w, h, stride};
}

static void withdraw_locked(const uint32_t *pixels) {
    if (offered.pixels == pixels) offered = NxFrame{};
    for (int i = 0; i < 2; i++)
        if (offered_pair.pixels[i] == pixels) {
            offered_pair = NxPair{};
            pair_waits.store(false);
        }
    if (leaving == pixels) leaving = nullptr;
    if (borrowed && nx_frame.pixels == pixels) nx_frame.pixels = nullptr;
    // The other of the pair gone, the frame stays where it is, and turns no more.
    for (int i = 0; i < 2; i++)
        if (cur >= 0 && pair.pixels[i] == pixels) pair.pixels[i] = nullptr;
}

void nx_frame_withdraw(const uint32_t *pixels) {
    std::lock_guard<std::mutex> hold(nx_frame_lock);
    withdraw_locked(pixels);
}

bool nx_frame_let_go(const uint32_t *pixels) {
    std::lock_guard<std::mutex> hold(nx_frame_lock);
    if (uses_locked(pixels)) return false;
    withdraw_locked(pixels);
    return true;
}

// The pair's last frame stays the backend's, read by the remake until nx_frame_settled.
static void drop_pair() {
    leaving = cur >= 0 ? nx_frame.pixels : nullptr;
    pair = NxPair{};
    cur = -1;
    nlag = 0;
    lag_all = false;
    kept_both = false;
}

int nx_frame_open(int w, int h) {
    std::lock_guard<std::mutex> hold(nx_frame_lock);
    return nx_frame_open_held(w, h);
}

int nx_frame_open_held(int w, int h) {
    if (!borrowed) free(nx_frame.pixels);
    drop_pair();
    if (offered_pair.pixels[0] && offered_pair.w == w && offered_pair.h == h) {
        pair = offered_pair;
        cur = pair.held[0] && pair.pixels[1] ? 1 : 0;   // not one the display holds
        lag_all = true;
        borrowed = true;
        nx_frame = NxFrame{pair.pixels[cur], w, h, pair.stride};
        offered_pair = NxPair{};
        pair_waits.store(false);
        return 0;
    }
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
    drop_pair();
    leaving = nullptr;
    offered_pair = NxPair{};
    pair_waits.store(false);
    nx_frame = NxFrame{};
    drawn_into.store(false);
}

bool nx_frame_remake_waits() { return pair_waits.load(); }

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
    if (wanted.exchange(v) == v && !pair_waits.load()) return;   // asked for already
    int (*remake)() = remake_hook.load();
    if (remake && remake() < 0) nx_timer_set(remake_again, nullptr, nx_now_ms() + NX_FRAME_REMAKE_RETRY_MS);
}

void nx_frame_wanted(int *w, int *h) {
    uint64_t v = wanted.load();
    *w = (int)(v >> 32);
    *h = (int)(uint32_t)v;
}
