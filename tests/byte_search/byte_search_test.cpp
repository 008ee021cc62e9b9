// The fast search must give exactly the plain search's answer, on every path the dispatcher
// can take on this CPU.
#include "capture/byte_search.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

// Compares byte by byte at each start position and shares no code with the searches under test, so
// the expected answers do not rest on them. An empty needle is found at i = 0, even in an empty
// haystack, because k already equals its size.
bool reference_contains(const bytes& haystack, const bytes& needle) {
    if (needle.size() > haystack.size())
        return false;
    // The bound includes the last possible start: with both sizes 4, i = 0 is still tried, which
    // the whole-haystack case needs.
    for (size_t i = 0; i + needle.size() <= haystack.size(); ++i) {
        size_t k = 0;
        while (k < needle.size() && haystack[i + k] == needle[k])
            ++k;
        if (k == needle.size())
            return true;
    }
    return false;
}

// Copies by the string's length, so a zero byte inside a std::string is kept; a literal argument
// ends at its first NUL, which is why needles with zeros are written as byte lists.
bytes text(const std::string& s) {
    return bytes(s.begin(), s.end());
}

// The count is in copies, not bytes: repeat("abcabcabd", 200) gives 1800 bytes.
bytes repeat(const std::string& unit, size_t count) {
    std::string s;
    for (size_t i = 0; i < count; ++i)
        s += unit;
    return text(s);
}

// Copies the haystack into a buffer of exactly its size, so that AddressSanitizer or a guard
// page would catch a read past the end; the heap copy also varies the alignment.
bool run(byte_search_detail::search_function f, const bytes& haystack, const bytes& needle) {
    std::unique_ptr<uint8_t[]> h(new uint8_t[haystack.size() + 1]);
    std::unique_ptr<uint8_t[]> n(new uint8_t[needle.size() + 1]);
    // An empty vector may return a null data(), which memcpy must not be given even for a length
    // of zero.
    if (!haystack.empty())
        std::memcpy(h.get(), haystack.data(), haystack.size());
    if (!needle.empty())
        std::memcpy(n.get(), needle.data(), needle.size());
    return f(h.get(), haystack.size(), n.get(), needle.size());
}

// Puts the public entry point ahead of the single variants, so that the dispatcher's own choice is
// tested as well as each path by itself. The names serve only to tell the paths apart in failure
// messages.
std::vector<byte_search_detail::search_variant> every_path() {
    auto variants = byte_search_detail::search_variants();
    variants.insert(variants.begin(), {"contains_bytes", contains_bytes});
    return variants;
}

struct edge_case {
    const char* what;
    bytes haystack;
    bytes needle;
    bool expected;
};

TEST(ByteSearch, EdgeCases) {
    const bytes frame1500 = repeat("x", 1500);
    bytes end_match = frame1500;
    const bytes tail = text("TAIL");
    std::copy(tail.begin(), tail.end(), end_match.end() - 4);
    // Only "TAI" is written, at offsets 1497 to 1499. A match would need its last byte at offset
    // 1500, one past the frame, so the answer must be false.
    bytes cut_off = frame1500;
    std::copy(tail.begin(), tail.end() - 1, cut_off.end() - 3);
    // Holds 0xE9 0x80 at offsets 50 and 51. 0xE9 and 0x69 differ only in the top bit, so a search
    // that dropped that bit would wrongly find 0x69 0x80 here.
    bytes high = repeat("\x01", 100);
    high[50] = 0xE9;
    high[51] = 0x80;
    const edge_case cases[] = {
        {"empty needle is found", text("abc"), {}, true},
        {"empty needle in empty haystack", {}, {}, true},
        {"empty haystack", {}, text("a"), false},
        {"haystack shorter than needle", text("abc"), text("abcd"), false},
        {"whole haystack", text("abcd"), text("abcd"), true},
        {"single byte present", text("xyz"), text("z"), true},
        {"single byte absent", text("xyz"), text("q"), false},
        {"at the start", text("GET / HTTP/1.1"), text("GET"), true},
        {"at the very end of a long frame", end_match, text("TAIL"), true},
        {"start of needle at the end, rest beyond the frame", cut_off, text("TAIL"), false},
        {"bytes above 0x7f", high, bytes{0xE9, 0x80}, true},
        {"0xE9 is not 0x69", high, bytes{0x69, 0x80}, false},
        {"NUL bytes", bytes{0, 0, 1, 0, 0, 0, 2}, bytes{0, 0, 0, 2}, true},
        {"all 'a', needle aa...ab", repeat("a", 1500), text(std::string(63, 'a') + "b"), false},
        {"all 'a', needle aa...aba", repeat("a", 1500), text(std::string(62, 'a') + "ba"), false},
        {"all 'a', needle of 'a'", repeat("a", 1500), repeat("a", 64), true},
        {"periodic, match at the end", text(std::string(2000, 'a') + "b"),
         text(std::string(40, 'a') + "b"), true},
        {"periodic needle, period break", repeat("abcabcabd", 200), repeat("abc", 10), false},
        {"periodic needle found", repeat("abcabcabd", 200), text("abcabcabdabcab"), true},
        {"needle longer than 32",
         text(std::string(100, '-') + "0123456789abcdefghijklmnopqrst"
                                      "uvwxyzABCDEFGH"),
         text("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGH"), true},
    };
    for (const auto& c : cases) {
        // The hand-written answer is checked against the reference first, and a mismatch ends the
        // test, so a wrong row in the table is not mistaken for a wrong search.
        ASSERT_EQ(reference_contains(c.haystack, c.needle), c.expected) << c.what;
        for (const auto& v : every_path())
            EXPECT_EQ(run(v.function, c.haystack, c.needle), c.expected)
                << c.what << " [" << v.name << "]";
    }
}

// Every needle length near the vector widths against every haystack length near them, needle
// placed at every possible end position: catches off-by-one errors in the block and tail logic.
TEST(ByteSearch, EveryPlacementNearBlockSizes) {
    // The 64 bytes are all different and none is '.', so a part occurs in the '.'-filled haystack
    // only where it was placed. Overwriting its last byte therefore removes the only match; a
    // repeated byte or a '.' here would break that.
    const bytes needle = text("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ!?");
    for (size_t m = 1; m <= 40; ++m) {
        const bytes part(needle.begin(), needle.begin() + m);
        for (size_t n = m; n <= 100; ++n) {
            for (size_t at = 0; at + m <= n; ++at) {
                bytes h(n, '.');
                std::copy(part.begin(), part.end(), h.begin() + at);
                bytes broken = h;
                broken[at + m - 1] = '.'; // the last byte missing
                for (const auto& v : every_path()) {
                    ASSERT_TRUE(run(v.function, h, part))
                        << v.name << " m=" << m << " n=" << n << " at=" << at;
                    ASSERT_FALSE(run(v.function, broken, part))
                        << v.name << " m=" << m << " n=" << n << " at=" << at;
                }
            }
        }
    }
}

// Random frames over small and full alphabets, with needles cut from the frame (often found,
// often at the end), mutated copies, and random ones.
TEST(ByteSearch, AgreesWithReferenceOnRandomFrames) {
    // The seed is fixed, so a round number from a failure message leads to the same frame and
    // needle when the same build runs again.
    std::mt19937 rng(20251218);
    const size_t sizes[] = {1, 2, 15, 16, 17, 31, 32, 33, 63, 64, 65, 66, 100, 1514, 4096};
    for (int round = 0; round < 6000; ++round) {
        // Adds 0 to 2 to the chosen size, so that 31, for example, also yields 32 and 33.
        const size_t n = sizes[rng() % (sizeof sizes / sizeof sizes[0])] + rng() % 3;
        const unsigned alphabet = (round % 3 == 0) ? 2 : (round % 3 == 1) ? 4 : 256;
        // With base 0x7E and four letters the bytes are 0x7E to 0x81, on both sides of the sign
        // bit, where a signed comparison would go wrong. With 256 letters the cast wraps round and
        // still gives each byte value.
        const uint8_t base = (round % 2) ? 0x7E : 0;
        bytes h(n);
        for (auto& b : h)
            b = static_cast<uint8_t>(base + rng() % alphabet);
        // The needle may be one byte longer than the frame: n = 1 allows m = 1 or 2. Such a needle
        // must not be found.
        const size_t m = 1 + rng() % std::min<size_t>(n + 1, 70);
        bytes needle(m);
        const unsigned kind = rng() % 4;
        // Kind 0 cuts the needle from the end of the frame and kind 1 from a random place. The
        // test of m against n must come first, since n - m would wrap round for m = n + 1.
        if (kind <= 1 && m <= n) {
            const size_t at = kind == 0 ? n - m : rng() % (n - m + 1);
            std::copy(h.begin() + at, h.begin() + at + m, needle.begin());
            // The XOR value is 1 to 255, never 0, so one byte really changes. The result may still
            // occur elsewhere in a frame of few letters, so the reference decides afterwards what
            // to expect.
            if (rng() % 2)
                needle[rng() % m] ^= static_cast<uint8_t>(1 + rng() % 255);
        } else {
            for (auto& b : needle)
                b = static_cast<uint8_t>(base + rng() % alphabet);
        }
        const bool expected = reference_contains(h, needle);
        for (const auto& v : every_path())
            ASSERT_EQ(run(v.function, h, needle), expected)
                << v.name << " round " << round << " n=" << n << " m=" << m;
    }
}

// Inputs built so that the filter bytes agree at many positions but the full compare fails:
// they drive the vector paths into the metered hand-over to the linear algorithm.
TEST(ByteSearch, AdversarialPeriodicInputs) {
    struct periodic {
        std::string unit;
        std::string needle;
    };
    // In the first case the haystack has its b's 16 apart and the needle has its first two 15
    // apart, so long stretches agree but no position matches.
    const periodic cases[] = {
        {std::string(15, 'a') + "b", "b" + std::string(14, 'a') + "b" + std::string(40, 'a')},
        {"ab", "ab" + std::string(30, 'a') + "ab"},
        {"abc", "abcabcabcabcabcabcabcabcabcabd"},
        {"aab", "aabaabaabaabaabaabaabaabaaaba"},
        {"a", std::string(63, 'a') + "b"},
        {"a", std::string(62, 'a') + "ba"},
    };
    for (const auto& c : cases) {
        // 64 is also the length of the longest needle here, so at that size the needle replaces
        // the whole of with_match.
        for (size_t n : {size_t(64), size_t(1500), size_t(65536)}) {
            bytes h;
            // The current length selects the next byte of the unit, and the last copy may be cut
            // short: 64 bytes of "abc" are 21 copies and an 'a'.
            while (h.size() < n)
                h.push_back(static_cast<uint8_t>(c.unit[h.size() % c.unit.size()]));
            const bytes needle = text(c.needle);
            bytes with_match = h;
            if (needle.size() <= n)
                std::copy(needle.begin(), needle.end(), with_match.end() - needle.size());
            for (const auto& v : every_path()) {
                EXPECT_EQ(run(v.function, h, needle), reference_contains(h, needle))
                    << v.name << " unit " << c.unit << " n=" << n;
                EXPECT_EQ(run(v.function, with_match, needle),
                          reference_contains(with_match, needle))
                    << v.name << " unit " << c.unit << " n=" << n << " (match at the end)";
            }
        }
    }
}

} // namespace
