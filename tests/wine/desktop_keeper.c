/*
 * Keeps Wine's desktop open while the tests run. Wine closes the desktop about a second after
 * the last program that uses it ends and opens it again for the next one; a window created
 * while it closes fails. The test script starts this program before CTest: it creates a
 * message-only window (which attaches it to the desktop), says "ready" on its standard output,
 * and ends when its standard input reaches its end, which the script brings about.
 */
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <stdio.h>

int main(void) {
    char buffer[64];
    DWORD read = 0;
    HWND window =
        CreateWindowExW(0, L"Message", L"devwatch desktop keeper", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL, NULL, NULL);
    if (!window) {
        printf("failed %lu\n", (unsigned long)GetLastError());
        return 1;
    }
    printf("ready\n");
    fflush(stdout);
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &read, NULL) && read > 0) {
    }
    DestroyWindow(window);
    return 0;
}
