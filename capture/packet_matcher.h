#pragma once
// The capture loop's callback: one activation per frame that holds the capture string.
#include <pcap/pcap.h>

// Searches the captured bytes [bytes, bytes + caplen), headers included, for the run setting
// `capture`; calls activate_process() once when it occurs,
// unless the early look did already. `user` is not used.
void message_handler(u_char* user, const struct pcap_pkthdr* header, const u_char* bytes);
