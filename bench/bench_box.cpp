// Scaling the screen onto a box's output: the whole screen (a full repaint of the menu) and
// the highlight bar's change, at the common TV modes, bilinear against nearest, into 32- and
// 16-bit buffers. Goals: a whole 1080p screen well inside a frame (16 ms), the bar's change
// under 0.5 ms.
#include "base/scale.h"
#include "instructions.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

constexpr int SCR_W = 1000, SCR_H = 580;
constexpr NxRect BAR{20 + 95, 20 + 75, 350, 35 + 45};   // the bar leaving one item for the next

struct Mode {
    int w, h;
    pixman_format_code_t format;
};
constexpr Mode modes[] = {
    {1920, 1080, PIXMAN_x8r8g8b8}, {1280, 720, PIXMAN_x8r8g8b8}, {1024, 768, PIXMAN_r5g6b5},
    {2000, 1160, PIXMAN_x8r8g8b8},   // twice the screen: the nearest pixel is exact
};

// One case of scaling: the menu's screen, the output buffer and its scaler, and the part drawn.
struct ScaleCase {
    std::vector<uint32_t> fb, out;
    NxScaler sc;
    NxRect r;
    int bpp;
};

void scale_setup(ScaleCase *c, const Mode &m, bool whole) {
    c->fb.resize((size_t)SCR_W * SCR_H);
    for (size_t i = 0; i < c->fb.size(); i++) c->fb[i] = (uint32_t)(i * 2654435761u) & 0xFFFFFF;
    c->bpp = PIXMAN_FORMAT_BPP(m.format);
    int stride = m.w * c->bpp / 8;
    c->out.resize((size_t)stride * m.h / 4);
    nx_scaler_init(&c->sc, m.format, c->out.data(), m.w, m.h, stride, SCR_W, SCR_H, NxInset{});
    c->r = whole ? c->sc.place : nx_scaled_damage(BAR, SCR_W, SCR_H, c->sc.place);
    nx_scaler_draw(&c->sc, c->fb.data(), SCR_W * 4, c->r);   // builds the source image
}

void scale(benchmark::State &state, bool whole, bool nearest) {
    const Mode &m = modes[state.range(0)];
    ScaleCase c;
    scale_setup(&c, m, whole);
    if (nearest) pixman_image_set_filter(c.sc.src, PIXMAN_FILTER_NEAREST, nullptr, 0);
    for (auto _ : state) {
        nx_scaler_draw(&c.sc, c.fb.data(), SCR_W * 4, c.r);
        benchmark::DoNotOptimize(c.out.data());
    }
    state.SetLabel(std::to_string(m.w) + "x" + std::to_string(m.h) + (c.bpp == 16 ? " 16-bit" : ""));
    nx_scaler_free(&c.sc);
}

// What fbdev does without panning: scale into a 32-bit shadow, convert into the 16-bit page.
void BM_WholeScreen16ThroughShadow(benchmark::State &state) {
    constexpr int W = 1024, H = 768;
    std::vector<uint32_t> fb((size_t)SCR_W * SCR_H), shadow((size_t)W * H);
    std::vector<uint16_t> page((size_t)W * H);
    NxScaler sc;
    nx_scaler_init(&sc, PIXMAN_x8r8g8b8, shadow.data(), W, H, W * 4, SCR_W, SCR_H, NxInset{});
    pixman_image_t *out =
        pixman_image_create_bits(PIXMAN_r5g6b5, W, H, (uint32_t *)page.data(), W * 2);
    for (auto _ : state) {
        nx_scaler_draw(&sc, fb.data(), SCR_W * 4, sc.place);
        const NxRect &p = sc.place;
        pixman_image_composite32(PIXMAN_OP_SRC, sc.dst, nullptr, out, p.x, p.y, 0, 0, p.x, p.y,
                                 p.w, p.h);
        benchmark::DoNotOptimize(page.data());
    }
    pixman_image_unref(out);
    nx_scaler_free(&sc);
}

void BM_WholeScreen(benchmark::State &s) { scale(s, true, false); }
void BM_WholeScreenNearest(benchmark::State &s) { scale(s, true, true); }
void BM_BarChange(benchmark::State &s) { scale(s, false, false); }

BENCHMARK(BM_WholeScreen)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeScreenNearest)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BarChange)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeScreen16ThroughShadow)->Unit(benchmark::kMillisecond);

// --instructions: the whole screen and the bar's change, bilinear, at the 32-bit modes.
void count_all() {
    for (int i = 0; i < 2; i++) {
        const Mode &m = modes[i];
        std::string size = std::to_string(m.w) + "x" + std::to_string(m.h);
        for (bool whole : {true, false}) {
            ScaleCase c;
            scale_setup(&c, m, whole);
            count_instructions(((whole ? "box.whole_screen." : "box.bar_change.") + size).c_str(),
                               [&] {
                                   nx_scaler_draw(&c.sc, c.fb.data(), SCR_W * 4, c.r);
                                   benchmark::DoNotOptimize(c.out.data());
                               });
            nx_scaler_free(&c.sc);
        }
    }
}

}   // namespace

int main(int argc, char **argv) { return run_counts_or_timings(argc, argv, count_all); }
