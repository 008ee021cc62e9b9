// Handles of GNOME Shell's windows and the windows they are held to. No shell run makes windows a
// whole span of ids apart (mutter counts a run's windows up from a random start), so such twins
// are made up here.
#include <string>

#include <gtest/gtest.h>

#include "window/gnome/gnome_windows.h"
#include "window/linux/wayland_handles.h"

namespace {

constexpr uint64_t span = uint64_t{wayland_last_handle} - wayland_first_handle + 1;

GnomeWindow window(uint64_t id, const std::string& title) {
    GnomeWindow made;
    made.id = id;
    made.title = title;
    made.app = "pktraise.test";
    made.handle = gnome_handle(id);
    return made;
}

uintptr_t value(HWND handle) {
    return reinterpret_cast<uintptr_t>(handle);
}

TEST(GnomeWindows, ConsecutiveIdsHaveConsecutiveHandlesInTheWaylandRange) {
    // Ids as mutter hands them out: a random 32-bit start, then one more per window, through
    // the wrap of the range.
    for (const uint64_t start : {uint64_t{1}, uint64_t{3313840968}, span - 2, 2 * span - 1,
                                 uint64_t{0xFFFFFFFFFFFFFFF0u}}) {
        HWND previous = gnome_handle(start);
        for (uint64_t id = start + 1; id < start + 5; ++id) {
            const HWND handle = gnome_handle(id);
            EXPECT_GE(value(handle), wayland_first_handle) << id;
            EXPECT_LE(value(handle), wayland_last_handle) << id;
            EXPECT_NE(handle, previous) << id;
            if (value(previous) != wayland_last_handle) {
                EXPECT_EQ(value(handle), value(previous) + 1) << id;
            }
            previous = handle;
        }
    }
}

TEST(GnomeWindows, HandleThatTwoWindowsShareIsRefused) {
    GnomeWindows windows;
    windows.list = {window(41, "one twin"), window(42, "bystander"),
                    window(41 + span, "other twin")};
    const HWND shared = windows.list[0].handle;
    ASSERT_EQ(shared, windows.list[2].handle);
    HeldWindows held;
    EXPECT_EXIT(held.resolve(windows, shared), testing::ExitedWithCode(1),
                "window handle " + std::to_string(value(shared)) +
                    " names two windows \\(\"one twin\" of pktraise.test and \"other twin\" of "
                    "pktraise.test\\)");
    EXPECT_EQ(held.resolve(windows, windows.list[1].handle), &windows.list[1]);
    EXPECT_EQ(held.resolve(windows, gnome_handle(43)), nullptr);
}

TEST(GnomeWindows, HeldHandleMeansItsWindowOnly) {
    GnomeWindows before;
    before.list = {window(7, "target"), window(8, "other")};
    HeldWindows held;
    const HWND handle = gnome_handle(7);
    // Resolving alone holds nothing.
    ASSERT_EQ(held.resolve(before, handle), &before.list[0]);
    EXPECT_EQ(held.held_id(handle), 0u);
    held.hold(before, handle);
    EXPECT_EQ(held.held_id(handle), 7u);

    // A twin that came later does not take the handle over, not even once the target is gone.
    GnomeWindows with_twin;
    with_twin.list = {window(7 + span, "twin"), window(7, "target")};
    EXPECT_EQ(held.resolve(with_twin, handle), &with_twin.list[1]);
    GnomeWindows after;
    after.list = {window(8, "other"), window(7 + span, "twin")};
    EXPECT_EQ(held.resolve(after, handle), nullptr);
    EXPECT_EQ(held.held_id(handle), 7u);
    // Unheld, a handle is looked up afresh: the twin has it; a stale one holds nothing.
    HeldWindows fresh;
    EXPECT_EQ(fresh.resolve(after, handle), &after.list[1]);
    fresh.hold(after, gnome_handle(9));
    EXPECT_EQ(fresh.held_id(gnome_handle(9)), 0u);
}

} // namespace
