// The USB hub requests the hub walk sends, spelled out as this library's own wire layouts:
// little-endian, packed, each a fixed byte buffer with named fields at constant offsets. The
// fields are read and written byte by byte, so the layouts do not depend on the host's
// alignment or byte order, and every offset is checked at compile time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win_types.h"

namespace dw::discovery {

// One little-endian unsigned field of a wire layout.
template <std::size_t Offset, std::size_t Width>
struct WireField {
    static_assert(Width == 1 || Width == 2 || Width == 4, "fields are 1, 2 or 4 bytes wide");
    static constexpr std::size_t offset = Offset;
    static constexpr std::size_t width = Width;
    static constexpr std::size_t end = Offset + Width;
};

// Reads the field from the bytes at p. The caller guarantees Field::end bytes are there.
template <typename Field>
std::uint32_t LoadField(const unsigned char* p) noexcept {
    std::uint32_t value = 0;
    for (std::size_t i = Field::width; i > 0; --i) value = (value << 8) | p[Field::offset + i - 1];
    return value;
}

// Writes the field into the bytes at p, lowest byte first; higher bits than the field holds
// are dropped.
template <typename Field>
void StoreField(unsigned char* p, std::uint32_t value) noexcept {
    for (std::size_t i = 0; i < Field::width; ++i) {
        p[Field::offset + i] = static_cast<unsigned char>(value & 0xFFu);
        value >>= 8;
    }
}

// A fixed-size request or response, zeroed on construction.
template <std::size_t Size>
struct WireBuffer {
    static constexpr std::size_t kSize = Size;
    unsigned char bytes[Size] = {};

    template <typename Field>
    std::uint32_t Get() const noexcept {
        static_assert(Field::end <= Size, "field lies inside the buffer");
        return LoadField<Field>(bytes);
    }
    template <typename Field>
    void Set(std::uint32_t value) noexcept {
        static_assert(Field::end <= Size, "field lies inside the buffer");
        StoreField<Field>(bytes, value);
    }
    void* data() noexcept { return bytes; }
    static constexpr platform::DWORD size() noexcept { return static_cast<platform::DWORD>(Size); }
};

// IOCTL_USB_GET_ROOT_HUB_NAME to a host controller, output only: the size needed for the
// whole structure, then the root hub's UTF-16 name. The first request carries 6 bytes.
struct RootHubName {
    using ActualLength = WireField<0, 4>;
    static constexpr std::size_t kNameOffset = 4;
    static constexpr std::size_t kFirstRequestSize = 6;
};
static_assert(RootHubName::ActualLength::end == RootHubName::kNameOffset, "name follows the length");

// IOCTL_USB_GET_NODE_INFORMATION to a hub, input and output: the node type, then the hub
// descriptor, then whether the hub is bus powered. Only the number of ports is used.
struct NodeInformation : WireBuffer<76> {
    using NodeType = WireField<0, 4>;
    static constexpr std::size_t kHubDescriptorOffset = 4;
    static constexpr std::size_t kHubDescriptorSize = 71;
    using DescriptorLength = WireField<4, 1>;
    using DescriptorType = WireField<5, 1>;
    using NumberOfPorts = WireField<6, 1>;
    using HubCharacteristics = WireField<7, 2>;
    using PowerOnToPowerGood = WireField<9, 1>;
    using HubControlCurrent = WireField<10, 1>;
    static constexpr std::size_t kRemoveAndPowerMaskOffset = 11;
    static constexpr std::size_t kRemoveAndPowerMaskSize = 64;
    using HubIsBusPowered = WireField<75, 1>;
};
static_assert(sizeof(NodeInformation) == 76, "node information is 76 bytes");
static_assert(NodeInformation::NodeType::end == NodeInformation::kHubDescriptorOffset, "descriptor follows the type");
static_assert(NodeInformation::HubControlCurrent::end == NodeInformation::kRemoveAndPowerMaskOffset,
              "mask follows the control current");
static_assert(NodeInformation::kRemoveAndPowerMaskOffset + NodeInformation::kRemoveAndPowerMaskSize ==
                  NodeInformation::kHubDescriptorOffset + NodeInformation::kHubDescriptorSize,
              "the mask ends the 71-byte hub descriptor");
static_assert(NodeInformation::HubIsBusPowered::offset ==
                  NodeInformation::kHubDescriptorOffset + NodeInformation::kHubDescriptorSize,
              "bus-powered flag follows the hub descriptor");

// IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX and its older form, input and output, with room
// for 30 pipe entries of 11 bytes. Both forms have the fields the walk uses at these offsets.
struct ConnectionInformation : WireBuffer<365> {
    using ConnectionIndex = WireField<0, 4>;
    static constexpr std::size_t kDeviceDescriptorOffset = 4;
    static constexpr std::size_t kDeviceDescriptorSize = 18;
    using IdVendor = WireField<12, 2>;
    using IdProduct = WireField<14, 2>;
    using BcdDevice = WireField<16, 2>;
    using IManufacturer = WireField<18, 1>;
    using IProduct = WireField<19, 1>;
    using ISerialNumber = WireField<20, 1>;
    using CurrentConfigurationValue = WireField<22, 1>;
    using Speed = WireField<23, 1>;
    using DeviceIsHub = WireField<24, 1>;
    using DeviceAddress = WireField<25, 2>;
    using NumberOfOpenPipes = WireField<27, 4>;
    using ConnectionStatus = WireField<31, 4>;
    static constexpr std::size_t kPipeListOffset = 35;
    static constexpr std::size_t kPipeEntrySize = 11;
    static constexpr std::size_t kPipeEntries = 30;
    // A response must reach at least this far to carry every field the walk reads.
    static constexpr std::size_t kUsedFieldsEnd = DeviceAddress::end;
};
static_assert(sizeof(ConnectionInformation) == 365, "connection information is 365 bytes");
static_assert(ConnectionInformation::ConnectionIndex::end == ConnectionInformation::kDeviceDescriptorOffset,
              "descriptor follows the port number");
static_assert(ConnectionInformation::IdVendor::offset == ConnectionInformation::kDeviceDescriptorOffset + 8,
              "idVendor is descriptor byte 8");
static_assert(ConnectionInformation::IdProduct::offset == ConnectionInformation::kDeviceDescriptorOffset + 10,
              "idProduct is descriptor byte 10");
static_assert(ConnectionInformation::BcdDevice::offset == ConnectionInformation::kDeviceDescriptorOffset + 12,
              "bcdDevice is descriptor byte 12");
static_assert(ConnectionInformation::ISerialNumber::end <
                  ConnectionInformation::kDeviceDescriptorOffset + ConnectionInformation::kDeviceDescriptorSize,
              "string indexes lie inside the descriptor");
static_assert(ConnectionInformation::CurrentConfigurationValue::offset ==
                  ConnectionInformation::kDeviceDescriptorOffset + ConnectionInformation::kDeviceDescriptorSize,
              "configuration value follows the descriptor");
static_assert(ConnectionInformation::ConnectionStatus::end == ConnectionInformation::kPipeListOffset,
              "pipe list follows the status");
static_assert(ConnectionInformation::kPipeListOffset +
                      ConnectionInformation::kPipeEntries * ConnectionInformation::kPipeEntrySize ==
                  ConnectionInformation::kSize,
              "thirty pipe entries end the buffer");

// IOCTL_USB_GET_NODE_CONNECTION_NAME to a hub: the port number in, the size needed for the
// whole structure and the downstream hub's UTF-16 name out. The first request carries 10
// bytes.
struct ConnectionName {
    using ConnectionIndex = WireField<0, 4>;
    using ActualLength = WireField<4, 4>;
    static constexpr std::size_t kNameOffset = 8;
    static constexpr std::size_t kFirstRequestSize = 10;
};
static_assert(ConnectionName::ActualLength::end == ConnectionName::kNameOffset, "name follows the length");

// IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION: a 12-byte setup header followed by room for
// a 255-byte descriptor, input and output.
struct DescriptorRequest : WireBuffer<267> {
    using ConnectionIndex = WireField<0, 4>;
    using RequestType = WireField<4, 1>;
    using Request = WireField<5, 1>;
    using Value = WireField<6, 2>;
    using Index = WireField<8, 2>;
    using Length = WireField<10, 2>;
    static constexpr std::size_t kHeaderSize = 12;
    static constexpr std::size_t kDataSize = 255;
    using DescriptorLength = WireField<12, 1>;  // response: bLength
    using DescriptorType = WireField<13, 1>;    // response: bDescriptorType
    static constexpr std::size_t kStringOffset = 14;
    static constexpr std::uint32_t kStringDescriptorType = 3;
};
static_assert(sizeof(DescriptorRequest) == 267, "descriptor request is 267 bytes");
static_assert(DescriptorRequest::Length::end == DescriptorRequest::kHeaderSize, "header is 12 bytes");
static_assert(DescriptorRequest::DescriptorLength::offset == DescriptorRequest::kHeaderSize, "descriptor follows");
static_assert(DescriptorRequest::DescriptorType::end == DescriptorRequest::kStringOffset, "text follows the type");
static_assert(DescriptorRequest::kHeaderSize + DescriptorRequest::kDataSize == DescriptorRequest::kSize,
              "255 data bytes end the buffer");

}  // namespace dw::discovery
