// Outside text that reaches the capture side: the network option (it becomes part of the filter
// program, so only an address or network may pass) and enumerated device names.
#include "capture/live_capture.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A second, differently written reading of "a.b.c.d[/p]": octets 0-255 and a prefix 0-32, all
// plain decimal without leading zeros (libpcap would read those as octal).
bool parse_number(const std::string& part, unsigned long max_value) {
    if (part.empty() || part.size() > 3)
        return false;
    for (char c : part)
        if (c < '0' || c > '9')
            return false;
    if (part.size() > 1 && part[0] == '0')
        return false;
    return std::stoul(part) <= max_value;
}

bool reference_is_ipv4_network(const std::string& text) {
    std::string address = text;
    const size_t slash = text.find('/');
    if (slash != std::string::npos) {
        if (!parse_number(text.substr(slash + 1), 32))
            return false;
        address = text.substr(0, slash);
    }
    size_t start = 0;
    for (int octet = 0; octet < 4; ++octet) {
        const size_t dot = address.find('.', start);
        const bool last = octet == 3;
        if (last != (dot == std::string::npos))
            return false;
        if (!parse_number(address.substr(start, last ? std::string::npos : dot - start), 255))
            return false;
        start = dot + 1;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (is_ipv4_network(text) != reference_is_ipv4_network(text))
        std::abort();

    const std::string name(text.c_str()); // up to the first NUL, as a C string
    const std::string opened = capture_device_name(name.c_str());
    const bool prefixed = name.compare(0, 8, "rpcap://") == 0;
    if (opened != (prefixed ? name.substr(8) : name))
        std::abort();
    return 0;
}
