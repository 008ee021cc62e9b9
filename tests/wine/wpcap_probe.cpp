// Measures whether this Wine's own wpcap.dll captures: opens the loopback device, sends it three
// UDP datagrams and asks pcap_loop for one frame. Wine 8's pcap_loop is a stub that fails at once;
// Wine 10's hands over real frames from the Linux libpcap. Run by the configure step as root, in
// a network namespace of its own (tests/wine/CMakeLists.txt); built there with mingw-w64 alone,
// so it declares the few library types it touches instead of including the capture headers.
//
// Prints one line and ends with 0 when a frame was delivered, 1 when the library ran but
// delivered none, 2 when it could not be used at all.
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

// The library's device list entry and frame header, as far as the probe reads them.
struct device {
    device* next;
    char* name;
    char* description;
    void* addresses;
    unsigned flags;
};
struct frame_header {
    long seconds, microseconds;
    unsigned caplen, len;
};

using findalldevs_function = int (*)(const char*, void*, device**, char*);
using open_live_function = void* (*)(const char*, int, int, int, char*);
using frame_handler = void (*)(unsigned char*, const frame_header*, const unsigned char*);
using loop_function = int (*)(void*, int, frame_handler, unsigned char*);
using geterr_function = char* (*)(void*);

int delivered = 0;

void count_frame(unsigned char*, const frame_header*, const unsigned char*) {
    ++delivered;
}

template <typename Function> Function exported(HMODULE library, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(library, name)));
}

// A library that only pretends would otherwise leave the configure step waiting.
DWORD WINAPI give_up(LPVOID) {
    Sleep(10000);
    std::printf("no frame delivered within 10 s\n");
    std::fflush(stdout);
    ExitProcess(1);
}

void send_datagrams() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    SOCKET sender = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < 3; ++i)
        sendto(sender, "pktraise probe", 14, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    closesocket(sender);
}

} // namespace

int main() {
    HMODULE library = LoadLibraryA("wpcap.dll");
    if (!library) {
        std::printf("no wpcap.dll\n");
        return 2;
    }
    auto findalldevs = exported<findalldevs_function>(library, "pcap_findalldevs_ex");
    auto open_live = exported<open_live_function>(library, "pcap_open_live");
    auto loop = exported<loop_function>(library, "pcap_loop");
    auto geterr = exported<geterr_function>(library, "pcap_geterr");
    if (!findalldevs || !open_live || !loop || !geterr) {
        std::printf("wpcap.dll lacks a capture function\n");
        return 2;
    }

    char error[512] = "";
    device* devices = nullptr;
    if (findalldevs("rpcap://", nullptr, &devices, error) != 0) {
        std::printf("pcap_findalldevs_ex failed: %s\n", error);
        return 2;
    }
    const device* loopback = devices;
    while (loopback && !(loopback->description && std::strcmp(loopback->description, "lo") == 0))
        loopback = loopback->next;
    if (!loopback) {
        std::printf("no loopback device listed\n");
        return 2;
    }
    const char* name = loopback->name;
    if (std::strncmp(name, "rpcap://", 8) == 0)
        name += 8;
    void* handle = open_live(name, 65536, 0, 100, error);
    if (!handle) {
        std::printf("pcap_open_live(%s) failed: %s\n", name, error);
        return 2;
    }

    CreateThread(nullptr, 0, give_up, nullptr, 0, nullptr);
    send_datagrams();
    int result = loop(handle, 1, count_frame, nullptr);
    std::printf("pcap_loop returned %d (%s), %d frame(s) delivered\n", result,
                result < 0 ? geterr(handle) : "", delivered);
    // Wine 10's pcap_loop answers the frames it handed over (1) where libpcap answers 0.
    return result >= 0 && delivered == 1 ? 0 : 1;
}
