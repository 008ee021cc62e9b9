#pragma once
// A frame can be seen by two captures of the same device: the capture proper (kernel blocks) and
// the early look (each frame at once, see early_look.h). A matching frame is acted on once, by
// whichever saw it first; the other's sighting of it is then passed over.
//
// Two sightings are of one frame when their lengths and first bytes (early_look_snapshot of them)
// agree and their timestamps are within sighting_window_us: the two sockets stamp a frame each on
// its own, microseconds apart. Identical frames are paired one with one, so each still gets its
// own action.
#include <cstdint>

#include <pcap/pcap.h>

enum class sighting_source { capture, early_look };

// The bytes of a frame the early look takes: what most links' frames hold whole; a longer frame
// is decided by the capture proper when its match lies further on.
constexpr int early_look_snapshot = 2048;
constexpr int64_t sighting_window_us = 50000;

#ifdef _WIN32
// The early look is Linux's (the Windows driver hands each frame over at once): every match is a
// first sighting.
inline bool first_sighting(sighting_source, const struct pcap_pkthdr*, const u_char*) {
    return true;
}
#else
// True when no sighting of this matching frame by the other source is pending: act on it.
bool first_sighting(sighting_source from, const struct pcap_pkthdr* header, const u_char* bytes);

// Whether the capture's matches are noted for the early look to pass over: only while it looks.
void set_early_look_watching(bool watching);
#endif
