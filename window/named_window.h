#pragma once
// The target named by --title and --app (run settings target_title, target_app).
#include <string>

#include "window/desktop.h"

// Of the windows whose title contains target_title and whose application id is target_app
// (each when given), the one active most recently as far as the desktop tells, else the newest,
// else the first the desktop lists; nullptr when none matches.
HWND find_named_window();

// What the named target is, for the line that says none matches: "a title containing \"X\"",
// "application id \"Y\"", or both.
std::string named_window_description();

// The ids are the same but for the case of ASCII letters, on every desktop.
bool same_app_id(const std::string& id, const std::string& wanted);
