// The floor of a screen's drawing: the same rectangles and strings drawn straight with pixman
// into a screen-sized image, the glyphs rendered by FreeType once and kept in pixman's glyph
// cache (kerned, anti-aliased, ASCII only), with nothing of the display layer in between.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H
#include <pixman.h>

#include <fcntl.h>
#include <jpeglib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "nx.h"

// Draws fills, outlines and text into one pixel buffer that pixman also sees as an image, and
// reads, decodes and scales JPEG pictures onto such an image. A font goes through open_font before
// text uses it; text then renders glyphs on demand and composites the whole string in one call.
// For a picture, the bytes from read_file go to decode, whose pixels bilinear_draw scales into
// place.
constexpr int FLOOR_GLYPHS = 128;

// The struct's address is part of its glyphs' cache key, so it must stay in place while a Floor
// draws with it. known and advance hold for one face at one height: another size needs its own
// struct.
struct FloorFont {
    FT_Face face = nullptr;
    int height = 0;
    bool known[FLOOR_GLYPHS] = {};
    FT_UInt index[FLOOR_GLYPHS] = {};
    int advance[FLOOR_GLYPHS] = {};   // 26.6
};

// img wraps px's memory, so px must not be resized, and fill and text write the same pixels. A
// copy would share the raw handles, which the destructor releases.
struct Floor {
    int w, h;
    std::vector<uint32_t> px;
    pixman_image_t *img = nullptr;
    FT_Library ft = nullptr;
    pixman_glyph_cache_t *cache = nullptr;
    std::vector<pixman_glyph_t> glyphs;

    Floor(int sw, int sh) : w(sw), h(sh), px((size_t)sw * sh) {
        img = pixman_image_create_bits(PIXMAN_x8r8g8b8, w, h, px.data(), w * 4);
        cache = pixman_glyph_cache_create();
        if (FT_Init_FreeType(&ft) != 0) abort();
    }
    ~Floor() {
        pixman_glyph_cache_destroy(cache);
        pixman_image_unref(img);
        // Also frees the faces opened from this library, so a FloorFont needs no clean-up but is
        // unusable afterwards.
        FT_Done_FreeType(ft);
    }

    // MWCOLORVAL keeps red in the low byte, the image keeps blue there: 0x00965AFF becomes
    // 0x00FF5A96.
    static uint32_t pixel(MWCOLORVAL c) {
        return (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF);
    }

    void fill(int x, int y, int fw, int fh, MWCOLORVAL c) {
        pixman_fill(px.data(), w, 32, x, y, fw, fh, pixel(c));
    }

    void outline(int x, int y, int ow, int oh, MWCOLORVAL c) {
        fill(x, y, ow, 1, c);
        fill(x, y + oh - 1, ow, 1, c);
        fill(x, y + 1, 1, oh - 2, c);
        fill(x + ow - 1, y + 1, 1, oh - 2, c);
    }

    void open_font(FloorFont *f, const char *path, int height) {
        if (FT_New_Face(ft, path, 0, &f->face) != 0) abort();
        FT_Set_Pixel_Sizes(f->face, 0, (FT_UInt)height);
        f->height = height;
    }

    // The glyph of c, rendered and put in the cache the first time.
    void glyph(FloorFont *f, unsigned c) {
        if (f->known[c]) return;
        // Set before loading, so a glyph that fails is not tried again; it has no cache entry and
        // advance 0, and text passes over it.
        f->known[c] = true;
        f->index[c] = FT_Get_Char_Index(f->face, c);
        if (FT_Load_Glyph(f->face, f->index[c], FT_LOAD_TARGET_NORMAL) != 0 ||
            FT_Render_Glyph(f->face->glyph, FT_RENDER_MODE_NORMAL) != 0)
            return;
        FT_GlyphSlot slot = f->face->glyph;
        // Stored before the return for an empty bitmap, so a space still moves the pen.
        f->advance[c] = (int)slot->advance.x;
        const FT_Bitmap &b = slot->bitmap;
        int bw = (int)b.width, bh = (int)b.rows;
        if (bw == 0 || bh == 0) return;
        pixman_image_t *mask = pixman_image_create_bits(PIXMAN_a8, bw, bh, nullptr, 0);
        uint8_t *dst = (uint8_t *)pixman_image_get_data(mask);
        int stride = pixman_image_get_stride(mask);
        // Copied by rows because the strides can differ: pixman pads a 5-pixel row to 8 bytes.
        for (int y = 0; y < bh; y++)
            for (int x = 0; x < bw; x++) dst[y * stride + x] = b.buffer[y * b.pitch + x];
        // The cache must be frozen during an insert, which text sees to. The origin is the pen's
        // place inside the bitmap, hence the negated left bearing. The cache keeps its own copy of
        // the mask.
        pixman_glyph_cache_insert(cache, f, (void *)(uintptr_t)(c + 1), -slot->bitmap_left,
                                  slot->bitmap_top, mask);
        pixman_image_unref(mask);
    }

    // s at the baseline x, y in colour c.
    void text(FloorFont *f, int x, int y, const char *s, MWCOLORVAL c) {
        glyphs.clear();
        // Until the thaw no glyph is evicted, so the pointers gathered below stay valid for the
        // composite.
        pixman_glyph_cache_freeze(cache);
        // The pen keeps 1/64 pixel fractions, so rounding does not add up: from x = 10 (640), an
        // advance of 600 gives 1240, drawn at pixel 19.
        long pen = (long)x * 64;
        FT_UInt prev = 0;
        for (const unsigned char *p = (const unsigned char *)s; *p; p++) {
            // Works on bytes, so a two-byte UTF-8 letter comes out as two question marks.
            unsigned ch = *p < FLOOR_GLYPHS ? *p : '?';
            glyph(f, ch);
            if (prev && f->index[ch]) {
                FT_Vector k{0, 0};
                FT_Get_Kerning(f->face, prev, f->index[ch], FT_KERNING_DEFAULT, &k);
                pen += k.x;
            }
            prev = f->index[ch];
            const void *g = pixman_glyph_cache_lookup(cache, f, (void *)(uintptr_t)(ch + 1));
            if (g) glyphs.push_back(pixman_glyph_t{(int)(pen >> 6), y, g});
            pen += f->advance[ch];
        }
        pixman_color_t col{(uint16_t)((c & 0xFF) * 0x101), (uint16_t)((c >> 8 & 0xFF) * 0x101),
                           (uint16_t)((c >> 16 & 0xFF) * 0x101), 0xFFFF};
        pixman_image_t *src = pixman_image_create_solid_fill(&col);
        pixman_composite_glyphs_no_mask(PIXMAN_OP_OVER, src, img, 0, 0, 0, 0, cache,
                                        (int)glyphs.size(), glyphs.data());
        pixman_image_unref(src);
        pixman_glyph_cache_thaw(cache);
    }
};

// A picture's floor: the file read, libjpeg-turbo's decode, pixman's bilinear draw.
constexpr int FLOOR_SCALE_DENOM = 8;

// Empty when the file does not open or the read comes up short.
inline std::vector<unsigned char> read_file(const std::string &path) {
    std::vector<unsigned char> out;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    off_t size = lseek(fd, 0, SEEK_END);
    out.resize((size_t)size);
    if (pread(fd, out.data(), out.size(), 0) != (ssize_t)out.size()) out.clear();
    close(fd);
    return out;
}

struct Decoded {
    std::vector<uint32_t> px;
    int w = 0, h = 0;
};

// libjpeg-turbo at m/8 with the fast settings (BGRX output, fast integer transform, no fancy
// upsampling below the full size).
inline void decode(const std::vector<unsigned char> &bytes, int m, Decoded *out) {
    jpeg_decompress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, bytes.data(), (unsigned long)bytes.size());
    jpeg_read_header(&c, TRUE);
    // Set after the header is read, which resets these fields to defaults. With m = 3 a 640 x 480
    // picture decodes to 240 x 180.
    c.scale_num = (unsigned)m;
    c.scale_denom = FLOOR_SCALE_DENOM;
    c.out_color_space = JCS_EXT_BGRX;
    c.dct_method = JDCT_IFAST;
    c.do_fancy_upsampling = m < FLOOR_SCALE_DENOM ? FALSE : TRUE;
    jpeg_start_decompress(&c);
    out->w = (int)c.output_width;
    out->h = (int)c.output_height;
    out->px.resize((size_t)out->w * out->h);
    while (c.output_scanline < c.output_height) {
        JSAMPROW row = (JSAMPROW)(out->px.data() + (size_t)out->w * c.output_scanline);
        jpeg_read_scanlines(&c, &row, 1);
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
}

// pixman's bilinear scale of the decode into the frame at x, y (screen coordinates).
inline void bilinear_draw(Decoded &d, pixman_image_t *screen, int x, int y, int fw, int fh) {
    pixman_image_t *src =
        pixman_image_create_bits(PIXMAN_x8r8g8b8, d.w, d.h, d.px.data(), d.w * 4);
    pixman_transform_t xf;
    // The transform maps frame pixels back to the source, so the factor is source over frame: 240
    // pixels shown in 300 give 0.8.
    pixman_transform_init_scale(&xf, pixman_double_to_fixed((double)d.w / fw),
                                pixman_double_to_fixed((double)d.h / fh));
    pixman_image_set_transform(src, &xf);
    pixman_image_set_filter(src, PIXMAN_FILTER_BILINEAR, nullptr, 0);
    // Samples past the border repeat the edge pixel instead of blending in transparent black.
    pixman_image_set_repeat(src, PIXMAN_REPEAT_PAD);
    pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, screen, 0, 0, 0, 0, x, y, fw, fh);
    pixman_image_unref(src);
}
