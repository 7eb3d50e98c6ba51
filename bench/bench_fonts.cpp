// Text cost on the headless backend: a whole menu screen (fills, outlines and its 22 strings,
// with a font created and destroyed around each group as the menu does) against one bare fill
// of the window, and one font create/destroy pair. Goals: screen <= 3 x fill, pair < 5 % of
// a screen; BM_Ratios reports both figures.
#include "display_support.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

namespace {

// Times drawing through the Gr calls by opening a test screen, running one drawing routine in a
// loop and closing with GrClose. The full screen, the bare fill and the font pair are plain
// functions, so the separate benchmarks and the combined ratio run measure the same code. Every
// benchmark opens its own screen before any drawing or font call and closes it after its loop,
// which leaves both outside the timed part.
constexpr int SCREEN_W = 1000, SCREEN_H = 580, WIN_W = 960, WIN_H = 540;
constexpr GR_FONTATTR ATTRS = GR_TFKERNING | GR_TFANTIALIAS;

constexpr const char *TITLE = "Zentravol Media Center";
constexpr const char *BANNER = "zentravol-menu 1.0.0";
constexpr const char *LABELS[9] = {
    "1 Network settings",  "2 Update the channel list", "3 System information",
    "4 Webcam on / off",   "5 Restart the receiver",    "6 Take a snapshot picture",
    "7 Show the snapshot", "8 Backup settings to USB",  "9 Exit to the main menu",
};
constexpr const char *MESSAGES[12] = {
    "Welcome to the launcher menu.", "Use UP and DOWN to choose.", "Press OK to run an item.",
    "Results appear in a list.",     "ESC starts the exit script.", "Webcam refresh: item 4.",
    "Snapshot picture: items 6, 7.", "Network: eth0 192.168.1.20",  "Disk: 12.4 GB free of 32",
    "Uptime 3 days, 4 hours",        "Firmware 2.14 (stable)",      "Have a nice day!",
};

TestScreen open_screen() {
    TestScreen s;
    // The window fits inside the screen: 20 + 960 = 980 of 1000 across, 20 + 540 = 560 of 580
    // down.
    if (!open_test_screen(SCREEN_W, SCREEN_H, {20, 20, WIN_W, WIN_H, 0xFF000000, 0, true}, &s))
        abort();
    return s;
}

// Pass 0 as old when there is no font to release. The caller owns the returned font and must
// destroy it or hand it back here as old.
GR_FONT_ID use_font(GR_GC_ID gc, GR_FONT_ID old, int height) {
    if (old) GrDestroyFont(old);
    GR_FONT_ID f = GrCreateFont(TEST_FONT, height, nullptr);
    GrSetFontAttr(f, ATTRS, 0);
    GrSetGCFont(gc, f);
    return f;
}

// The menu screen, step by step as the menu draws it.
void menu_screen(const TestScreen &s, int selected) {
    GR_FONT_ID f = use_font(s.gc, 0, 25);
    GrSetGCForeground(s.gc, 0xFFFF5A96);
    GrFillRect(s.win, s.gc, 10, 10, 910, 490);
    GrSetGCForeground(s.gc, 0xFF6400FF);
    GrText(s.win, s.gc, 250, 50, TITLE, -1, GR_TFASCII);
    f = use_font(s.gc, f, 10);
    GrSetGCForeground(s.gc, 0xFF006400);
    GrText(s.win, s.gc, 700, 50, BANNER, -1, GR_TFASCII);
    GrSetGCForeground(s.gc, 0xFF000000);
    for (int i = 0; i < 9; i++) GrRect(s.win, s.gc, 95, 75 + 45 * i, 350, 35);
    GrSetGCForeground(s.gc, 0xFF640000);
    // selected must be 0 to 8; at 8 the bar covers y 435 to 470, still inside the panel, which
    // ends at 500.
    GrFillRect(s.win, s.gc, 95, 75 + 45 * selected, 350, 35);
    GrDestroyFont(f);
    // Passes 0 because the previous font is already destroyed; passing f would destroy it twice.
    f = use_font(s.gc, 0, 25);
    GrSetGCForeground(s.gc, 0xFFF0C864);
    for (int i = 0; i < 9; i++) GrText(s.win, s.gc, 130, 100 + 45 * i, LABELS[i], -1, GR_TFASCII);
    GrDestroyFont(f);
    GrSetGCForeground(s.gc, 0xFF000064);
    GrFillRect(s.win, s.gc, 495, 290, 410, 210);
    GrSetGCForeground(s.gc, 0xFF645A64);
    GrFillRect(s.win, s.gc, 500, 295, 400, 200);
    f = use_font(s.gc, 0, 15);
    GrSetGCForeground(s.gc, 0xFF00FFFF);
    for (int j = 0; j < 12; j++) GrText(s.win, s.gc, 500, 305 + 17 * j, MESSAGES[j], -1, GR_TFASCII);
    GrDestroyFont(f);
}

void bare_fill(const TestScreen &s) {
    GrSetGCForeground(s.gc, 0xFFFF5A96);
    GrFillRect(s.win, s.gc, 0, 0, WIN_W, WIN_H);
}

void font_pair() { GrDestroyFont(GrCreateFont(TEST_FONT, 25, nullptr)); }

void BM_MenuScreen(benchmark::State &state) {
    TestScreen s = open_screen();
    int sel = 0;
    // The remainder keeps the bar on items 0 to 8, moving it one item each pass.
    for (auto _ : state) menu_screen(s, sel++ % 9);
    GrClose();
}
BENCHMARK(BM_MenuScreen);

void BM_BareFill(benchmark::State &state) {
    TestScreen s = open_screen();
    for (auto _ : state) bare_fill(s);
    GrClose();
}
BENCHMARK(BM_BareFill);

void BM_FontPair(benchmark::State &state) {
    // The returned screen is not needed, as the pair draws nothing.
    open_screen();
    for (auto _ : state) font_pair();
    GrClose();
}
BENCHMARK(BM_FontPair);

// Returns the mean over all calls, loop overhead included; calls must be above zero.
template <class F> double seconds_per_call(F f, int calls) {
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; i++) f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / calls;
}

void BM_Ratios(benchmark::State &state) {
    constexpr int CALLS = 200;
    TestScreen s = open_screen();
    menu_screen(s, 0);   // warm the caches
    double scene = 0, fill = 0, pair = 0;
    for (auto _ : state) {
        // Each pass overwrites the three means, so the counters report the last pass only.
        scene = seconds_per_call([&] { menu_screen(s, 3); }, CALLS);
        fill = seconds_per_call([&] { bare_fill(s); }, CALLS);
        pair = seconds_per_call(font_pair, CALLS);
    }
    // With a scene of 3 ms, a fill of 1 ms and a pair of 0.06 ms, the counters read 3 and 2.
    state.counters["screen_over_fill"] = scene / fill;
    state.counters["pair_over_screen_pct"] = 100 * pair / scene;
    GrClose();
}
// The count is fixed because one iteration already makes 3 x 200 calls.
BENCHMARK(BM_Ratios)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
