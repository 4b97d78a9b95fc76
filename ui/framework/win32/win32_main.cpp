// The Windows entry point: starts the application object (see win32_backend.cpp).
#include <windows.h>

#include "ui/framework/win32/win32_api.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return kalvexAppMain(); }
