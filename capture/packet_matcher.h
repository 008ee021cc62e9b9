#pragma once
// The capture loop's callback: one activation per frame that holds the capture string.
#include <pcap/pcap.h>

// Whether the captured bytes [bytes, bytes + caplen), headers included, hold the run setting
// `capture`.
bool holds_capture_string(const struct pcap_pkthdr* header, const u_char* bytes);

// Calls activate_process() once for a frame that holds the capture string, unless the early look
// did already. `user` is not used.
void message_handler(u_char* user, const struct pcap_pkthdr* header, const u_char* bytes);
