// pktraise's capture loop with the Linux opening settings given on the command line, so that the
// capture benchmarks can hold other designs beside the one pktraise uses: immediate mode
// (TPACKET_V2) or kernel blocks (TPACKET_V3) with a block timeout, and the kernel buffer size.
// The filter, the snapshot length, promiscuous mode and the frame search are pktraise's.
//
// Usage: capture_variant IFNAME STRING immediate|blocks TIMEOUT_MS BUFFER_MIB
// Prints "activate window 0" for every frame that holds STRING, as pktraise does.
#include <pcap/pcap.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "capture/byte_search.h"

namespace {

std::string needle;

void on_frame(u_char*, const pcap_pkthdr* header, const u_char* bytes) {
    if (contains_bytes(bytes, header->caplen, reinterpret_cast<const uint8_t*>(needle.data()),
                       needle.size()))
        std::printf("activate window 0\n");
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 6 || (std::strcmp(argv[3], "immediate") != 0 && std::strcmp(argv[3], "blocks"))) {
        std::fprintf(
            stderr,
            "usage: capture_variant IFNAME STRING immediate|blocks TIMEOUT_MS BUFFER_MIB\n");
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    needle = argv[2];
    char errbuf[PCAP_ERRBUF_SIZE] = "";
    pcap_t* handle = pcap_create(argv[1], errbuf);
    if (!handle) {
        std::fprintf(stderr, "capture_variant: %s\n", errbuf);
        return 1;
    }
    pcap_set_snaplen(handle, 65536);
    pcap_set_promisc(handle, 1);
    pcap_set_timeout(handle, std::atoi(argv[4]));
    pcap_set_buffer_size(handle, std::atoi(argv[5]) * 1024 * 1024);
    pcap_set_immediate_mode(handle, std::strcmp(argv[3], "immediate") == 0);
    bpf_program program;
    if (pcap_activate(handle) < 0 ||
        pcap_compile(handle, &program, "ip and tcp", 1, PCAP_NETMASK_UNKNOWN) < 0 ||
        pcap_setfilter(handle, &program) < 0) {
        std::fprintf(stderr, "capture_variant: %s\n", pcap_geterr(handle));
        return 1;
    }
    pcap_loop(handle, 0, on_frame, nullptr);
    std::fprintf(stderr, "capture_variant: %s\n", pcap_geterr(handle));
    return 1;
}
