// Picture loading and drawing on arbitrary bytes. Whatever the file holds, loading and drawing
// must not crash, the loaded picture must not depend on the file after the load, and every
// picture is gone after GrFreeImage.
#include "common.h"

static std::string path;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    path = fuzz_path("picture");
    fuzz_screen();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const FuzzScreen &s = fuzz_screen();
    fuzz_write_file(path, data, size);
    GR_IMAGE_ID img = GrLoadImageFromFile(path.c_str(), 0);
    if (img) {
        FUZZ_CHECK(nxtest_live_pictures() == 1);
        // The file is read whole at the load: emptying it now must change nothing.
        FUZZ_CHECK(truncate(path.c_str(), 0) == 0);
        GrDrawImageToFit(s.win, s.gc, 10, 10, 300, 200, img);    // the snapshot frame
        GrDrawImageToFit(s.win, s.gc, -37, 331, 1013, 7, img);   // odd, and past the edges
        GrDrawImageToFit(s.win, s.gc, 500, 20, 1, 1, img);
        GrDrawImageToFit(s.win, s.gc, 10, 10, 300, 200, img);    // the kept decode again
        GrFlush();
        GrFreeImage(img);
        // A freed handle is gone: using it is an error, not a crash.
        GrDrawImageToFit(s.win, s.gc, 10, 10, 300, 200, img);
        FUZZ_CHECK(fuzz_drain_events() >= 1);
    }
    FUZZ_CHECK(nxtest_live_pictures() == 0);
    fuzz_drain_events();
    return 0;
}
