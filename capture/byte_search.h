#pragma once
#include <cstddef>
#include <cstdint>

// True when needle occurs in haystack[0, haystack_size): the same answer as the plain
// left-to-right search, never reading outside either range. An empty needle is found.
bool contains_bytes(const uint8_t* haystack, size_t haystack_size, const uint8_t* needle,
                    size_t needle_size);
