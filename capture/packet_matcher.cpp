#include "capture/packet_matcher.h"

#include <cstdint>

#include "capture/byte_search.h"
#include "capture/capture_report.h"
#include "capture/match_sightings.h"
#include "run_settings.h"
#include "window/window_control.h"

bool holds_capture_string(const struct pcap_pkthdr* header, const u_char* bytes) {
    return contains_bytes(bytes, header->caplen, reinterpret_cast<const uint8_t*>(capture.data()),
                          capture.size());
}

void message_handler(u_char*, const struct pcap_pkthdr* header, const u_char* bytes) {
    bool matched = holds_capture_string(header, bytes);
    count_frame(matched);
    // The early look may have acted on this frame already.
    if (matched && first_sighting(sighting_source::capture, header, bytes))
        activate_process();
}
