/*
 * Defines the run settings, which start with no target and an empty capture string.
 */
#include "run_settings.h"

HWND window = nullptr;
std::string capture;
bool flash = false;
std::string target_title;
std::string target_app;
