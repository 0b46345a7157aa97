// Comparing two enumerated device entries field by field, so that a failure names the field.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "windows/discovery/device_entry.h"

namespace test_support {

// Every field of a and b agrees; what, when given, is named with each failure.
inline void ExpectSameEntry(const dw::discovery::DeviceEntry& a, const dw::discovery::DeviceEntry& b,
                            const std::string& what = std::string()) {
    EXPECT_EQ(a.className, b.className) << what;
    EXPECT_EQ(a.description, b.description) << what;
    EXPECT_EQ(a.driverKey, b.driverKey) << what;
    EXPECT_EQ(a.instanceId, b.instanceId) << what;
    EXPECT_EQ(a.classGuid, b.classGuid) << what;
    EXPECT_EQ(a.deviceType, b.deviceType) << what;
    EXPECT_EQ(a.friendlyName, b.friendlyName) << what;
    EXPECT_EQ(a.service, b.service) << what;
    EXPECT_EQ(a.hardwareId, b.hardwareId) << what;
    EXPECT_EQ(a.interfacePath, b.interfacePath) << what;
    EXPECT_EQ(a.portPath, b.portPath) << what;
    EXPECT_EQ(a.serialNumber, b.serialNumber) << what;
    EXPECT_EQ(a.manufacturer, b.manufacturer) << what;
    EXPECT_EQ(a.product, b.product) << what;
    EXPECT_EQ(a.bcdDevice, b.bcdDevice) << what;
    EXPECT_EQ(a.hubPath, b.hubPath) << what;
    EXPECT_EQ(a.vendorId, b.vendorId) << what;
    EXPECT_EQ(a.productId, b.productId) << what;
    EXPECT_EQ(a.location, b.location) << what;
    EXPECT_EQ(a.parentInstanceId, b.parentInstanceId) << what;
    EXPECT_EQ(a.interfaceNumber, b.interfaceNumber) << what;
    EXPECT_EQ(static_cast<int>(a.connectionSpeed), static_cast<int>(b.connectionSpeed)) << what;
}

}  // namespace test_support
