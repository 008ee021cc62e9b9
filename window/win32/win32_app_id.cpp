// The application id of a window on Windows: the file name of the program that owns it.
#include "window/win32/win32_desktop.h"

std::string win32_app_id(HWND window) {
    DWORD process_id = 0;
    if (!GetWindowThreadProcessId(window, &process_id)) {
        return "";
    }
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
    if (!process) {
        return "";
    }
    char path[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    const BOOL named = QueryFullProcessImageNameA(process, 0, path, &size);
    CloseHandle(process);
    if (!named) {
        return "";
    }
    std::string name(path, size);
    const size_t folder_end = name.find_last_of("\\/");
    if (folder_end != std::string::npos) {
        name.erase(0, folder_end + 1);
    }
    if (name.size() > 4 && _stricmp(name.c_str() + name.size() - 4, ".exe") == 0) {
        name.resize(name.size() - 4);
    }
    return name;
}
