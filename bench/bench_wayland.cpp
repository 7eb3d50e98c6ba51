// The Wayland backend against the X11 one, in one run: a bar move (the bounding box of the old
// and the new bar) and a 300 x 200 picture shown through our own client on sway (headless,
// pixman, run as an unprivileged user; the window floats at the screen's size, and tiled
// it is scaled to the output) and through X11 on a private Xvfb. Goals: no Mesa in the
// process (mesa = 0), the process under 25 MB with the Wayland window open (rss_mb). The
// times are the client's side: copying, committing and taking in the compositor's replies.
#include "backend_frame.h"
#include "base/backend.h"
#include "desktop/desktop.h"
#include "rss.h"
#include "xvfb.h"

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int SCREEN_W = 1000, SCREEN_H = 580;
constexpr int PIC_X = 570, PIC_Y = 95, PIC_W = 300, PIC_H = 200;   // the picture's frame
constexpr int BAR_X = 115, BAR_Y = 95, BAR_W = 350, BAR_H = 35, BAR_STEP = 45, ITEMS = 9;
constexpr uint32_t VIOLET = 0x00965AFF, BAR = 0x00000064;
constexpr int SETTLE_MS = 300;
constexpr int COMPOSITOR_START_MS = 30000;
constexpr const char *USER = "nobody";
constexpr const char *SWAY_FLOATING = "xwayland disable\ndefault_border none\n"
                                      "default_floating_border none\n"
                                      "for_window [app_id=\"zentravol-menu\"] floating enable\n";
constexpr const char *SWAY_TILED = "xwayland disable\ndefault_border none\n";

pid_t sway_pid;
char runtime[64];

// Mesa's software OpenGL would show as libLLVM or a DRI driver in the maps.
bool mesa_mapped() {
    FILE *f = fopen("/proc/self/maps", "re");
    if (!f) return false;
    char line[512];
    bool found = false;
    while (!found && fgets(line, sizeof line, f))
        found = strstr(line, "libLLVM") || strstr(line, "/dri/") || strstr(line, "_dri.so");
    fclose(f);
    return found;
}

std::string wayland_socket() {
    DIR *d = opendir(runtime);
    if (!d) return "";
    std::string name;
    while (dirent *e = readdir(d)) {
        size_t n = strlen(e->d_name);
        if (strncmp(e->d_name, "wayland-", 8) == 0 && (n < 5 || strcmp(e->d_name + n - 5, ".lock") != 0))
            name = e->d_name;
    }
    closedir(d);
    return name;
}

// sway on its headless backend, as the unprivileged user (it refuses root), in a runtime
// directory of its own. The socket's name, or "" when it did not start.
std::string start_sway(bool tiled) {
    passwd *pw = getpwnam(USER);
    snprintf(runtime, sizeof runtime, "/tmp/zv-bench-wl-XXXXXX");
    if (!pw || !mkdtemp(runtime)) return "";
    if (chown(runtime, pw->pw_uid, pw->pw_gid) != 0) return "";
    std::string conf = std::string(runtime) + "/sway.conf";
    FILE *f = fopen(conf.c_str(), "we");
    if (!f) return "";
    fputs(tiled ? SWAY_TILED : SWAY_FLOATING, f);
    fclose(f);
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(1);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 1);
        dup2(null, 2);
        setenv("XDG_RUNTIME_DIR", runtime, 1);
        setenv("HOME", runtime, 1);
        setenv("WLR_BACKENDS", "headless", 1);
        setenv("WLR_RENDERER", "pixman", 1);
        setenv("WLR_LIBINPUT_NO_DEVICES", "1", 1);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        std::string uid = std::to_string(pw->pw_uid), gid = std::to_string(pw->pw_gid);
        execlp("setpriv", "setpriv", "--reuid", uid.c_str(), "--regid", gid.c_str(),
               "--clear-groups", "--", "sway", "-c", conf.c_str(), (char *)nullptr);
        _exit(127);
    }
    if (pid < 0) return "";
    sway_pid = pid;
    long end = xvfb_now_ms() + COMPOSITOR_START_MS;
    while (xvfb_now_ms() < end) {
        std::string s = wayland_socket();
        if (!s.empty()) return s;
        usleep(20000);
    }
    return "";
}

void stop_sway() {
    if (sway_pid > 0) {
        kill(sway_pid, SIGTERM);
        waitpid(sway_pid, nullptr, 0);
    }
    sway_pid = 0;
    std::string cmd = std::string("rm -rf ") + runtime;
    if (runtime[0] && system(cmd.c_str()) != 0) fprintf(stderr, "bench_wayland: %s stays\n", runtime);
}

double wayland_rss_mb, wayland_added_mb;
bool wayland_mesa;

void fill(int x, int y, int w, int h, uint32_t c) {
    for (int r = y; r < y + h; r++)
        for (int i = x; i < x + w; i++) fb[(size_t)r * SCREEN_W + i] = c;
}

void settle(const NxBackend &b) {
    (void)b;
    long end = xvfb_now_ms() + SETTLE_MS;
    while (xvfb_now_ms() < end) wait_sources(SETTLE_MS);
}

void show(const NxBackend &b, int x, int y, int w, int h) {
    show_rect(b, x, y, w, h);
    while (wait_sources(0)) {
    }
}

bool open_backend(const NxBackend &b) {
    int w = SCREEN_W, h = SCREEN_H;
    if (b.open(&w, &h) != 0) return false;
    fill(0, 0, SCREEN_W, SCREEN_H, VIOLET);
    show(b, 0, 0, SCREEN_W, SCREEN_H);
    settle(b);
    return true;
}

// rss_mb: the process with the Wayland window open, before the X11 window came in.
void counters(benchmark::State &state, const NxBackend *b) {
    if (b == &nx_backend_wayland) state.counters["rss_mb"] = wayland_rss_mb;
    state.counters["mesa"] = mesa_mapped();
}

// The bar goes one item down: the old frame repainted, the new one filled, shown as one box.
void bar_move(benchmark::State &state, const NxBackend *b) {
    int item = 0;
    for (auto _ : state) {
        int next = (item + 1) % ITEMS;
        fill(BAR_X, BAR_Y + item * BAR_STEP, BAR_W, BAR_H, VIOLET);
        fill(BAR_X, BAR_Y + next * BAR_STEP, BAR_W, BAR_H, BAR);
        int top = BAR_Y + (next < item ? next : item) * BAR_STEP;
        int bottom = BAR_Y + (next > item ? next : item) * BAR_STEP + BAR_H;
        show(*b, BAR_X, top, BAR_W, bottom - top);
        item = next;
    }
    counters(state, b);
}

// A new webcam frame: every row of the picture changes.
void picture(benchmark::State &state, const NxBackend *b) {
    uint32_t px = 0;
    for (auto _ : state) {
        for (int r = PIC_Y; r < PIC_Y + PIC_H; r++) fb[(size_t)r * SCREEN_W + PIC_X] = px++;
        show(*b, PIC_X, PIC_Y, PIC_W, PIC_H);
    }
    counters(state, b);
}

}   // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    bool tiled = getenv("ZV_BENCH_TILED") != nullptr;
    frame_assign(SCREEN_W, SCREEN_H, VIOLET);
    std::string socket = start_sway(tiled);
    if (socket.empty()) {
        fprintf(stderr, "bench_wayland: sway did not start\n");
        stop_sway();
        return 1;
    }
    setenv("XDG_RUNTIME_DIR", runtime, 1);
    setenv("WAYLAND_DISPLAY", socket.c_str(), 1);
    long before = rss_kb();
    if (!open_backend(nx_backend_wayland)) {
        stop_sway();
        return 1;
    }
    wayland_rss_mb = rss_kb() / 1024.0;
    wayland_added_mb = (rss_kb() - before) / 1024.0;
    wayland_mesa = mesa_mapped();
    fprintf(stderr, "bench_wayland: %s window; process %.1f MB with it (%.1f MB for it), Mesa %s\n",
            tiled ? "tiled (scaled)" : "floating", wayland_rss_mb, wayland_added_mb,
            wayland_mesa ? "mapped" : "not mapped");
    std::string display = start_xvfb();
    if (display.empty()) {
        fprintf(stderr, "bench_wayland: Xvfb did not start\n");
        nx_backend_wayland.close();
        stop_sway();
        return 1;
    }
    setenv("DISPLAY", display.c_str(), 1);
    if (!open_backend(nx_backend_x11)) {
        nx_backend_wayland.close();
        stop_sway();
        stop_xvfb();
        return 1;
    }
    benchmark::RegisterBenchmark("BM_BarMove/wayland", bar_move, &nx_backend_wayland)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_BarMove/x11", bar_move, &nx_backend_x11)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_Picture/wayland", picture, &nx_backend_wayland)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_Picture/x11", picture, &nx_backend_x11)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RunSpecifiedBenchmarks();
    nx_backend_x11.close();
    nx_backend_wayland.close();
    stop_xvfb();
    stop_sway();
    benchmark::Shutdown();
    return 0;
}
