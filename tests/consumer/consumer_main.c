/*
 * A C host of the platform's own library (devwatch.dll on Windows, libdevwatch.so elsewhere),
 * built against an installed devwatch: starts watching, counts the present devices, stops.
 * Usage: consumer_main. Exit status 0 when the library started and stopped.
 */
#include <stdio.h>

#include "devwatch.h"

int main(void) {
    DW_Init();
    int32_t total = -1;
    const int32_t copied = DW_UsbInfoList(NULL, 0, &total);
    DW_Uninit();
    int32_t after = -1;
    DW_UsbInfoList(NULL, 0, &after);
    printf("consumer_main: devwatch %s, %d devices present while started, %d after the stop\n", DEVWATCH_VERSION_STRING,
           (int)total, (int)after);
    return copied == 0 && total >= 0 && after == 0 ? 0 : 1;
}
