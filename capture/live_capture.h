#pragma once
// Live capture on the chosen device with a kernel-side filter, and the capture loop.
#include <string>

#include <pcap/pcap.h>

// The name to open a device under: its enumerated name without the "rpcap://" source prefix.
std::string capture_device_name(const char* enumerated_name);

// True for an IPv4 address or network as the network option describes it: a dotted quad of
// decimal octets 0-255 without leading zeros, optionally followed by "/0" to "/32".
bool is_ipv4_network(const std::string& text);

// True for an IPv6 address in its text forms (hexadecimal groups, one "::" at most, a dotted
// quad at the end), optionally followed by "/0" to "/128"; no zone, no blanks.
bool is_ipv6_network(const std::string& text);

// The kernel's capture buffer in KiB, as tcpdump's -B counts it.
constexpr int default_buffer_kib = 8192;
constexpr int largest_buffer_kib = 2097151; // what the library's int of bytes holds

struct capture_settings {
    std::string network; // empty: frames from everywhere
    bool udp = false;    // UDP datagrams too
    bool ipv6 = false;   // IPv6 frames too
    int buffer_kib = default_buffer_kib;
};

// The filter: "ip and tcp", with udp "ip and (tcp or udp)", with ipv6 "(ip or ip6) and ..."; a
// network adds " and src net <network>", and then the IP version is that network's ("ip6" for an
// IPv6 one, else "ip"). Cut to 1023 characters.
std::string capture_filter(const capture_settings& settings);

// Opens device live and installs the filter. Ends the process when the device cannot be opened
// or the filter not installed.
pcap_t* open_capture(const pcap_if_t* device, const capture_settings& settings);

// Feeds every captured frame to message_handler, with the drop reports and the summary of
// capture_report.h. Returns only when the capture has ended, which is always a failure: the
// reason has then been written to standard error.
void run_capture_loop(pcap_t* handle, int buffer_kib);
