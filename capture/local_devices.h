#pragma once
// The local "rpcap://" device enumeration on Linux, in place of pcap_findalldevs_ex: Debian's
// libpcap has no remote capture, and one built with it would name and describe the devices
// differently.
#include <pcap/pcap.h>

// The capture library's devices with "rpcap://" names and "Network adapter '<name>' on local
// host" where the library gives no description, ordered so that a device keeps its number while
// the set of devices stays the same: interfaces by interface index, then the pseudo-devices in
// the library's order. The library orders by link state instead, so that an interface whose
// carrier comes or goes moves. Returns 0, or -1 with the reason in errbuf (PCAP_ERRBUF_SIZE).
int find_local_devices(pcap_if_t** alldevs, char* errbuf);
