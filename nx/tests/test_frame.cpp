// The frame in a backend's pair of buffers (base/frame.h): after a showing went to the display
// the screen is drawn into the other buffer, which first takes only what changed since it was
// the frame; a display that holds both is waited for a bounded time, then drawn where it is.
#include "base/frame.h"
#include "headless/testing.h"
#include "nx.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

// The process's address space in use, in bytes (VmSize).
long address_space_used() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long kb = 0;
    while (status >> key)
        if (key == "VmSize:" && status >> kb) break;
    return kb * 1024;
}

constexpr MWCOLORVAL TEAL = 0xFF808000;

// The headless screen of w x h opened (drawn into the frame or not), its sizes made by this
// thread at its next showing, as the menu's thread makes a size the service thread could not
// take while the menu drew, and filled with teal: the frame's teal pixel value.
uint32_t open_teal_screen(int w, int h, bool drawn_into, GR_GC_ID *gc) {
    nxtest_use_headless(w, h);
    nxtest_headless_draw_into(drawn_into);
    EXPECT_EQ(GrOpen(), 0);
    nxtest_headless_draw_into(false);
    nx_frame_remake_with(nullptr);
    *gc = GrNewGC();
    GrSetGCForeground(*gc, TEAL);
    GrFillRect(GR_ROOT_WINDOW_ID, *gc, 0, 0, w, h);
    GrFlush();
    std::lock_guard<std::mutex> hold(nx_frame_lock);
    return nx_frame.pixels[0] & 0xFFFFFF;
}

constexpr int W = 64, H = 40;
constexpr int STRIDE_PX = W + 8;   // a window's buffer: the screen lands inside a wider row

struct Pair {
    std::vector<uint32_t> a = std::vector<uint32_t>((size_t)STRIDE_PX * H),
                          b = std::vector<uint32_t>((size_t)STRIDE_PX * H);
    Pair() {
        nx_frame_offer_pair(a.data(), b.data(), W, H, STRIDE_PX * 4);
        EXPECT_EQ(nx_frame_open(W, H), 0);
    }
    ~Pair() {
        nx_frame_withdraw(a.data());
        nx_frame_withdraw(b.data());
        nx_frame_close();
    }
    uint32_t *frame() {
        std::lock_guard<std::mutex> hold(nx_frame_lock);
        return nx_frame.pixels;
    }
    // A showing drawn into the frame: each rectangle filled with v, v + 1, ..., then the frame
    // handed to the display.
    void show(const std::vector<NxRect> &rects, uint32_t v) {
        std::unique_lock<std::mutex> hold(nx_frame_lock);
        nx_frame_turn(hold);
        for (const NxRect &r : rects) {
            for (int y = r.y; y < r.y + r.h; y++)
                for (int x = r.x; x < r.x + r.w; x++) nx_frame.pixels[(size_t)y * STRIDE_PX + x] = v;
            nx_frame_changed(r);
            v++;
        }
        nx_frame_held(nx_frame.pixels);
    }
    void release(const uint32_t *p) {
        std::lock_guard<std::mutex> hold(nx_frame_lock);
        nx_frame_released(p);
    }
    bool turn() {
        std::unique_lock<std::mutex> hold(nx_frame_lock);
        return nx_frame_turn(hold);
    }
};

bool same_screen(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b) {
    for (int y = 0; y < H; y++)
        if (memcmp(&a[(size_t)y * STRIDE_PX], &b[(size_t)y * STRIDE_PX], W * 4) != 0) return false;
    return true;
}

long area(const NxRect &r) { return (long)r.w * r.h; }

}  // namespace

TEST(FramePair, TheOtherBufferTakesOnlyWhatChangedSinceItWasTheFrame) {
    Pair p;
    ASSERT_EQ(p.frame(), p.a.data());
    EXPECT_EQ(nx_frame_buffers(), 2);
    p.show({{0, 0, W, H}}, 0x111111);   // the first showing, all of it
    long before = nx_frame_copied();
    nx_frame_prime();   // new: all of it, off the key's path
    EXPECT_EQ(nx_frame_copied() - before, (long)W * H);
    EXPECT_TRUE(same_screen(p.a, p.b));

    // Keys: each showing drawn into the buffer the display gave back, which first takes what
    // the showings since it was the frame drew (one or two rectangles), nothing more.
    const std::vector<NxRect> showings[] = {
        {{3, 4, 10, 5}},
        {{20, 10, 30, 2}, {0, 0, 1, 1}},
        {{50, 30, 14, 10}},
        {{7, 7, 7, 7}, {1, 39, 63, 1}, {6, 6, 9, 9}},
        {{0, 0, W, H}},
        {{63, 0, 1, 40}},
    };
    uint32_t v = 0x222222;
    long lag = 0;
    for (const std::vector<NxRect> &rects : showings) {
        uint32_t *other = p.frame() == p.a.data() ? p.b.data() : p.a.data();
        p.release(other);
        before = nx_frame_copied();
        EXPECT_TRUE(p.turn());
        EXPECT_EQ(p.frame(), other) << "drawn into the buffer the display does not hold";
        EXPECT_EQ(nx_frame_copied() - before, lag) << "only what the last showing drew";
        EXPECT_TRUE(same_screen(p.a, p.b)) << "the whole screen as last shown";
        lag = 0;
        for (const NxRect &r : rects) lag += area(r);
        p.show(rects, v);
        v += 0x10;
        EXPECT_EQ(p.frame(), other);
    }
}

TEST(FramePair, ADisplayHoldingBothIsWaitedForOnceThenDrawnWhereItIs) {
    using clock = std::chrono::steady_clock;
    Pair p;
    p.show({{0, 0, W, H}}, 1);   // a held
    p.show({{0, 0, 2, 2}}, 2);   // b: held too, a never given back (a hidden window)
    {
        std::lock_guard<std::mutex> hold(nx_frame_lock);
        nx_frame_held(p.a.data());
    }
    uint32_t *at = p.frame();
    auto t0 = clock::now();
    EXPECT_FALSE(p.turn());
    auto waited = clock::now() - t0;
    EXPECT_GE(waited, std::chrono::milliseconds(NX_FRAME_TURN_WAIT_MS));
    EXPECT_EQ(p.frame(), at) << "drawn where it is";
    t0 = clock::now();
    EXPECT_FALSE(p.turn());
    EXPECT_LT(clock::now() - t0, std::chrono::milliseconds(NX_FRAME_TURN_WAIT_MS))
        << "not waited for again before a buffer comes back";

    // A buffer given back while the turn waits ends the wait.
    uint32_t *other = at == p.a.data() ? p.b.data() : p.a.data();
    p.release(other);
    EXPECT_TRUE(p.turn());
    EXPECT_EQ(p.frame(), other);
    {
        std::lock_guard<std::mutex> hold(nx_frame_lock);
        nx_frame_held(nx_frame.pixels);
    }
    std::thread giver([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        p.release(at);
    });
    t0 = clock::now();
    EXPECT_TRUE(p.turn());
    giver.join();
    EXPECT_EQ(p.frame(), at);
}

TEST(FramePair, AFrameOfAnotherSizeIsItsOwnMemoryAndTheOtherBufferGoneStopsTheTurns) {
    Pair p;
    EXPECT_TRUE(nx_frame_uses(p.a.data()));
    EXPECT_FALSE(nx_frame_uses(p.b.data()));
    // Made again at a size the pair does not have: the frame's own memory, the last one still
    // read until it settles.
    EXPECT_EQ(nx_frame_open(W / 2, H / 2), 0);
    EXPECT_NE(p.frame(), p.a.data());
    EXPECT_TRUE(nx_frame_uses(p.a.data()));
    nx_frame_settled();
    EXPECT_FALSE(nx_frame_uses(p.a.data()));
    EXPECT_EQ(nx_frame_buffers(), 1);

    // Offered again, in them again; the other one withdrawn, the frame stays and turns no more.
    nx_frame_offer_pair(p.a.data(), p.b.data(), W, H, STRIDE_PX * 4);
    EXPECT_TRUE(nx_frame_remake_waits());
    EXPECT_EQ(nx_frame_open(W, H), 0);
    nx_frame_settled();
    EXPECT_FALSE(nx_frame_remake_waits());
    ASSERT_EQ(p.frame(), p.a.data());
    nx_frame_withdraw(p.b.data());
    p.show({{0, 0, 4, 4}}, 7);
    EXPECT_FALSE(p.turn());
    EXPECT_EQ(p.frame(), p.a.data());
}

// The backend reads the frame on its own account whenever it must (a buffer given back, an
// exposure, a commit the service thread makes), under nx_frame_lock: a frame made again at a new
// size, in the layer's own memory or in a new pair of the backend's, is read only once the
// screen is drawn at that size in it, never black or half drawn. The reader here takes the
// lock as the service thread does, again and again, while the frame is made at four sizes.
TEST(FramePair, AFrameMadeAtANewSizeIsReadOnlyOnceDrawnInIt) {
    constexpr int SW = 480, SH = 270;
    struct Size {
        int w, h;
    };
    const Size sizes[] = {{1920, 1080}, {960, 540}, {1280, 720}, {SW, SH}};
    for (bool paired : {false, true}) {
        SCOPED_TRACE(paired ? "in a pair of the backend's" : "in the layer's own memory");
        GR_GC_ID gc;
        uint32_t teal = open_teal_screen(SW, SH, true, &gc);
        std::atomic<bool> stop{false};
        std::atomic<long> reads{0}, unlike{0};
        std::thread reader([&] {
            while (!stop.load()) {
                std::lock_guard<std::mutex> hold(nx_frame_lock);
                if (!nx_frame.pixels) continue;
                size_t step = (size_t)nx_frame.stride / 4;
                const int at[][2] = {{nx_frame.w / 2, nx_frame.h / 2},
                                     {nx_frame.w / 2, nx_frame.h * 7 / 8},
                                     {nx_frame.w / 8, nx_frame.h * 7 / 8}};
                for (const auto &p : at)
                    if ((nx_frame.pixels[p[1] * step + p[0]] & 0xFFFFFF) != teal) unlike++;
                reads++;
            }
        });
        std::vector<std::unique_ptr<uint32_t[]>> buffers;   // the pairs, kept past the close
        for (const Size &s : sizes) {
            if (paired) {
                for (int i = 0; i < 2; i++) buffers.emplace_back(new uint32_t[(size_t)s.w * s.h]());
                nx_frame_offer_pair(buffers[buffers.size() - 2].get(), buffers.back().get(), s.w,
                                    s.h, s.w * 4);
            }
            nx_frame_want(s.w, s.h);   // as the backend asks
            GrFlush();
            std::lock_guard<std::mutex> hold(nx_frame_lock);
            EXPECT_EQ(nx_frame.w, s.w);
            if (paired) {
                EXPECT_TRUE(nx_frame.pixels == buffers.back().get() ||
                            nx_frame.pixels == buffers[buffers.size() - 2].get());
            }
        }
        stop = true;
        reader.join();
        EXPECT_GT(reads.load(), 0);
        EXPECT_EQ(unlike.load(), 0) << "of " << reads.load() << " reads, pixels not the screen's";
        GrDestroyGC(gc);
        GrClose();
    }
}

// A size the frame cannot be made at for want of memory (the address space limited): the screen
// stays at the size it had, with what it showed, not black.
TEST(FramePair, AFrameThatCannotBeMadeAtANewSizeKeepsTheScreen) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's allocator ends the program at an allocation it cannot make";
#endif
    constexpr int SW = 480, SH = 270;
    constexpr int HUGE_W = 8000, HUGE_H = 8000;    // 256 MB a buffer
    constexpr rlim_t ROOM = 64L << 20;             // the address space left to the process
    for (bool drawn_into : {false, true}) {
        SCOPED_TRACE(drawn_into ? "drawn into the frame" : "a framebuffer beside the frame");
        GR_GC_ID gc;
        uint32_t teal = open_teal_screen(SW, SH, drawn_into, &gc);
        rlimit was;
        ASSERT_EQ(getrlimit(RLIMIT_AS, &was), 0);
        rlimit tight = was;
        tight.rlim_cur = (rlim_t)address_space_used() + ROOM;
        ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
        // An emulator's own reserve (qemu-user for a 32-bit program) takes the allocations
        // out of the limit's reach.
        if (void *volatile room = malloc((size_t)HUGE_W * HUGE_H * 4)) {
            free(room);
            ASSERT_EQ(setrlimit(RLIMIT_AS, &was), 0);
            GrDestroyGC(gc);
            GrClose();
            GTEST_SKIP() << "the address-space limit does not hold allocations here";
        }
        nx_frame_want(HUGE_W, HUGE_H);
        GrFlush();
        ASSERT_EQ(setrlimit(RLIMIT_AS, &was), 0);
        {
            std::lock_guard<std::mutex> hold(nx_frame_lock);
            ASSERT_EQ(nx_frame.w, SW);
            size_t step = (size_t)nx_frame.stride / 4;
            long unlike = 0;
            for (int y = 0; y < nx_frame.h; y += 7)
                for (int x = 0; x < nx_frame.w; x += 7)
                    if ((nx_frame.pixels[y * step + x] & 0xFFFFFF) != teal) unlike++;
            EXPECT_EQ(unlike, 0) << "pixels of the frame not the screen's";
        }
        nx_frame_want(SW, SH);
        GrDestroyGC(gc);
        GrClose();
    }
}
