#pragma once
// Live capture on the chosen device with a kernel-side filter, and the capture loop.
#include <string>

#include <pcap/pcap.h>

// The name to open a device under: its enumerated name without the "rpcap://" source prefix.
std::string capture_device_name(const char* enumerated_name);

// True for an IPv4 address or network as the network option describes it: a dotted quad of
// decimal octets 0-255 without leading zeros, optionally followed by "/0" to "/32".
bool is_ipv4_network(const std::string& text);

// Opens device live and installs the filter "ip and tcp" (no network) or "ip and tcp and src
// net <network>". Ends the process when the device cannot be opened or the filter not installed.
pcap_t* open_capture(const pcap_if_t* device, const std::string& network);

// Feeds every captured frame to message_handler. Returns only when the capture has ended,
// which is always a failure: the reason has then been written to standard error.
void run_capture_loop(pcap_t* handle);
