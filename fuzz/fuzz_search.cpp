// The frame search, on every path this CPU offers, against the plain left-to-right search: any
// difference is a crash. Haystack and needle sit in heap blocks of exactly their size, so that
// AddressSanitizer reports a read past either end.
//
// Input: byte 0 gives the needle length (mod 96), byte 1 a repeat count for the rest (1 to 64
// copies, so that short inputs grow into long periodic frames), then the needle, then the
// haystack unit.
#include "capture/byte_search.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    size_t needle_size = data[0] % 96;
    const size_t copies = 1 + data[1] % 64;
    data += 2;
    size -= 2;
    if (needle_size > size)
        needle_size = size;
    const size_t unit_size = size - needle_size;
    const size_t haystack_size = unit_size * copies;

    std::unique_ptr<uint8_t[]> needle(new uint8_t[needle_size]);
    std::unique_ptr<uint8_t[]> haystack(new uint8_t[haystack_size]);
    if (needle_size)
        std::memcpy(needle.get(), data, needle_size);
    for (size_t c = 0; c < copies && unit_size; ++c)
        std::memcpy(haystack.get() + c * unit_size, data + needle_size, unit_size);

    const bool expected = byte_search_detail::plain_contains(haystack.get(), haystack_size,
                                                             needle.get(), needle_size);
    if (contains_bytes(haystack.get(), haystack_size, needle.get(), needle_size) != expected)
        std::abort();
    for (const auto& variant : byte_search_detail::search_variants())
        if (variant.function(haystack.get(), haystack_size, needle.get(), needle_size) != expected)
            std::abort();
    return 0;
}
