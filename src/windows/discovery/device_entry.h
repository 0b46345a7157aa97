// One enumerated device interface: its setup properties, port path and what the hub walk read
// from the device. A plain value: copies are deep, a move leaves the source's texts empty.
#pragma once

#include <cstdint>
#include <string>

namespace dw::discovery {

struct DeviceEntry {
    std::string className;      // SPDRP_CLASS
    std::string description;    // SPDRP_DEVICEDESC
    std::string driverKey;      // SPDRP_DRIVER
    std::string instanceId;     // device instance identifier
    std::string classGuid;      // SPDRP_CLASSGUID, text form
    std::string deviceType;     // SPDRP_DEVTYPE bytes, lowest first, up to the first zero byte
    std::string friendlyName;   // SPDRP_FRIENDLYNAME
    std::string service;        // SPDRP_SERVICE
    std::string hardwareId;     // first string of SPDRP_HARDWAREID
    std::string interfacePath;  // DevicePath of the interface detail
    std::string portPath;       // dotted port path from the root hub, such as 2.3
    std::string serialNumber;   // iSerialNumber string
    std::string manufacturer;   // iManufacturer string
    std::string product;        // iProduct string
    std::string hubPath;        // port path of the hub the device hangs on
    // Where the device is, for its details (device_location.h):
    std::string location;          // first location path of the USB device it belongs to
    std::string parentInstanceId;  // that USB device's instance identifier
    // The numbers after the texts, where they pack without gaps.
    std::uint16_t bcdDevice = 0;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    // The Speed byte of the port's EX connection answer (0 low, 1 full, 2 high, 3 super);
    // kSpeedNotReported when only the older request answered, or the port was not read.
    std::uint8_t connectionSpeed = kSpeedNotReported;
    int interfaceNumber = -1;  // the MI_xx of the composite function it is or lies below
    static constexpr std::uint8_t kSpeedNotReported = 0xFF;
};

}  // namespace dw::discovery
