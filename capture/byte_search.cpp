#include "capture/byte_search.h"

#include <cstring>

bool contains_bytes(const uint8_t* haystack, size_t haystack_size, const uint8_t* needle,
                    size_t needle_size) {
    if (needle_size > haystack_size)
        return false;
    for (size_t i = 0; i + needle_size <= haystack_size; ++i)
        if (std::memcmp(haystack + i, needle, needle_size) == 0)
            return true;
    return false;
}
