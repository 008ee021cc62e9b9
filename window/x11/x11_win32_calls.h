#pragma once
// Our own declarations of the Win32 window calls that window/ uses, implemented over X11.
// Handles are X client window ids.
#include <cstdint>

struct pktraise_x11_window;
typedef pktraise_x11_window* HWND;
typedef int BOOL;
typedef unsigned int UINT;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef char* LPSTR;
typedef BOOL (*WNDENUMPROC)(HWND, LPARAM);

#define CALLBACK
#define TRUE 1
#define FALSE 0

constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr WPARAM SC_MINIMIZE = 0xF020;
constexpr int SW_RESTORE = 9;
constexpr UINT SWP_NOSIZE = 0x0001;
constexpr UINT SWP_NOMOVE = 0x0002;
#define HWND_TOP (reinterpret_cast<HWND>(0))
#define HWND_BOTTOM (reinterpret_cast<HWND>(1))

BOOL IsWindow(HWND window);
HWND GetForegroundWindow();
BOOL IsIconic(HWND window);
LRESULT SendMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
HWND GetLastActivePopup(HWND window);
BOOL BringWindowToTop(HWND window);
BOOL ShowWindow(HWND window, int command);
BOOL SetForegroundWindow(HWND window);
BOOL EnumWindows(WNDENUMPROC callback, LPARAM parameter);
int GetWindowTextA(HWND window, LPSTR buffer, int buffer_size);
BOOL SetWindowPos(HWND window, HWND insert_after, int x, int y, int width, int height, UINT flags);
