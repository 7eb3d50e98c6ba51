// Showing the framebuffer through the X11 window backend on a private Xvfb: a 300 x 200
// picture's rectangle and the whole screen, and an idle wait. Goals: the picture's rectangle
// about 0.2 ms, the whole screen 1-2 ms, a 50 ms wait about 50 ms. rss_mb is what the backend
// added to the process (a present routed through software OpenGL costs ten times more time
// and about 100 MB).
#include "backend_frame.h"
#include "base/backend.h"
#include "desktop/desktop.h"
#include "rss.h"
#include "xvfb.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int SCREEN_W = 1000, SCREEN_H = 580;
constexpr int PIC_X = 600, PIC_Y = 300, PIC_W = 300, PIC_H = 200;
constexpr int SETTLE_MS = 200;   // let the window map and its first exposure pass
constexpr int IDLE_WAIT_MS = 50;

bool use_private_xvfb() {
    std::string display = start_xvfb();
    if (display.empty()) return false;
    setenv("DISPLAY", display.c_str(), 1);
    return true;
}

double added_mb;

bool open_window() {
    long before = rss_kb();
    int w = SCREEN_W, h = SCREEN_H;
    if (nx_backend_x11.open(&w, &h) != 0) return false;
    frame_assign(w, h, 0x00008000);
    show_rect(nx_backend_x11, 0, 0, w, h);
    while (wait_sources(SETTLE_MS)) {
    }
    added_mb = (rss_kb() - before) / 1024.0;
    return true;
}

void present_rect(benchmark::State &state, int x, int y, int w, int h) {
    uint32_t px = 0;
    for (auto _ : state) {
        // Change the pixels each time, as a new webcam frame would.
        for (int r = y; r < y + h; r++)
            fb[(size_t)r * SCREEN_W + x] = px++;
        show_rect(nx_backend_x11, x, y, w, h);
    }
    state.counters["rss_mb"] = added_mb;
}

void BM_PresentPicture(benchmark::State &state) {
    present_rect(state, PIC_X, PIC_Y, PIC_W, PIC_H);
}
BENCHMARK(BM_PresentPicture)->Unit(benchmark::kMillisecond);

void BM_PresentWholeScreen(benchmark::State &state) {
    present_rect(state, 0, 0, SCREEN_W, SCREEN_H);
}
BENCHMARK(BM_PresentWholeScreen)->Unit(benchmark::kMillisecond);

// An idle wait ends at its time-out, not a tick later: the menu's webcam refresh rides on it.
void BM_IdleWait(benchmark::State &state) {
    for (auto _ : state) benchmark::DoNotOptimize(wait_sources(IDLE_WAIT_MS));
}
BENCHMARK(BM_IdleWait)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

}   // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (!use_private_xvfb()) {
        fprintf(stderr, "bench_x11: Xvfb did not start\n");
        return 1;
    }
    if (!open_window()) {
        stop_xvfb();
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    nx_backend_x11.close();
    stop_xvfb();
    benchmark::Shutdown();
    return 0;
}
