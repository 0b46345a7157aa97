// Compile-time proof that the hub walk's request and response layouts (discovery's own
// spelling of the hub I/O control records) agree with the toolchain's Windows headers. Nothing
// here runs; a disagreement stops the build of the Windows tests.
//
// The walk's values are captured into constants of namespace ours first, before the system's
// headers are in (their macros share names with the seam's constants); after them, each
// captured value is compared with the system's record.
#include <cstddef>

#include "windows/discovery/hub_request_layouts.h"

// clang-format off
// The hub walk's request and response layouts: (label, the walk's offset or size, the
// system's record, the system's member) for the offsets, and (label, size, record) for the
// fixed parts. The walk's buffers hold the fixed part and room for the variable tail.
#define DW_HUB_OFFSETS(X)                                                                                     \
    X(RootHubNameLength, RootHubName::ActualLength::offset, USB_ROOT_HUB_NAME, ActualLength)                  \
    X(RootHubNameText, RootHubName::kNameOffset, USB_ROOT_HUB_NAME, RootHubName)                              \
    X(NodeType, NodeInformation::NodeType::offset, USB_NODE_INFORMATION, NodeType)                            \
    X(HubDescriptor, NodeInformation::kHubDescriptorOffset, USB_NODE_INFORMATION, u.HubInformation.HubDescriptor) \
    X(HubDescriptorLength, NodeInformation::DescriptorLength::offset, USB_NODE_INFORMATION,                    \
      u.HubInformation.HubDescriptor.bDescriptorLength)                                                       \
    X(HubDescriptorType, NodeInformation::DescriptorType::offset, USB_NODE_INFORMATION,                        \
      u.HubInformation.HubDescriptor.bDescriptorType)                                                         \
    X(HubPorts, NodeInformation::NumberOfPorts::offset, USB_NODE_INFORMATION,                                  \
      u.HubInformation.HubDescriptor.bNumberOfPorts)                                                          \
    X(HubCharacteristics, NodeInformation::HubCharacteristics::offset, USB_NODE_INFORMATION,                   \
      u.HubInformation.HubDescriptor.wHubCharacteristics)                                                     \
    X(HubPowerOnToPowerGood, NodeInformation::PowerOnToPowerGood::offset, USB_NODE_INFORMATION,                \
      u.HubInformation.HubDescriptor.bPowerOnToPowerGood)                                                     \
    X(HubControlCurrent, NodeInformation::HubControlCurrent::offset, USB_NODE_INFORMATION,                     \
      u.HubInformation.HubDescriptor.bHubControlCurrent)                                                      \
    X(HubRemoveAndPowerMask, NodeInformation::kRemoveAndPowerMaskOffset, USB_NODE_INFORMATION,                 \
      u.HubInformation.HubDescriptor.bRemoveAndPowerMask)                                                     \
    X(HubIsBusPowered, NodeInformation::HubIsBusPowered::offset, USB_NODE_INFORMATION, \
      u.HubInformation.HubIsBusPowered) \
    X(ConnectionIndex, ConnectionInformation::ConnectionIndex::offset, USB_NODE_CONNECTION_INFORMATION_EX,     \
      ConnectionIndex)                                                                                        \
    X(DeviceDescriptor, ConnectionInformation::kDeviceDescriptorOffset, USB_NODE_CONNECTION_INFORMATION_EX,    \
      DeviceDescriptor)                                                                                       \
    X(IdVendor, ConnectionInformation::IdVendor::offset, USB_NODE_CONNECTION_INFORMATION_EX, \
      DeviceDescriptor.idVendor) \
    X(IdProduct, ConnectionInformation::IdProduct::offset, USB_NODE_CONNECTION_INFORMATION_EX,                 \
      DeviceDescriptor.idProduct)                                                                             \
    X(BcdDevice, ConnectionInformation::BcdDevice::offset, USB_NODE_CONNECTION_INFORMATION_EX,                 \
      DeviceDescriptor.bcdDevice)                                                                             \
    X(IManufacturer, ConnectionInformation::IManufacturer::offset, USB_NODE_CONNECTION_INFORMATION_EX,         \
      DeviceDescriptor.iManufacturer)                                                                         \
    X(IProduct, ConnectionInformation::IProduct::offset, USB_NODE_CONNECTION_INFORMATION_EX, \
      DeviceDescriptor.iProduct) \
    X(ISerialNumber, ConnectionInformation::ISerialNumber::offset, USB_NODE_CONNECTION_INFORMATION_EX,         \
      DeviceDescriptor.iSerialNumber)                                                                         \
    X(CurrentConfigurationValue, ConnectionInformation::CurrentConfigurationValue::offset,                     \
      USB_NODE_CONNECTION_INFORMATION_EX, CurrentConfigurationValue)                                          \
    X(Speed, ConnectionInformation::Speed::offset, USB_NODE_CONNECTION_INFORMATION_EX, Speed)                  \
    X(LowSpeed, ConnectionInformation::Speed::offset, USB_NODE_CONNECTION_INFORMATION, LowSpeed)               \
    X(DeviceIsHub, ConnectionInformation::DeviceIsHub::offset, USB_NODE_CONNECTION_INFORMATION_EX, DeviceIsHub) \
    X(DeviceIsHubOlder, ConnectionInformation::DeviceIsHub::offset, USB_NODE_CONNECTION_INFORMATION, DeviceIsHub) \
    X(DeviceAddress, ConnectionInformation::DeviceAddress::offset, USB_NODE_CONNECTION_INFORMATION_EX,         \
      DeviceAddress)                                                                                          \
    X(DeviceAddressOlder, ConnectionInformation::DeviceAddress::offset, USB_NODE_CONNECTION_INFORMATION,       \
      DeviceAddress)                                                                                          \
    X(NumberOfOpenPipes, ConnectionInformation::NumberOfOpenPipes::offset, USB_NODE_CONNECTION_INFORMATION_EX, \
      NumberOfOpenPipes)                                                                                      \
    X(ConnectionStatus, ConnectionInformation::ConnectionStatus::offset, USB_NODE_CONNECTION_INFORMATION_EX,   \
      ConnectionStatus)                                                                                       \
    X(PipeList, ConnectionInformation::kPipeListOffset, USB_NODE_CONNECTION_INFORMATION_EX, PipeList)          \
    X(PipeListOlder, ConnectionInformation::kPipeListOffset, USB_NODE_CONNECTION_INFORMATION, PipeList)        \
    X(NodeNameIndex, ConnectionName::ConnectionIndex::offset, USB_NODE_CONNECTION_NAME, ConnectionIndex)       \
    X(NodeNameLength, ConnectionName::ActualLength::offset, USB_NODE_CONNECTION_NAME, ActualLength)            \
    X(NodeNameText, ConnectionName::kNameOffset, USB_NODE_CONNECTION_NAME, NodeName)                           \
    X(RequestIndex, DescriptorRequest::ConnectionIndex::offset, USB_DESCRIPTOR_REQUEST, ConnectionIndex)       \
    X(RequestType, DescriptorRequest::RequestType::offset, USB_DESCRIPTOR_REQUEST, SetupPacket.bmRequest)      \
    X(Request, DescriptorRequest::Request::offset, USB_DESCRIPTOR_REQUEST, SetupPacket.bRequest)               \
    X(RequestValue, DescriptorRequest::Value::offset, USB_DESCRIPTOR_REQUEST, SetupPacket.wValue)              \
    X(RequestIndexField, DescriptorRequest::Index::offset, USB_DESCRIPTOR_REQUEST, SetupPacket.wIndex)         \
    X(RequestLength, DescriptorRequest::Length::offset, USB_DESCRIPTOR_REQUEST, SetupPacket.wLength)           \
    X(RequestData, DescriptorRequest::kHeaderSize, USB_DESCRIPTOR_REQUEST, Data)

#define DW_HUB_SIZES(X)                                                                       \
    X(RootHubNameFirst, RootHubName::kFirstRequestSize, USB_ROOT_HUB_NAME)                     \
    X(NodeInformationSize, NodeInformation::kSize, USB_NODE_INFORMATION)                       \
    X(HubDescriptorSize, NodeInformation::kHubDescriptorSize, USB_HUB_DESCRIPTOR)              \
    X(DeviceDescriptorSize, ConnectionInformation::kDeviceDescriptorSize, USB_DEVICE_DESCRIPTOR) \
    X(ConnectionFixedPart, ConnectionInformation::kPipeListOffset, USB_NODE_CONNECTION_INFORMATION_EX) \
    X(ConnectionFixedPartOlder, ConnectionInformation::kPipeListOffset, USB_NODE_CONNECTION_INFORMATION) \
    X(PipeEntrySize, ConnectionInformation::kPipeEntrySize, USB_PIPE_INFO)                     \
    X(NodeNameFirst, ConnectionName::kFirstRequestSize, USB_NODE_CONNECTION_NAME)              \
    X(RequestHeader, DescriptorRequest::kHeaderSize, USB_DESCRIPTOR_REQUEST)
// clang-format on

namespace ours {

namespace u = dw::discovery;

#define DW_CAPTURE_HUB_OFFSET(label, value, system, member) constexpr std::size_t hub_##label##_offset = u::value;
DW_HUB_OFFSETS(DW_CAPTURE_HUB_OFFSET)
#undef DW_CAPTURE_HUB_OFFSET
#define DW_CAPTURE_HUB_SIZE(label, value, system) constexpr std::size_t hub_##label##_size = u::value;
DW_HUB_SIZES(DW_CAPTURE_HUB_SIZE)
#undef DW_CAPTURE_HUB_SIZE
constexpr std::size_t hub_string_offset = u::DescriptorRequest::kStringOffset;
constexpr std::size_t hub_string_type = u::DescriptorRequest::kStringDescriptorType;

}  // namespace ours

// From here on the names below are the system's.
#include "platform/win32/system_headers.h"
#include <winioctl.h>
#include <usbioctl.h>

namespace {

#define DW_CHECK_HUB_OFFSET(label, value, system, member)                                        \
    static_assert(ours::hub_##label##_offset == offsetof(::system, member), "hub layout " #label \
                                                                            " differs in "       \
                                                                            "offset");
DW_HUB_OFFSETS(DW_CHECK_HUB_OFFSET)
#undef DW_CHECK_HUB_OFFSET

#define DW_CHECK_HUB_SIZE(label, value, system) \
    static_assert(ours::hub_##label##_size == sizeof(::system), "hub layout " #label " differs in size");
DW_HUB_SIZES(DW_CHECK_HUB_SIZE)
#undef DW_CHECK_HUB_SIZE

// A string descriptor's text follows its two header bytes, right after the request's header.
static_assert(ours::hub_string_offset == sizeof(::USB_DESCRIPTOR_REQUEST) + offsetof(::USB_STRING_DESCRIPTOR, bString),
              "string descriptor text differs in offset");
static_assert(ours::hub_string_type == USB_STRING_DESCRIPTOR_TYPE, "string descriptor type differs");

}  // namespace
