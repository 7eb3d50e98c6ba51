// Pictures: JPEG and PNG files read whole at the load, decoded at the draw and scaled to the
// frame with pixman's bilinear filter. A JPEG is decoded at the cheapest of libjpeg's M/8
// scales that still covers the frame. Each picture keeps its last draw's scaled pixels; the
// last freed picture is kept too, drawn or not, so that a load of the very same bytes (a
// snapshot that has not changed, the menu's picture loaded again at every bar move) takes its
// header and pixels over instead of reading the header and decoding again.
#include "draw/draw.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include <jpeglib.h>
#include <malloc.h>
#include <png.h>

constexpr size_t NX_PICTURE_MAX_FILE = 64u << 20;          // bytes read from one file
constexpr uint64_t NX_PICTURE_MAX_PIXELS = 16u << 20;      // width x height a header may claim
constexpr int NX_JPEG_MAX_SCANS = 500;                     // progressive scans before we give up
// Working memory of one JPEG decode, libjpeg's own allocations: with the file and the scaled
// output it keeps any picture's cost to the peak under 32 MiB. A progressive or arithmetic-
// coded file holds the coefficients of the whole picture (128 bytes per 8x8 block of each
// component) whatever the scale it is decoded at: one that needs more is refused at the
// load; libjpeg's own cap catches whatever else would go past it.
constexpr long NX_JPEG_MAX_MEMORY = 28l << 20;
constexpr uint64_t NX_JPEG_MAX_BUFFERED = 26u << 20;   // bytes of coefficients, of the above
constexpr int NX_JPEG_SCALE_DENOM = 8;
// For each smallest covering scale M/8 (index M), the scale decoded instead, as measured:
// 3/8 costs more than 4/8, and 5/8 to 7/8 more than 8/8.
constexpr int NX_JPEG_FASTER_SCALE[NX_JPEG_SCALE_DENOM + 1] = {1, 1, 2, 4, 4, 8, 8, 8, 8};
constexpr uint32_t NX_OPAQUE = 0xFF000000u;
constexpr unsigned char NX_PNG_MAGIC[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr unsigned char NX_JPEG_MAGIC[3] = {0xFF, 0xD8, 0xFF};
// A picture's big buffers (its decode and its scaled pixels: 1.2 MB for a 640x480 frame) are
// mapped for themselves and given back whole when freed. Left to itself, glibc's allocator
// raises its mapping threshold to the largest mapped block freed; such buffers then come from
// the heap, and up to twice that threshold may stay resident at the heap's top untrimmed. A
// fixed threshold (glibc's default, pinned) keeps both where they start. The price is a fresh
// mapping's page faults at each decode: 0.2 ms of a new 640x480 frame's 1 ms (bench_pictures).
constexpr int NX_PICTURE_MAP_THRESHOLD = 128 << 10;

enum NxPictureKind { NX_PICTURE_JPEG, NX_PICTURE_PNG };

// The part of a frame that a draw shows: the frame's size, and the visible rectangle in
// frame coordinates.
struct NxFit {
    int fw, fh;
    NxRect part;
};

struct NxPicture {
    NxPictureKind kind;
    std::vector<unsigned char> file;   // the whole file as it was at the load
    int w, h;                          // as the header gives them
    // The last draw: where it fitted, and that part scaled (premultiplied a8r8g8b8 when the
    // picture has alpha), null when the decode failed. fitted says whether there is one.
    bool fitted;
    NxFit fit;
    int decode_scale, decode_w, decode_h;   // the decode it was scaled from (M of M/8, size)
    pixman_image_t *scaled;
    uint32_t *scaled_pixels;
    uint64_t serial;   // the same for a load of the same bytes as the one kept, else new
};

static uint64_t last_serial;
static NxPicture kept;   // the last freed picture; file empty when none
static std::vector<NxPicture *> live;   // every picture loaded and not freed
static int decodes;      // for the tests: how often a file was decoded

static void drop_cache(NxPicture &p) {
    if (p.scaled) pixman_image_unref(p.scaled);
    free(p.scaled_pixels);
    p.scaled = nullptr;
    p.scaled_pixels = nullptr;
    p.fitted = false;
}

static void drop_kept() {
    drop_cache(kept);
    kept.file.clear();
    kept.file.shrink_to_fit();
}

static bool too_many_pixels(uint64_t w, uint64_t h) {
    return w == 0 || h == 0 || w * h > NX_PICTURE_MAX_PIXELS;
}

// libjpeg ends the process on an error unless error_exit returns elsewhere: we jump back.
struct JpegError {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

static void jpeg_fail(j_common_ptr c) { longjmp(((JpegError *)c->err)->jump, 1); }
static void jpeg_quiet(j_common_ptr, int) {}   // warnings (corrupt data) go unreported

// A progressive file can hold thousands of tiny scans, each a pass over the whole picture.
static void jpeg_count_scans(j_common_ptr c) {
    if (((j_decompress_ptr)c)->input_scan_number > NX_JPEG_MAX_SCANS) jpeg_fail(c);
}

// The coefficients that a decode of this file keeps for the whole picture: none for a
// baseline file, which is decoded a row of blocks at a time. After jpeg_read_header.
static uint64_t jpeg_buffered_bytes(const jpeg_decompress_struct &cinfo) {
    if (!cinfo.progressive_mode && !cinfo.arith_code) return 0;
    uint64_t blocks = 0;
    for (int c = 0; c < cinfo.num_components; c++) {
        const jpeg_component_info &comp = cinfo.comp_info[c];
        uint64_t w = comp.width_in_blocks, h = comp.height_in_blocks;
        uint64_t hs = (uint64_t)comp.h_samp_factor, vs = (uint64_t)comp.v_samp_factor;
        blocks += (w + hs - 1) / hs * hs * ((h + vs - 1) / vs * vs);   // whole MCUs
    }
    return blocks * sizeof(JBLOCK);
}

static void jpeg_setup(jpeg_decompress_struct *cinfo, JpegError *err, jpeg_progress_mgr *prog) {
    cinfo->err = jpeg_std_error(&err->mgr);
    err->mgr.error_exit = jpeg_fail;
    err->mgr.emit_message = jpeg_quiet;
    prog->progress_monitor = jpeg_count_scans;
}

// The header parses and the size is within bounds.
static bool jpeg_header_ok(const std::vector<unsigned char> &file, int *w, int *h) {
    jpeg_decompress_struct cinfo;
    JpegError err;
    jpeg_progress_mgr prog;
    jpeg_setup(&cinfo, &err, &prog);
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), (unsigned long)file.size());
    jpeg_read_header(&cinfo, TRUE);
    *w = (int)cinfo.image_width;
    *h = (int)cinfo.image_height;
    J_COLOR_SPACE cs = cinfo.jpeg_color_space;
    uint64_t buffered = jpeg_buffered_bytes(cinfo);
    jpeg_destroy_decompress(&cinfo);
    bool known = cs == JCS_GRAYSCALE || cs == JCS_YCbCr || cs == JCS_RGB || cs == JCS_CMYK ||
                 cs == JCS_YCCK;   // the rest has no conversion to RGB
    return known && !too_many_pixels((uint64_t)*w, (uint64_t)*h) &&
           buffered <= NX_JPEG_MAX_BUFFERED;
}

// The scale (M of M/8) to decode a w x h JPEG at for a frame of fw x fh: the smallest that
// still covers the frame, or the next power of two above it, which libjpeg-turbo decodes
// faster than the smaller scale (its reduced inverse transforms are for 1/8, 1/4 and 1/2).
static int jpeg_scale_for(int w, int h, int fw, int fh) {
    int m = 1;
    for (; m < NX_JPEG_SCALE_DENOM; m++) {
        long sw = ((long)w * m + NX_JPEG_SCALE_DENOM - 1) / NX_JPEG_SCALE_DENOM;
        long sh = ((long)h * m + NX_JPEG_SCALE_DENOM - 1) / NX_JPEG_SCALE_DENOM;
        if (sw >= fw && sh >= fh) break;
    }
    return NX_JPEG_FASTER_SCALE[m];
}

// CMYK as written by most tools (inverted when an Adobe marker is present) to x8r8g8b8.
static void cmyk_row(const unsigned char *in, uint32_t *out, int w, bool inverted) {
    for (int x = 0; x < w; x++, in += 4) {
        unsigned c = in[0], m = in[1], y = in[2], k = in[3];
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        unsigned r = c * k / 255, g = m * k / 255, b = y * k / 255;
        out[x] = NX_OPAQUE | r << 16 | g << 8 | b;
    }
}

// Decode at scale m/8 into a new x8r8g8b8 buffer. A corrupt body that libjpeg gets through
// with a warning still yields the picture; a hard error yields null.
static uint32_t *jpeg_decode(const std::vector<unsigned char> &file, int m, int *ow, int *oh) {
    jpeg_decompress_struct cinfo;
    JpegError err;
    jpeg_progress_mgr prog;
    uint32_t *volatile pixels = nullptr;
    JSAMPROW *volatile rows = nullptr;
    unsigned char *volatile cmyk = nullptr;
    jpeg_setup(&cinfo, &err, &prog);
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        free(pixels);
        free(rows);
        free(cmyk);
        return nullptr;
    }
    jpeg_create_decompress(&cinfo);
    cinfo.progress = &prog;
    cinfo.mem->max_memory_to_use = NX_JPEG_MAX_MEMORY;   // past it, the decode fails
    jpeg_mem_src(&cinfo, file.data(), (unsigned long)file.size());
    jpeg_read_header(&cinfo, TRUE);
    if (too_many_pixels(cinfo.image_width, cinfo.image_height) ||
        jpeg_buffered_bytes(cinfo) > NX_JPEG_MAX_BUFFERED)
        jpeg_fail((j_common_ptr)&cinfo);
    bool is_cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = is_cmyk ? JCS_CMYK : JCS_EXT_BGRX;   // BGRX bytes are x8r8g8b8
    cinfo.scale_num = (unsigned)m;
    cinfo.scale_denom = NX_JPEG_SCALE_DENOM;
    cinfo.dct_method = JDCT_IFAST;
    // The bilinear scaler smooths anyway; fancy upsampling costs more than it shows.
    cinfo.do_fancy_upsampling = m < NX_JPEG_SCALE_DENOM ? FALSE : TRUE;
    jpeg_start_decompress(&cinfo);
    int w = (int)cinfo.output_width, h = (int)cinfo.output_height;
    pixels = (uint32_t *)malloc((size_t)w * h * 4);
    rows = (JSAMPROW *)malloc(sizeof(JSAMPROW) * (size_t)h);
    if (is_cmyk) cmyk = (unsigned char *)malloc((size_t)w * 4);
    if (!pixels || !rows || (is_cmyk && !cmyk)) jpeg_fail((j_common_ptr)&cinfo);
    for (int y = 0; y < h; y++)
        rows[y] = is_cmyk ? cmyk : (JSAMPROW)(pixels + (size_t)y * w);
    while (cinfo.output_scanline < cinfo.output_height) {
        JDIMENSION y = cinfo.output_scanline;
        JDIMENSION n = is_cmyk ? 1 : cinfo.output_height - y;
        if (jpeg_read_scanlines(&cinfo, rows + y, n) == 0) break;
        if (is_cmyk) cmyk_row(cmyk, pixels + (size_t)y * w, w, cinfo.saw_Adobe_marker);
    }
    // Whatever follows the last row (markers, junk) is not needed.
    jpeg_destroy_decompress(&cinfo);
    free(rows);
    free(cmyk);
    *ow = w;
    *oh = h;
    return pixels;
}

struct PngSource {
    const unsigned char *data;
    size_t size, pos;
};

static void png_read_mem(png_structp png, png_bytep out, png_size_t n) {
    PngSource *s = (PngSource *)png_get_io_ptr(png);
    if (n > s->size - s->pos) png_error(png, "truncated");
    memcpy(out, s->data + s->pos, n);
    s->pos += n;
}

static void png_fail(png_structp png, png_const_charp) { longjmp(png_jmpbuf(png), 1); }
static void png_quiet(png_structp, png_const_charp) {}

static png_structp png_open(PngSource *src) {
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_quiet);
    if (png) png_set_read_fn(png, src, png_read_mem);
    return png;
}

static bool png_header_ok(const std::vector<unsigned char> &file, int *w, int *h) {
    PngSource src{file.data(), file.size(), 0};
    png_structp png = png_open(&src);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_read_info(png, info);
    *w = (int)png_get_image_width(png, info);
    *h = (int)png_get_image_height(png, info);
    png_destroy_read_struct(&png, &info, nullptr);
    return !too_many_pixels((uint64_t)*w, (uint64_t)*h);
}

static void premultiply(uint32_t *px, size_t n) {
    for (size_t i = 0; i < n; i++) {
        uint32_t p = px[i], a = p >> 24;
        if (a == 255) continue;
        uint32_t r = ((p >> 16 & 0xFF) * a + 127) / 255;
        uint32_t g = ((p >> 8 & 0xFF) * a + 127) / 255;
        uint32_t b = ((p & 0xFF) * a + 127) / 255;
        px[i] = a << 24 | r << 16 | g << 8 | b;
    }
}

// Decode the whole picture into premultiplied a8r8g8b8; *alpha says whether any pixel is not
// opaque. Null on any error.
static uint32_t *png_decode(const std::vector<unsigned char> &file, int *ow, int *oh,
                            bool *alpha) {
    PngSource src{file.data(), file.size(), 0};
    png_structp png = png_open(&src);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    uint32_t *volatile pixels = nullptr;
    png_bytep *volatile rows = nullptr;
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        free(pixels);
        free(rows);
        return nullptr;
    }
    png_read_info(png, info);
    int w = (int)png_get_image_width(png, info), h = (int)png_get_image_height(png, info);
    if (too_many_pixels((uint64_t)w, (uint64_t)h)) png_error(png, "too large");
    bool has_alpha = (png_get_color_type(png, info) & PNG_COLOR_MASK_ALPHA) ||
                     png_get_valid(png, info, PNG_INFO_tRNS);
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_bgr(png);   // BGRA bytes are a8r8g8b8
    if (!has_alpha) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != (size_t)w * 4) png_error(png, "unexpected layout");
    pixels = (uint32_t *)malloc((size_t)w * h * 4);
    rows = (png_bytep *)malloc(sizeof(png_bytep) * (size_t)h);
    if (!pixels || !rows) png_error(png, "out of memory");
    for (int y = 0; y < h; y++) rows[y] = (png_bytep)(pixels + (size_t)y * w);
    png_read_image(png, rows);
    png_destroy_read_struct(&png, &info, nullptr);
    free(rows);
    if (has_alpha) premultiply(pixels, (size_t)w * h);
    *ow = w;
    *oh = h;
    *alpha = has_alpha;
    return pixels;
}

NxPicture *nx_picture_load(const char *path) {
    static bool threshold_pinned = false;
    if (!threshold_pinned) threshold_pinned = mallopt(M_MMAP_THRESHOLD, NX_PICTURE_MAP_THRESHOLD) == 1;
    NxPicture p{};
    if (!path || !*path || !nx_read_file(path, NX_PICTURE_MAX_FILE, &p.file)) return nullptr;
    const std::vector<unsigned char> &f = p.file;
    if (f == kept.file) {
        // The same bytes as the picture freed last: its header and its scaled pixels hold.
        NxPicture *again = new NxPicture(std::move(kept));
        kept = NxPicture{};
        live.push_back(again);
        return again;
    }
    bool ok = false;
    if (f.size() >= sizeof NX_PNG_MAGIC && memcmp(f.data(), NX_PNG_MAGIC, sizeof NX_PNG_MAGIC) == 0) {
        p.kind = NX_PICTURE_PNG;
        ok = png_header_ok(f, &p.w, &p.h);
    } else if (f.size() >= sizeof NX_JPEG_MAGIC &&
               memcmp(f.data(), NX_JPEG_MAGIC, sizeof NX_JPEG_MAGIC) == 0) {
        p.kind = NX_PICTURE_JPEG;
        ok = jpeg_header_ok(f, &p.w, &p.h);
    }
    if (!ok) return nullptr;
    p.serial = ++last_serial;
    live.push_back(new NxPicture(std::move(p)));
    return live.back();
}

// A scale step outside what pixman's 16.16 fixed point holds.
static bool scale_out_of_range(double s) {
    return s <= 1.0 / 32768 || s >= 32767;
}

// Decode for a frame of fit.fw x fit.fh and scale the part fit.part of it into a new image of
// that part's size. Null when the picture cannot be decoded or drawn at that size.
static pixman_image_t *decode_and_scale(NxPicture &p, const NxFit &fit, uint32_t **bits) {
    int scale = p.kind == NX_PICTURE_JPEG ? jpeg_scale_for(p.w, p.h, fit.fw, fit.fh)
                                          : NX_JPEG_SCALE_DENOM;
    int w = 0, h = 0;
    bool alpha = false;
    decodes++;
    uint32_t *px = p.kind == NX_PICTURE_JPEG ? jpeg_decode(p.file, scale, &w, &h)
                                             : png_decode(p.file, &w, &h, &alpha);
    if (!px) return nullptr;
    p.decode_scale = scale;
    p.decode_w = w;
    p.decode_h = h;
    pixman_format_code_t format = alpha ? PIXMAN_a8r8g8b8 : PIXMAN_x8r8g8b8;
    pixman_image_t *src = pixman_image_create_bits(format, w, h, px, w * 4);
    double sx = (double)w / fit.fw, sy = (double)h / fit.fh;
    const NxRect &r = fit.part;
    uint32_t *out = src && !scale_out_of_range(sx) && !scale_out_of_range(sy)
                        ? (uint32_t *)malloc((size_t)r.w * r.h * 4)
                        : nullptr;
    pixman_image_t *dst = out ? pixman_image_create_bits(format, r.w, r.h, out, r.w * 4) : nullptr;
    if (dst) {
        pixman_transform_t xf;
        pixman_transform_init_scale(&xf, pixman_double_to_fixed(sx), pixman_double_to_fixed(sy));
        pixman_image_set_transform(src, &xf);
        pixman_image_set_filter(src, PIXMAN_FILTER_BILINEAR, nullptr, 0);
        pixman_image_set_repeat(src, PIXMAN_REPEAT_PAD);   // edges keep their colour
        pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, r.x, r.y, 0, 0, 0, 0, r.w,
                                 r.h);
    } else {
        free(out);
        out = nullptr;
    }
    if (src) pixman_image_unref(src);
    free(px);
    *bits = out;
    return dst;
}

static bool same_fit(const NxFit &a, const NxFit &b) {
    return a.fw == b.fw && a.fh == b.fh && a.part.x == b.part.x && a.part.y == b.part.y &&
           a.part.w == b.part.w && a.part.h == b.part.h;
}

// The picture's pixels for this part of this frame: the last draw's when it fitted the same.
static pixman_image_t *scaled_for(NxPicture &p, const NxFit &fit) {
    if (p.fitted && same_fit(p.fit, fit)) return p.scaled;
    drop_cache(p);
    p.scaled = decode_and_scale(p, fit, &p.scaled_pixels);
    p.fit = fit;
    p.fitted = true;   // a failed decode is remembered too: a bad file is not decoded each draw
    return p.scaled;
}

// The screen rectangle r already holds the opaque picture part src: the same snapshot drawn
// again at the same place. Comparing costs less than drawing and finding it unchanged later.
static bool already_there(pixman_image_t *src, const NxRect &r) {
    const uint32_t *px = pixman_image_get_data(src);
    int stride = pixman_image_get_stride(src) / 4, fb_stride = nx_fb_stride / 4;
    for (int y = 0; y < r.h; y++)
        if (memcmp(px + (size_t)y * stride, nx_fb_pixels + (size_t)(r.y + y) * fb_stride + r.x,
                   (size_t)r.w * 4) != 0)
            return false;
    return true;
}

// Where a picture drawn in the frame x, y, width, height lands on the device: its fit and the
// device rectangle r it covers there. False when nothing of it shows. Decoded and filtered once
// for the frame's device rectangle: no second scaling later, and one fit for every question.
static bool device_fit(const NxTarget &t, int x, int y, int width, int height, NxFit *fit, NxRect *r) {
    if (width <= 0 || height <= 0) return false;
    NxRect frame = nx_dev_rect(NxRect{t.ox + x, t.oy + y, width, height});
    *r = frame;
    if (frame.w <= 0 || frame.h <= 0 || !nx_clip(r, nx_dev_rect(t.clip))) return false;
    *fit = NxFit{frame.w, frame.h, NxRect{r->x - frame.x, r->y - frame.y, r->w, r->h}};
    return true;
}

void nx_picture_draw(NxPicture *p, const NxTarget &t, int x, int y, int width, int height) {
    NxFit fit;
    NxRect r;
    if (!device_fit(t, x, y, width, height, &fit, &r)) return;
    pixman_image_t *src = scaled_for(*p, fit);
    if (!src) return;
    bool alpha = pixman_image_get_format(src) == PIXMAN_a8r8g8b8;
    if (!alpha && already_there(src, r)) return;
    pixman_image_composite32(alpha ? PIXMAN_OP_OVER : PIXMAN_OP_SRC, src, nullptr, nx_fb, 0, 0, 0,
                             0, r.x, r.y, r.w, r.h);
    nx_damage(r);
}

void nx_picture_free(NxPicture *p) {
    for (size_t i = 0; i < live.size(); i++)
        if (live[i] == p) {
            live[i] = live.back();
            live.pop_back();
            break;
        }
    if (!p->scaled) drop_cache(*p);   // a failed decode is not kept as a fit
    drop_kept();
    kept = std::move(*p);
    delete p;
}

int nx_jpeg_scale_for(int w, int h, int fw, int fh) { return jpeg_scale_for(w, h, fw, fh); }

int nx_picture_decode_of(const NxPicture *p, int *w, int *h) {
    if (!p->scaled) return 0;
    *w = p->decode_w;
    *h = p->decode_h;
    return p->decode_scale;
}

void nx_pictures_forget() { drop_kept(); }

// An 8 x 8 grey JPEG of the layer's own.
constexpr unsigned char NX_WARM_JPEG[] = {
    0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10, 0x4a, 0x46, 0x49, 0x46, 0x00, 0x01, 0x01, 0x00, 0x00, 0x01,
    0x00, 0x01, 0x00, 0x00, 0xff, 0xdb, 0x00, 0x43, 0x00, 0x50, 0x37, 0x3c, 0x46, 0x3c, 0x32, 0x50,
    0x46, 0x41, 0x46, 0x5a, 0x55, 0x50, 0x5f, 0x78, 0xc8, 0x82, 0x78, 0x6e, 0x6e, 0x78, 0xf5, 0xaf,
    0xb9, 0x91, 0xc8, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xc0, 0x00, 0x0b, 0x08, 0x00, 0x08,
    0x00, 0x08, 0x01, 0x01, 0x11, 0x00, 0xff, 0xc4, 0x00, 0x14, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0xff, 0xc4, 0x00, 0x14,
    0x10, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00
};

void nx_pictures_warm() {
    std::vector<unsigned char> file(NX_WARM_JPEG, NX_WARM_JPEG + sizeof NX_WARM_JPEG);
    int w, h;
    jpeg_header_ok(file, &w, &h);
}

int nx_picture_decodes() { return decodes; }

// The same fit as the draw's, so that asking first costs no decode of its own.
bool nx_picture_opaque(NxPicture *p, const NxTarget &t, int x, int y, int width, int height) {
    NxFit fit;
    NxRect r;
    if (!device_fit(t, x, y, width, height, &fit, &r)) return false;
    pixman_image_t *src = scaled_for(*p, fit);
    return src && pixman_image_get_format(src) != PIXMAN_a8r8g8b8;
}

uint64_t nx_picture_serial(const NxPicture *p) { return p->serial; }

NxPicture *nx_picture_of_serial(uint64_t serial) {
    for (NxPicture *p : live)
        if (p->serial == serial) return p;
    return !kept.file.empty() && kept.serial == serial ? &kept : nullptr;
}
