#pragma once
// What every desktop shares about failing and waiting: one voice for the failures that end the
// run, one clock, and the time limits named once.
#include <cstdint>
#include <string>

// A peer (X server, compositor, session bus, KWin, GNOME Shell) that leaves a request unanswered
// this long is taken to be gone.
constexpr int reply_limit_ms = 5000;
// A window manager or compositor acts on a request within milliseconds, if at all; this bounds the
// wait for one that never reports the change.
constexpr int state_change_limit_ms = 1000;

// Writes "pktraise: " and message (which ends in a line break) to standard error, lets the chosen
// desktop undo what it left in the session (leave_desktop), and ends the process with status 1.
// Safe from any thread: nothing else is unwound.
[[noreturn]] void desktop_failed(const std::string& message);

// Milliseconds of a steady clock: the time base of every bounded wait.
int64_t desktop_now_ms();

// Called once a desktop that leaves something in the session (KWin's script) has been chosen:
// from then on the end of the process by exit, by desktop_failed or by SIGINT, SIGTERM or SIGHUP
// runs undo first. undo must not use the state of a connection that another thread may be using.
void leave_desktop_with(void (*undo)());
