// A webcam frame into the menu's 300 x 200 picture frame, each case beside its floor:
//  - a changed frame (the file's bytes differ from the last load): the layer's load, draw and
//    free against reading the file, libjpeg-turbo's decode at the cheapest covering scale and
//    pixman's bilinear draw into the frame;
//  - an unchanged frame: the same calls against reading the file and comparing its bytes with
//    the last ones.
// The frames are photo-like (gradients with noise), as a camera's are. BM_DecodeAtScale gives
// the decode and draw at every M/8 scale, the measurement behind the layer's choice of scale.
// Run with --instructions under bench/instructions.sh for instruction counts.
#include "display_support.h"
#include "floor.h"
#include "instructions.h"
#include "picture_files.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <pixman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int SCREEN_W = 1000, SCREEN_H = 580;
constexpr int WIN_X = 20, WIN_Y = 20, WIN_W = 960, WIN_H = 540;
constexpr int FRAME_X = 550, FRAME_Y = 75, FRAME_W = 300, FRAME_H = 200;
constexpr int SCALE_DENOM = 8;
constexpr int QUALITY = 85;

struct Frame {
    int w, h;
    std::string path[2];   // two different frames of this size
    std::vector<unsigned char> bytes;
};

Frame frames[] = {{640, 480, {}, {}}, {1280, 720, {}, {}}, {1920, 1080, {}, {}}};
constexpr int FRAME_COUNT = sizeof frames / sizeof frames[0];

std::string data_dir;

void remove_data() { std::filesystem::remove_all(data_dir); }

uint32_t second_frame(int x, int y) { return photo_pixel(x + 1, y); }

// Each size's two frames are written when first asked for.
const Frame &frame(int i) {
    if (data_dir.empty()) {
        char tmpl[] = "/tmp/nx-bench-pictures-XXXXXX";
        if (!mkdtemp(tmpl)) abort();
        data_dir = tmpl;
        atexit(remove_data);
    }
    Frame &f = frames[i];
    if (f.path[0].empty()) {
        std::string stem = data_dir + "/" + std::to_string(f.w) + "x" + std::to_string(f.h);
        f.path[0] = stem + "-a.jpg";
        f.path[1] = stem + "-b.jpg";
        if (!write_jpeg(f.path[0], f.w, f.h, photo_pixel, {.quality = QUALITY}) ||
            !write_jpeg(f.path[1], f.w, f.h, second_frame, {.quality = QUALITY}))
            abort();
        f.bytes = read_bytes(f.path[0]);
    }
    return f;
}

std::string size_label(const Frame &f) { return std::to_string(f.w) + "x" + std::to_string(f.h); }

TestScreen open_screen() {
    TestScreen s;
    if (!open_test_screen(SCREEN_W, SCREEN_H, {WIN_X, WIN_Y, WIN_W, WIN_H, 0xFF000000, 0, true},
                          &s))
        abort();
    return s;
}

// The layer: the snapshot's load, draw and free, as the menu's refresh does them.
void layer_pass(const TestScreen &s, const std::string &path) {
    GR_IMAGE_ID img = GrLoadImageFromFile(path.c_str(), 0);
    GrDrawImageToFit(s.win, s.gc, FRAME_X, FRAME_Y, FRAME_W, FRAME_H, img);
    GrFreeImage(img);
}

int cheapest_scale(const Frame &f) { return nxtest_jpeg_scale_for(f.w, f.h, FRAME_W, FRAME_H); }

void changed_floor(const Frame &f, int which, Decoded &d, Floor &screen) {
    decode(read_file(f.path[which]), cheapest_scale(f), &d);
    bilinear_draw(d, screen.img, WIN_X + FRAME_X, WIN_Y + FRAME_Y, FRAME_W, FRAME_H);
}

bool unchanged_floor(const Frame &f) {
    std::vector<unsigned char> now = read_file(f.path[0]);
    return now.size() == f.bytes.size() && memcmp(now.data(), f.bytes.data(), now.size()) == 0;
}

void BM_RefreshChanged(benchmark::State &state) {
    const Frame &f = frame((int)state.range(0));
    TestScreen s = open_screen();
    int which = 0;
    for (auto _ : state) {
        GR_IMAGE_ID img = GrLoadImageFromFile(f.path[which ^= 1].c_str(), 0);
        GrDrawImageToFit(s.win, s.gc, FRAME_X, FRAME_Y, FRAME_W, FRAME_H, img);
        GrFreeImage(img);
    }
    GrClose();
    state.SetLabel(size_label(f) + " at " + std::to_string(cheapest_scale(f)) + "/8");
}

void BM_RefreshChangedFloor(benchmark::State &state) {
    const Frame &f = frame((int)state.range(0));
    Decoded d;
    Floor screen(SCREEN_W, SCREEN_H);
    int which = 0;
    for (auto _ : state) changed_floor(f, which ^= 1, d, screen);
    state.SetLabel(size_label(f) + " at " + std::to_string(cheapest_scale(f)) + "/8");
}

void BM_RefreshUnchanged(benchmark::State &state) {
    const Frame &f = frame((int)state.range(0));
    TestScreen s = open_screen();
    for (auto _ : state) layer_pass(s, f.path[0]);
    GrClose();
    state.SetLabel(size_label(f));
}

void BM_RefreshUnchangedFloor(benchmark::State &state) {
    const Frame &f = frame((int)state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(unchanged_floor(f));
    state.SetLabel(size_label(f));
}

// Decode at m/8 and draw into the frame, for every m whose decode covers the frame.
void BM_DecodeAtScale(benchmark::State &state) {
    const Frame &f = frame((int)state.range(0));
    int m = (int)state.range(1);
    Decoded d;
    Floor screen(SCREEN_W, SCREEN_H);
    for (auto _ : state) {
        decode(f.bytes, m, &d);
        bilinear_draw(d, screen.img, WIN_X + FRAME_X, WIN_Y + FRAME_Y, FRAME_W, FRAME_H);
    }
    state.SetLabel(size_label(f) + " at " + std::to_string(m) + "/8");
}

void scale_args(benchmark::internal::Benchmark *b) {
    for (int i = 0; i < FRAME_COUNT; i++)
        for (int m = 1; m <= SCALE_DENOM; m++) {
            const Frame &f = frames[i];
            if ((f.w * m + 7) / 8 >= FRAME_W && (f.h * m + 7) / 8 >= FRAME_H) b->Args({i, m});
        }
}

void count_all() {
    TestScreen s = open_screen();
    Decoded d;
    Floor screen(SCREEN_W, SCREEN_H);
    for (int i = 0; i < FRAME_COUNT; i++) {
        if (!instructions_any_wanted("." + size_label(frames[i]))) continue;   // not even made
        const Frame &f = frame(i);
        std::string size = size_label(f);
        int which = 0;
        count_instructions(("pictures.refresh_changed." + size).c_str(),
                           [&] { layer_pass(s, f.path[which ^= 1]); });
        count_instructions(("pictures.refresh_changed." + size + ".floor").c_str(),
                           [&] { changed_floor(f, which ^= 1, d, screen); });
        count_instructions(("pictures.refresh_unchanged." + size).c_str(),
                           [&] { layer_pass(s, f.path[0]); });
        count_instructions(("pictures.refresh_unchanged." + size + ".floor").c_str(),
                           [&] { benchmark::DoNotOptimize(unchanged_floor(f)); });
        for (int m = 1; m <= SCALE_DENOM; m++) {
            if ((f.w * m + 7) / 8 < FRAME_W || (f.h * m + 7) / 8 < FRAME_H) continue;
            count_instructions(("pictures.decode_and_draw." + size + ".at" + std::to_string(m)).c_str(),
                               [&] {
                                   decode(f.bytes, m, &d);
                                   bilinear_draw(d, screen.img, WIN_X + FRAME_X, WIN_Y + FRAME_Y, FRAME_W, FRAME_H);
                               });
        }
    }
    GrClose();
}

}   // namespace

BENCHMARK(BM_RefreshChanged)->DenseRange(0, FRAME_COUNT - 1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RefreshChangedFloor)->DenseRange(0, FRAME_COUNT - 1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RefreshUnchanged)->DenseRange(0, FRAME_COUNT - 1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RefreshUnchangedFloor)->DenseRange(0, FRAME_COUNT - 1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeAtScale)->Apply(scale_args)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv) { return run_counts_or_timings(argc, argv, count_all); }
