// A stand-in for Npcap's Packet.dll, the library that Npcap's wpcap.dll depends on: the scripted
// wpcap.dll can be built to import it (PKTRAISE_FAKE_PACKET_DLL), so that the Wine tests see
// which Packet.dll the loader takes for it. Each copy says, as it is loaded, where it was loaded
// from, in the scripted library's log ("fakepcap: Packet.dll loaded from PATH").
#include <windows.h>

#include <cstdio>

extern "C" __declspec(dllexport) const char* PacketGetVersion() {
    return "pktraise stand-in";
}

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        char path[MAX_PATH] = "";
        GetModuleFileNameA(self, path, MAX_PATH);
        std::fprintf(stderr, "fakepcap: Packet.dll loaded from %s\n", path);
    }
    return TRUE;
}
