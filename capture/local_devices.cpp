// pcap_findalldevs_ex for the local "rpcap://" source, for capture libraries built without
// remote capture support (Debian's libpcap declares the call but does not provide it).
// Built only on Linux, and only when the library lacks the call.
#include <pcap/pcap.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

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

} // namespace

extern "C" int pcap_findalldevs_ex(const char* source, struct pcap_rmtauth*, pcap_if_t** alldevs,
                                   char* errbuf) {
    *alldevs = nullptr;
    if (std::strcmp(source, local_source) != 0) {
        std::snprintf(errbuf, PCAP_ERRBUF_SIZE,
                      "Only the local source '%s' is supported: this capture library has no "
                      "remote capture",
                      local_source);
        return -1;
    }
    pcap_if_t* list = nullptr;
    if (pcap_findalldevs(&list, errbuf) == -1)
        return -1;
    for (pcap_if_t* device = list; device; device = device->next) {
        bool needs_description = !device->description || !device->description[0];
        char* name = source_name(device->name);
        char* description = needs_description ? local_description(device->name) : nullptr;
        if (!name || (needs_description && !description)) {
            std::free(name);
            std::free(description);
            pcap_freealldevs(list);
            std::snprintf(errbuf, PCAP_ERRBUF_SIZE, "Out of memory while listing devices");
            return -1;
        }
        std::free(device->name);
        device->name = name;
        if (description) {
            std::free(device->description);
            device->description = description;
        }
    }
    *alldevs = list;
    return 0;
}
