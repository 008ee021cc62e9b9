#include "run_settings.h"

HWND window = nullptr;
std::string capture;
bool flash = false;
