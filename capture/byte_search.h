#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// True when needle occurs in haystack[0, haystack_size): the same answer as the plain
// left-to-right search, never reading outside either range. An empty needle is found.
// Linear in haystack_size + needle_size in the worst case.
bool contains_bytes(const uint8_t* haystack, size_t haystack_size, const uint8_t* needle,
                    size_t needle_size);

namespace byte_search_detail {

using search_function = bool (*)(const uint8_t* haystack, size_t haystack_size,
                                 const uint8_t* needle, size_t needle_size);

struct search_variant {
    const char* name;
    search_function function;
};

// The plain left-to-right search that every implementation must agree with; the reference
// for fuzzing and the naive anchor of the benchmark. Never used on frames.
bool plain_contains(const uint8_t* haystack, size_t haystack_size, const uint8_t* needle,
                    size_t needle_size);

// Every implementation that contains_bytes may choose from on this CPU (vector widths, the
// portable one, the linear fallback alone), so that tests and benchmarks reach each of them.
std::vector<search_variant> search_variants();

} // namespace byte_search_detail
