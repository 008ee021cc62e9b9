#include "capture/match_sightings.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <vector>

namespace {

struct sighting {
    sighting_source from;
    int64_t time_us;
    uint32_t length;
    uint32_t prefix_length;
    uint64_t prefix_hash;
};

// Pending sightings wait for the other source's; a full table forgets its oldest, which at worst
// lets one frame be acted on twice.
constexpr size_t most_pending = 1024;

std::mutex table_lock;
std::vector<sighting> pending;
std::atomic<bool> early_watching{false};
// Sightings of the early look's still pending: while none are and it does not look, the
// capture's matches need no lock.
std::atomic<size_t> early_pending{0};

uint64_t fnv1a(const u_char* bytes, uint32_t length) {
    uint64_t hash = 14695981039346656037ull;
    for (uint32_t i = 0; i < length; ++i)
        hash = (hash ^ bytes[i]) * 1099511628211ull;
    return hash;
}

void erase_at(size_t index) {
    if (pending[index].from == sighting_source::early_look)
        early_pending.fetch_sub(1, std::memory_order_relaxed);
    pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(index));
}

} // namespace

void set_early_look_watching(bool watching) {
    early_watching = watching;
}

bool first_sighting(sighting_source from, const struct pcap_pkthdr* header, const u_char* bytes) {
    bool from_capture = from == sighting_source::capture;
    if (from_capture && !early_watching && early_pending.load(std::memory_order_relaxed) == 0)
        return true;

    sighting seen;
    seen.from = from;
    seen.time_us = int64_t{header->ts.tv_sec} * 1000000 + header->ts.tv_usec;
    seen.length = header->len;
    seen.prefix_length = std::min<uint32_t>(header->caplen, early_look_snapshot);
    seen.prefix_hash = fnv1a(bytes, seen.prefix_length);

    std::lock_guard<std::mutex> guard(table_lock);
    // Each source hands its frames over in order: the other's sightings this far behind can no
    // longer be met.
    for (size_t i = 0; i < pending.size();) {
        if (pending[i].from != from && pending[i].time_us < seen.time_us - sighting_window_us)
            erase_at(i);
        else
            ++i;
    }
    for (size_t i = 0; i < pending.size(); ++i) {
        const sighting& other = pending[i];
        if (other.from != from && other.length == seen.length &&
            other.prefix_length == seen.prefix_length && other.prefix_hash == seen.prefix_hash &&
            other.time_us - seen.time_us <= sighting_window_us &&
            seen.time_us - other.time_us <= sighting_window_us) {
            erase_at(i);
            return false;
        }
    }
    if (from_capture && !early_watching)
        return true;
    if (pending.size() == most_pending)
        erase_at(0);
    pending.push_back(seen);
    if (!from_capture)
        early_pending.fetch_add(1, std::memory_order_relaxed);
    return true;
}
