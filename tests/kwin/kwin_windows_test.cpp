// Two KWin windows whose ids fall on one handle: no KWin can be made to produce them, so the
// window list is made up here, with ids found by a birthday search (handles spread over some 1.6
// billion values, so about 50,000 ids make a pair).
#include <cstdio>
#include <string>
#include <unordered_map>

#include <gtest/gtest.h>

#include "window/kwin/kwin_windows.h"
#include "window/linux/wayland_handles.h"

namespace {

std::string numbered_id(unsigned n) {
    char id[40];
    std::snprintf(id, sizeof id, "{00000000-0000-4000-8000-%012x}", n);
    return id;
}

KwinWindow window(const std::string& id, const std::string& title) {
    KwinWindow made;
    made.id = id;
    made.title = title;
    made.app = "pktraise.test";
    made.listed = true;
    made.handle = kwin_handle(id);
    return made;
}

TEST(KwinWindows, HandleThatTwoWindowsShareIsRefused) {
    std::unordered_map<uintptr_t, unsigned> seen;
    unsigned first = 0;
    unsigned second = 0;
    for (unsigned n = 0;; ++n) {
        const auto found =
            seen.emplace(reinterpret_cast<uintptr_t>(kwin_handle(numbered_id(n))), n);
        if (!found.second) {
            first = found.first->second;
            second = n;
            break;
        }
    }
    KwinWindows windows;
    // The message names both by their titles, which are other programs' text.
    windows.list = {window(numbered_id(first), "one twin"), window(numbered_id(7), "bystander"),
                    window(numbered_id(second), "other \x1b]2;owned\x07twin")};
    const HWND shared = windows.list[0].handle;
    ASSERT_EQ(shared, windows.list[2].handle);
    const auto value = reinterpret_cast<uintptr_t>(shared);
    EXPECT_GE(value, wayland_first_handle);
    EXPECT_LE(value, wayland_last_handle);
    // Either window may be the one meant: neither is raised.
    EXPECT_EXIT(windows.find(shared), testing::ExitedWithCode(1),
                "window handle " + std::to_string(value) +
                    " names two windows \\(\"one twin\" of pktraise.test and \"other \\?]2;owned"
                    "\\?twin\" of pktraise.test\\)");
    EXPECT_EQ(windows.find(windows.list[1].handle), &windows.list[1]);
    EXPECT_EQ(windows.find(kwin_handle(numbered_id(second + 1))), nullptr);
}

} // namespace
