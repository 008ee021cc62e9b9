#pragma once
// A desktop of the tests' own for the window core (as GLFW's null platform): its windows are
// whatever a test scripts, and each verb it is asked is written down. It stands in for the
// chooser, so window control runs without any real desktop.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "window/desktop.h"

struct ScriptedDesktop {
    std::vector<desktop_window> windows;
    desktop_window front;
    // The verbs asked, as "raise 5", "flash 5", "restack 5 top", "hold 5", "reach".
    std::vector<std::string> calls;
    // Slots left empty, to see the fallbacks beside the seam.
    std::atomic<bool> without_flash{false};
    std::atomic<bool> without_restack{false};
    // While set, a raise waits until it is cleared (a slow window manager).
    bool raises_wait = false;
    // Raises begun so far.
    int raises_begun = 0;

    std::mutex lock;
    std::condition_variable changed;
};

// The one the scripted desktop's verbs read and write; reset before each test, while no raise
// runs.
ScriptedDesktop& scripted();
void reset_scripted();

// A window as a test scripts it.
desktop_window scripted_window(int handle, const std::string& title, const std::string& app = "",
                               uint64_t recency = 0);
