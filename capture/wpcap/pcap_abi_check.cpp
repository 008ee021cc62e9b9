// The capture declarations come from the build host's libpcap headers; wpcap.dll hands every
// frame with its own 16-byte header (a 32-bit timeval, then caplen and len). If the headers were
// read with another timeval, the packet matcher would misread every frame's length.
#include <cstddef>

#include <pcap/pcap.h>

static_assert(sizeof(pcap_pkthdr) == 16, "pcap_pkthdr does not match wpcap.dll's");
static_assert(offsetof(pcap_pkthdr, caplen) == 8, "pcap_pkthdr does not match wpcap.dll's");
