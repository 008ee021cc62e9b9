#pragma once
// Window titles are other programs' text: before they reach the terminal, control bytes become
// '?' so that a title can neither send escape sequences nor break the one-line-per-window list.
#include <string>

std::string printable_title(const char* title, int length);
