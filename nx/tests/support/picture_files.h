// Writers of small picture files for the picture tests and benchmarks, so that no binary
// fixture has to live in the tree.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>

// A pixel as 0xAARRGGBB.
using PixelFn = std::function<uint32_t(int x, int y)>;

struct JpegOptions {
    int quality = 90;
    bool progressive = false;
    bool cmyk = false;   // four channels, stored inverted as most tools do
    bool arithmetic = false;   // arithmetic coding instead of Huffman
};

// Returns false only when the file cannot be opened or closed. An error inside libjpeg, such as a
// zero width or height, goes to the standard handler, which prints a message and exits the
// process. The pixels' alpha byte is ignored.
inline bool write_jpeg(const std::string &path, int w, int h, const PixelFn &px,
                       JpegOptions opt = {}) {
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return false;
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = (JDIMENSION)w;
    c.image_height = (JDIMENSION)h;
    c.input_components = opt.cmyk ? 4 : 3;
    c.in_color_space = opt.cmyk ? JCS_CMYK : JCS_RGB;
    // Reads in_color_space, so that must be set first, and resets the coding parameters, so
    // quality, progression and arithmetic coding must come after it.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, opt.quality, TRUE);
    if (opt.progressive) jpeg_simple_progression(&c);
    if (opt.arithmetic) c.arith_code = TRUE;
    jpeg_start_compress(&c, TRUE);
    std::vector<JSAMPLE> row((size_t)w * c.input_components);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            uint32_t p = px(x, y);
            unsigned r = p >> 16 & 0xFF, g = p >> 8 & 0xFF, b = p & 0xFF;
            JSAMPLE *o = &row[(size_t)x * c.input_components];
            o[0] = (JSAMPLE)r;   // as CMYK: inverted C, M, Y and no black ink
            o[1] = (JSAMPLE)g;
            o[2] = (JSAMPLE)b;
            // Inverted, 255 means no ink: red 0xFFFF0000 is stored as 255, 0, 0, 255, which is no
            // cyan, full magenta and yellow, no black.
            if (opt.cmyk) o[3] = 255;
        }
        JSAMPROW rp = row.data();
        jpeg_write_scanlines(&c, &rp, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    return fclose(f) == 0;
}

// With alpha false the top byte of each pixel is dropped. Errors in libpng jump back to the setjmp
// below, which cleans up and returns false.
inline bool write_png(const std::string &path, int w, int h, const PixelFn &px, bool alpha) {
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // A null png leaves info null too, so png_jmpbuf is never reached with a null pointer.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, (png_uint_32)w, (png_uint_32)h, 8,
                 alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    int n = alpha ? 4 : 3;
    std::vector<png_byte> row((size_t)w * n);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            uint32_t p = px(x, y);
            png_byte *o = &row[(size_t)x * n];
            // The casts keep the low eight bits: 0x80FF4020 gives FF, 40, 20, then 80 as alpha.
            o[0] = (png_byte)(p >> 16);
            o[1] = (png_byte)(p >> 8);
            o[2] = (png_byte)p;
            if (alpha) o[3] = (png_byte)(p >> 24);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return fclose(f) == 0;
}

// An empty result means either an empty file or one that could not be opened.
inline std::vector<unsigned char> read_bytes(const std::string &path) {
    std::vector<unsigned char> out;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return out;
    // An int, so that a 0xFF byte stays distinct from EOF.
    int ch;
    while ((ch = fgetc(f)) != EOF) out.push_back((unsigned char)ch);
    fclose(f);
    return out;
}

inline bool write_bytes(const std::string &path, const std::vector<unsigned char> &bytes) {
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first so the file is closed even after a short write; it also reports failures
    // in flushing buffered data.
    return fclose(f) == 0 && ok;
}

// Photo-like content: smooth gradients with a little deterministic noise, which costs a
// JPEG decoder about what a camera frame does.
inline uint32_t photo_pixel(int x, int y) {
    // Unsigned arithmetic wraps, so the same x and y give the same noise on each run.
    uint32_t s = (uint32_t)x * 73856093u ^ (uint32_t)y * 19349663u;
    s ^= s >> 13;
    s *= 0x5bd1e995u;
    s ^= s >> 15;
    // From -16 to 15, added alike to all three channels.
    int noise = (int)(s & 31) - 16;
    auto clamp = [](int v) { return (uint32_t)(v < 0 ? 0 : v > 255 ? 255 : v); };
    uint32_t r = clamp((x * 255) / 1280 + noise);
    uint32_t g = clamp(((x + y) * 255) / 2000 + noise);
    // A checkerboard of 40-pixel squares adds 60 to blue in every other square; at y = 719 that
    // makes 254 + 60, which clamp holds at 255.
    uint32_t b = clamp(((y * 255) / 720 + ((x / 40 + y / 40) % 2) * 60) + noise);
    return 0xFF000000u | r << 16 | g << 8 | b;
}
