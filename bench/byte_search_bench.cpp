// The frame search side by side with its anchors on the same bytes: memchr (how fast memory
// can be read), glibc memmem, and the plain naive search. Reports bytes/s per case; the script
// scripts/bench.sh turns one run into the ratios that matter.
#include "capture/byte_search.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

bool memmem_contains(const uint8_t* h, size_t n, const uint8_t* x, size_t m) {
    return memmem(h, n, x, m) != nullptr;
}

// memchr for a byte that is not in the frame: one full pass over it.
bool memchr_pass(const uint8_t* h, size_t n, const uint8_t*, size_t) {
    return std::memchr(h, 0xFF, n) != nullptr;
}

enum class frame_kind { typical, adversarial_ab, adversarial_aba, filter_defeat };

struct input {
    std::vector<uint8_t> frame;
    std::vector<uint8_t> needle;
};

// typical: random payload bytes below 0xFF, random needle (absent, checked).
// adversarial_ab / _aba: all 'a' with "aa…ab" / "aa…aba".
// filter_defeat: a period-16 frame on which the needle's filter bytes agree every 16 positions
// and the compare fails late: the case that the linear fallback exists for.
input make_input(frame_kind kind, size_t frame_size, size_t needle_size) {
    input in;
    std::mt19937 rng(static_cast<unsigned>(frame_size * 131 + needle_size));
    switch (kind) {
    case frame_kind::typical:
        in.frame.resize(frame_size);
        for (auto& b : in.frame)
            b = static_cast<uint8_t>(rng() % 255);
        do {
            in.needle.resize(needle_size);
            for (auto& b : in.needle)
                b = static_cast<uint8_t>(rng() % 255);
        } while (byte_search_detail::plain_contains(in.frame.data(), frame_size, in.needle.data(),
                                                    needle_size));
        break;
    case frame_kind::adversarial_ab:
        in.frame.assign(frame_size, 'a');
        in.needle.assign(needle_size, 'a');
        in.needle[needle_size - 1] = 'b';
        break;
    case frame_kind::adversarial_aba:
        in.frame.assign(frame_size, 'a');
        in.needle.assign(needle_size, 'a');
        in.needle[needle_size - 2] = 'b';
        break;
    case frame_kind::filter_defeat:
        for (size_t i = 0; i < frame_size; ++i)
            in.frame.push_back(i % 16 == 15 ? 'b' : 'a');
        in.needle.assign(needle_size, 'a');
        in.needle[0] = 'b';
        in.needle[needle_size > 16 ? 15 : needle_size / 2] = 'b';
        break;
    }
    return in;
}

void run(benchmark::State& state, byte_search_detail::search_function f, frame_kind kind) {
    const size_t frame_size = static_cast<size_t>(state.range(0));
    const size_t needle_size = static_cast<size_t>(state.range(1));
    const input in = make_input(kind, frame_size, needle_size);
    // The same alignment for every contestant: a frame in a capture buffer starts at 2 bytes
    // past a 16-byte boundary more often than not; use that.
    std::vector<uint8_t> storage(frame_size + 64);
    uint8_t* frame = storage.data() + (64 - reinterpret_cast<uintptr_t>(storage.data()) % 64) % 64;
    frame += 2;
    std::copy(in.frame.begin(), in.frame.end(), frame);
    const bool expected =
        byte_search_detail::plain_contains(frame, frame_size, in.needle.data(), needle_size);
    bool result = false;
    for (auto _ : state) {
        result = f(frame, frame_size, in.needle.data(), needle_size);
        benchmark::DoNotOptimize(result);
    }
    if (f != memchr_pass && result != expected)
        state.SkipWithError("wrong answer");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(frame_size));
}

void sizes(benchmark::internal::Benchmark* b) {
    for (int64_t frame : {64, 1500, 65536})
        for (int64_t needle : {4, 16, 64})
            if (needle <= frame)
                b->Args({frame, needle});
}

struct contestant {
    const char* name;
    byte_search_detail::search_function function;
};

int register_all() {
    std::vector<contestant> contestants = {{"pktraise", contains_bytes},
                                           {"memchr", memchr_pass},
                                           {"memmem", memmem_contains},
                                           {"naive", byte_search_detail::plain_contains}};
    for (const auto& v : byte_search_detail::search_variants())
        contestants.push_back({v.name, v.function});
    const std::pair<const char*, frame_kind> kinds[] = {
        {"typical", frame_kind::typical},
        {"adversarial_ab", frame_kind::adversarial_ab},
        {"adversarial_aba", frame_kind::adversarial_aba},
        {"filter_defeat", frame_kind::filter_defeat}};
    for (const auto& k : kinds)
        for (const auto& c : contestants) {
            const std::string name = std::string(k.first) + "/" + c.name;
            benchmark::RegisterBenchmark(name.c_str(), run, c.function, k.second)->Apply(sizes);
        }
    return 0;
}

const int registered = register_all();

} // namespace

BENCHMARK_MAIN();
