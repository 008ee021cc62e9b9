/*
 * Answers list and active from the windows a test scripted, and logs the other verbs as text, all
 * in one ScriptedDesktop guarded by its mutex. The verbs fill the slots of desktop tables, and
 * chosen_desktop hands out one of four according to the two without flags. Each logged call
 * notifies changed, so a test can wait for a verb running on another thread.
 */
#include "scripted_desktop.h"

namespace {

ScriptedDesktop current;

void note(const std::string& call) {
    std::lock_guard<std::mutex> held(scripted().lock);
    scripted().calls.push_back(call);
    scripted().changed.notify_all();
}

std::string number(HWND window) {
    return std::to_string(handle_to_int(window));
}

void reach() {
    note("reach");
}

void hold(HWND window) {
    note("hold " + number(window));
}

std::vector<desktop_window> list() {
    std::lock_guard<std::mutex> held(scripted().lock);
    return scripted().windows;
}

desktop_window active() {
    std::lock_guard<std::mutex> held(scripted().lock);
    return scripted().front;
}

void raise(HWND window) {
    ScriptedDesktop& desktop = scripted();
    std::unique_lock<std::mutex> held(desktop.lock);
    // Logged directly because note would lock the mutex already held here, and std::mutex cannot
    // be locked twice by one thread.
    desktop.calls.push_back("raise " + number(window));
    ++desktop.raises_begun;
    desktop.changed.notify_all();
    // The wait releases the lock, so a test can still read the log and clear raises_wait; it must
    // notify changed afterwards.
    desktop.changed.wait(held, [&desktop] { return !desktop.raises_wait; });
}

void flash(HWND window) {
    note("flash " + number(window));
}

void restack(HWND window, bool to_top) {
    note("restack " + number(window) + (to_top ? " top" : " bottom"));
}

const desktop full = {
    .name = "scripted",
    .reach = reach,
    .hold = hold,
    .serve_until = nullptr,
    .list = list,
    .active = active,
    .raise = raise,
    .flash = flash,
    .restack = restack,
};

desktop without(desktop table, bool flash_slot, bool restack_slot) {
    if (flash_slot) {
        table.flash = nullptr;
    }
    if (restack_slot) {
        table.restack = nullptr;
    }
    return table;
}

// Indexed by without_flash, then without_restack: tables[1][0] lacks only flash, tables[0][1] only
// restack.
const desktop tables[2][2] = {
    {full, without(full, false, true)},
    {without(full, true, false), without(full, true, true)},
};

} // namespace

ScriptedDesktop& scripted() {
    return current;
}

void reset_scripted() {
    std::lock_guard<std::mutex> held(current.lock);
    current.windows.clear();
    current.front = {};
    current.calls.clear();
    current.without_flash = false;
    current.without_restack = false;
    current.raises_wait = false;
    current.raises_begun = 0;
}

desktop_window scripted_window(int handle, const std::string& title, const std::string& app,
                               uint64_t recency) {
    return {handle_from_int(handle), title, app, recency, nullptr};
}

// The chooser's place: the table of this test's desktop, with the slots the test left empty.
const desktop& chosen_desktop() {
    return tables[current.without_flash ? 1 : 0][current.without_restack ? 1 : 0];
}
