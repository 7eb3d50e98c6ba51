// Picture loading and drawing on arbitrary bytes. Whatever the file holds, loading and drawing
// must not crash, the draws work from what the load read (the file is emptied before them), a
// picture stays inside its frame, and every picture is gone after GrFreeImage.
#include "common.h"

static std::string path;
constexpr MWCOLORVAL FRAME_SURROUND = MWRGB(1, 254, 3);

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    path = fuzz_path("picture");
    fuzz_screen();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const TestScreen &s = fuzz_screen();
    fuzz_write_file(path, data, size);
    GR_IMAGE_ID img = GrLoadImageFromFile(path.c_str(), 0);
    if (img) {
        FUZZ_CHECK(nxtest_live_pictures() == 1);
        // The file is read whole at the load: emptying it now must change nothing.
        FUZZ_CHECK(truncate(path.c_str(), 0) == 0);
        // The snapshot frame, on a colour of its own: nothing may be drawn past its edges.
        GrSetGCForeground(s.gc, FRAME_SURROUND);
        GrFillRect(s.win, s.gc, 0, 0, 320, 220);
        GrDrawImageToFit(s.win, s.gc, 10, 10, 300, 200, img);
        FUZZ_CHECK(fuzz_ring_is(FUZZ_WIN_X + 10, FUZZ_WIN_Y + 10, 300, 200, FRAME_SURROUND));
        GrDrawImageToFit(s.win, s.gc, -37, 331, 1013, 7, img);   // odd, and past the edges
        GrDrawImageToFit(s.win, s.gc, 500, 20, 1, 1, img);
        GrDrawImageToFit(s.win, s.gc, 10, 10, 300, 200, img);    // the kept decode again
        GrFlush();
        GrFreeImage(img);
        // A freed handle is gone: using it is an error, not a crash.
        GrDrawImageToFit(s.win, s.gc, 10, 10, 300, 200, img);
        FUZZ_CHECK(drain_events() >= 1);
        FUZZ_CHECK(fuzz_window_ring_intact());
    }
    FUZZ_CHECK(nxtest_live_pictures() == 0);
    drain_events();
    return 0;
}
