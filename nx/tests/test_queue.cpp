// The event queue between the service thread and the menu's: what a source reads while the
// menu sleeps comes out in the order it was read, and a held key repeats only while the menu
// waits for it, never piling up behind a busy menu, and not after it ran an item.
#include "base/base.h"
#include "base/queue.h"
#include "base/watch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sched.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int REPEAT_RATE = 50;        // a repeat every 20 ms
constexpr int REPEAT_DELAY_MS = 100;

NxInput key(MWKEY k, bool down, bool repeats = false) {
    NxInput in{down ? NX_INPUT_KEY_DOWN : NX_INPUT_KEY_UP, k, (uint16_t)k};
    in.repeats = repeats;
    return in;
}

// The service thread's part: run the waits (and so the repeat timer) for ms.
void serve(int ms) {
    long end = nx_now_ms() + ms;
    while (nx_now_ms() < end) nx_watch_run((int)(end - nx_now_ms()));
}

std::vector<NxInput> take_all() {
    std::vector<NxInput> out;
    NxQueued q;
    while (nx_queue_pop(&q, 0)) out.push_back(q.in);
    return out;
}

TEST(Queue, InputsReadWhileTheMenuSleepsComeOutInOrder) {
    nx_queue_reset();
    nx_watch_reset();
    const NxInput sent[] = {key('a', true), key('a', false), key('b', true), key('c', true),
                            key('b', false), key('c', false)};
    std::thread service([&] {
        for (const NxInput &in : sent) {
            nx_queue_input(in);
            serve(20);
        }
    });
    service.join();   // the menu slept through all of it
    std::vector<NxInput> got = take_all();
    ASSERT_EQ(got.size(), sizeof sent / sizeof sent[0]);
    for (size_t i = 0; i < got.size(); i++) {
        EXPECT_EQ(got[i].kind, sent[i].kind) << "entry " << i;
        EXPECT_EQ(got[i].key, sent[i].key) << "entry " << i;
    }
}

// How a held key repeats, by what the menu does meanwhile. The key is held HOLD_MS and let go;
// its repeats come from the queue's timer or from the source itself (a kernel's or a TV's).
enum Source { QUEUE_TIMER, SOURCE_OWN };
enum Menu {
    WAITS,         // takes each key at once and waits again
    DRAWS,         // busy DRAW_MS (under NX_REPEAT_BUSY_MS) with every key
    RUNS_ITEM,     // busy BLOCK_MS with the press (a script, a count-down), then waits
    ASLEEP,        // busy through the whole hold before it takes the press
    STARVED,       // draws the press while a busier thread keeps its processor STARVE_MS
};
constexpr int HOLD_MS = 900;
constexpr int DRAW_MS = 60;
constexpr int BLOCK_MS = 600;
constexpr int STARVE_MS = 300;

struct Taken {
    NxInput in;
    bool repeat;
};

// The source's side: press, serve the timers (or send the source's own repeats) for HOLD_MS,
// release, serve a little more.
void hold_key(Source source, MWKEY k) {
    nx_queue_input(key(k, true, source == QUEUE_TIMER));
    long start = nx_now_ms(), next = start + REPEAT_DELAY_MS;
    while (nx_now_ms() < start + HOLD_MS) {
        if (source == SOURCE_OWN && nx_now_ms() >= next) {
            NxInput r = key(k, true);
            r.repeat = true;
            nx_queue_input(r);
            next += 1000 / REPEAT_RATE;
        }
        serve(5);
    }
    nx_queue_input(key(k, false));
    serve(50);
}

// The menu's thread, which ends after the run, on one processor behind a thread that spins
// there, at the lowest priority: its drawing, a few ms of work of its own, stretches until it
// has waited ms for the processor, as on a loaded box.
void draw_starved(int ms) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    sched_setaffinity(0, sizeof one, &one);
    std::atomic<bool> stop{false};
    std::thread busier([&] {
        sched_setaffinity(0, sizeof one, &one);
        while (!stop) {
        }
    });
    setpriority(PRIO_PROCESS, (id_t)gettid(), 19);   // after the busier one's start, or it is as low
    long start = nx_thread_waited_ms(), end = nx_now_ms() + 10 * ms;
    while (nx_thread_waited_ms() - start < ms && nx_now_ms() < end) {
    }
    stop = true;
    busier.join();
}

std::vector<Taken> menu_side(Menu menu, const std::atomic<bool> *done) {
    std::vector<Taken> got;
    if (menu == ASLEEP) std::this_thread::sleep_for(std::chrono::milliseconds(HOLD_MS + 50));
    for (;;) {
        NxQueued q;
        if (!nx_queue_pop(&q, 10)) {
            if (*done) return got;
            continue;
        }
        got.push_back({q.in, q.is_repeat});
        int busy = menu == DRAWS ? DRAW_MS : menu == RUNS_ITEM && got.size() == 1 ? BLOCK_MS : 0;
        if (busy) std::this_thread::sleep_for(std::chrono::milliseconds(busy));
        if (menu == STARVED && got.size() == 1) draw_starved(STARVE_MS);
    }
}

std::vector<Taken> run(Source source, Menu menu) {
    nx_queue_reset();
    nx_watch_reset();
    nx_queue_repeat_info(REPEAT_RATE, REPEAT_DELAY_MS);
    std::atomic<bool> done{false};
    std::vector<Taken> got;
    std::thread menu_thread([&] { got = menu_side(menu, &done); });
    std::thread service([&] {
        hold_key(source, MWKEY_ENTER);
        done = true;
    });
    service.join();
    menu_thread.join();
    nx_queue_repeat_info(NX_REPEAT_RATE, NX_REPEAT_DELAY_MS);
    return got;
}

TEST(Queue, AHeldKeyRepeatsOnlyWhileTheMenuWaitsForIt) {
    struct Case {
        Menu menu;
        size_t min_repeats, max_repeats;
        const char *what;
    };
    const int interval = 1000 / REPEAT_RATE, repeating = HOLD_MS - REPEAT_DELAY_MS;
    const Case cases[] = {
        {WAITS, 2, (size_t)(repeating / interval + 1), "a waiting menu takes every repeat"},
        // at most one waits while the menu draws: one a drawing, not the interval's count
        {DRAWS, 2, (size_t)(repeating / DRAW_MS + 2), "a drawing menu finds at most one"},
        {RUNS_ITEM, 0, 0, "the key that ran an item repeats no more"},
        {ASLEEP, 0, 0, "no repeat is made while the menu does not wait"},
        // kept from its processor, not busy of its own: the key repeats on after the drawing
        {STARVED, 2, (size_t)((HOLD_MS - STARVE_MS) / interval + 2),
         "a menu that other threads slowed down takes repeats again"},
    };
    const bool told = access(NX_SCHEDSTAT, R_OK) == 0;
    for (Source source : {QUEUE_TIMER, SOURCE_OWN}) {
        for (const Case &c : cases) {
            if (c.menu == STARVED && !told) continue;   // no kernel's count of the wait
            std::vector<Taken> got = run(source, c.menu);
            const char *from = source == QUEUE_TIMER ? "the queue's timer" : "the source's own";
            ASSERT_GE(got.size(), 2u) << c.what << ", " << from;
            EXPECT_EQ(got.front().in.kind, NX_INPUT_KEY_DOWN) << c.what;
            EXPECT_FALSE(got.front().repeat) << c.what;
            EXPECT_EQ(got.back().in.kind, NX_INPUT_KEY_UP) << c.what << ": nothing after the release";
            size_t repeats = 0;
            for (size_t i = 1; i + 1 < got.size(); i++) {
                EXPECT_TRUE(got[i].repeat && got[i].in.key == MWKEY_ENTER) << c.what << ", entry " << i;
                repeats++;
            }
            EXPECT_GE(repeats, c.min_repeats) << c.what << ", " << from;
            EXPECT_LE(repeats, c.max_repeats) << c.what << ", " << from;
        }
    }
}

TEST(Queue, ASpentKeyRepeatsAgainOncePressedAgain) {
    // The press ran an item: no repeat. Let go and held again, it repeats as before.
    std::vector<Taken> first = run(QUEUE_TIMER, RUNS_ITEM);
    ASSERT_EQ(first.size(), 2u);
    std::vector<Taken> again = run(QUEUE_TIMER, WAITS);
    EXPECT_GE(again.size(), 4u) << "the press, repeats and the release";
}

}  // namespace
