#pragma once
// Ends the process by a signal's default action (its status says "killed by" that signal), also
// where the signal was caught, ignored or blocked. Linux only.
[[noreturn]] void end_by_default_action(int number);
