#include "capture/capture_devices.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#ifndef _WIN32
#include <unistd.h>

#include "capture/live_capture.h"
#include "capture/local_devices.h"
#include "capture/open_failure.h"
#endif

namespace {

// The capture driver's dial-up adapter, which is never the device a user wants by default.
const char generic_dialup_adapter[] = "rpcap://\\Device\\NPF_GenericDialupAdapter";

bool is_generic_dialup_adapter(const pcap_if_t* device) {
    return std::strcmp(device->name, generic_dialup_adapter) == 0;
}

#ifndef _WIN32
// libpcap's netfilter queue does more than watch: the packets queued to it wait for its verdict
// (it accepts them all), and while it holds a queue no other program can bind that queue.
bool acts_on_traffic(const pcap_if_t* device) {
    const std::string name = capture_device_name(device->name);
    return name == "nfqueue" || name.rfind("nfqueue:", 0) == 0;
}

// Root itself, not a process holding capabilities (the capture group's file capabilities) nor
// one set-user-ID to root.
bool runs_as_root() {
    return getuid() == 0 && geteuid() == 0;
}

// Capture is what the capture group's capabilities are for: a device that acts on the traffic is
// refused to them, as if it could not be opened. Its number stays, as every device's does.
void refuse_unless_it_only_watches(const pcap_if_t* device) {
    if (!acts_on_traffic(device) || runs_as_root()) {
        return;
    }
    open_failure refusal;
    std::snprintf(refusal.text, sizeof refusal.text,
                  "The netfilter queue does more than capture: the packets queued to it wait for "
                  "its verdict, and no other program can take the queue meanwhile. Only root may "
                  "open it");
    report_open_failure(device->name, refusal);
}
#endif

} // namespace

void print_network_devices(const pcap_if_t* list) {
    int number = 0;
    for (const pcap_if_t* device = list; device; device = device->next) {
        ++number;
        if (device->description)
            std::printf("%d - %s\n", number, device->description);
        else
            std::printf("%d - (No description available)\n", number);
    }
}

selected_device select_device(int device_index) {
    pcap_if_t* list = nullptr;
    char errbuf[PCAP_ERRBUF_SIZE] = "";
#ifdef _WIN32
    char source[] = PCAP_SRC_IF_STRING; // older capture libraries take a non-const source
    int found = pcap_findalldevs_ex(source, nullptr, &list, errbuf);
#else
    int found = find_local_devices(&list, errbuf);
#endif
    if (found == -1) {
        std::fprintf(stderr, "Error in pcap_findalldevs_ex: %s\n", errbuf);
        std::exit(1);
    }

    if (device_index == 0) {
        print_network_devices(list);
        std::exit(0);
    }

    int count = 0;
    for (const pcap_if_t* device = list; device; device = device->next)
        ++count;
    if (count == 0) {
        std::printf("\nNo interfaces found! Make sure WinPcap is installed.\n");
        std::exit(1);
    }
    // -1 stands for no -d at all; any other number below 1 names no device, as one past the
    // end names none.
    if (device_index > count || device_index < -1) {
        std::printf("Invalid device number %d: the number of capture devices is %d. Call "
                    "'pktraise -d 0' to list them.\n",
                    device_index, count);
        std::exit(1);
    }

    pcap_if_t* chosen = list;
    if (count > 1 && device_index == -1) {
        const pcap_if_t* first_other = nullptr;
        for (pcap_if_t* device = list; device; device = device->next) {
            if (is_generic_dialup_adapter(device))
                continue;
            if (first_other) {
                std::printf("Multiple devices found. Please specify one with option '-d xx'.\n\n");
                print_network_devices(list);
                std::exit(0);
            }
            first_other = chosen = device;
        }
    }

    for (; device_index > 1; --device_index)
        chosen = chosen->next;
#ifndef _WIN32
    refuse_unless_it_only_watches(chosen);
#endif
    return {list, chosen};
}
