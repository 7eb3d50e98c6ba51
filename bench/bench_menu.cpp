// The menu's own drawing, its keys and its webcam refresh, each beside its floor:
//  - the whole menu screen (repaint) and a results page (list), shown, against the same
//    rectangles and strings drawn straight with pixman and cached glyphs (bench/floor.h);
//  - a Down key (the bar moves, the screen is drawn again and shown) against the floor's
//    drawing of the screen with the bar moved, and (menu.down) against drawing the two items
//    it changes and copying them into a second buffer; BM_KeyPixels gives the pixels the key presents
//    beside the pixels it changes;
//  - the webcam refresh: the script run and the snapshot shown, against a bare system() of an
//    empty script; and the snapshot's pass alone, with the file unchanged (against reading it
//    and comparing its bytes) and changed (against reading it, libjpeg-turbo's decode at the
//    cheapest covering scale and pixman's bilinear draw). The frames are photo-like.
//
// Run it through tests/isolate.sh to have the snapshot picture in place (the snapshot path is
// machine-wide, so it is written only under private mounts); otherwise the snapshot cases
// are skipped. With --instructions (bench/instructions.sh) it counts instructions instead.
#include "control/control.h"
#include "control/state.h"
#include "screens/screens.h"
#include "snapshot/snapshot.h"

#include "base/scale.h"
#include "display_support.h"
#include "floor.h"
#include "instructions.h"
#include "picture_files.h"
#include "rss.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int SCREEN_W = 1000, SCREEN_H = 580;
constexpr int WEBCAM_W = 640, WEBCAM_H = 480;
constexpr int KEY_SAMPLES = 18;   // two rounds of the nine items
constexpr const char *SNAPSHOT_NEW = "/PLUGINS/WebCamHttp/WebCam/.next.jpg";
constexpr const char *ARABIC_LABELS[] = {"الإعدادات", "القنوات التلفزيونية", "ملفات الوسائط"};
constexpr const char *ARABIC_ROW = "نتيجة السطر /media/usb0/أفلام/ملف";

bool have_snapshot;
std::vector<unsigned char> snapshot_bytes[2];   // two different frames

void writeText(const char *path, const std::string &text, mode_t mode = 0644) {
    std::ofstream(path, std::ios::trunc) << text;
    chmod(path, mode);
}

uint32_t other_frame(int x, int y) { return photo_pixel(x + 1, y); }

// Two different camera-like frames, and the first at the snapshot path.
bool writeSnapshots() {
    JpegOptions opt;
    opt.quality = 85;
    if (!write_jpeg(SNAPSHOT_NEW, WEBCAM_W, WEBCAM_H, photo_pixel, opt)) return false;
    snapshot_bytes[0] = read_bytes(SNAPSHOT_NEW);
    if (!write_jpeg(SNAPSHOT_NEW, WEBCAM_W, WEBCAM_H, other_frame, opt)) return false;
    snapshot_bytes[1] = read_bytes(SNAPSHOT_NEW);
    unlink(SNAPSHOT_NEW);
    return write_bytes(SNAPSHOT_FILE, snapshot_bytes[0]);
}

// The snapshot path now holds frame 0 or 1: a new file renamed over it, as a camera's writer
// does. Costs the same in the case and its floor.
void swapSnapshot(bool b) {
    if (write_bytes(SNAPSHOT_NEW, snapshot_bytes[b])) rename(SNAPSHOT_NEW, SNAPSHOT_FILE);
}

// The floor of the menu's screens, at the window's place on the screen.
struct MenuFloor {
    Floor fl{SCREEN_W, SCREEN_H};
    FloorFont large, medium, small;
    MenuFloor() {
        fl.open_font(&large, menuResim[0], FONT_LARGE);
        fl.open_font(&medium, menuResim[0], FONT_MEDIUM);
        fl.open_font(&small, menuResim[0], FONT_SMALL);
    }
    void fill(const ScreenRect &r, MWCOLORVAL c) {
        fl.fill(WINDOW_X + r.x, WINDOW_Y + r.y, r.w, r.h, c);
    }
    void text(FloorFont *f, int x, int y, const char *s, MWCOLORVAL c) {
        fl.text(f, WINDOW_X + x, WINDOW_Y + y, s, c);
    }
    void menu(int bar) {
        fill(MENU_PANEL, COLOR_PANEL);
        text(&large, TITLE_AT.x, TITLE_AT.y, menux[0], COLOR_TITLE);
        text(&small, BANNER_AT.x, BANNER_AT.y, message1, COLOR_BANNER);
        for (int i = 0; i < ITEM_COUNT; i++)
            fl.outline(WINDOW_X + ITEM_FRAME.x, WINDOW_Y + ITEM_FRAME.y + ITEM_PITCH * i,
                       ITEM_FRAME.w, ITEM_FRAME.h, COLOR_ITEM_FRAME);
        fill({ITEM_FRAME.x, ITEM_FRAME.y + ITEM_PITCH * bar, ITEM_FRAME.w, ITEM_FRAME.h},
             COLOR_HIGHLIGHT);
        for (int i = 0; i < ITEM_COUNT; i++)
            text(&large, ITEM_LABEL_AT.x, ITEM_LABEL_AT.y + ITEM_PITCH * i, menux[i + 1],
                 COLOR_ITEM_LABEL);
        fill(MESSAGE_BORDER, COLOR_MESSAGE_BORDER);
        fill(MESSAGE_FACE, COLOR_MESSAGE_FACE);
        for (int j = 0; j < MESSAGE_LINES; j++)
            text(&medium, MESSAGE_LINE_AT.x, MESSAGE_LINE_AT.y + MESSAGE_PITCH * j, Mesaj[j],
                 COLOR_MESSAGE_TEXT);
    }
    // The bar moved from one item to the next: only the two items drawn again, over the panel,
    // and copied into a second buffer, as a frame shown from them.
    std::vector<uint32_t> shown = std::vector<uint32_t>((size_t)SCREEN_W * SCREEN_H);
    void item(int i, bool bar) {
        ScreenRect r{ITEM_FRAME.x, ITEM_FRAME.y + ITEM_PITCH * i, ITEM_FRAME.w, ITEM_FRAME.h};
        fill(r, COLOR_PANEL);
        fl.outline(WINDOW_X + r.x, WINDOW_Y + r.y, r.w, r.h, COLOR_ITEM_FRAME);
        if (bar) fill(r, COLOR_HIGHLIGHT);
        text(&large, ITEM_LABEL_AT.x, ITEM_LABEL_AT.y + ITEM_PITCH * i, menux[i + 1], COLOR_ITEM_LABEL);
        for (int y = WINDOW_Y + r.y; y < WINDOW_Y + r.y + r.h; y++)
            memcpy(&shown[(size_t)y * SCREEN_W + WINDOW_X + r.x], &fl.px[(size_t)y * SCREEN_W + WINDOW_X + r.x],
                   (size_t)r.w * 4);
    }
    void barMoved(int from, int to) {
        item(from, false);
        item(to, true);
    }
    void list() {
        fill(LIST_PANEL, COLOR_LIST_PANEL);
        text(&large, LIST_HEADING_AT.x, LIST_HEADING_AT.y, LIST_HEADING, COLOR_LIST_HEADING);
        int y = LIST_FIRST_ADIM;
        for (int r = 0; r < LIST_PAGE_ROWS; r++) {
            if (r % 2 == 0)
                fill({LIST_STRIPE_X, y + LIST_STRIPE_DROP, LIST_STRIPE_W, LIST_STRIPE_H},
                     COLOR_LIST_STRIPE);
            y += LIST_PITCH;
            text(&medium, LIST_TEXT_X, y, Adres[r], COLOR_LIST_TEXT);
        }
    }
};

MenuFloor *menu_floor;
Decoded floor_decode;

void repaintPass() {
    repaintAll();
    GrFlush();
}

void listPass() {
    Listele();
    GrFlush();
}

void keyPass() {
    Kodisle(MWKEY_DOWN, MODE_MENU);
    GrFlush();
}

int floor_bar;
void keyFloor() { menu_floor->menu(floor_bar = (floor_bar + 1) % ITEM_COUNT); }
void keyChangedFloor() {
    int from = floor_bar;
    floor_bar = (floor_bar + 1) % ITEM_COUNT;
    menu_floor->barMoved(from, floor_bar);
}

void snapshotPass() {
    Goster();
    GrFlush();
}

bool unchangedFloor(const std::vector<unsigned char> &last) {
    std::vector<unsigned char> now = read_file(SNAPSHOT_FILE);
    return now.size() == last.size() && memcmp(now.data(), last.data(), now.size()) == 0;
}

void changedFloor() {
    decode(read_file(SNAPSHOT_FILE), nxtest_jpeg_scale_for(WEBCAM_W, WEBCAM_H, SNAPSHOT_W, SNAPSHOT_H),
           &floor_decode);
    bilinear_draw(floor_decode, menu_floor->fl.img, WINDOW_X + SNAPSHOT_X, WINDOW_Y + SNAPSHOT_Y,
                  SNAPSHOT_W, SNAPSHOT_H);
}

void BM_Repaint(benchmark::State &state) {
    for (auto _ : state) {
        repaintAll();
        GrFlush();
    }
}
BENCHMARK(BM_Repaint);

void BM_RepaintFloor(benchmark::State &state) {
    for (auto _ : state) menu_floor->menu(menuatla);
}
BENCHMARK(BM_RepaintFloor);

void BM_List(benchmark::State &state) {
    kartim = 0;
    for (auto _ : state) {
        Listele();
        GrFlush();
    }
    repaintPass();
}
BENCHMARK(BM_List);

void BM_ListFloor(benchmark::State &state) {
    for (auto _ : state) menu_floor->list();
}
BENCHMARK(BM_ListFloor);

void BM_Key(benchmark::State &state) {
    for (auto _ : state) keyPass();
}
BENCHMARK(BM_Key);

void BM_KeyFloor(benchmark::State &state) {
    for (auto _ : state) keyFloor();
}
BENCHMARK(BM_KeyFloor);

std::vector<MWCOLORVAL> shownNow() {
    std::vector<MWCOLORVAL> px((size_t)SCREEN_W * SCREEN_H);
    for (int y = 0; y < SCREEN_H; y++)
        for (int x = 0; x < SCREEN_W; x++) px[(size_t)y * SCREEN_W + x] = nxtest_shown_pixel(x, y);
    return px;
}

// Pixels a Down key gives the backend, beside those it changes on the screen.
void BM_KeyPixels(benchmark::State &state) {
    long presented = 0, changed = 0;
    for (auto _ : state) {
        presented = changed = 0;
        for (int i = 0; i < KEY_SAMPLES; i++) {
            std::vector<MWCOLORVAL> before = shownNow();
            long sent = nxtest_presented_pixels();
            keyPass();
            presented += nxtest_presented_pixels() - sent;
            std::vector<MWCOLORVAL> after = shownNow();
            for (size_t p = 0; p < after.size(); p++) changed += after[p] != before[p];
        }
    }
    state.counters["presented_per_key"] = (double)presented / KEY_SAMPLES;
    state.counters["changed_per_key"] = (double)changed / KEY_SAMPLES;
    state.counters["presented_x_changed"] = changed ? (double)presented / changed : 0;
}
BENCHMARK(BM_KeyPixels)->Iterations(1);

void BM_SystemEmptyScriptFloor(benchmark::State &state) {
    for (auto _ : state) benchmark::DoNotOptimize(system("./empty.sh"));
}
BENCHMARK(BM_SystemEmptyScriptFloor)->UseRealTime();

void BM_WebcamRefresh(benchmark::State &state) {
    for (auto _ : state) {
        ResimAl();
        GrFlush();
    }
    state.SetLabel(have_snapshot ? "snapshot unchanged" : "no snapshot picture");
}
BENCHMARK(BM_WebcamRefresh)->UseRealTime();

void BM_SnapshotUnchanged(benchmark::State &state) {
    if (!have_snapshot) return state.SkipWithError("no snapshot picture (run under isolate.sh)");
    swapSnapshot(false);
    for (auto _ : state) snapshotPass();
}
BENCHMARK(BM_SnapshotUnchanged);

void BM_SnapshotUnchangedFloor(benchmark::State &state) {
    if (!have_snapshot) return state.SkipWithError("no snapshot picture (run under isolate.sh)");
    swapSnapshot(false);
    std::vector<unsigned char> last = read_file(SNAPSHOT_FILE);
    for (auto _ : state) benchmark::DoNotOptimize(unchangedFloor(last));
}
BENCHMARK(BM_SnapshotUnchangedFloor);

void BM_SnapshotChanged(benchmark::State &state) {
    if (!have_snapshot) return state.SkipWithError("no snapshot picture (run under isolate.sh)");
    bool b = false;
    for (auto _ : state) {
        swapSnapshot(b = !b);
        snapshotPass();
    }
}
BENCHMARK(BM_SnapshotChanged)->Unit(benchmark::kMicrosecond);

void BM_SnapshotChangedFloor(benchmark::State &state) {
    if (!have_snapshot) return state.SkipWithError("no snapshot picture (run under isolate.sh)");
    bool b = false;
    for (auto _ : state) {
        swapSnapshot(b = !b);
        changedFloor();
    }
}
BENCHMARK(BM_SnapshotChangedFloor)->Unit(benchmark::kMicrosecond);

constexpr int BILINEAR_OUT_W = 1920, BILINEAR_OUT_H = 1080;

void countAll() {
    count_instructions("menu.repaint", repaintPass);
    count_instructions("menu.repaint.floor", [] { menu_floor->menu(menuatla); });
    kartim = 0;
    count_instructions("menu.list", listPass);
    count_instructions("menu.list.floor", [] { menu_floor->list(); });
    repaintPass();
    count_instructions("menu.key", keyPass);
    count_instructions("menu.key.floor", keyFloor);
    {
        // The way a 1080p output was served before the screen was drawn at its size: the
        // whole frame of the screen's own size scaled bilinearly into the output.
        NxRect place = nx_fit_screen(SCREEN_W, SCREEN_H, BILINEAR_OUT_W, BILINEAR_OUT_H, NxInset{});
        std::vector<uint32_t> out((size_t)place.w * place.h);
        std::vector<uint32_t> frame((size_t)SCREEN_W * SCREEN_H, 0xFF9060A0);
        NxScaler sc;
        if (nx_scaler_init(&sc, PIXMAN_x8r8g8b8, out.data(), place.w, place.h, place.w * 4, SCREEN_W,
                           SCREEN_H, NxInset{}) == 0) {
            count_instructions("frame.bilinear_1080p",
                               [&] { nx_scaler_draw(&sc, frame.data(), SCREEN_W * 4, sc.place); });
            nx_scaler_free(&sc);
        }
    }
    // The same key against drawing and copying only the two items it changes.
    count_instructions("menu.down", keyPass);
    count_instructions("menu.down.floor", keyChangedFloor);
    // Right-to-left, joined and shaped: the Down key on a menu of Arabic labels, a page of
    // twelve Arabic rows (against menu.key and menu.list of Latin ones).
    if (instructions_any_wanted("arabic")) {
        for (int i = 0; i < ITEM_COUNT; i++)
            snprintf(menux[i + 1], ROW_SIZE, "%s %d", ARABIC_LABELS[i % 3], i + 1);
        for (int r = 0; r < LIST_PAGE_ROWS; r++)
            snprintf(Adres[r], ROW_SIZE, "%s %d: %s", ARABIC_ROW, r, ARABIC_LABELS[r % 3]);
        repaintPass();
        count_instructions("menu.key.arabic", keyPass);
        kartim = 0;
        count_instructions("menu.list.arabic", listPass);
        repaintPass();
    }
    if (!have_snapshot) return;
    swapSnapshot(false);
    std::vector<unsigned char> last = read_file(SNAPSHOT_FILE);
    count_instructions("menu.webcam_pass", [] {   // what BM_WebcamRefresh times
        ResimAl();
        GrFlush();
    });
    count_instructions("snapshot.unchanged", snapshotPass);
    count_instructions("snapshot.unchanged.floor",
                       [&] { benchmark::DoNotOptimize(unchangedFloor(last)); });
    bool b = false;
    count_instructions("snapshot.changed", [&] {
        swapSnapshot(b = !b);
        snapshotPass();
    });
    count_instructions("snapshot.changed.floor", [&] {
        swapSnapshot(b = !b);
        changedFloor();
    });
}

}  // namespace

int main(int argc, char **argv) {
    char dir[] = "/tmp/zv-bench-menu.XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0) return 1;
    std::string names = "Benchmark menu\n", messages;
    for (int i = 1; i <= 9; i++) names += "Item number " + std::to_string(i) + "\n";
    for (int i = 1; i <= 12; i++) messages += "Message line " + std::to_string(i) + "\n";
    writeText("menuname.txt", names);
    writeText("menuresim.txt", std::string(TEST_FONT) + "\nnone.jpg\n");
    writeText("mesaj.txt", messages);
    writeText("Zentravol.sh", "#!/bin/sh\nexit 0\n", 0755);
    writeText("empty.sh", "#!/bin/sh\n", 0755);
    if (getenv("ZV_ISOLATED") && access("/PLUGINS/WebCamHttp/WebCam", W_OK) == 0)
        have_snapshot = writeSnapshots();
    for (int r = 0; r < LIST_PAGE_ROWS; r++)
        snprintf(Adres[r], ROW_SIZE, "result row %d: /media/usb0/movies/some file name.mkv", r);

    // The refresh prints a line each time: keep it off the report.
    fflush(stdout);
    int report = dup(1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
    std::ofstream out("/dev/fd/" + std::to_string(report));

    // ZV_BENCH_SHOWN=WxH: the screen drawn at the size it is shown at on an output of WxH.
    int out_w = 0, out_h = 0;
    const char *shown = getenv("ZV_BENCH_SHOWN");
    if (shown && sscanf(shown, "%dx%d", &out_w, &out_h) == 2 && out_w > 0 && out_h > 0) {
        NxRect place = nx_fit_screen(SCREEN_W, SCREEN_H, out_w, out_h, NxInset{});
        nxtest_use_headless_shown(SCREEN_W, SCREEN_H, place.w, place.h);
    } else {
        nxtest_use_headless(SCREEN_W, SCREEN_H);
    }
    // The box build draws into the frame as the box's outputs do (base/frame.h); ZV_BENCH_INTO=0
    // or 1 says otherwise.
#if NX_WITH_X11 || defined(NX_HAVE_WAYLAND)
    bool into = false;
#else
    bool into = true;
#endif
    if (const char *v = getenv("ZV_BENCH_INTO")) into = strcmp(v, "0") != 0;
    nxtest_headless_draw_into(into);
    // Start-up to the first screen shown, counted once (".once": not divided by the reps).
    bool count_start = instructions_wanted(argc, argv) && instructions_case_wanted("menu.startup.once");
    if (count_start) CALLGRIND_ZERO_STATS;
    startUp();
    GR_EVENT ev;
    GrGetNextEventTimeout(&ev, 0);   // the map's exposure
    loopPass(&ev);
    GrFlush();
    if (count_start) CALLGRIND_DUMP_STATS_AT("menu.startup.once");
    nxtest_headless_draw_into(false);
    if (!instructions_wanted(argc, argv))
        out << "RSS after start: " << rss_kb() / 1024.0 << " MiB, " << nxtest_screen_buffers()
            << " screen-sized buffer" << (nxtest_screen_buffers() > 1 ? "s" : "")
            << (into ? " (drawn into the frame)" : "") << "\n";
    // ZV_BENCH_RSS=1: where it lies, by mapping.
    if (getenv("ZV_BENCH_RSS") && !instructions_wanted(argc, argv))
        for (const auto &m : rss_by_mapping(64)) out << "  " << m.second << " kB  " << m.first << "\n";
    MenuFloor floor;
    menu_floor = &floor;

    if (instructions_wanted(argc, argv)) {
        countAll();
    } else {
        benchmark::Initialize(&argc, argv);
        benchmark::ConsoleReporter reporter(isatty(report)
                                                ? benchmark::ConsoleReporter::OO_ColorTabular
                                                : benchmark::ConsoleReporter::OO_Tabular);
        reporter.SetOutputStream(&out);
        reporter.SetErrorStream(&out);
        benchmark::RunSpecifiedBenchmarks(&reporter);
        benchmark::Shutdown();
    }
    GrClose();
    if (have_snapshot) unlink(SNAPSHOT_FILE);
    if (chdir("/") == 0) {
        std::string rm = std::string("rm -rf ") + dir;
        benchmark::DoNotOptimize(system(rm.c_str()));
    }
    return 0;
}
