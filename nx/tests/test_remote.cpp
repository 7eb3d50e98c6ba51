// The keys a desktop window takes from remotes beside its display server: presses only while
// it has the keyboard focus, and one copy of a press that both the display server and the
// layer read from the same device, whichever of them comes first.
#include "base/queue.h"
#include "base/remote.h"

#include <gtest/gtest.h>

#include <linux/input-event-codes.h>
#include <string>
#include <thread>

namespace {

constexpr MWKEY FROM_REMOTE = 1, FROM_SERVER = 2;   // the key value tells the source apart
constexpr int APART_MS = NX_REMOTE_ECHO_MS + 100;   // two presses this far apart are two

// Steps, two letters each: R+ R2 R- a remote's press, repeat, release; S+ S- the display
// server's press and release (through its backend's echo check); F0 F1 the focus lost and
// taken; W. a wait longer than the echo time. What the queue gives, in the same letters.
std::string run(bool desktop, const std::string &steps) {
    nx_queue_reset();
    nx_remote_reset(desktop);
    nx_remote_focus(true);
    for (size_t i = 0; i + 1 < steps.size(); i += 3) {
        char who = steps[i], what = steps[i + 1];
        bool down = what != '-';
        NxInput in{down ? NX_INPUT_KEY_DOWN : NX_INPUT_KEY_UP, 0, KEY_UP};
        if (who == 'R') {
            in.key = FROM_REMOTE;
            nx_remote_input(in);
        } else if (who == 'S') {
            in.key = FROM_SERVER;
            if (!nx_remote_echo(KEY_UP, down)) nx_queue_input(in);
        } else if (who == 'F') {
            nx_remote_focus(what == '1');
        } else if (who == 'W') {
            std::this_thread::sleep_for(std::chrono::milliseconds(APART_MS));
        }
    }
    std::string got;
    NxQueued q;
    bool seen_down[3] = {};
    while (nx_queue_pop(&q, 0)) {
        bool down = q.in.kind == NX_INPUT_KEY_DOWN;
        const char *mark = !down ? "-" : seen_down[q.in.key] ? "2" : "+";
        seen_down[q.in.key] = down;
        got += std::string(got.empty() ? "" : " ") + (q.in.key == FROM_REMOTE ? "R" : "S") + mark;
    }
    nx_remote_reset(false);
    return got;
}

TEST(Remote, TheFocusAndTheDisplayServersCopyDecideWhatPasses) {
    struct Case {
        const char *what;
        bool desktop;
        const char *steps, *want;
    } cases[] = {
        {"the remote read first: the display server's copy dropped", true, "R+ S+ R2 S- R-",
         "R+ R2 R-"},
        {"the display server first: the remote's hold dropped, repeats and all", true,
         "S+ R+ R2 R- S-", "S+ S-"},
        {"a remote the display server does not read", true, "R+ R2 R- R+ R-", "R+ R2 R- R+ R-"},
        {"a keyboard alone", true, "S+ S- S+ S-", "S+ S- S+ S-"},
        {"the same key on both, apart", true, "R+ R- W. S+ S- W. R+ R-", "R+ R- S+ S- R+ R-"},
        {"no focus: the press and its repeats dropped, the release passes", true,
         "F0 R+ R2 R-", "R-"},
        {"a hold that began without the focus stays dropped", true, "F0 R+ F1 R2 R- R+ R-",
         "R- R+ R-"},
        {"the focus lost during a hold: its repeats dropped, its release passes", true,
         "R+ F0 R2 R-", "R+ R-"},
        {"on a box every key passes", false, "F0 R+ R2 R- S+ S- R+ R-",
         "R+ R2 R- S+ S- R+ R-"},
    };
    for (const Case &c : cases) EXPECT_EQ(run(c.desktop, c.steps), c.want) << c.what;
}

}  // namespace
