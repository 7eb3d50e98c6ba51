// The bare-box backends' own arithmetic and tables: remote keys, where the screen lands on a TV,
// the overscan setting, scaling only what changed, the two-buffer bookkeeping, framebuffer
// pixel layouts, and the backend choice on a machine without a display.
#include "base/scale.h"
#include "box/box.h"
#include "box/cec.h"
#include "display_support.h"
#include "box/evdev.h"
#include "box/hotplug.h"
#include "base/keys.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#if NX_WITH_XKB
#include <xkbcommon/xkbcommon-keysyms.h>
#endif
#include <sys/stat.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int SCR_W = 1000, SCR_H = 580;

TEST(BoxKeys, RemoteAndKeyboardCodesGiveTheMenuKeys) {
    struct Case {
        uint16_t code;
        MWKEY key;
    };
    const Case cases[] = {
        {KEY_UP, MWKEY_UP}, {KEY_DOWN, MWKEY_DOWN}, {KEY_LEFT, MWKEY_LEFT},
        {KEY_RIGHT, MWKEY_RIGHT},
        // OK: a keyboard's two Enters, and what remotes and HDMI-CEC send for OK and Select.
        {KEY_ENTER, MWKEY_ENTER}, {KEY_KPENTER, MWKEY_ENTER}, {KEY_OK, MWKEY_ENTER},
        {KEY_SELECT, MWKEY_ENTER},
        // Back: Escape, a remote's Back, and CEC's Exit.
        {KEY_ESC, MWKEY_ESCAPE}, {KEY_BACK, MWKEY_ESCAPE}, {KEY_EXIT, MWKEY_ESCAPE},
        {KEY_A, 'a'}, {KEY_Q, 'q'}, {KEY_Z, 'z'}, {KEY_0, '0'}, {KEY_9, '9'},
        {KEY_NUMERIC_0, '0'}, {KEY_NUMERIC_5, '5'}, {KEY_NUMERIC_9, '9'},
        {KEY_KP0, '0'}, {KEY_KP7, '7'},
        // Keys the menu has no use for still have values of their own; modifiers have none.
        {KEY_F1, MWKEY_F1}, {KEY_F5, MWKEY_F1 + 4}, {KEY_F12, MWKEY_F12}, {KEY_HOME, MWKEY_HOME},
        {KEY_PAGEDOWN, MWKEY_PAGEDOWN}, {KEY_DELETE, MWKEY_DELETE}, {KEY_POWER, MWKEY_POWER},
        {KEY_VOLUMEUP, MWKEY_VOLUMEUP}, {KEY_PLAYPAUSE, MWKEY_PLAYPAUSE}, {KEY_RED, MWKEY_RED},
        {KEY_AUDIO_DESC, MWKEY_AUDIO_DESC},
        {KEY_COMPOSE, MWKEY_MENU}, {KEY_LEFTSHIFT, 0}, {KEY_CAPSLOCK, 0}, {KEY_PROG1, 0},
        {BTN_LEFT, 0},
    };
    for (const Case &c : cases) EXPECT_EQ(nx_key_from_evdev(c.code), c.key) << "code " << c.code;
}

#if NX_WITH_XKB
TEST(BoxKeys, DesktopKeysymsShareTheTable) {
    struct Case {
        uint32_t sym;
        MWKEY key;
    };
    const Case cases[] = {
        {XKB_KEY_XF86Select, MWKEY_ENTER}, {XKB_KEY_Select, MWKEY_ENTER},
        {XKB_KEY_XF86Back, MWKEY_ESCAPE}, {XKB_KEY_XF86Close, MWKEY_ESCAPE}, {XKB_KEY_KP_0, '0'},
        {XKB_KEY_KP_9, '9'}, {XKB_KEY_a, 'a'}, {XKB_KEY_A, 'A'}, {XKB_KEY_Tab, 9},
        {XKB_KEY_BackSpace, 8}, {XKB_KEY_space, ' '},
        // Characters beyond ASCII are themselves, from Latin-1 as from the Unicode keysyms;
        // control characters are no key value.
        {XKB_KEY_udiaeresis, 0xFC}, {XKB_KEY_EuroSign, 0x20AC}, {XKB_KEY_Greek_alpha, 0x3B1},
        {XKB_KEY_Cyrillic_zhe, 0x436}, {0x1000000 + 0x3B1, 0x3B1}, {XKB_KEY_Delete, MWKEY_DELETE},
        {0x1000000 + 0x85, 0}, {0x1000000 + 0xE000, 0},
        {XKB_KEY_F1, MWKEY_F1}, {XKB_KEY_F12, MWKEY_F12}, {XKB_KEY_Home, MWKEY_HOME},
        {XKB_KEY_Prior, MWKEY_PAGEUP}, {XKB_KEY_XF86AudioPlay, MWKEY_PLAYPAUSE},
        {XKB_KEY_Menu, MWKEY_MENU}, {XKB_KEY_Shift_L, 0}, {XKB_KEY_Caps_Lock, 0}, {XKB_KEY_F24, 0},
    };
    for (const Case &c : cases) EXPECT_EQ(nx_key_from_keysym(c.sym), c.key) << "keysym " << c.sym;
}
#endif

// Press, repeat and release of every key, one without a key value too (it gives key 0); not
// other events, nor a mouse's or joystick's buttons on a device that has keys.
TEST(BoxKeys, PressRepeatAndReleaseOfTheKernelEvents) {
    struct Case {
        uint16_t type, code;
        int32_t value;
        bool taken;
        NxInputKind kind;
    };
    const Case cases[] = {
        {EV_KEY, KEY_OK, 1, true, NX_INPUT_KEY_DOWN},
        {EV_KEY, KEY_OK, 2, true, NX_INPUT_KEY_DOWN},   // auto-repeat: another key-down
        {EV_KEY, KEY_OK, 0, true, NX_INPUT_KEY_UP},
        {EV_KEY, KEY_OK, 3, false, NX_INPUT_KEY_UP},
        {EV_MSC, KEY_OK, 1, false, NX_INPUT_KEY_UP},
        {EV_SYN, KEY_OK, 0, false, NX_INPUT_KEY_UP},
        {EV_KEY, KEY_LEFTSHIFT, 1, true, NX_INPUT_KEY_DOWN},
        {EV_KEY, KEY_PROG1, 0, true, NX_INPUT_KEY_UP},
        {EV_KEY, BTN_LEFT, 1, false, NX_INPUT_KEY_DOWN},
        {EV_KEY, BTN_GAMEPAD, 1, false, NX_INPUT_KEY_DOWN},
        {EV_KEY, BTN_TOUCH, 1, false, NX_INPUT_KEY_DOWN},
    };
    for (const Case &c : cases) {
        NxInput in{};
        ASSERT_EQ(nx_evdev_translate(c.type, c.code, c.value, &in), c.taken)
            << "type " << c.type << " code " << c.code << " value " << c.value;
        if (!c.taken) continue;
        EXPECT_EQ(in.kind, c.kind);
        EXPECT_EQ(in.key, nx_key_from_evdev(c.code));
        EXPECT_EQ(in.scancode, c.code);
    }
}

// What the TV's remote sends over HDMI-CEC when the kernel gives it no input device: one
// message after another, from the TV (0) to the box (4), with the keys each must give.
TEST(BoxCec, RemoteMessagesGiveTheMenuKeys) {
    struct Step {
        const char *what;
        std::vector<uint8_t> msg;
        std::vector<std::pair<NxInputKind, MWKEY>> want;
    };
    constexpr uint8_t TV_TO_BOX = 0x04, TV_TO_ALL = 0x0F, PRESSED = 0x44, RELEASED = 0x45;
    constexpr auto DOWN = NX_INPUT_KEY_DOWN, UP = NX_INPUT_KEY_UP;
    const Step steps[] = {
        {"select", {TV_TO_BOX, PRESSED, 0x00}, {{DOWN, MWKEY_ENTER}}},
        {"select held: the TV repeats it", {TV_TO_BOX, PRESSED, 0x00}, {{DOWN, MWKEY_ENTER}}},
        {"released", {TV_TO_BOX, RELEASED}, {{UP, MWKEY_ENTER}}},
        {"released again", {TV_TO_BOX, RELEASED}, {}},
        {"up", {TV_TO_BOX, PRESSED, 0x01}, {{DOWN, MWKEY_UP}}},
        {"down, the release of up lost", {TV_TO_BOX, PRESSED, 0x02},
         {{UP, MWKEY_UP}, {DOWN, MWKEY_DOWN}}},
        {"angle: no key, but down is let go", {TV_TO_BOX, PRESSED, 0x50}, {{UP, MWKEY_DOWN}}},
        {"left", {TV_TO_BOX, PRESSED, 0x03}, {{DOWN, MWKEY_LEFT}}},
        {"released", {TV_TO_BOX, RELEASED}, {{UP, MWKEY_LEFT}}},
        {"right", {TV_TO_BOX, PRESSED, 0x04}, {{DOWN, MWKEY_RIGHT}}},
        {"exit (back)", {TV_TO_BOX, PRESSED, 0x0d}, {{UP, MWKEY_RIGHT}, {DOWN, MWKEY_ESCAPE}}},
        {"digit 1", {TV_TO_BOX, PRESSED, 0x21}, {{UP, MWKEY_ESCAPE}, {DOWN, '1'}}},
        {"digit 0", {TV_TO_BOX, PRESSED, 0x20}, {{UP, '1'}, {DOWN, '0'}}},
        {"enter", {TV_TO_BOX, PRESSED, 0x2b}, {{UP, '0'}, {DOWN, MWKEY_ENTER}}},
        {"released", {TV_TO_BOX, RELEASED}, {{UP, MWKEY_ENTER}}},
        {"red", {TV_TO_BOX, PRESSED, 0x72}, {{DOWN, MWKEY_RED}}},
        {"play", {TV_TO_BOX, PRESSED, 0x44}, {{UP, MWKEY_RED}, {DOWN, MWKEY_PLAY}}},
        {"released", {TV_TO_BOX, RELEASED}, {{UP, MWKEY_PLAY}}},
        {"to everyone: not a key", {TV_TO_ALL, PRESSED, 0x00}, {}},
        {"no key code", {TV_TO_BOX, PRESSED}, {}},
        {"another message", {TV_TO_BOX, 0x46}, {}},
        {"a poll", {TV_TO_BOX}, {}},
    };
    uint16_t held = 0;
    for (const Step &st : steps) {
        NxInput out[2];
        int n = nx_cec_translate(st.msg.data(), (int)st.msg.size(), &held, out);
        ASSERT_EQ(n, (int)st.want.size()) << st.what;
        for (int i = 0; i < n; i++) {
            EXPECT_EQ(out[i].kind, st.want[i].first) << st.what << ", input " << i;
            EXPECT_EQ(out[i].key, st.want[i].second) << st.what << ", input " << i;
        }
    }
    EXPECT_EQ(held, 0);
}

// The kernel's uevents as the socket gives them: "ACTION@DEVPATH", then NUL-separated fields.
TEST(BoxHotplug, OnlyTheKernelsDrmHotplugsCount) {
    struct Case {
        std::string msg;
        bool drm;
    };
    const std::string card = "change@/devices/pci0000:00/0000:00:02.0/drm/card0";
    const Case cases[] = {
        {card + '\0' + "ACTION=change" + '\0' + "DEVNAME=dri/card0" + '\0' + "SUBSYSTEM=drm" +
             '\0' + "HOTPLUG=1" + '\0',
         true},
        {card + '\0' + "HOTPLUG=1" + '\0' + "SUBSYSTEM=drm", true},   // no NUL at the end
        {card + '\0' + "ACTION=change" + '\0' + "SUBSYSTEM=drm" + '\0', false},   // no HOTPLUG
        {card + '\0' + "SUBSYSTEM=drm" + '\0' + "HOTPLUG=0" + '\0', false},
        {"add@/devices/virtual/bdi/0:1" + std::string(1, '\0') + "SUBSYSTEM=bdi" + '\0' +
             "HOTPLUG=1" + '\0',
         false},
        {card + '\0' + "SUBSYSTEM=drm_dp_aux_dev" + '\0' + "HOTPLUG=1" + '\0', false},
        {card + '\0' + "XSUBSYSTEM=drm" + '\0' + "HOTPLUG=1" + '\0', false},
        // udev's own messages start with their header, not ACTION@DEVPATH.
        {"libudev" + std::string(1, '\0') + "SUBSYSTEM=drm" + '\0' + "HOTPLUG=1" + '\0', false},
        {card, false},   // the header alone
        {"", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(nx_hotplug_is_drm(c.msg.data(), c.msg.size()), c.drm)
            << "message of " << c.msg.size() << " bytes: " << c.msg.c_str();
}

TEST(BoxOverscan, TheSettingsForms) {
    struct Case {
        const char *text;
        bool ok;
        NxInset inset;
    };
    const Case cases[] = {
        {"20", true, {20, 20, 20, 20}},
        {"16,12", true, {16, 12, 16, 12}},
        {"1,2,3,4", true, {1, 2, 3, 4}},
        {"0", true, {0, 0, 0, 0}},
        {nullptr, false, {}}, {"", false, {}}, {"x", false, {}}, {"1,2,3", false, {}},
        {"1,2,3,4,5", false, {}}, {"-3", false, {}}, {"5,", false, {}}, {"5 ", false, {}},
        {"99999", false, {}},
    };
    for (const Case &c : cases) {
        NxInset got{9, 9, 9, 9};
        EXPECT_EQ(nx_parse_overscan(c.text, &got), c.ok) << (c.text ? c.text : "(null)");
        EXPECT_EQ(got.left, c.inset.left);
        EXPECT_EQ(got.top, c.inset.top);
        EXPECT_EQ(got.right, c.inset.right);
        EXPECT_EQ(got.bottom, c.inset.bottom);
    }
}

TEST(BoxMode, TheModeFitsTheScreenNotTheTv) {
    // A TV's modes as its EDID lists them; P preferred, I interlaced.
    constexpr bool P = true, I = true;
    const NxMode tv4k[] = {{3840, 2160, 60, false, P}, {3840, 2160, 30, false, false},
                           {1920, 1080, 50, false, false}, {1920, 1080, 60, false, false},
                           {1920, 1080, 60, I, false}, {1680, 1050, 60, false, false},
                           {1280, 720, 60, false, false}};
    const NxMode tv4k50[] = {{3840, 2160, 50, false, P}, {1920, 1080, 60, false, false},
                             {1920, 1080, 50, false, false}};
    const NxMode hd[] = {{1280, 720, 60, false, false}, {1920, 1080, 60, false, P},
                         {720, 576, 50, false, false}};
    const NxMode interlaced[] = {{1920, 1080, 60, I, P}, {1920, 1080, 30, false, false},
                                 {1280, 720, 50, false, false}, {1280, 720, 60, false, false}};
    // Only 16:10 and odd rates below the preferred 4K one: the largest that fits, whatever
    // its aspect and rate.
    const NxMode odd[] = {{3840, 2160, 60, false, P}, {1680, 1050, 60, false, false},
                          {1600, 900, 75, false, false}};
    const NxMode only4k[] = {{4096, 2160, 60, false, false}, {3840, 2160, 60, false, false}};
    const NxMode laptop[] = {{1366, 768, 60, false, P}};
    const NxMode tv1366[] = {{3840, 2160, 60, false, P}, {1366, 768, 60, false, false},
                             {1024, 768, 60, false, false}};
    const NxMode nopref[] = {{1920, 1080, 60, false, false}, {1280, 720, 60, false, false}};
    struct Case {
        const char *what;
        const NxMode *modes;
        int n, max_w, max_h, want;
    };
#define MODES(m) m, (int)(sizeof m / sizeof m[0])
    const Case cases[] = {
        {"4K TV: 1080p at its own 60 Hz", MODES(tv4k), 1920, 1080, 3},
        {"4K TV at 50 Hz: 1080p50", MODES(tv4k50), 1920, 1080, 2},
        {"a setting allows 4K", MODES(tv4k), 3840, 2160, 0},
        {"a setting allows 1280x720 only", MODES(tv4k), 1280, 720, 6},
        {"1080p TV: its preferred mode", MODES(hd), 1920, 1080, 1},
        {"preferred interlaced: the largest progressive at 50/60 Hz", MODES(interlaced), 1920,
         1080, 3},
        {"no mode of the aspect at 50/60 Hz", MODES(odd), 1920, 1080, 1},
        {"none fits: the TV's choice", MODES(only4k), 1920, 1080, 0},
        {"1366x768 is 16:9", MODES(tv1366), 1920, 1080, 1},
        {"a small panel", MODES(laptop), 1920, 1080, 0},
        {"nothing preferred: the first", MODES(nopref), 1920, 1080, 0},
        {"no modes", nullptr, 0, 1920, 1080, -1},
    };
#undef MODES
    for (const Case &c : cases)
        EXPECT_EQ(nx_choose_mode(c.modes, c.n, c.max_w, c.max_h), c.want) << c.what;
}

TEST(BoxMode, TheLargestModeSetting) {
    struct Case {
        const char *text;
        bool ok;
        int w, h;
    };
    const Case cases[] = {
        {"3840x2160", true, 3840, 2160}, {"1280X720", true, 1280, 720},
        {nullptr, false, NX_MODE_MAX_W, NX_MODE_MAX_H}, {"", false, NX_MODE_MAX_W, NX_MODE_MAX_H},
        {"3840", false, NX_MODE_MAX_W, NX_MODE_MAX_H}, {"x720", false, NX_MODE_MAX_W, NX_MODE_MAX_H},
        {"1920x", false, NX_MODE_MAX_W, NX_MODE_MAX_H},
        {"1920x1080p", false, NX_MODE_MAX_W, NX_MODE_MAX_H},
        {"0x0", false, NX_MODE_MAX_W, NX_MODE_MAX_H},
    };
    for (const Case &c : cases) {
        int w = 0, h = 0;
        EXPECT_EQ(nx_parse_mode_max(c.text, &w, &h), c.ok) << (c.text ? c.text : "(null)");
        EXPECT_EQ(w, c.w) << (c.text ? c.text : "(null)");
        EXPECT_EQ(h, c.h) << (c.text ? c.text : "(null)");
    }
}

TEST(BoxFit, ScreenKeepsItsAspectAndIsCentred) {
    struct Case {
        int out_w, out_h;
        NxInset inset;
        NxRect want;
    };
    const Case cases[] = {
        {1280, 720, {}, {19, 0, 1241, 720}},           // wider than the screen: bars left, right
        {1920, 1080, {}, {29, 0, 1862, 1080}},
        {1024, 768, {}, {0, 87, 1024, 594}},            // taller: bars above and below
        {1024, 768, {16, 12, 16, 12}, {16, 96, 992, 575}},
        {1000, 580, {}, {0, 0, 1000, 580}},             // the screen's own size: no scaling
        {2000, 1160, {}, {0, 0, 2000, 1160}},
        {720, 1280, {}, {0, 431, 720, 418}},            // a portrait panel
        {1920, 1080, {40, 20, 0, 0}, {66, 20, 1828, 1060}},   // uneven inset
        {640, 480, {400, 300, 400, 300}, {0, 54, 640, 371}},  // an inset leaving nothing: none
    };
    for (const Case &c : cases) {
        NxRect r = nx_fit_screen(SCR_W, SCR_H, c.out_w, c.out_h, c.inset);
        EXPECT_TRUE(r.x == c.want.x && r.y == c.want.y && r.w == c.want.w && r.h == c.want.h)
            << c.out_w << "x" << c.out_h << ": got " << r.x << "," << r.y << " " << r.w << "x"
            << r.h;
    }
}

// Keeps its aspect to the nearest pixel, stays inside the inset, centred to within a pixel.
TEST(BoxFit, HoldsForAnyOutput) {
    std::mt19937 rng(6);
    for (int n = 0; n < 2000; n++) {
        int ow = 100 + (int)(rng() % 3800), oh = 100 + (int)(rng() % 2200);
        int sw = 50 + (int)(rng() % 2000), sh = 50 + (int)(rng() % 2000);
        NxInset in{(int)(rng() % 40), (int)(rng() % 40), (int)(rng() % 40), (int)(rng() % 40)};
        NxRect r = nx_fit_screen(sw, sh, ow, oh, in);
        int aw = ow - in.left - in.right, ah = oh - in.top - in.bottom;
        ASSERT_GE(r.x, in.left);
        ASSERT_GE(r.y, in.top);
        ASSERT_LE(r.x + r.w, in.left + aw);
        ASSERT_LE(r.y + r.h, in.top + ah);
        ASSERT_TRUE(r.w == aw || r.h == ah) << "does not fill the space in either direction";
        ASSERT_LE(std::abs((r.x - in.left) - (in.left + aw - r.x - r.w)), 1);
        ASSERT_LE(std::abs((r.y - in.top) - (in.top + ah - r.y - r.h)), 1);
        // The side that does not fill is rounded to the nearest pixel of the exact aspect.
        bool width_fills = (long)aw * sh <= (long)ah * sw;
        double err = width_fills ? (double)r.w * sh / sw - r.h : (double)r.h * sw / sh - r.w;
        ASSERT_LE(std::abs(err), 0.5 + 1e-9) << sw << "x" << sh << " on " << ow << "x" << oh;
    }
}

// A screen-sized framebuffer with a pattern that every scaler sample feels.
struct Frame {
    std::vector<uint32_t> px = std::vector<uint32_t>((size_t)SCR_W * SCR_H);
    Frame() {
        for (int y = 0; y < SCR_H; y++)
            for (int x = 0; x < SCR_W; x++)
                px[(size_t)y * SCR_W + x] = (uint32_t)(x * 7 ^ y * 13) * 0x010101u & 0xFFFFFF;
    }
    void change(const NxRect &r, uint32_t c) {
        for (int y = r.y; y < r.y + r.h; y++)
            for (int x = r.x; x < r.x + r.w; x++) px[(size_t)y * SCR_W + x] = c;
    }
};

struct Output {
    int w, h;
    std::vector<uint32_t> px;
    NxScaler sc;
    Output(int w_, int h_, const NxInset &inset = {}) : w(w_), h(h_), px((size_t)w_ * h_) {
        EXPECT_EQ(nx_scaler_init(&sc, PIXMAN_x8r8g8b8, px.data(), w, h, w * 4, SCR_W, SCR_H,
                                 inset), 0);
    }
    ~Output() { nx_scaler_free(&sc); }
    void draw_all(const Frame &f) { nx_scaler_draw(&sc, f.px.data(), SCR_W * 4, NxRect{0, 0, w, h}); }
};

NxRect random_rect(std::mt19937 &rng) {
    int x = (int)(rng() % SCR_W), y = (int)(rng() % SCR_H);
    int w = 1 + (int)(rng() % 60), h = 1 + (int)(rng() % 60);
    if (x + w > SCR_W) w = SCR_W - x;
    if (y + h > SCR_H) h = SCR_H - y;
    return NxRect{x, y, w, h};
}

// Drawing only the scaled damage of a change gives the same output as drawing everything:
// the damage reaches as far as the filter does, at any scale.
TEST(BoxScaling, DrawingWhatChangedEqualsDrawingEverything) {
    struct Size {
        int w, h;
        NxInset inset;
    };
    const Size sizes[] = {{1280, 720, {}}, {1920, 1080, {}}, {800, 480, {}},
                          {1024, 768, {16, 12, 16, 12}}, {2000, 1160, {}}, {1000, 580, {}}};
    std::mt19937 rng(1);
    for (const Size &s : sizes) {
        Frame f;
        Output part(s.w, s.h, s.inset), whole(s.w, s.h, s.inset);
        part.draw_all(f);
        for (int n = 0; n < 30; n++) {
            NxRect r = random_rect(rng);
            f.change(r, rng() & 0xFFFFFF);
            nx_scaler_draw(&part.sc, f.px.data(), SCR_W * 4,
                           nx_scaled_damage(r, SCR_W, SCR_H, part.sc.place));
        }
        whole.draw_all(f);
        ASSERT_TRUE(part.px == whole.px) << s.w << "x" << s.h;
    }
}

TEST(BoxScaling, UniformAreasKeepTheirExactColourAndTheBordersStayBlack) {
    Frame f;
    f.change(NxRect{0, 0, SCR_W, SCR_H}, 0x965AFF);   // the violet panel, 150, 90, 255
    Output o(1280, 720);
    o.draw_all(f);
    const NxRect &p = o.sc.place;
    for (int y = 0; y < o.h; y += 7)
        for (int x = 0; x < o.w; x += 5) {
            bool inside = x >= p.x && x < p.x + p.w && y >= p.y && y < p.y + p.h;
            ASSERT_EQ(o.px[(size_t)y * o.w + x] & 0xFFFFFF, inside ? 0x965AFFu : 0u)
                << x << "," << y;
        }
}

// Two buffers shown in turn: each time the one that is shown next holds the whole current
// screen, though every change was drawn into one buffer only.
TEST(BoxBuffers, TheBufferShownNextIsAlwaysWhole) {
    constexpr int W = 1280, H = 720;
    std::vector<uint32_t> mem[2] = {std::vector<uint32_t>((size_t)W * H),
                                    std::vector<uint32_t>((size_t)W * H)};
    NxBuffers b{};
    for (int i = 0; i < 2; i++)
        ASSERT_EQ(nx_scaler_init(&b.sc[i], PIXMAN_x8r8g8b8, mem[i].data(), W, H, W * 4, SCR_W,
                                 SCR_H, NxInset{}), 0);
    b.count = 2;
    Frame f;
    Output ref(W, H);
    std::mt19937 rng(2);
    NxRect drawn;
    nx_buffers_draw(&b, f.px.data(), SCR_W * 4, NxRect{0, 0, SCR_W, SCR_H}, &drawn);
    nx_buffers_shown(&b, 1);
    for (int n = 0; n < 12; n++) {
        NxRect r = random_rect(rng);
        f.change(r, rng() & 0xFFFFFF);
        int i = nx_buffers_draw(&b, f.px.data(), SCR_W * 4, r, &drawn);
        ASSERT_NE(i, b.front) << "drew into the buffer on the screen";
        // Every third flip fails: the buffer on the screen stays, and must catch up later.
        if (n % 3 != 2) nx_buffers_shown(&b, i);
        ref.draw_all(f);
        ASSERT_TRUE(mem[i] == ref.px) << "change " << n;
    }
    nx_buffers_free(&b);
}

TEST(BoxBuffers, OneBufferIsDrawnInPlace) {
    constexpr int W = 1280, H = 720;
    std::vector<uint32_t> mem((size_t)W * H);
    NxBuffers b{};
    ASSERT_EQ(nx_scaler_init(&b.sc[0], PIXMAN_x8r8g8b8, mem.data(), W, H, W * 4, SCR_W, SCR_H,
                             NxInset{}), 0);
    b.count = 1;
    Frame f;
    NxRect drawn;
    EXPECT_EQ(nx_buffers_draw(&b, f.px.data(), SCR_W * 4, NxRect{0, 0, SCR_W, SCR_H}, &drawn), 0);
    f.change(NxRect{100, 100, 10, 10}, 0x123456);
    EXPECT_EQ(nx_buffers_draw(&b, f.px.data(), SCR_W * 4, NxRect{100, 100, 10, 10}, &drawn), 0);
    EXPECT_LT(drawn.w, 40);   // only about the change, for a driver told what changed
    Output ref(W, H);
    ref.draw_all(f);
    EXPECT_TRUE(mem == ref.px);
    nx_buffers_free(&b);
}

fb_var_screeninfo layout(int bpp, fb_bitfield r, fb_bitfield g, fb_bitfield b,
                         fb_bitfield a = {0, 0, 0}) {
    fb_var_screeninfo v{};
    v.bits_per_pixel = (uint32_t)bpp;
    v.red = r;
    v.green = g;
    v.blue = b;
    v.transp = a;
    return v;
}

TEST(BoxFbFormat, CommonLayoutsAreRecognised) {
    struct Case {
        const char *name;
        fb_var_screeninfo v;
        pixman_format_code_t want;
    };
    const Case cases[] = {
        {"RGB565", layout(16, {11, 5, 0}, {5, 6, 0}, {0, 5, 0}), PIXMAN_r5g6b5},
        {"BGR565", layout(16, {0, 5, 0}, {5, 6, 0}, {11, 5, 0}), PIXMAN_b5g6r5},
        {"XRGB1555", layout(16, {10, 5, 0}, {5, 5, 0}, {0, 5, 0}), PIXMAN_x1r5g5b5},
        {"XRGB8888", layout(32, {16, 8, 0}, {8, 8, 0}, {0, 8, 0}), PIXMAN_x8r8g8b8},
        {"ARGB8888", layout(32, {16, 8, 0}, {8, 8, 0}, {0, 8, 0}, {24, 8, 0}), PIXMAN_a8r8g8b8},
        {"XBGR8888", layout(32, {0, 8, 0}, {8, 8, 0}, {16, 8, 0}), PIXMAN_x8b8g8r8},
        {"BGRX8888", layout(32, {8, 8, 0}, {16, 8, 0}, {24, 8, 0}), PIXMAN_b8g8r8x8},
        {"RGB888", layout(24, {16, 8, 0}, {8, 8, 0}, {0, 8, 0}), PIXMAN_r8g8b8},
        {"8-bit palette", layout(8, {0, 8, 0}, {0, 8, 0}, {0, 8, 0}), (pixman_format_code_t)0},
        {"scrambled", layout(16, {0, 5, 0}, {11, 5, 0}, {5, 6, 0}), (pixman_format_code_t)0},
    };
    for (const Case &c : cases) EXPECT_EQ(nx_fb_format(c.v), c.want) << c.name;
}

TEST(BoxFbFormat, SixteenBitOutputHoldsTheNearestColour) {
    Frame f;
    f.change(NxRect{0, 0, SCR_W, SCR_H}, 0x965AFF);   // 150, 90, 255
    std::vector<uint16_t> mem((size_t)1024 * 768);
    NxScaler sc;
    ASSERT_EQ(nx_scaler_init(&sc, PIXMAN_r5g6b5, mem.data(), 1024, 768, 1024 * 2, SCR_W, SCR_H,
                             NxInset{}), 0);
    nx_scaler_draw(&sc, f.px.data(), SCR_W * 4, NxRect{0, 0, 1024, 768});
    EXPECT_EQ(mem[(size_t)384 * 1024 + 512], (150 >> 3) << 11 | (90 >> 2) << 5 | (255 >> 3));
    EXPECT_EQ(mem[0], 0);   // above the screen: black
    nx_scaler_free(&sc);
}

// The visible page of a framebuffer, against the memory the driver reports: a console left
// panned, or a driver that reports less memory than its mode needs, is refused.
TEST(BoxFbLayout, TheVisiblePageMustLieInsideTheMemory) {
    struct Case {
        const char *name;
        uint32_t xres, yres, xoff, yoff, bpp, line, mem;
        bool ok;
        size_t offset;
    };
    constexpr uint32_t L = 1024 * 2, PAGE = L * 768;   // 1024x768 at 16 bits
    const Case cases[] = {
        {"one page, exactly", 1024, 768, 0, 0, 16, L, PAGE, true, 0},
        {"second page of two", 1024, 768, 0, 768, 16, L, 2 * PAGE, true, PAGE},
        {"lines longer than the mode", 800, 600, 0, 0, 32, 4096, 4096 * 600, true, 0},
        // The last line needs only its pixels, not the whole line's length.
        {"last line short", 800, 600, 0, 0, 32, 4096, 4096 * 599 + 3200, true, 0},
        {"panned inside its lines", 800, 600, 100, 2, 32, 4096, 4096 * 602, true,
         4096 * 2 + 400},
        {"memory one byte short", 1024, 768, 0, 0, 16, L, PAGE - 1, false, 0},
        {"driver reports half", 1024, 768, 0, 0, 16, L, PAGE / 2, false, 0},
        {"console left on the second page", 1024, 768, 0, 768, 16, L, PAGE, false, 0},
        {"y offset far beyond", 1024, 768, 0, 0xFFFFFF00, 16, L, 2 * PAGE, false, 0},
        {"x offset past the line", 1024, 768, 1, 0, 16, L, 2 * PAGE, false, 0},
        {"x offset huge", 1024, 768, 0xFFFFFFFF, 0, 16, L, 2 * PAGE, false, 0},
        {"line shorter than the mode", 1024, 768, 0, 0, 32, 2048, 8 << 20, false, 0},
        {"no memory", 1024, 768, 0, 0, 16, L, 0, false, 0},
        {"no mode", 0, 0, 0, 0, 16, L, PAGE, false, 0},
    };
    for (const Case &c : cases) {
        fb_var_screeninfo v{};
        fb_fix_screeninfo f{};
        v.xres = c.xres;
        v.yres = c.yres;
        v.xoffset = c.xoff;
        v.yoffset = c.yoff;
        v.bits_per_pixel = c.bpp;
        f.line_length = c.line;
        f.smem_len = c.mem;
        size_t offset = 1;
        char why[NX_FB_WHY_LEN] = "";
        EXPECT_EQ(nx_fb_visible_page(v, f, &offset, why), c.ok) << c.name << ": " << why;
        if (c.ok) EXPECT_EQ(offset, c.offset) << c.name;
        else EXPECT_NE(why[0], '\0') << c.name;
    }
}

// GrOpen with no window system and this NX_BACKEND (null: unset).
ChildOpen open_on_a_bare_box(const char *backend, std::string *err) {
    return open_in_child({{"DISPLAY", nullptr}, {"WAYLAND_DISPLAY", nullptr}, {"NX_BACKEND", backend}},
                         err);
}

bool machine_has_a_display() {
    struct stat st;
    return stat("/dev/dri", &st) == 0 || stat("/dev/fb0", &st) == 0;
}

// Where nothing can show the screen, GrOpen fails with the reasons on stderr, whether a
// backend was named or not; it never runs on headless by itself.
TEST(BoxChoice, WithoutADisplayEveryChoiceFails) {
    if (machine_has_a_display()) GTEST_SKIP() << "this machine has a display device";
    struct Case {
        const char *backend;   // NX_BACKEND, null: unset
        const char *says;
    };
    const Case cases[] = {
        {nullptr, "no display could be opened"},
        {"drm", "no display device in /dev/dri"},
        {"fbdev", "/dev/fb0"},
        {"tv", "no display backend named \"tv\""},
    };
    for (const Case &c : cases) {
        std::string err;
        EXPECT_EQ(open_on_a_bare_box(c.backend, &err), CHILD_OPEN_FAILED)
            << (c.backend ? c.backend : "(unset)") << ": GrOpen did not fail";
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
    }
    // A named bare-box backend does not fall back to the other one.
    std::string err;
    open_on_a_bare_box("drm", &err);
    EXPECT_EQ(err.find("fb0"), std::string::npos) << err;
}

}   // namespace
