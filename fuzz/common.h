// What the fuzz targets share: a private temporary directory for the files they write, the
// headless screen with one mapped window and a graphics context, and the checks they make.
// Between inputs they take every queued event (drain_events), so the queue does not grow.
#pragma once

#include "display_support.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

// A fault the sanitizers cannot see (a broken invariant): say which, then abort so that
// libFuzzer keeps the input.
#define FUZZ_CHECK(cond)                                                                     \
    do {                                                                                     \
        if (!(cond)) {                                                                       \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);         \
            abort();                                                                         \
        }                                                                                    \
    } while (0)

// The temporary directory, made once per process and removed (with the named files) at exit.
const std::string &fuzz_dir();
std::string fuzz_path(const char *name);   // a file (or directory) in it, removed at exit

// Replace the file's contents with these bytes.
void fuzz_write_file(const std::string &path, const uint8_t *data, size_t size);

// The headless screen, opened once; the window (960 x 540 at 20, 20) is mapped.
constexpr int FUZZ_SCREEN_W = 1000, FUZZ_SCREEN_H = 600;
constexpr int FUZZ_WIN_X = 20, FUZZ_WIN_Y = 20, FUZZ_WIN_W = 960, FUZZ_WIN_H = 540;
const TestScreen &fuzz_screen();

// True when every pixel of the one-pixel ring around the rectangle (screen coordinates) has
// this colour: nothing was drawn past the rectangle's edges.
bool fuzz_ring_is(int x, int y, int w, int h, MWCOLORVAL c);

// The ring around the window: the root's background, which no drawing in the window may touch.
bool fuzz_window_ring_intact();
