// A webcam frame's load and draw into the 300 x 200 picture frame, against libjpeg-turbo
// decoding the same bytes from memory at the scale the draw uses. Goal: at most 1.3 times.
#include "display_support.h"
#include "picture_files.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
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
    int scale;   // M of M/8: the smallest that still covers FRAME_W x FRAME_H
    std::string path;
    std::vector<unsigned char> bytes;
};

Frame frames[] = {{640, 480, 4, {}, {}}, {1280, 720, 3, {}, {}}};

std::string data_dir;

void remove_data() { std::filesystem::remove_all(data_dir); }

const Frame &frame(int i) {
    if (data_dir.empty()) {
        char tmpl[] = "/tmp/nx-bench-pictures-XXXXXX";
        if (!mkdtemp(tmpl)) abort();
        data_dir = tmpl;
        atexit(remove_data);
        for (Frame &f : frames) {
            f.path = data_dir + "/" + std::to_string(f.w) + "x" + std::to_string(f.h) + ".jpg";
            if (!write_jpeg(f.path, f.w, f.h, photo_pixel, {.quality = QUALITY})) abort();
            f.bytes = read_bytes(f.path);
        }
    }
    return frames[i];
}

TestScreen open_screen() {
    TestScreen s;
    if (!open_test_screen(SCREEN_W, SCREEN_H, {WIN_X, WIN_Y, WIN_W, WIN_H, MWRGB(0, 0, 0), 0, true}, &s))
        abort();
    return s;
}

void BM_LoadDrawFree(benchmark::State &state) {
    const Frame &f = frame((int)state.range(0));
    auto [win, gc] = open_screen();
    for (auto _ : state) {
        GR_IMAGE_ID img = GrLoadImageFromFile(f.path.c_str(), 0);
        GrDrawImageToFit(win, gc, FRAME_X, FRAME_Y, FRAME_W, FRAME_H, img);
        GrFreeImage(img);
        if (!img) state.SkipWithError("picture did not load");
    }
    GrClose();
    state.SetLabel(std::to_string(f.w) + "x" + std::to_string(f.h));
}

// The same handle drawn again: only the scaling into the frame.
void BM_DrawAgain(benchmark::State &state) {
    const Frame &f = frame((int)state.range(0));
    auto [win, gc] = open_screen();
    GR_IMAGE_ID img = GrLoadImageFromFile(f.path.c_str(), 0);
    for (auto _ : state) GrDrawImageToFit(win, gc, FRAME_X, FRAME_Y, FRAME_W, FRAME_H, img);
    GrFreeImage(img);
    GrClose();
    state.SetLabel(std::to_string(f.w) + "x" + std::to_string(f.h));
}

// Decoding from memory with libjpeg-turbo alone. fast: the settings the display layer uses
// (BGRX output, fast integer DCT, no fancy upsampling); otherwise the library's defaults.
void plain_decode(benchmark::State &state, bool fast) {
    const Frame &f = frame((int)state.range(0));
    std::vector<unsigned char> out;
    for (auto _ : state) {
        jpeg_decompress_struct c;
        jpeg_error_mgr err;
        c.err = jpeg_std_error(&err);
        jpeg_create_decompress(&c);
        jpeg_mem_src(&c, f.bytes.data(), (unsigned long)f.bytes.size());
        jpeg_read_header(&c, TRUE);
        c.scale_num = (unsigned)f.scale;
        c.scale_denom = SCALE_DENOM;
        if (fast) {
            c.out_color_space = JCS_EXT_BGRX;
            c.dct_method = JDCT_IFAST;
            c.do_fancy_upsampling = FALSE;
        }
        jpeg_start_decompress(&c);
        size_t stride = (size_t)c.output_width * c.output_components;
        out.resize(stride * c.output_height);
        while (c.output_scanline < c.output_height) {
            JSAMPROW row = out.data() + stride * c.output_scanline;
            jpeg_read_scanlines(&c, &row, 1);
        }
        jpeg_finish_decompress(&c);
        jpeg_destroy_decompress(&c);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel(std::to_string(f.w) + "x" + std::to_string(f.h) + " at " +
                   std::to_string(f.scale) + "/8");
}

void BM_PlainDecode(benchmark::State &state) { plain_decode(state, false); }
void BM_PlainDecodeFastSettings(benchmark::State &state) { plain_decode(state, true); }

}   // namespace

BENCHMARK(BM_LoadDrawFree)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainDecodeFastSettings)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DrawAgain)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
