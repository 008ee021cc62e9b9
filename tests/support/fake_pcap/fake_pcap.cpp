// A scripted stand-in for the capture library, so that tests can produce the library's failures
// and frames on demand: on Linux linked into a test build of pktraise in place of libpcap, on
// Windows built as a wpcap.dll that pktraise.exe loads as it would Npcap's; built with
// PKTRAISE_FAKE_PACKET_DLL, that wpcap.dll imports the stand-in Packet.dll (fake_packet.cpp), as
// Npcap's imports its own.
//
// The script is the environment variable PKTRAISE_FAKE_PCAP: directives separated by ';'
//   dev=NAME|DESCRIPTION|NETMASK  one device, in list order. Empty DESCRIPTION: none. NETMASK
//                                 empty: no address entry; "none": an entry without netmask;
//                                 otherwise a dotted quad.
//   findalldevs=error             enumeration fails
//   open=error | compile=error | setfilter=error
//   open=status:N                 pcap_activate fails with status N (N < 0), e.g. -8 for
//                                 PCAP_ERROR_PERM_DENIED; "open=error" is PCAP_ERROR
//   frame=HEX                     a frame the loop delivers (in order) before it ends;
//                                 frame=HEX*N: that frame N times
//   wait=stdin                    the loop waits here for a line on standard input (or its end);
//                                 where PKTRAISE_FAKE_PCAP_WAITS names a file, a line "wait" is
//                                 added to it as each wait begins
//   loop=error:TEXT | loop=break | loop=end   how the loop ends (default error "fake loop error")
//   stats=N,N,...                 the kernel's drop count that successive pcap_stats calls give
//                                 (the last one from then on; default 0); stats=error: it fails
// A handle in immediate mode (the early look) is handed no frame. Every call but the polled
// pcap_stats, pcap_setnonblock, pcap_get_selectable_fd and pcap_dispatch is logged to standard
// error as "fakepcap: ..."; on Windows the enumeration's line also names the file the DLL was
// loaded from.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>
#endif

#include <pcap/pcap.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

struct pcap {
    std::string error;
    std::string device;
    int snaplen = 0, promisc = 0, timeout = 0, buffer_size = 0;
    bool immediate = false;
};

namespace {

// One step of the capture loop: a frame to deliver, or a wait for standard input.
struct loop_step {
    bool wait;
    std::string frame_hex;
};

struct script {
    std::vector<std::string> devices;
    std::vector<loop_step> steps;
    std::string findalldevs, open, compile, setfilter, loop = "error:fake loop error", stats;
};

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

const script& the_script() {
    static script s = [] {
        script parsed;
        const char* text = std::getenv("PKTRAISE_FAKE_PCAP");
        for (const std::string& directive : split(text ? text : "", ';')) {
            size_t eq = directive.find('=');
            if (eq == std::string::npos)
                continue;
            std::string key = directive.substr(0, eq), value = directive.substr(eq + 1);
            if (key == "dev")
                parsed.devices.push_back(value);
            else if (key == "frame") {
                size_t times = value.find('*');
                int count = times == std::string::npos ? 1 : std::stoi(value.substr(times + 1));
                for (int i = 0; i < count; ++i)
                    parsed.steps.push_back({false, value.substr(0, times)});
            } else if (key == "wait" && value == "stdin")
                parsed.steps.push_back({true, ""});
            else if (key == "findalldevs")
                parsed.findalldevs = value;
            else if (key == "open")
                parsed.open = value;
            else if (key == "compile")
                parsed.compile = value;
            else if (key == "setfilter")
                parsed.setfilter = value;
            else if (key == "loop")
                parsed.loop = value;
            else if (key == "stats")
                parsed.stats = value;
        }
        return parsed;
    }();
    return s;
}

void trace(const char* format, const std::string& a = "", const std::string& b = "") {
    std::fprintf(stderr, "fakepcap: ");
    std::fprintf(stderr, format, a.c_str(), b.c_str());
    std::fprintf(stderr, "\n");
}

char* copy(const std::string& text) {
    char* result = static_cast<char*>(std::malloc(text.size() + 1));
    std::memcpy(result, text.c_str(), text.size() + 1);
    return result;
}

struct sockaddr* ipv4(const std::string& dotted) {
    auto* address = static_cast<sockaddr_in*>(std::calloc(1, sizeof(sockaddr_in)));
    address->sin_family = AF_INET;
    inet_pton(AF_INET, dotted.c_str(), &address->sin_addr);
    return reinterpret_cast<sockaddr*>(address);
}

std::vector<unsigned char> from_hex(const std::string& hex) {
    std::vector<unsigned char> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

#ifdef _WIN32
// The frame header as wpcap.dll hands it to Windows programs: a timeval of two 32-bit fields.
struct frame_header {
    uint32_t tv_sec, tv_usec, caplen, len;
};
static_assert(sizeof(frame_header) == 16, "wpcap.dll's frame header is 16 bytes");

std::string module_path() {
    HMODULE self = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&module_path), &self);
    char path[MAX_PATH] = "";
    GetModuleFileNameA(self, path, MAX_PATH);
    return path;
}
#else
using frame_header = pcap_pkthdr;
#endif

int list_devices(pcap_if_t** alldevs, char* errbuf) {
    *alldevs = nullptr;
    if (the_script().findalldevs == "error") {
        std::snprintf(errbuf, PCAP_ERRBUF_SIZE, "fake enumeration failure");
        return -1;
    }
    pcap_if_t** tail = alldevs;
    for (const std::string& spec : the_script().devices) {
        std::vector<std::string> fields = split(spec, '|');
        fields.resize(3);
        auto* device = static_cast<pcap_if_t*>(std::calloc(1, sizeof(pcap_if_t)));
        device->name = copy(fields[0]);
        device->description = fields[1].empty() ? nullptr : copy(fields[1]);
        if (!fields[2].empty()) {
            auto* entry = static_cast<pcap_addr_t*>(std::calloc(1, sizeof(pcap_addr_t)));
            entry->addr = ipv4("10.1.2.3");
            entry->netmask = fields[2] == "none" ? nullptr : ipv4(fields[2]);
            device->addresses = entry;
        }
        *tail = device;
        tail = &device->next;
    }
    return 0;
}

} // namespace

extern "C" {

#ifdef _WIN32
#ifdef PKTRAISE_FAKE_PACKET_DLL
// The stand-in Packet.dll's (fake_packet.cpp): calling it makes this library import that one.
__declspec(dllimport) const char* PacketGetVersion();
#endif

int pcap_findalldevs_ex(const char* source, struct pcap_rmtauth*, pcap_if_t** alldevs,
                        char* errbuf) {
#ifdef PKTRAISE_FAKE_PACKET_DLL
    trace("pcap_findalldevs_ex(%s) in %s", source, module_path() + " beside " + PacketGetVersion());
#else
    trace("pcap_findalldevs_ex(%s) in %s", source, module_path());
#endif
    return list_devices(alldevs, errbuf);
}

int pcap_setmintocopy(pcap_t*, int size) {
    trace("pcap_setmintocopy(%s)", std::to_string(size));
    return 0;
}

int pcap_setbuff(pcap_t*, int size) {
    trace("pcap_setbuff(%s)", std::to_string(size));
    return 0;
}
#else
int pcap_findalldevs(pcap_if_t** alldevs, char* errbuf) {
    trace("pcap_findalldevs");
    return list_devices(alldevs, errbuf);
}
#endif

void pcap_freealldevs(pcap_if_t* list) {
    trace("pcap_freealldevs");
    while (list) {
        pcap_if_t* next = list->next;
        for (pcap_addr_t* entry = list->addresses; entry;) {
            pcap_addr_t* following = entry->next;
            std::free(entry->addr);
            std::free(entry->netmask);
            std::free(entry->broadaddr);
            std::free(entry->dstaddr);
            std::free(entry);
            entry = following;
        }
        std::free(list->name);
        std::free(list->description);
        std::free(list);
        list = next;
    }
}

pcap_t* pcap_open_live(const char* device, int snaplen, int promisc, int to_ms, char* errbuf) {
    trace("pcap_open_live(%s, %s)", device,
          std::to_string(snaplen) + ", " + std::to_string(promisc) + ", " + std::to_string(to_ms));
    if (the_script().open == "error") {
        std::snprintf(errbuf, PCAP_ERRBUF_SIZE, "fake open failure");
        return nullptr;
    }
    return new pcap;
}

#ifndef _WIN32
pcap_t* pcap_create(const char* device, char*) {
    trace("pcap_create(%s)", device);
    pcap_t* handle = new pcap;
    handle->device = device;
    return handle;
}

int pcap_set_snaplen(pcap_t* handle, int snaplen) {
    handle->snaplen = snaplen;
    return 0;
}

int pcap_set_promisc(pcap_t* handle, int promisc) {
    handle->promisc = promisc;
    return 0;
}

int pcap_set_timeout(pcap_t* handle, int to_ms) {
    handle->timeout = to_ms;
    return 0;
}

int pcap_set_buffer_size(pcap_t* handle, int bytes) {
    handle->buffer_size = bytes;
    return 0;
}

int pcap_set_immediate_mode(pcap_t* handle, int immediate) {
    handle->immediate = immediate != 0;
    return 0;
}

int pcap_activate(pcap_t* handle) {
    trace("pcap_activate(%s)",
          std::to_string(handle->snaplen) + ", " + std::to_string(handle->promisc) + ", " +
              std::to_string(handle->timeout) + ", " + std::to_string(handle->buffer_size) +
              (handle->immediate ? ", immediate" : ""));
    const std::string& open = the_script().open;
    if (open == "error" || open.rfind("status:", 0) == 0) {
        handle->error = "fake open failure";
        return open == "error" ? PCAP_ERROR : std::stoi(open.substr(7));
    }
    return 0;
}

void pcap_close(pcap_t* handle) {
    trace("pcap_close");
    delete handle;
}
#endif

int pcap_compile(pcap_t*, struct bpf_program* program, const char* filter, int optimize,
                 bpf_u_int32 netmask) {
    char mask[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &netmask, mask, sizeof mask);
    trace("pcap_compile(%s, %s)", filter, std::to_string(optimize) + ", " + mask);
    program->bf_len = 0;
    program->bf_insns = nullptr;
    return the_script().compile == "error" ? -1 : 0;
}

int pcap_setfilter(pcap_t*, struct bpf_program*) {
    trace("pcap_setfilter");
    return the_script().setfilter == "error" ? -1 : 0;
}

int pcap_loop(pcap_t* handle, int count, pcap_handler callback, u_char* user) {
    trace("pcap_loop(%s)", std::to_string(count));
    for (const loop_step& step : the_script().steps) {
        if (step.wait) {
            // Every frame before this one has been handed over: a test may wait for that.
            if (const char* reached = std::getenv("PKTRAISE_FAKE_PCAP_WAITS")) {
                if (FILE* file = std::fopen(reached, "a")) {
                    std::fputs("wait\n", file);
                    std::fclose(file);
                }
            }
            char line[256];
            if (!std::fgets(line, sizeof line, stdin))
                trace("pcap_loop: standard input ended");
            continue;
        }
        std::vector<unsigned char> frame = from_hex(step.frame_hex);
        frame_header header{};
        header.caplen = header.len = static_cast<uint32_t>(frame.size());
        callback(user, reinterpret_cast<const pcap_pkthdr*>(&header), frame.data());
    }
    const std::string& end = the_script().loop;
    if (end == "break")
        return PCAP_ERROR_BREAK;
    if (end == "end")
        return 0;
    handle->error = end.substr(end.find(':') + 1);
    return PCAP_ERROR;
}

#ifndef _WIN32
// The early look's: it is handed no frame (pcap_loop hands the script's to the capture proper),
// its descriptor never becomes readable and its reads find nothing. Not logged: they poll.
int pcap_setnonblock(pcap_t*, int, char*) {
    return 0;
}

int pcap_get_selectable_fd(pcap_t*) {
    static int never_readable[2] = {-1, -1};
    if (never_readable[0] < 0 && pipe(never_readable) < 0)
        return -1;
    return never_readable[0];
}

int pcap_dispatch(pcap_t*, int, pcap_handler, u_char*) {
    return 0;
}
#endif

int pcap_stats(pcap_t*, struct pcap_stat* statistics) {
    static size_t calls = 0;
    const std::string& stats = the_script().stats;
    if (stats == "error")
        return -1;
    std::vector<std::string> counts = split(stats.empty() ? "0" : stats, ',');
    size_t at = calls < counts.size() ? calls : counts.size() - 1;
    ++calls;
    *statistics = {};
    statistics->ps_drop = static_cast<u_int>(std::stoul(counts[at]));
    return 0;
}

char* pcap_geterr(pcap_t* handle) {
    return const_cast<char*>(handle->error.c_str());
}

const char* pcap_statustostr(int status) {
    static std::string text;
    text = "fake status " + std::to_string(status);
    return text.c_str();
}

} // extern "C"
