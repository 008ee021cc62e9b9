#pragma once
// Capture device enumeration through the "rpcap://" source, and the choice of one device.
#include <pcap/pcap.h>

// Owns a device list from the library's enumeration and frees it when it goes out of scope.
class pcap_device_sentry {
  public:
    explicit pcap_device_sentry(pcap_if_t* list) : list_(list) {}
    ~pcap_device_sentry() { pcap_freealldevs(list_); }
    pcap_device_sentry(const pcap_device_sentry&) = delete;
    pcap_device_sentry& operator=(const pcap_device_sentry&) = delete;

  private:
    pcap_if_t* list_;
};

struct selected_device {
    pcap_if_t* list;   // head of the enumerated list, to be handed to a pcap_device_sentry
    pcap_if_t* device; // the record to capture on
};

// Prints "<n> - <description>" for every record, numbered from 1.
void print_network_devices(const pcap_if_t* list);

// Enumerates the devices and chooses one by device_index (-1: automatic, 0: print the list,
// n: the n-th record; a number past the end or below -1 is refused). Ends the process when it
// cannot choose or when the list was asked for, and as an open failure when the chosen device
// does more than watch the traffic (the netfilter queue) and pktraise does not run as root.
selected_device select_device(int device_index);
