// The signals of the watch table: blocked everywhere, read by the thread that waits.
#include "base/watch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace {

std::atomic<int> readCount;
std::atomic<bool> readElsewhere;
pthread_t waiterThread;

void counted(int sig, void *) {
    if (sig == SIGUSR1) readCount++;
    if (!pthread_equal(pthread_self(), waiterThread)) readElsewhere = true;
}

// Signals sent to the process while another thread of it runs its own work: each is read by
// the waiting thread through the table, none reaches a handler or its default action (SIGUSR1
// would end the test). A second handler replaces the first, and a forgotten signal stays
// blocked, unread.
TEST(WatchSignals, EachSignalIsReadByTheWaitingThreadAlone) {
    constexpr int SENT = 300;
    sigset_t old;
    nx_signals_block(&old);
    readCount = 0;
    readElsewhere = false;
    std::atomic<bool> ready{false}, stop{false}, forget{false}, forgotten{false};
    std::thread waiter([&] {
        waiterThread = pthread_self();
        nx_watch_reset();
        ASSERT_TRUE(nx_watch_signal(SIGUSR1, counted, nullptr));
        ASSERT_TRUE(nx_watch_signal(SIGUSR2, counted, nullptr));
        ready = true;
        while (!stop) {
            nx_watch_run(20);
            if (forget && !forgotten) {
                nx_watch_signal(SIGUSR1, nullptr, nullptr);
                forgotten = true;
            }
        }
        nx_watch_reset();
    });
    while (!ready) usleep(1000);
    for (int i = 0; i < SENT; i++) {
        kill(getpid(), i % 2 ? SIGUSR2 : SIGUSR1);
        if (i % 2 == 0) {
            int want = i / 2 + 1;
            for (int tries = 0; tries < 2000 && readCount < want; tries++) usleep(500);
            ASSERT_EQ(readCount, want) << "signal " << i << " was not read";
        }
    }
    forget = true;
    while (!forgotten) usleep(1000);
    int before = readCount;
    kill(getpid(), SIGUSR1);   // blocked and no longer read: pending, harmless
    usleep(100000);
    EXPECT_EQ(readCount, before);
    stop = true;
    waiter.join();
    EXPECT_FALSE(readElsewhere);
    // The one left pending is taken away before the mask comes back.
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    timespec none{0, 0};
    EXPECT_EQ(sigtimedwait(&usr1, nullptr, &none), SIGUSR1);
    nx_signals_unblock(old);
}

}  // namespace
