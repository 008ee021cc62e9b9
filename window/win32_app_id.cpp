// The application id of a window on Windows: the file name of the program that owns it.
#include <cstring>
#include <string>

#include "window/win32_window_api.h"

int get_window_app_id(HWND window, LPSTR buffer, int buffer_size) {
    if (buffer_size <= 0) {
        return 0;
    }
    // From here on each failure returns 0 with an empty string already in the buffer.
    buffer[0] = '\0';
    DWORD process_id = 0;
    if (!GetWindowThreadProcessId(window, &process_id)) {
        return 0;
    }
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
    if (!process) {
        return 0;
    }
    char path[MAX_PATH] = {};
    // Going in, the capacity of path; after success, the length without the terminator. A path
    // that does not fit makes the query fail, which yields 0.
    DWORD size = MAX_PATH;
    const BOOL named = QueryFullProcessImageNameA(process, 0, path, &size);
    CloseHandle(process);
    if (!named) {
        return 0;
    }
    std::string name(path, size);
    const size_t folder_end = name.find_last_of("\\/");
    if (folder_end != std::string::npos) {
        name.erase(0, folder_end + 1);
    }
    // From C:\Tools\Edit.EXE the name is now Edit.EXE and becomes Edit; a file called just .exe
    // keeps its name.
    if (name.size() > 4 && _stricmp(name.c_str() + name.size() - 4, ".exe") == 0) {
        name.resize(name.size() - 4);
    }
    const int length = std::min(static_cast<int>(name.size()), buffer_size - 1);
    std::memcpy(buffer, name.data(), static_cast<size_t>(length));
    buffer[length] = '\0';
    return length;
}
