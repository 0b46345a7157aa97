/* The public header compiled as C: the record's size and offsets as a C host sees them. */
#include <stddef.h>
#include <stdio.h>

#include "devwatch.h"

struct Field {
    const char* name;
    size_t offset;
    size_t size;
    size_t expectedOffset;
    size_t expectedSize;
};

#define FIELD(f, off, sz) {#f, offsetof(UsbInfo, f), sizeof(((UsbInfo*)0)->f), off, sz}

int main(void) {
    static const struct Field fields[] = {
        FIELD(type, 0, 4),           FIELD(vendorId, 4, 2),        FIELD(productId, 6, 2),
        FIELD(reserved, 8, 4),       FIELD(bcdDevice, 12, 2),      FIELD(product, 14, 256),
        FIELD(manufacturer, 270, 256), FIELD(serialNumber, 526, 256), FIELD(interfacePath, 782, 512),
        FIELD(portPath, 1294, 128),  FIELD(hubPath, 1422, 128),    FIELD(comPortName, 1550, 128),
        FIELD(instanceId, 1678, 256),
    };
    int failures = 0;
    size_t i;
    for (i = 0; i < sizeof fields / sizeof fields[0]; ++i) {
        if (fields[i].offset != fields[i].expectedOffset || fields[i].size != fields[i].expectedSize) {
            printf("%s at %u size %u, expected at %u size %u\n", fields[i].name, (unsigned)fields[i].offset,
                   (unsigned)fields[i].size, (unsigned)fields[i].expectedOffset, (unsigned)fields[i].expectedSize);
            ++failures;
        }
    }
    if (sizeof(UsbInfo) != 1936) {
        printf("sizeof(UsbInfo) is %u, expected 1936\n", (unsigned)sizeof(UsbInfo));
        ++failures;
    }
    if (UsbDevice != 1 || HidDevice != 2 || CaptureDevice != 3 || ComPort != 4 || Arrived != 1 || Removed != 0) {
        printf("UsbInfoType or NotifyEvent values differ\n");
        ++failures;
    }
    if (sizeof(NotificationCallback) != sizeof(void (*)(void))) ++failures;
    printf("%s\n", failures ? "FAILED" : "ok");
    return failures ? 1 : 0;
}
