#include "common/printable_title.h"

#ifndef _WIN32
namespace {
unsigned char byte_at(const std::string& text, size_t at) {
    return at < text.size() ? static_cast<unsigned char>(text[at]) : 0;
}

// The well-formed multi-byte sequences by their first byte: the range the second byte must lie
// in (narrower where a wider one would allow an overlong form, a surrogate or a code point past
// U+10FFFF), and the sequence's length. Every other byte after the first is 0x80 to 0xBF.
struct sequence_form {
    unsigned char first_low, first_high, second_low, second_high;
    size_t length;
};
constexpr sequence_form sequence_forms[] = {
    {0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3}, {0xE1, 0xEC, 0x80, 0xBF, 3},
    {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3}, {0xF0, 0xF0, 0x90, 0xBF, 4},
    {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4},
};

// The length of the well-formed UTF-8 sequence that starts at text[at]; 0 when none does (a
// byte that cannot start one, or one cut short, by the title itself or by the title buffer).
size_t sequence_length(const std::string& text, size_t at) {
    const unsigned char first = byte_at(text, at);
    if (first < 0x80) {
        return 1;
    }
    for (const sequence_form& form : sequence_forms) {
        if (first < form.first_low || first > form.first_high) {
            continue;
        }
        const unsigned char second = byte_at(text, at + 1);
        if (second < form.second_low || second > form.second_high) {
            return 0;
        }
        for (size_t i = 2; i < form.length; ++i) {
            const unsigned char next = byte_at(text, at + i);
            if (next < 0x80 || next > 0xBF) {
                return 0;
            }
        }
        return form.length;
    }
    return 0;
}

// C0, DEL, and C1 (U+0080 to U+009F, encoded as 0xC2 0x80 to 0xC2 0x9F).
bool is_control(const std::string& text, size_t at) {
    const unsigned char first = byte_at(text, at);
    return first < 0x20 || first == 0x7F || (first == 0xC2 && byte_at(text, at + 1) < 0xA0);
}

} // namespace
#endif

std::string printable_title(const std::string& title) {
#ifdef _WIN32
    // GetWindowTextA's text is in the ANSI code page, in which every byte from 0x20 up but DEL is
    // a character, and the console acts on no C1 control: only C0 and DEL could do harm.
    std::string printable = title;
    for (char& c : printable) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            c = '?';
        }
    }
    return printable;
#else
    std::string printable;
    printable.reserve(title.size());
    for (size_t at = 0; at < title.size();) {
        const size_t length = sequence_length(title, at);
        if (length == 0 || is_control(title, at)) {
            printable += '?';
        } else {
            printable.append(title, at, length);
        }
        // A byte that starts no well-formed sequence is replaced alone: what follows it may.
        at += length == 0 ? 1 : length;
    }
    return printable;
#endif
}
