// The menu's own drawing and its webcam refresh, each beside its floor: a full-screen
// repaint and a results page against one bare fill of the 960 x 540 window, and one webcam
// refresh (a script that only exits, then the snapshot's load and draw) against a bare
// system() of an empty script.
//
// Run it through tests/isolate.sh to have a 640 x 480 snapshot picture in place (the
// snapshot path is machine-wide, so it is written only under private mounts); otherwise the
// refresh loads nothing and measures the script run alone.
#include "control/control.h"
#include "control/state.h"
#include "screens/screens.h"
#include "snapshot/snapshot.h"

#include "display_support.h"
#include "picture_files.h"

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

constexpr int WEBCAM_W = 640;
constexpr int WEBCAM_H = 480;

void writeText(const char *path, const std::string &text, mode_t mode = 0644) {
    std::ofstream(path, std::ios::trunc) << text;
    chmod(path, mode);
}

// A webcam-like frame: a smooth gradient, so the decode has real work.
bool writeSnapshot() {
    JpegOptions opt;
    opt.quality = 85;
    auto gradient = [](int x, int y) {
        return (uint32_t)(x * 255 / WEBCAM_W) << 16 | (uint32_t)(y * 255 / WEBCAM_H) << 8 |
               (uint32_t)((x ^ y) & 0xFF);
    };
    return write_jpeg(SNAPSHOT_FILE, WEBCAM_W, WEBCAM_H, gradient, opt);
}

void BM_FillWindowFloor(benchmark::State &state) {
    GrSetGCForeground(main_gc, COLOR_PANEL);
    for (auto _ : state) {
        GrFillRect(main_window, main_gc, 0, 0, WINDOW_W, WINDOW_H);
        GrFlush();
    }
}
BENCHMARK(BM_FillWindowFloor);

void BM_RepaintAll(benchmark::State &state) {
    for (auto _ : state) {
        repaintAll();
        GrFlush();
    }
}
BENCHMARK(BM_RepaintAll);

void BM_Listele(benchmark::State &state) {
    for (int r = 0; r < 12; r++)
        snprintf(Adres[r], ROW_SIZE, "result row %d: /media/usb0/movies/some file name.mkv", r);
    kartim = 0;
    for (auto _ : state) {
        Listele();
        GrFlush();
    }
}
BENCHMARK(BM_Listele);

void BM_SystemEmptyScriptFloor(benchmark::State &state) {
    for (auto _ : state) benchmark::DoNotOptimize(system("./empty.sh"));
}
BENCHMARK(BM_SystemEmptyScriptFloor)->UseRealTime();

void BM_WebcamRefresh(benchmark::State &state) {
    for (auto _ : state) {
        ResimAl();
        GrFlush();
    }
    state.SetLabel(Menu_Resim ? "a snapshot picture loaded" : "no snapshot picture");
}
BENCHMARK(BM_WebcamRefresh)->UseRealTime();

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
    if (getenv("ZV_ISOLATED") && access("/PLUGINS/WebCamHttp/WebCam", W_OK) == 0) writeSnapshot();

    // The refresh prints a line each time: keep it off the report.
    fflush(stdout);
    int report = dup(1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
    std::ofstream out("/dev/fd/" + std::to_string(report));

    nxtest_use_headless(1000, 580);
    startUp();
    GR_EVENT ev;
    GrGetNextEventTimeout(&ev, 0);   // the map's exposure
    loopPass(&ev);

    benchmark::Initialize(&argc, argv);
    benchmark::ConsoleReporter reporter(isatty(report) ? benchmark::ConsoleReporter::OO_ColorTabular
                                                       : benchmark::ConsoleReporter::OO_Tabular);
    reporter.SetOutputStream(&out);
    reporter.SetErrorStream(&out);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    GrClose();
    if (chdir("/") == 0) {
        std::string rm = std::string("rm -rf ") + dir;
        benchmark::DoNotOptimize(system(rm.c_str()));
    }
    return 0;
}
