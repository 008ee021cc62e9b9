// wpcap.dll, loaded on first use by full path from the folders the capture library installs into:
// System32\Npcap (Npcap), then System32 (Npcap in its WinPcap-compatible mode, or WinPcap). A DLL
// of that name in the current or the program's folder is never loaded, and a missing library is
// one clear message instead of the loader's dialog at start. The functions pktraise calls are
// defined here and forward to the library's exports.
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <pcap/pcap.h>

namespace {

std::wstring system_directory() {
    wchar_t buffer[MAX_PATH];
    UINT length = GetSystemDirectoryW(buffer, MAX_PATH);
    return std::wstring(buffer, length < MAX_PATH ? length : 0);
}

HMODULE load_wpcap() {
    const std::wstring system = system_directory();
    for (const wchar_t* folder : {L"\\Npcap", L""}) {
        const std::wstring path = system + folder + L"\\wpcap.dll";
        // Its own dependencies (Npcap's Packet.dll) likewise only from its folder or System32.
        HMODULE module = LoadLibraryExW(
            path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (module)
            return module;
    }
    std::fprintf(stderr,
                 "Npcap is not installed: wpcap.dll was found neither in %ls\\Npcap nor in %ls. "
                 "Install Npcap from https://npcap.com; an install in its WinPcap-compatible "
                 "mode, or WinPcap, works too.\n",
                 system.c_str(), system.c_str());
    std::exit(1);
}

HMODULE wpcap() {
    static HMODULE module = load_wpcap();
    return module;
}

// Wine marks its own DLLs so right after the DOS header.
bool is_wine_builtin(HMODULE module) {
    static const char signature[] = "Wine builtin DLL";
    return std::memcmp(reinterpret_cast<const char*>(module) + sizeof(IMAGE_DOS_HEADER), signature,
                       sizeof signature) == 0;
}

// Null when this wpcap.dll does not export name.
template <typename Function> Function* optional_function(const char* name) {
    // Through the generic function pointer type, which converts to any other without a warning.
    return reinterpret_cast<Function*>(reinterpret_cast<void (*)()>(GetProcAddress(wpcap(), name)));
}

template <typename Function> Function* required_function(const char* name) {
    Function* function = optional_function<Function>(name);
    if (!function) {
        std::fprintf(stderr,
                     "The installed wpcap.dll has no %s: install a current Npcap from "
                     "https://npcap.com.\n",
                     name);
        std::exit(1);
    }
    return function;
}

} // namespace

int pcap_findalldevs_ex(const char* source, struct pcap_rmtauth* auth, pcap_if_t** alldevs,
                        char* errbuf) {
    static auto* function = required_function<decltype(pcap_findalldevs_ex)>("pcap_findalldevs_ex");
    return function(source, auth, alldevs, errbuf);
}

void pcap_freealldevs(pcap_if_t* list) {
    static auto* function = required_function<decltype(pcap_freealldevs)>("pcap_freealldevs");
    function(list);
}

pcap_t* pcap_open_live(const char* device, int snaplen, int promisc, int to_ms, char* errbuf) {
    static auto* function = required_function<decltype(pcap_open_live)>("pcap_open_live");
    return function(device, snaplen, promisc, to_ms, errbuf);
}

// A WinPcap extension, which Npcap keeps; without it the driver's default stays. Wine's own
// wpcap.dll exports it only as a stub that ends the program when called.
int pcap_setmintocopy(pcap_t* handle, int size) {
    static auto* function =
        is_wine_builtin(wpcap())
            ? nullptr
            : optional_function<decltype(pcap_setmintocopy)>("pcap_setmintocopy");
    return function ? function(handle, size) : PCAP_ERROR;
}

int pcap_compile(pcap_t* handle, struct bpf_program* program, const char* filter, int optimize,
                 bpf_u_int32 netmask) {
    static auto* function = required_function<decltype(pcap_compile)>("pcap_compile");
    return function(handle, program, filter, optimize, netmask);
}

int pcap_setfilter(pcap_t* handle, struct bpf_program* program) {
    static auto* function = required_function<decltype(pcap_setfilter)>("pcap_setfilter");
    return function(handle, program);
}

int pcap_loop(pcap_t* handle, int count, pcap_handler callback, u_char* user) {
    static auto* function = required_function<decltype(pcap_loop)>("pcap_loop");
    return function(handle, count, callback, user);
}

char* pcap_geterr(pcap_t* handle) {
    static auto* function = required_function<decltype(pcap_geterr)>("pcap_geterr");
    return function(handle);
}

// Also a WinPcap extension: the driver's buffer, 1 MB unless set. Wine's own wpcap.dll, like
// for pcap_setmintocopy, is not asked.
int pcap_setbuff(pcap_t* handle, int size) {
    static auto* function = is_wine_builtin(wpcap())
                                ? nullptr
                                : optional_function<decltype(pcap_setbuff)>("pcap_setbuff");
    return function ? function(handle, size) : PCAP_ERROR;
}

// The drop count; without it there are no drop reports.
int pcap_stats(pcap_t* handle, struct pcap_stat* statistics) {
    static auto* function = optional_function<decltype(pcap_stats)>("pcap_stats");
    return function ? function(handle, statistics) : PCAP_ERROR;
}
