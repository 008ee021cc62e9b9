// Window control over the scripted desktop: what a match raises and prints, which window a
// named target is, how the raise thread folds matches, and the listing, pick and blink.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/pause.h"
#include "console/line_output.h"
#include "run_settings.h"
#include "scripted_desktop.h"
#include "window/raise_worker.h"
#include "window/window_control.h"

// The countdown's five seconds are no part of what is tested here.
void pause_microseconds(unsigned int) {}

namespace {

// The raise thread lives for the whole program, as in pktraise; it is stopped at the end.
class RaiseThread : public testing::Environment {
  public:
    void TearDown() override { stop_raise_worker(); }
};
// Registered at namespace scope, before the tests run; googletest owns the object and calls its
// TearDown after the last test, so the worker outlives each fixture.
testing::Environment* const raise_thread = testing::AddGlobalTestEnvironment(new RaiseThread);

class WindowCore : public testing::Test {
  protected:
    // The target lives in globals shared by the whole program, so without these assignments the
    // handle, flash choice or texts of one test would steer the next.
    void SetUp() override {
        reset_scripted();
        window = handle_from_int(-1);
        flash = false;
        target_title.clear();
        target_app.clear();
    }
    // A raise still running here would write its call into the desktop that the next SetUp has
    // just cleared.
    void TearDown() override { wait_raises_done(); }

    // What activate_process prints, once its raise is over.
    std::string activate() {
        // The raise is waited for so that the caller reads a complete call log, and the queued
        // lines are flushed before the capture ends, or they could be missing from it.
        testing::internal::CaptureStdout();
        activate_process();
        wait_raises_done();
        flush_queued_lines(1000);
        return testing::internal::GetCapturedStdout();
    }

    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> held(scripted().lock);
        return scripted().calls;
    }
};

TEST_F(WindowCore, AMatchPrintsItsLineAndRaisesOrFlashes) {
    struct {
        const char* name;
        bool flash;
        bool without_flash;
        const char* call;
    } cases[] = {
        {"forceful", false, false, "raise 7"},
        {"flash", true, false, "flash 7"},
        {"flash where the desktop has none: the raise", true, true, "raise 7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one SetUp, so the log is cleared for each; the slot flag is set after
        // this, since the reset puts it back to false.
        reset_scripted();
        window = handle_from_int(7);
        flash = c.flash;
        scripted().without_flash = c.without_flash;
        EXPECT_EQ(activate(), "activate window 7\n");
        EXPECT_EQ(calls(), std::vector<std::string>{c.call});
    }
}

TEST_F(WindowCore, TheNamedTargetIsTheMostRecentMatchFirstOfEquals) {
    // The 1023 filler bytes put the needle at offset 1023, just past the part of a title expected
    // to be searched.
    const std::string long_title = std::string(1023, 'x') + "needle";
    struct {
        const char* name;
        std::vector<desktop_window> windows;
        const char* title;
        const char* app;
        const char* printed;
        int raised; // 0: none
    } cases[] = {
        {"a title containing the text",
         {scripted_window(1, "Terminal"), scripted_window(2, "Editor - notes")},
         "Editor",
         "",
         "activate window 2\n",
         2},
        {"the most recent of several",
         {scripted_window(1, "doc one", "", 5), scripted_window(2, "doc two", "", 9),
          scripted_window(3, "doc three", "", 7)},
         "doc",
         "",
         "activate window 2\n",
         2},
        {"the first of equals (Windows' z-order)",
         {scripted_window(4, "doc one"), scripted_window(5, "doc two")},
         "doc",
         "",
         "activate window 4\n",
         4},
        {"title and application id both",
         {scripted_window(1, "doc", "viewer", 9), scripted_window(2, "doc", "editor", 1)},
         "doc",
         "editor",
         "activate window 2\n",
         2},
        {"the application id alone, in any case of its ASCII letters",
         {scripted_window(1, "a",
                          "\xc3\x8b"
                          "ditor"),
          scripted_window(2, "b", "EDITOR")},
         "",
         "editor",
         "activate window 2\n",
         2},
        {"a text beyond the title buffer is not in the title",
         {scripted_window(1, long_title)},
         "needle",
         "",
         "no window to activate: none has a title containing \"needle\"\n",
         0},
        {"none: both named in the line",
         {scripted_window(1, "doc", "viewer")},
         "doc",
         "editor",
         "no window to activate: none has application id \"editor\" and a title containing "
         "\"doc\"\n",
         0},
    };
    // Recency decides only among windows that pass each named filter: of 5, 9 and 7 the second
    // wins, but with both filters the window of recency 9 drops out for its application id and the
    // one of recency 1 is taken.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset_scripted();
        scripted().windows = c.windows;
        target_title = c.title;
        target_app = c.app;
        EXPECT_EQ(activate(), c.printed);
        const std::vector<std::string> none;
        EXPECT_EQ(calls(),
                  c.raised ? std::vector<std::string>{"raise " + std::to_string(c.raised)} : none);
    }
}

TEST_F(WindowCore, MatchesDuringARaiseFoldIntoOneMoreAndPrintAtOnce) {
    window = handle_from_int(3);
    // Set before the first match, so that its raise stays blocked while the others arrive.
    scripted().raises_wait = true;
    testing::internal::CaptureStdout();
    activate_process();
    {
        std::unique_lock<std::mutex> held(scripted().lock);
        // Matches arriving before the first raise has begun could be folded into it, leaving a
        // count of 1 instead of 2 at the end. There is no timeout, so a raise that never starts
        // hangs the test.
        scripted().changed.wait(held, [] { return scripted().raises_begun == 1; });
    }
    // The window manager is slow: every further match still prints its line at once.
    for (int n = 0; n < 5; ++n) {
        activate_process();
    }
    std::string lines;
    for (int n = 0; n < 6; ++n) {
        lines += "activate window 3\n";
    }
    // Their lines wait for no raise, only for the console.
    EXPECT_TRUE(flush_queued_lines(1000));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), lines);
    {
        std::lock_guard<std::mutex> held(scripted().lock);
        // Cleared under the lock and then announced, so the blocked raise rechecks it and returns;
        // wait_raises_done could not finish before that. The folded raise then finds it clear and
        // does not block.
        scripted().raises_wait = false;
        scripted().changed.notify_all();
    }
    wait_raises_done();
    // The five made one raise more, not five.
    EXPECT_EQ(scripted().raises_begun, 2);
    // A match after a quiet spell is acted on at once.
    EXPECT_EQ(activate(), "activate window 3\n");
    EXPECT_EQ(scripted().raises_begun, 3);
}

TEST_F(WindowCore, TheListingPrintsTitledWindowsThatContainTheText) {
    // Window 2 has no title and is left out even for the empty text below. Handles are
    // right-aligned in ten columns, so -5 gets eight spaces and 1 gets nine; the escape byte
    // prints as a question mark.
    scripted().windows = {scripted_window(1, "alpha"), scripted_window(2, ""),
                          scripted_window(-5, "beta alpha"), scripted_window(4, "gamma"),
                          scripted_window(6, "alpha \x1b[31mred")};
    testing::internal::CaptureStdout();
    list_windows_by_title("alpha");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "         1\talpha\n        -5\tbeta alpha\n         6\talpha ?[31mred\n");
    // An empty text: every window with a title, in the desktop's order.
    testing::internal::CaptureStdout();
    list_windows_by_title("");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "         1\talpha\n        -5\tbeta alpha\n         4\tgamma\n"
              "         6\talpha ?[31mred\n");
}

TEST_F(WindowCore, ThePickTakesTheWindowInFrontAfterReachingTheDesktop) {
    // Of these 1030 bytes the printed line is expected to keep 1023, so the last seven are cut.
    scripted().front = scripted_window(9, std::string(1030, 'y'));
    testing::internal::CaptureStdout();
    pick_window();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(handle_to_int(window), 9);
    EXPECT_EQ(out, "You have 5 seconds to bring the application into foreground. GOGOGO!\n"
                   "5...4...3...2...1...\nUsing handle 9 (\"" +
                       std::string(1023, 'y') + "\")\n");
    // Asking for the front window leaves no entry in the log, so reach is the only call expected.
    EXPECT_EQ(calls(), std::vector<std::string>{"reach"});
}

TEST_F(WindowCore, TheBlinkLowersThenRaisesWhereTheDesktopCanRestack) {
    window = handle_from_int(12);
    blink_window();
    EXPECT_EQ(calls(), (std::vector<std::string>{"restack 12 bottom", "restack 12 top"}));
    // This clears the two entries above but leaves window at 12, so the log compared below comes
    // from the second blink alone.
    reset_scripted();
    scripted().without_restack = true;
    blink_window();
    EXPECT_EQ(calls(), std::vector<std::string>{});
}

} // namespace
