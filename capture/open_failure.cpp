#include "capture/open_failure.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

bool stdout_is_terminal() {
#ifdef _WIN32
    return _isatty(_fileno(stdout)) != 0;
#else
    return isatty(STDOUT_FILENO) != 0;
#endif
}

// The status names the problem and the library's own words add the detail, unless they only
// repeat it. PCAP_ERROR's status text says nothing ("Generic error"), and wpcap.dll's opening
// call gives words only.
std::string library_reason(const open_failure& failure) {
    std::string reason, detail = failure.text;
#ifndef _WIN32
    if (failure.status != PCAP_ERROR)
        reason = pcap_statustostr(failure.status);
#endif
    if (reason.empty())
        reason = detail.empty() ? "the capture library gave no reason" : detail;
    else if (!detail.empty() && detail != reason)
        reason += " (" + detail + ")";
    while (!reason.empty() && (reason.back() == '.' || reason.back() == '\n'))
        reason.pop_back();
    return reason;
}

const char* what_to_do(int status) {
    switch (status) {
#ifndef _WIN32
    case PCAP_ERROR_PERM_DENIED:
    case PCAP_ERROR_PROMISC_PERM_DENIED:
        return " Members of the group pktraise can capture (sudo usermod -aG pktraise $USER, then "
               "log in again), or run pktraise with sudo "
               "--preserve-env=DISPLAY,XAUTHORITY,WAYLAND_DISPLAY,XDG_RUNTIME_DIR.";
#endif
    case PCAP_ERROR_NO_SUCH_DEVICE:
    case PCAP_ERROR_IFACE_NOT_UP:
        return " See the devices with 'pktraise -d 0'.";
    default:
        return "";
    }
}

} // namespace

void report_open_failure(const char* enumerated_name, const open_failure& failure) {
    // The status line has no line break; on a console the reason starts a line of its own.
    std::printf("Unable to open network device: %s", enumerated_name);
    std::fprintf(stderr, "%spktraise: %s.%s\n", stdout_is_terminal() ? "\n" : "",
                 library_reason(failure).c_str(), what_to_do(failure.status));
    std::exit(1);
}
