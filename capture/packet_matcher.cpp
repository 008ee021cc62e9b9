/*
 * Links pcap_loop to window activation through a byte search of the delivered frame.
 */
#include "capture/packet_matcher.h"

#include <cstdint>

#include "capture/byte_search.h"
#include "run_settings.h"
#include "window/window_control.h"

void message_handler(u_char*, const struct pcap_pkthdr* header, const u_char* bytes) {
    // Bounded by caplen, not len, because a truncated frame holds fewer bytes than len.
    if (contains_bytes(bytes, header->caplen, reinterpret_cast<const uint8_t*>(capture.data()),
                       capture.size()))
        activate_process();
}
