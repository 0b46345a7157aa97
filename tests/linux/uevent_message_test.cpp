// Messages of the kernel's uevent socket: which are believed, and what they say.
#include <gtest/gtest.h>

#include <string>

#include "linux/fake_sysfs.h"
#include "linux/portable/uevent_message.h"

namespace dw::linux_test {
namespace {

std::string Fields(std::initializer_list<const char*> fields) {
    std::string message;
    for (const char* field : fields) {
        message += field;
        message.push_back('\0');
    }
    return message;
}

TEST(LinuxUeventMessage, AKernelMessageGivesItsActionPathSubsystemTypeAndFields) {
    const std::string message = KernelMessage("add", "/devices/pci0000:00/usb1/1-2", "usb",
                                              {"DEVTYPE=usb_device", "DEVNAME=bus/usb/001/002", "PRODUCT=627/1/0"});
    const auto event = linux_backend::ParseKernelUevent(message.data(), message.size());
    ASSERT_TRUE(event);
    EXPECT_EQ(event->action, "add");
    EXPECT_EQ(event->devpath, "/devices/pci0000:00/usb1/1-2");
    EXPECT_EQ(event->subsystem, "usb");
    EXPECT_EQ(event->devtype, "usb_device");
    EXPECT_EQ(event->properties.at("DEVNAME"), "bus/usb/001/002");
    EXPECT_EQ(event->properties.at("PRODUCT"), "627/1/0");
}

TEST(LinuxUeventMessage, MessagesThatAreNotWholeKernelEventsAreRefused) {
    const struct {
        const char* name;
        std::string message;
    } refused[] = {
        {"empty", ""},
        {"udev's own message",
         std::string("libudev\0\xfe\xed\xca\xfe", 12) + Fields({"ACTION=add", "DEVPATH=/devices/x", "SUBSYSTEM=usb"})},
        {"no header", Fields({"ACTION=add", "DEVPATH=/devices/x", "SUBSYSTEM=usb"})},
        {"header without path", Fields({"add@", "ACTION=add", "DEVPATH=/devices/x", "SUBSYSTEM=usb"})},
        {"no subsystem", Fields({"add@/devices/x", "ACTION=add", "DEVPATH=/devices/x"})},
        {"no action field", Fields({"add@/devices/x", "DEVPATH=/devices/x", "SUBSYSTEM=usb"})},
        {"header and fields disagree on the path",
         Fields({"add@/devices/x", "ACTION=add", "DEVPATH=/devices/y", "SUBSYSTEM=usb"})},
        {"header and fields disagree on the action",
         Fields({"remove@/devices/x", "ACTION=add", "DEVPATH=/devices/x", "SUBSYSTEM=usb"})},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(linux_backend::ParseKernelUevent(c.message.data(), c.message.size()));
    }
    EXPECT_FALSE(linux_backend::ParseKernelUevent(nullptr, 10));
}

TEST(LinuxUeventMessage, FieldsWithoutValueAndAMissingLastTerminatorAreTolerated) {
    std::string message = Fields({"remove@/devices/x", "ACTION=remove", "junk", "=nokey", "DEVPATH=/devices/x"});
    message += "SUBSYSTEM=tty";  // no terminator at the end
    const auto event = linux_backend::ParseKernelUevent(message.data(), message.size());
    ASSERT_TRUE(event);
    EXPECT_EQ(event->subsystem, "tty");
    EXPECT_EQ(event->properties.count("junk"), 0u);
}

}  // namespace
}  // namespace dw::linux_test
