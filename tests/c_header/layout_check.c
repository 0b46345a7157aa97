/* The public headers compiled as C: the record's size and offsets as a C host sees them, and
 * the handle interface's structures and codes. */
#include <stddef.h>
#include <stdio.h>

#include "devwatch.h"
#include "devwatch_api.h"

/* The offset and size the C compiler gives one record field, beside the values they must have. */
struct Field {
    const char* name;
    size_t offset;
    size_t size;
    size_t expectedOffset;
    size_t expectedSize;
};

/* The # turns the field name into text for the failure line. sizeof does not evaluate its operand
   here, so the null pointer is never read and no record is needed. */
#define FIELD(f, off, sz) \
    { #f, offsetof(UsbInfo, f), sizeof(((UsbInfo*)0)->f), off, sz }

int main(void) {
    /* The expected offsets leave no gaps: each is the previous offset plus the previous size, as
       in 14 + 256 = 270, and instanceId ends at 1678 + 256 = 1934. */
    static const struct Field fields[] = {
        FIELD(type, 0, 4),
        FIELD(vendorId, 4, 2),
        FIELD(productId, 6, 2),
        FIELD(reserved, 8, 4),
        FIELD(bcdDevice, 12, 2),
        FIELD(product, 14, 256),
        FIELD(manufacturer, 270, 256),
        FIELD(serialNumber, 526, 256),
        FIELD(interfacePath, 782, 512),
        FIELD(portPath, 1294, 128),
        FIELD(hubPath, 1422, 128),
        FIELD(comPortName, 1550, 128),
        FIELD(instanceId, 1678, 256),
    };
    int failures = 0;
    size_t i;
    /* A mismatch is counted and the loop goes on, so one run reports every field that differs. */
    for (i = 0; i < sizeof fields / sizeof fields[0]; ++i) {
        if (fields[i].offset != fields[i].expectedOffset || fields[i].size != fields[i].expectedSize) {
            printf("%s at %u size %u, expected at %u size %u\n", fields[i].name, (unsigned)fields[i].offset,
                   (unsigned)fields[i].size, (unsigned)fields[i].expectedOffset, (unsigned)fields[i].expectedSize);
            ++failures;
        }
    }
    /* The fields end at 1934, and the record's 4-byte alignment rounds that up to 1936, which
       leaves two padding bytes at the end. */
    if (sizeof(UsbInfo) != 1936) {
        printf("sizeof(UsbInfo) is %u, expected 1936\n", (unsigned)sizeof(UsbInfo));
        ++failures;
    }
    if (UsbDevice != 1 || HidDevice != 2 || CaptureDevice != 3 || ComPort != 4 || Arrived != 1 || Removed != 0) {
        printf("UsbInfoType or NotifyEvent values differ\n");
        ++failures;
    }
    if (sizeof(NotificationCallback) != sizeof(void (*)(void))) ++failures;
    {
        /* The filter a C host starts from matches everything. */
        const devwatch_filter any = DEVWATCH_FILTER_INIT;
        if (any.size != 20 || any.kinds != 0 || any.events != 0 || any.vendor_id != -1 || any.product_id != -1) {
            printf("DEVWATCH_FILTER_INIT is not the filter of everything\n");
            ++failures;
        }
        /* The handle interface's event and kind codes must equal those of the record's header, so
           that a host can use either set for the same value. */
        if (sizeof(devwatch_details) != 1040 || sizeof(devwatch_subscription) != 8 ||
            DEVWATCH_EVENT_ARRIVED != Arrived || DEVWATCH_EVENT_REMOVED != Removed || DEVWATCH_KIND_COM != ComPort) {
            printf("the handle interface's layouts or codes differ\n");
            ++failures;
        }
    }
    printf("%s\n", failures ? "FAILED" : "ok");
    return failures ? 1 : 0;
}
