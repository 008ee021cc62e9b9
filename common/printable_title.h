#pragma once
// Other programs' text (window titles) on our console.
#include <string>

// Titles are other programs' text: before they reach the terminal, every control character
// (C0, DEL, C1, whether as a raw byte or encoded in UTF-8) becomes one '?', and so does every
// byte that is not part of well-formed UTF-8 (overlong forms, surrogates, code points past
// U+10FFFF, sequences cut short, also by the title buffer's bound). So a title can neither send
// escape sequences, nor break the one-line-per-window list, nor reach the terminal as anything
// but valid UTF-8; other text (accented letters, CJK, emoji) stays as it is. On Windows, whose
// titles come in the ANSI code page, C0 and DEL become '?' and every other byte stays.
std::string printable_title(const std::string& title);
