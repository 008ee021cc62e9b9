#include "capture/byte_search.h"

#include <cstring>

#if defined(__x86_64__) || defined(_M_X64)
#define PKTRAISE_X86_64 1
#include <immintrin.h>
#endif

// The search runs on every captured frame, up to 64 KiB each, so it must be fast on ordinary
// traffic and never worse than linear on hostile traffic. The vector paths compare two bytes
// of the needle (a "filter pair") at 16 or 32 positions at once and run a full compare only
// where both agree. A haystack built to make the pair agree everywhere would make that
// quadratic, so the cost of failed compares is metered and, once it exceeds a multiple of the
// bytes already passed, the rest of the haystack goes to the Two-Way algorithm (Crochemore and
// Perrin), which is linear and needs no tables.

namespace {

using byte_search_detail::search_function;
using byte_search_detail::search_variant;

// Two-Way: maximal suffix of x[0, m) for the byte order (reverse flips it); returns its
// start minus one and its period.
ptrdiff_t maximal_suffix(const uint8_t* x, ptrdiff_t m, bool reverse, ptrdiff_t* period) {
    ptrdiff_t ms = -1, j = 0, k = 1, p = 1;
    while (j + k < m) {
        const uint8_t a = x[j + k], b = x[ms + k];
        if (reverse ? a > b : a < b) {
            j += k;
            k = 1;
            p = j - ms;
        } else if (a == b) {
            if (k != p) {
                ++k;
            } else {
                j += p;
                k = 1;
            }
        } else {
            ms = j;
            j = ms + 1;
            k = p = 1;
        }
    }
    *period = p;
    return ms;
}

bool two_way_contains(const uint8_t* y, size_t haystack_size, const uint8_t* x,
                      size_t needle_size) {
    if (needle_size == 0)
        return true;
    if (needle_size > haystack_size)
        return false;
    const ptrdiff_t n = static_cast<ptrdiff_t>(haystack_size);
    const ptrdiff_t m = static_cast<ptrdiff_t>(needle_size);
    ptrdiff_t p, q;
    const ptrdiff_t i1 = maximal_suffix(x, m, false, &p);
    const ptrdiff_t i2 = maximal_suffix(x, m, true, &q);
    // The critical factorisation x = x[0, ell] x[ell + 1, m).
    const ptrdiff_t ell = i1 > i2 ? i1 : i2;
    ptrdiff_t per = i1 > i2 ? p : q;
    if (std::memcmp(x, x + per, static_cast<size_t>(ell + 1)) == 0) {
        // Periodic needle: remember how much of the left part the last shift kept matched.
        ptrdiff_t j = 0, memory = -1;
        while (j <= n - m) {
            ptrdiff_t i = (ell > memory ? ell : memory) + 1;
            while (i < m && x[i] == y[i + j])
                ++i;
            if (i >= m) {
                i = ell;
                while (i > memory && x[i] == y[i + j])
                    --i;
                if (i <= memory)
                    return true;
                j += per;
                memory = m - per - 1;
            } else {
                j += i - ell;
                memory = -1;
            }
        }
    } else {
        per = (ell + 1 > m - ell - 1 ? ell + 1 : m - ell - 1) + 1;
        ptrdiff_t j = 0;
        while (j <= n - m) {
            ptrdiff_t i = ell + 1;
            while (i < m && x[i] == y[i + j])
                ++i;
            if (i >= m) {
                i = ell;
                while (i >= 0 && x[i] == y[i + j])
                    --i;
                if (i < 0)
                    return true;
                j += per;
            } else {
                j += i - ell;
            }
        }
    }
    return false;
}

// The filter pair is the needle's last byte and, where the needle has one, the first byte that
// differs from it: a run of one byte value in the haystack (padding, "aaaa…") then agrees with
// at most one of the two.
size_t filter_offset(const uint8_t* needle, size_t needle_size) {
    const uint8_t last = needle[needle_size - 1];
    for (size_t j = 0; j + 1 < needle_size; ++j)
        if (needle[j] != last)
            return j;
    return 0;
}

enum verdict { absent = 0, found = 1, go_on = 2 };

// Compares a[0, size) with b[0, size) in 16-byte chunks; returns the bytes compared up to and
// including the first chunk that differs (size when all are equal), an upper bound of the work.
size_t compared_bytes(const uint8_t* a, const uint8_t* b, size_t size, bool* equal) {
    size_t i = 0;
    for (; i + 16 <= size; i += 16) {
#ifdef PKTRAISE_X86_64
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        const bool same = _mm_movemask_epi8(_mm_cmpeq_epi8(x, y)) == 0xFFFF;
#else
        const bool same = std::memcmp(a + i, b + i, 16) == 0;
#endif
        if (!same) {
            *equal = false;
            return i + 16;
        }
    }
    *equal = i == size || std::memcmp(a + i, b + i, size - i) == 0;
    return size;
}

// Full compares at the candidate positions, with the meter that hands over to Two-Way.
class candidate_check {
  public:
    candidate_check(const uint8_t* haystack, size_t haystack_size, const uint8_t* needle,
                    size_t needle_size)
        : haystack_(haystack), haystack_size_(haystack_size), needle_(needle),
          needle_size_(needle_size) {}

    verdict at(size_t position) {
        bool equal;
        spent_ += compared_bytes(haystack_ + position, needle_, needle_size_, &equal);
        if (equal)
            return found;
        // Allow four compared bytes per haystack byte passed so far, plus a little slack for
        // short frames; chunk compares are cheap enough that this stays at vector speed.
        if (spent_ > 4 * (position + needle_size_) + slack) {
            const size_t next = position + 1;
            return two_way_contains(haystack_ + next, haystack_size_ - next, needle_, needle_size_)
                       ? found
                       : absent;
        }
        return go_on;
    }

    // mask bit k stands for position base + k. Kept out of line: the vector loops stay small.
    __attribute__((noinline)) verdict at_mask(size_t base, uint32_t mask) {
        while (mask != 0) {
            const verdict v = at(base + static_cast<size_t>(__builtin_ctz(mask)));
            if (v != go_on)
                return v;
            mask &= mask - 1;
        }
        return go_on;
    }

  private:
    static constexpr size_t slack = 256;
    const uint8_t* haystack_;
    size_t haystack_size_;
    const uint8_t* needle_;
    size_t needle_size_;
    size_t spent_ = 0;
};

// Portable: memchr (vectorised in every C library) finds the next place of one filter byte and
// the other is checked there; after a miss the search goes on with the other byte, so that a
// haystack full of one of them is still crossed at memchr's speed.
bool portable_contains(const uint8_t* haystack, size_t haystack_size, const uint8_t* needle,
                       size_t needle_size) {
    if (needle_size == 0)
        return true;
    if (needle_size > haystack_size)
        return false;
    if (needle_size == 1)
        return std::memchr(haystack, needle[0], haystack_size) != nullptr;
    const size_t offsets[2] = {filter_offset(needle, needle_size), needle_size - 1};
    const size_t last_position = haystack_size - needle_size;
    candidate_check check(haystack, haystack_size, needle, needle_size);
    size_t position = 0;
    int lead = 0;
    while (position <= last_position) {
        // The lead byte for positions [position, last_position] lies in this window.
        const size_t at = offsets[lead];
        const uint8_t* hit = static_cast<const uint8_t*>(
            std::memchr(haystack + position + at, needle[at], last_position - position + 1));
        if (hit == nullptr)
            return false;
        position = static_cast<size_t>(hit - haystack) - at;
        const size_t other = offsets[1 - lead];
        if (haystack[position + other] == needle[other]) {
            const verdict v = check.at(position);
            if (v != go_on)
                return v == found;
        } else {
            lead = 1 - lead;
        }
        ++position;
    }
    return false;
}

#ifdef PKTRAISE_X86_64

// Every load below reads 16 (32) bytes at haystack + offset + i and haystack + needle_size - 1
// + i for a block start i whose last position i + 15 (i + 31) is at most haystack_size -
// needle_size, so both end inside the haystack. The final partial block is moved back to end
// at the last position, with the positions already seen masked off.
//
// The SSE2 and AVX2 loops are written out twice on purpose: the AVX2 one must be compiled for
// that target, and GCC does not inline target code into a shared generic loop, which made it
// half as fast.

// Too few positions for a vector block: compare at each (at most 15 compares of the needle).
bool few_positions_contains(const uint8_t* haystack, size_t haystack_size, const uint8_t* needle,
                            size_t needle_size) {
    for (size_t i = 0; i + needle_size <= haystack_size; ++i)
        if (std::memcmp(haystack + i, needle, needle_size) == 0)
            return true;
    return false;
}

bool sse2_contains(const uint8_t* haystack, size_t haystack_size, const uint8_t* needle,
                   size_t needle_size) {
    if (needle_size < 2 || needle_size > haystack_size)
        return portable_contains(haystack, haystack_size, needle, needle_size);
    if (haystack_size - needle_size + 1 < 16)
        return few_positions_contains(haystack, haystack_size, needle, needle_size);
    const size_t offset = filter_offset(needle, needle_size);
    const __m128i first = _mm_set1_epi8(static_cast<char>(needle[offset]));
    const __m128i last = _mm_set1_epi8(static_cast<char>(needle[needle_size - 1]));
    const uint8_t* at_first = haystack + offset;
    const uint8_t* at_last = haystack + needle_size - 1;
    const size_t last_position = haystack_size - needle_size;
    candidate_check check(haystack, haystack_size, needle, needle_size);
    auto block = [&](size_t i) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at_first + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at_last + i));
        return static_cast<uint32_t>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
    };
    size_t i = 0;
    for (; i + 15 <= last_position; i += 16) {
        const uint32_t mask = block(i);
        if (mask != 0) {
            const verdict v = check.at_mask(i, mask);
            if (v != go_on)
                return v == found;
        }
    }
    if (i <= last_position) {
        const size_t base = last_position - 15;
        const uint32_t mask = block(base) & (~0u << (i - base));
        if (mask != 0)
            return check.at_mask(base, mask) == found;
    }
    return false;
}

#if defined(__GNUC__)
#define PKTRAISE_AVX2 1

__attribute__((target("avx2"))) bool avx2_contains(const uint8_t* haystack, size_t haystack_size,
                                                   const uint8_t* needle, size_t needle_size) {
    if (needle_size < 2 || needle_size > haystack_size || haystack_size - needle_size + 1 < 32)
        return sse2_contains(haystack, haystack_size, needle, needle_size);
    const size_t offset = filter_offset(needle, needle_size);
    const __m256i first = _mm256_set1_epi8(static_cast<char>(needle[offset]));
    const __m256i last = _mm256_set1_epi8(static_cast<char>(needle[needle_size - 1]));
    const uint8_t* at_first = haystack + offset;
    const uint8_t* at_last = haystack + needle_size - 1;
    const size_t last_position = haystack_size - needle_size;
    candidate_check check(haystack, haystack_size, needle, needle_size);
    auto block = [&](size_t i) __attribute__((target("avx2"))) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at_first + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at_last + i));
        return static_cast<uint32_t>(_mm256_movemask_epi8(
            _mm256_and_si256(_mm256_cmpeq_epi8(a, first), _mm256_cmpeq_epi8(b, last))));
    };
    size_t i = 0;
    // Two blocks per round while there is room: one branch per 64 positions.
    for (; i + 63 <= last_position; i += 64) {
        const uint32_t low = block(i), high = block(i + 32);
        if ((low | high) != 0) {
            verdict v = check.at_mask(i, low);
            if (v == go_on)
                v = check.at_mask(i + 32, high);
            if (v != go_on)
                return v == found;
        }
    }
    for (; i + 31 <= last_position; i += 32) {
        const uint32_t mask = block(i);
        if (mask != 0) {
            const verdict v = check.at_mask(i, mask);
            if (v != go_on)
                return v == found;
        }
    }
    if (i <= last_position) {
        const size_t base = last_position - 31;
        const uint32_t mask = block(base) & (~0u << (i - base));
        if (mask != 0)
            return check.at_mask(base, mask) == found;
    }
    return false;
}

bool cpu_has_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
#endif // __GNUC__

#endif // PKTRAISE_X86_64

search_function fastest() {
#ifdef PKTRAISE_AVX2
    if (cpu_has_avx2())
        return avx2_contains;
#endif
#ifdef PKTRAISE_X86_64
    return sse2_contains;
#else
    return portable_contains;
#endif
}

} // namespace

bool contains_bytes(const uint8_t* haystack, size_t haystack_size, const uint8_t* needle,
                    size_t needle_size) {
    static const search_function chosen = fastest();
    return chosen(haystack, haystack_size, needle, needle_size);
}

bool byte_search_detail::plain_contains(const uint8_t* haystack, size_t haystack_size,
                                        const uint8_t* needle, size_t needle_size) {
    for (size_t i = 0; i + needle_size <= haystack_size; ++i) {
        size_t k = 0;
        while (k < needle_size && haystack[i + k] == needle[k])
            ++k;
        if (k == needle_size)
            return true;
    }
    return false;
}

std::vector<search_variant> byte_search_detail::search_variants() {
    std::vector<search_variant> variants;
#ifdef PKTRAISE_AVX2
    if (cpu_has_avx2())
        variants.push_back({"avx2", avx2_contains});
#endif
#ifdef PKTRAISE_X86_64
    variants.push_back({"sse2", sse2_contains});
#endif
    variants.push_back({"portable", portable_contains});
    variants.push_back({"two_way", two_way_contains});
    return variants;
}
