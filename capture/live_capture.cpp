#include "capture/live_capture.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <netinet/in.h>
#endif

#include "capture/capture_report.h"
#include "capture/early_look.h"
#include "capture/open_failure.h"
#include "capture/packet_matcher.h"
#include "console/line_output.h"

namespace {

const char source_prefix[] = PCAP_SRC_IF_STRING;
const size_t source_prefix_length = sizeof source_prefix - 1;

// Decimal number of at most max_digits digits without a leading zero (libpcap would read
// "010" as octal); advances pos past it.
bool read_decimal(const std::string& text, size_t& pos, int max_digits, unsigned long max_value) {
    size_t start = pos;
    unsigned long value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' &&
           pos - start < static_cast<size_t>(max_digits))
        value = value * 10 + static_cast<unsigned long>(text[pos++] - '0');
    size_t digits = pos - start;
    if (digits == 0 || value > max_value || (digits > 1 && text[start] == '0'))
        return false;
    return pos == text.size() || text[pos] < '0' || text[pos] > '9';
}

// Whole frames for the matcher, promiscuous.
constexpr int snapshot_length = 65536;
constexpr int promiscuous = 1;

#ifdef _WIN32
// A lone frame delivered within 100 ms.
constexpr int read_timeout_ms = 100;

pcap_t* open_live(const std::string& name, int buffer_bytes, open_failure& failure) {
    pcap_t* handle =
        pcap_open_live(name.c_str(), snapshot_length, promiscuous, read_timeout_ms, failure.text);
    // The driver otherwise holds frames back until 16 KB have gathered or the read timeout
    // fires; with 0 each frame is handed over as it arrives. A library without the calls keeps
    // its defaults (the driver's buffer is 1 MB), so their results do not matter.
    if (handle) {
        pcap_setmintocopy(handle, 0);
        pcap_setbuff(handle, buffer_bytes);
    }
    return handle;
}
#else
// The kernel hands frames over in blocks (TPACKET_V3), each block when it is full or at the
// latest 1 ms after it began: a lone frame is delivered within about a millisecond, a flood in
// few wakeups. Immediate mode would deliver each frame at once, but libpcap then falls back to
// TPACKET_V2 with a 64 KiB ring slot per frame for interfaces with offloads: 32 MiB are 512
// frames, and it lost marker frames at top speed even with 256 MiB (docs/performance.md). The
// early look (early_look.h) gives a quiet link's matches immediate mode's promptness beside it.
constexpr int block_timeout_ms = 1;
// The ring (-B, default_buffer_kib) holds what arrives while the loop waits for a CPU; it never
// waits for the desktop (the raise has a thread of its own) nor for the terminal (the lines have
// one too). It is mapped whole, so it is most of the resident memory: 8 MiB keeps that under
// twice tcpdump's. libpcap's blocks are 256 KiB whatever the snapshot length, so this is 32
// blocks. Below the rates that fill a block within 1 ms the kernel closes each block after 1 ms,
// so they hold 32 ms; at a veth link's top speed with full-size frames (1.5 GB/s) about 5 ms,
// less than the loop can then wait for a CPU when every one is busy sending
// (docs/performance.md).
pcap_t* open_live(const std::string& name, int buffer_bytes, open_failure& failure) {
    pcap_t* handle = pcap_create(name.c_str(), failure.text);
    if (!handle)
        return nullptr;
    // The settings fail only on an activated handle; pcap_activate's warnings (> 0) are no
    // failure, as with pcap_open_live.
    bool set = pcap_set_snaplen(handle, snapshot_length) == 0 &&
               pcap_set_promisc(handle, promiscuous) == 0 &&
               pcap_set_timeout(handle, block_timeout_ms) == 0 &&
               pcap_set_buffer_size(handle, buffer_bytes) == 0;
    int status = set ? pcap_activate(handle) : PCAP_ERROR;
    if (status < 0) {
        failure.status = status;
        std::snprintf(failure.text, sizeof failure.text, "%s", pcap_geterr(handle));
        pcap_close(handle);
        return nullptr;
    }
    return handle;
}
#endif

uint32_t capture_netmask(const pcap_if_t* device) {
    // 255.255.255.0 in network byte order, whatever the host's byte order.
    const unsigned char default_mask[4] = {0xFF, 0xFF, 0xFF, 0x00};
    uint32_t netmask;
    std::memcpy(&netmask, default_mask, sizeof netmask);
    if (device->addresses && device->addresses->netmask)
        netmask = reinterpret_cast<const struct sockaddr_in*>(device->addresses->netmask)
                      ->sin_addr.s_addr;
    return netmask;
}

} // namespace

std::string capture_device_name(const char* enumerated_name) {
    if (std::strncmp(enumerated_name, source_prefix, source_prefix_length) == 0)
        return enumerated_name + source_prefix_length;
    return enumerated_name;
}

bool is_ipv4_network(const std::string& text) {
    size_t pos = 0;
    for (int octet = 0; octet < 4; ++octet) {
        if (octet > 0 && (pos >= text.size() || text[pos++] != '.'))
            return false;
        if (!read_decimal(text, pos, 3, 255))
            return false;
    }
    if (pos < text.size() && text[pos] == '/') {
        ++pos;
        if (!read_decimal(text, pos, 2, 32))
            return false;
    }
    return pos == text.size();
}

bool is_ipv6_network(const std::string& text) {
    size_t slash = text.find('/');
    const std::string address = text.substr(0, slash);
    int groups = 0;
    bool shortened = false;
    size_t pos = 0;
    if (address.compare(0, 2, "::") == 0) {
        shortened = true;
        pos = 2;
    }
    while (pos < address.size()) {
        size_t end = address.find(':', pos);
        std::string group = address.substr(pos, end == std::string::npos ? end : end - pos);
        if (end == std::string::npos && group.find('.') != std::string::npos) {
            // An IPv4 address in the last two groups' place.
            if (!is_ipv4_network(group) || group.find('/') != std::string::npos)
                return false;
            groups += 2;
            pos = address.size();
            break;
        }
        if (group.empty() || group.size() > 4 ||
            group.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            return false;
        ++groups;
        if (end == std::string::npos) {
            pos = address.size();
            break;
        }
        if (address.compare(end, 2, "::") == 0) {
            if (shortened)
                return false;
            shortened = true;
            pos = end + 2;
        } else {
            pos = end + 1;
            if (pos == address.size())
                return false; // a lone ':' at the end
        }
    }
    if (shortened ? groups > 7 : groups != 8)
        return false;
    if (slash == std::string::npos)
        return true;
    pos = slash + 1;
    return read_decimal(text, pos, 3, 128) && pos == text.size();
}

std::string capture_filter(const capture_settings& settings) {
    const char* protocols = settings.udp ? "(tcp or udp)" : "tcp";
    char filter[1024];
    if (settings.network.empty())
        std::snprintf(filter, sizeof filter, "%s and %s", settings.ipv6 ? "(ip or ip6)" : "ip",
                      protocols);
    else
        std::snprintf(filter, sizeof filter, "%s and %s and src net %s",
                      is_ipv6_network(settings.network) ? "ip6" : "ip", protocols,
                      settings.network.c_str());
    return filter;
}

pcap_t* open_capture(const pcap_if_t* device, const capture_settings& settings) {
    std::string name = capture_device_name(device->name);
    open_failure failure;
    pcap_t* handle = open_live(name, settings.buffer_kib * 1024, failure);
    if (!handle)
        report_open_failure(device->name, failure);

    uint32_t netmask = capture_netmask(device);
    const std::string filter = capture_filter(settings);

    // The network text is outside input: anything but an address or network could widen the
    // filter, so it is refused before the filter compiler sees it.
    const std::string& network = settings.network;
    static struct bpf_program program;
    if ((!network.empty() && !is_ipv4_network(network) && !is_ipv6_network(network)) ||
        pcap_compile(handle, &program, filter.c_str(), 1, netmask) < 0) {
        std::printf("Internal error: Unable to compile packet filter: %s\n", filter.c_str());
        std::exit(-1);
    }
    if (pcap_setfilter(handle, &program) < 0) {
        std::printf("Internal error: Unable to set packet filter.");
        std::exit(-1);
    }
    open_early_look(name, filter, netmask);
    return handle;
}

void run_capture_loop(pcap_t* handle, int buffer_kib) {
    start_capture_report(handle, buffer_kib);
    start_early_look();
    // Without a packet count the loop ends only when the capture can go on no longer.
    int result = pcap_loop(handle, 0, message_handler, nullptr);
    // The lines of the last matches before the reason the capture ended.
    flush_queued_lines(1000);
    // Some capture libraries fail without saying why; an empty reason would tell the user nothing.
    const char* reason = result == PCAP_ERROR ? pcap_geterr(handle) : nullptr;
    if (reason && *reason)
        std::fprintf(stderr, "Error in pcap_loop: %s\n", reason);
    else
        std::fprintf(stderr, "Error in pcap_loop: the capture ended unexpectedly (result %d)\n",
                     result);
}
