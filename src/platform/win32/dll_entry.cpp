// The library's entry point. Loading and unloading build and destroy only the process-wide
// state (through the runtime's own static initialisation), so the entry point itself does
// nothing and reports success for every reason: process and thread attach and detach.
#include "platform/win32/system_headers.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    static_cast<void>(instance);
    static_cast<void>(reason);
    static_cast<void>(reserved);
    return TRUE;
}
