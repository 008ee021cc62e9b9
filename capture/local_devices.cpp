#include "capture/local_devices.h"

#include <net/if.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const char local_source[] = PCAP_SRC_IF_STRING;

// A malloc'd "rpcap://" + name: pcap_freealldevs releases a record's texts with free().
char* source_name(const char* name) {
    size_t size = sizeof local_source + std::strlen(name);
    char* text = static_cast<char*>(std::malloc(size));
    if (text)
        std::snprintf(text, size, "%s%s", local_source, name);
    return text;
}

// The library's own local-source description style, naming the interface.
char* local_description(const char* name) {
    const char format[] = "Network adapter '%s' on local host";
    size_t size = sizeof format + std::strlen(name);
    char* text = static_cast<char*>(std::malloc(size));
    if (text)
        std::snprintf(text, size, format, name);
    return text;
}

bool rename_for_local_source(pcap_if_t* device) {
    bool needs_description = !device->description || !device->description[0];
    char* name = source_name(device->name);
    char* description = needs_description ? local_description(device->name) : nullptr;
    if (!name || (needs_description && !description)) {
        std::free(name);
        std::free(description);
        return false;
    }
    std::free(device->name);
    device->name = name;
    if (description) {
        std::free(device->description);
        device->description = description;
    }
    return true;
}

// Pseudo-devices (any, the monitors) have no interface index and go after the interfaces.
unsigned rank(const pcap_if_t* device) {
    unsigned index = if_nametoindex(device->name);
    return index ? index : UINT_MAX;
}

pcap_if_t* in_stable_order(pcap_if_t* list) {
    std::vector<std::pair<unsigned, pcap_if_t*>> ranked;
    for (pcap_if_t* device = list; device; device = device->next)
        ranked.emplace_back(rank(device), device);
    // Stable: devices of equal rank keep the library's order.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    pcap_if_t* head = nullptr;
    for (auto entry = ranked.rbegin(); entry != ranked.rend(); ++entry) {
        entry->second->next = head;
        head = entry->second;
    }
    return head;
}

} // namespace

int find_local_devices(pcap_if_t** alldevs, char* errbuf) {
    *alldevs = nullptr;
    pcap_if_t* list = nullptr;
    if (pcap_findalldevs(&list, errbuf) == -1)
        return -1;
    // The interface index is looked up by the plain name, before the source prefix is added.
    list = in_stable_order(list);
    for (pcap_if_t* device = list; device; device = device->next) {
        if (!rename_for_local_source(device)) {
            pcap_freealldevs(list);
            std::snprintf(errbuf, PCAP_ERRBUF_SIZE, "Out of memory while listing devices");
            return -1;
        }
    }
    *alldevs = list;
    return 0;
}
