// What the voice guide says for each key in each mode (the menu, the count-down, the results
// list, webcam mode), through its interface with the engine replaced by a recorder. The
// count-down and the list read the results file, so this runs through isolate.sh too.
#include "menu_support.h"

#include "control/control.h"
#include "control/state.h"
#include "files/files.h"
#include "screens/screens.h"
#include "voice/voice.h"

#include "headless/testing.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr const char *HUSH = "<hush>";

std::vector<std::string> said;

void recordSpeech(const char *text) { said.push_back(text ? text : HUSH); }
unsigned noSleep(unsigned) { return 0; }

std::string rows(int from, int to) {   // "row from" to "row to", as a page says them
    std::string s;
    for (int i = from; i <= to; i++) s += ". row " + std::to_string(i);
    return s;
}

// Where a case starts: the menu (with the highlight and webcam mode given), or the results
// list reached by ENTER on item 1 with this many result rows, paged on by `pages` DOWNs.
struct Start {
    int item = 0;
    bool webcam = false;
    int resultRows = -1;   // -1: the menu screen; else the list
    int pages = 0;
};

struct SayCase {
    const char *name;
    Start start;
    bool resultsReady;     // the results file is there when the key comes (else never)
    std::vector<MWKEY> keys;
    std::vector<std::string> want;
};

void PrintTo(const SayCase &c, std::ostream *os) { *os << c.name; }

const std::string PAGE_1 = "page 1" + rows(1, 12);
const std::vector<std::string> COUNT_READY = {"4", "3", PAGE_1};   // found at the first look

const SayCase cases[] = {
    // The menu.
    {"menu_down", {}, false, {MWKEY_DOWN}, {"2, Item 2"}},
    {"menu_up_wraps", {}, false, {MWKEY_UP}, {"9, Item 9"}},
    {"menu_down_wraps", {8}, false, {MWKEY_DOWN}, {"1, Item 1"}},
    {"menu_down_down", {}, false, {MWKEY_DOWN, MWKEY_DOWN}, {"2, Item 2", "3, Item 3"}},
    {"menu_left_right_letter_say_nothing", {3}, false, {MWKEY_LEFT, MWKEY_RIGHT, 'x'}, {}},
    {"menu_escape_says_nothing", {}, false, {MWKEY_ESCAPE}, {}},
    {"menu_item6_stays_silent", {5}, false, {MWKEY_ENTER}, {}},
    {"menu_audio_desc_off_then_on", {2}, false, {MWKEY_AUDIO_DESC, MWKEY_DOWN, MWKEY_AUDIO_DESC},
     {HUSH, "Title. 4, Item 4"}},
    // The count-down, from ENTER, and the list it leads to.
    {"countdown_results_ready", {}, true, {MWKEY_ENTER}, COUNT_READY},
    {"countdown_no_results", {}, false, {MWKEY_ENTER}, {"4", "3", "2", "1", "0", "page 1"}},
    {"countdown_item9", {8}, true, {MWKEY_ENTER}, COUNT_READY},
    // The results list.
    {"list_down_pages_on", {0, false, 30}, true, {MWKEY_DOWN}, {"page 2" + rows(13, 24)}},
    {"list_right_pages_on", {0, false, 30}, true, {MWKEY_RIGHT}, {"page 2" + rows(13, 24)}},
    {"list_last_page_short", {0, false, 30, 1}, true, {MWKEY_DOWN}, {"page 3" + rows(25, 30)}},
    {"list_up_pages_back", {0, false, 30, 2}, true, {MWKEY_UP, MWKEY_LEFT},
     {"page 2" + rows(13, 24), PAGE_1}},
    {"list_up_on_page_1_says_it_again", {0, false, 30}, true, {MWKEY_UP}, {PAGE_1}},
    {"list_enter_back_to_menu", {0, false, 30, 1}, true, {MWKEY_ENTER}, {"Title. 1, Item 1"}},
    {"list_audio_desc_on_says_the_page", {0, false, 30, 1}, true,
     {MWKEY_AUDIO_DESC, MWKEY_AUDIO_DESC}, {HUSH, "page 2" + rows(13, 24)}},
    // Webcam mode: on and off as item 4 and the others set it, not when it stays.
    {"webcam_on", {3}, true, {MWKEY_ENTER}, {"webcam on", "4", "3", PAGE_1}},
    {"webcam_stays_on", {3, true}, true, {MWKEY_ENTER}, COUNT_READY},
    {"webcam_off", {0, true}, true, {MWKEY_ENTER}, {"webcam off", "4", "3", PAGE_1}},
    {"webcam_item5_leaves_it", {4, true}, true, {MWKEY_ENTER}, COUNT_READY},
    {"webcam_menu_keys", {0, true}, false, {MWKEY_DOWN, MWKEY_UP}, {"2, Item 2", "1, Item 1"}},
};

struct MenuVoice : MenuFixture, ::testing::WithParamInterface<SayCase> {
    void SetUp() override {
        MenuFixture::SetUp();
        if (!getenv("ZV_ISOLATED")) GTEST_SKIP() << "needs private mounts: run through isolate.sh";
        remove(RESULTS_FILE);
        zvSleep = noSleep;
        said.clear();
        voiceEngine = recordSpeech;
    }
    void TearDown() override {
        unsetenv("ZV_VOICE");
        remove(RESULTS_FILE);
        MenuFixture::TearDown();
    }
};

TEST_P(MenuVoice, SaysWhatTheScreenShows) {
    const SayCase &c = GetParam();
    setenv("ZV_VOICE", "1", 1);
    startMenu();
    ASSERT_EQ(said, std::vector<std::string>{"Title. 1, Item 1"}) << "at start";
    if (c.start.resultRows >= 0) {
        std::string results;
        for (int i = 1; i <= c.start.resultRows; i++) results += "row " + std::to_string(i) + "\n";
        writeFile(RESULTS_FILE, results);
        press(MWKEY_ENTER);
        for (int p = 0; p < c.start.pages; p++) press(MWKEY_DOWN);
        ASSERT_EQ(kontrol, MODE_LIST);
    }
    if (!c.resultsReady) remove(RESULTS_FILE);
    else if (c.start.resultRows < 0) writeFile(RESULTS_FILE, [] {
        std::string r;
        for (int i = 1; i <= 30; i++) r += "row " + std::to_string(i) + "\n";
        return r;
    }());
    if (c.start.resultRows < 0) {
        menuatla = c.start.item;
        saidItem = c.start.item + 1;   // as if the guide had said it
    }
    WebCamB = c.start.webcam;
    said.clear();
    for (MWKEY key : c.keys) press(key);
    EXPECT_EQ(said, c.want);
}

INSTANTIATE_TEST_SUITE_P(Keys, MenuVoice, ::testing::ValuesIn(cases),
                         [](const auto &info) { return std::string(info.param.name); });

// Off, it says nothing whatever the keys; ZV_VOICE's value names the voice.
struct GuideSetting {
    const char *value;   // null: unset
    bool on;
    const char *voice;
};

TEST_F(MenuFixture, TheSettingTurnsTheGuideOnAndNamesTheVoice) {
    const GuideSetting settings[] = {
        {nullptr, false, "en"}, {"", false, "en"}, {"0", false, "en"},
        {"1", true, "en"}, {"tr", true, "tr"}, {"en-us", true, "en-us"},
    };
    for (const GuideSetting &g : settings) {
        if (g.value) setenv("ZV_VOICE", g.value, 1); else unsetenv("ZV_VOICE");
        voiceStart();
        EXPECT_EQ(voiceOn, g.on) << (g.value ? g.value : "unset");
        EXPECT_STREQ(voiceName, g.voice) << (g.value ? g.value : "unset");
    }
    unsetenv("ZV_VOICE");
}

// With ZV_VOICE=1 a text takes the voice of the script most of its letters are in; a named
// voice is every text's.
TEST_F(MenuFixture, EachTextTakesTheVoiceOfItsScript) {
    const struct {
        const char *text, *voice;
    } cases[] = {
        {"2, Item 2", "en"},
        {"2, \u0627\u0644\u0625\u0639\u062f\u0627\u062f\u0627\u062a", "ar"},
        {"3, \u05e2\u05e8\u05d5\u05e5 12", "he"},
        {"\u0938\u0947\u091f\u093f\u0902\u0917\u094d\u0938", "hi"},
        {"4, \u8bbe\u7f6e", "cmn"},
        {"\u0e01\u0e32\u0e23\u0e15\u0e31\u0e49\u0e07", "th"},
        {"\u041d\u0430\u0441\u0442\u0440\u043e\u0439\u043a\u0438", "ru"},
        {"\u03a1\u03c5\u03b8\u03bc\u03af\u03c3\u03b5\u03b9\u03c2", "el"},
        {"Men\u00fc Ayarlar\u0131", "tr"},           // dotless i: only Turkish has it
        {"Men\u00fc", "en"},                          // u umlaut alone: not told apart
        {"Title. 1, \u0627\u0644\u0625", "en"},     // more Latin letters than Arabic
        {"page 1. \u0627\u0644\u0625\u0639\u062f\u0627\u062f\u0627\u062a", "ar"},
        {"\xC4\xB1\xFF", "en"},                      // not UTF-8: no script
        {"12", "en"},
    };
    setenv("ZV_VOICE", "1", 1);
    voiceStart();
    for (const auto &c : cases) EXPECT_STREQ(voiceForText(c.text), c.voice) << c.text;
    setenv("ZV_VOICE", "de", 1);
    voiceStart();
    for (const auto &c : cases) EXPECT_STREQ(voiceForText(c.text), "de") << c.text;
    unsetenv("ZV_VOICE");
}

TEST_F(MenuFixture, OffTheGuideSaysNothingAndTheKeyTurnsItOn) {
    said.clear();
    voiceEngine = recordSpeech;
    startMenu();
    for (MWKEY key : {MWKEY_DOWN, MWKEY_UP, MWKEY_DOWN}) press(key);
    EXPECT_TRUE(said.empty());
    press(MWKEY_AUDIO_DESC);
    press(MWKEY_DOWN);
    EXPECT_EQ(said, (std::vector<std::string>{"Title. 2, Item 2", "3, Item 3"}));
    EXPECT_EQ(calls(), "");
}

} // namespace
