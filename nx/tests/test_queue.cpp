// The event queue between the service thread and the menu's: what a source reads while the
// menu sleeps comes out in the order it was read, and a key's repeat ends at its release even
// when that release is still waiting in the queue.
#include "base/base.h"
#include "base/queue.h"
#include "base/watch.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

constexpr int REPEAT_RATE = 50;        // a repeat every 20 ms
constexpr int REPEAT_DELAY_MS = 100;
constexpr int HELD_MS = 400;
constexpr int AFTER_MS = 300;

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

TEST(Queue, RepeatStopsAtAQueuedRelease) {
    nx_queue_reset();
    nx_watch_reset();
    nx_queue_repeat_info(REPEAT_RATE, REPEAT_DELAY_MS);
    std::thread service([] {
        nx_queue_input(key(MWKEY_DOWN, true, true));
        serve(HELD_MS);
        nx_queue_input(key(MWKEY_DOWN, false));
        serve(AFTER_MS);
    });
    service.join();
    std::vector<NxInput> got = take_all();
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got.front().kind, NX_INPUT_KEY_DOWN);
    EXPECT_EQ(got.back().kind, NX_INPUT_KEY_UP) << "a repeat came after the release";
    size_t repeats = 0;
    for (size_t i = 1; i + 1 < got.size(); i++) {
        EXPECT_EQ(got[i].kind, NX_INPUT_KEY_DOWN);
        EXPECT_EQ(got[i].key, MWKEY_DOWN);
        repeats++;
    }
    // (HELD_MS - REPEAT_DELAY_MS) / 20 ms at most; a slow machine makes fewer, never none.
    EXPECT_GE(repeats, 1u);
    EXPECT_LE(repeats, (size_t)((HELD_MS - REPEAT_DELAY_MS) * REPEAT_RATE / 1000 + 1));
    nx_queue_repeat_info(NX_REPEAT_RATE, NX_REPEAT_DELAY_MS);
}

}  // namespace
