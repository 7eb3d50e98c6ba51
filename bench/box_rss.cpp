// The box build's resident set after start, as the product has it: the menu's code and the
// layer alone on the headless display, drawn into the frame as the box's outputs are, with none
// of a benchmark's own libraries or streams beside them (bench_menu links the benchmark and
// test libraries, whose start-up pages count in its figure).
//
//   box_rss [FONT]     prints "RSS after start: N kB, M screen-sized buffer(s)"; with
//                      ZV_BENCH_RSS=1 also where it lies, by mapping.
#include "control/control.h"
#include "files/files.h"

#include "headless/testing.h"
#include "rss.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

constexpr int SCREEN_W = 1000, SCREEN_H = 580;   // the layer's default screen
constexpr int NAMES = 9, MESSAGES = 12;

static bool write_file(const char *path, const char *text, mode_t mode) {
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
    if (fd < 0) return false;
    bool ok = write(fd, text, strlen(text)) == (ssize_t)strlen(text);
    return close(fd) == 0 && ok;
}

int main(int argc, char **argv) {
    const char *font = argc > 1 ? argv[1] : ZV_TEST_FONT;
    char dir[] = "/tmp/zv-box-rss.XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0) return 1;
    char names[512] = "Benchmark menu\n", messages[512] = "", resim[600];
    for (int i = 1; i <= NAMES; i++)
        snprintf(names + strlen(names), sizeof names - strlen(names), "Item number %d\n", i);
    for (int i = 1; i <= MESSAGES; i++)
        snprintf(messages + strlen(messages), sizeof messages - strlen(messages), "Message line %d\n", i);
    snprintf(resim, sizeof resim, "%s\nnone.jpg\n", font);
    if (!write_file("menuname.txt", names, 0644) || !write_file("menuresim.txt", resim, 0644) ||
        !write_file("mesaj.txt", messages, 0644) || !write_file("Zentravol.sh", "#!/bin/sh\nexit 0\n", 0755))
        return 1;

    // The refresh prints a line each time: keep it off the report.
    fflush(stdout);
    int report = dup(1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);

    nxtest_use_headless(SCREEN_W, SCREEN_H);
    nxtest_headless_draw_into(true);
    startUp();
    GR_EVENT ev;
    GrGetNextEventTimeout(&ev, 0);   // the map's exposure
    loopPass(&ev);
    GrFlush();

    FILE *out = fdopen(report, "w");
    if (!out) return 1;
    int buffers = nxtest_screen_buffers();
    fprintf(out, "RSS after start: %ld kB, %d screen-sized buffer%s\n", rss_kb(), buffers, buffers > 1 ? "s" : "");
    if (getenv("ZV_BENCH_RSS"))
        for (const auto &m : rss_by_mapping(64)) fprintf(out, "  %ld kB  %s\n", m.second, m.first.c_str());
    fclose(out);
    GrClose();
    for (const char *f : {"menuname.txt", "menuresim.txt", "mesaj.txt", "Zentravol.sh"}) unlink(f);
    if (chdir("/") == 0) rmdir(dir);
    return 0;
}
