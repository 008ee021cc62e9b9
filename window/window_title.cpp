#include "window/printable_title.h"

std::string printable_title(const char* title, int length) {
    std::string text(title, length > 0 ? static_cast<size_t>(length) : 0);
    for (char& c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            c = '?';
        }
    }
    return text;
}
