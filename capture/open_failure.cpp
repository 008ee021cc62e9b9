#include "capture/open_failure.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <io.h>
#else
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <vector>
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

#ifndef _WIN32
bool in_process_groups(gid_t group) {
    if (getegid() == group)
        return true;
    const int count = getgroups(0, nullptr);
    std::vector<gid_t> groups(count > 0 ? count : 0);
    if (count <= 0 || getgroups(count, groups.data()) < 0)
        return false;
    return std::find(groups.begin(), groups.end(), group) != groups.end();
}

// The capture group helps only where it exists (the Debian package makes it) and for a user not
// yet capturing with it; running as root helps everyone.
std::string permission_advice() {
    const char* as_root = "run pktraise as root (sudo "
                          "--preserve-env=DISPLAY,XAUTHORITY,WAYLAND_DISPLAY,XDG_RUNTIME_DIR)";
    const passwd* account = getpwuid(getuid());
    const std::string user = account ? account->pw_name : "USER";
    const group* capture_group = getgrnam("pktraise");
    if (!capture_group || in_process_groups(capture_group->gr_gid))
        return std::string(" Give this binary the capture capabilities (see PERMISSIONS in "
                           "pktraise(1)), or ") +
               as_root + ".";
    for (char** member = capture_group->gr_mem; member && *member; ++member) {
        if (user == *member)
            return std::string(" You capture as a member of the group pktraise from your next "
                               "login on: log in again, or ") +
                   as_root + ".";
    }
    return " Members of the group pktraise can capture (as root: usermod -aG pktraise " + user +
           ", then log in again), or " + as_root + ".";
}
#endif

std::string what_to_do(int status) {
    switch (status) {
#ifndef _WIN32
    case PCAP_ERROR_PERM_DENIED:
    case PCAP_ERROR_PROMISC_PERM_DENIED:
        return permission_advice();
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
                 library_reason(failure).c_str(), what_to_do(failure.status).c_str());
    std::exit(1);
}
